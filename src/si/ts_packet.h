#pragma once
// Transport stream packet rules shared by every consumer (ISO/IEC 13818-1).
#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr int kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kSdtPid = 0x0011;
constexpr uint16_t kNullPid = 0x1FFF;

// An elementary-stream PID is valid in 1..8190 (0 is the PAT, 8191 the null PID).
constexpr bool IsValidPid(uint32_t pid) { return pid >= 1 && pid <= 8190; }

inline uint16_t TsPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
inline bool TsError(const uint8_t* p) { return (p[1] & 0x80) != 0; }
inline bool TsPayloadStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }
inline uint8_t TsScrambling(const uint8_t* p) { return static_cast<uint8_t>(p[3] >> 6); }
inline bool TsHasAdaptation(const uint8_t* p) { return (p[3] & 0x20) != 0; }
inline bool TsHasPayload(const uint8_t* p) { return (p[3] & 0x10) != 0; }
inline uint8_t TsContinuity(const uint8_t* p) { return static_cast<uint8_t>(p[3] & 0x0F); }

// Offset of the payload in a 188-byte packet, or -1 when the packet has no
// payload or its adaptation field runs past the packet.
inline int TsPayloadOffset(const uint8_t* p) {
  if (!TsHasPayload(p)) return -1;
  int off = TsHasAdaptation(p) ? 5 + p[4] : 4;
  return off < kTsPacketSize ? off : -1;
}

}  // namespace orvane
