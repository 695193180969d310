/*
 * Converts DiSEqC messages to the 12-byte device block and back, builds the fixed command
 * templates and renders messages as hex text.
 */
#include "devices/diseqc/diseqc_message.h"

#include <algorithm>
#include <cstdio>

#include "common/byte_reader.h"

namespace orvane {

uint32_t TDiSEqCMessage::DelayMs() const {
  if (!IsDelay()) return 0;
  // The wait sits in the first four data bytes, little-endian.
  TByteReader r(Data);
  return r.U32Le();
}

std::array<uint8_t, kDiSEqCMessageSize> TDiSEqCMessage::ToBytes() const {
  std::array<uint8_t, kDiSEqCMessageSize> out{};
  TByteWriter w(out);
  w.U8(Length);
  w.U8(Flags);
  // The two reserved bytes at offsets 2 and 3 are always written as zero.
  w.U16Le(0);
  w.Bytes(Data);
  return out;
}

std::optional<TDiSEqCMessage> TDiSEqCMessage::FromBytes(std::span<const uint8_t> block) {
  if (block.size() != kDiSEqCMessageSize) return std::nullopt;
  TByteReader r(block);
  TDiSEqCMessage m;
  m.Length = r.U8();
  m.Flags = r.U8();
  r.Skip(2);
  auto data = r.Bytes(m.Data.size());
  if (!r.Complete()) return std::nullopt;
  std::copy(data.begin(), data.end(), m.Data.begin());
  // Length 0 needs a nonzero wait; any other length must be 3..8. Length 2 is refused, while
  // length 7 is accepted, since only the eight-byte field bounds it.
  if (m.Length == 0 ? m.DelayMs() == 0 : (m.Length < kDiSEqCMinLength || m.Length > m.Data.size()))
    return std::nullopt;
  return m;
}

TDiSEqCMessage TDiSEqCMessage::Delay(uint32_t ms) {
  TDiSEqCMessage m;
  // Length and flags stay 0, which makes this a delay element; Delay(0) would therefore be refused
  // by FromBytes.
  TByteWriter w(std::span<uint8_t>(m.Data));
  w.U32Le(ms);
  return m;
}

TDiSEqCMessage TDiSEqCMessage::Make(std::span<const uint8_t> bytes, uint8_t flags) {
  TDiSEqCMessage m;
  // Input beyond eight bytes is cut off without notice.
  const size_t n = std::min(bytes.size(), m.Data.size());
  std::copy_n(bytes.begin(), n, m.Data.begin());
  m.Length = static_cast<uint8_t>(n);
  m.Flags = flags;
  return m;
}

TDiSEqCMessage CommittedTemplate() {
  const uint8_t b[] = {kDiSEqCFramingFirst, kDiSEqCAddressAny, kDiSEqCCmdCommitted, 0xF0};
  return TDiSEqCMessage::Make(b, kDiSEqCFlagPatch | kDiSEqCFlagFinal);
}

TDiSEqCMessage StoredPositionTemplate(uint8_t position) {
  const uint8_t b[] = {kDiSEqCFramingFirst, kDiSEqCAddressPolar, kDiSEqCCmdGotoStored, position};
  return TDiSEqCMessage::Make(b, kDiSEqCFlagFinal);
}

TDiSEqCMessage AngleTemplate(uint8_t hh, uint8_t ll) {
  const uint8_t b[] = {kDiSEqCFramingFirst, kDiSEqCAddressPolar, kDiSEqCCmdGotoAngle, hh, ll};
  return TDiSEqCMessage::Make(b, kDiSEqCFlagFinal);
}

std::string DiSEqCHex(const TDiSEqCMessage& message) {
  std::string s;
  char buf[4];
  // Bytes() caps the span at eight, even for an oversized Length.
  for (uint8_t b : message.Bytes()) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

int DiSEqCRangeValue(const TDiSEqCMessage& message) {
  if (!(message.Flags & kDiSEqCFlagCommitted) || message.Length < 4) return -1;
  // Indexed by bits 2 and 3 of the data byte: F4 gives index 1 and value 1, F8 gives 256, FC gives
  // 257.
  static constexpr int kRange[4] = {0, 1, 256, 257};
  return kRange[(message.Data[3] >> 2) & 3];
}

}  // namespace orvane
