/*
 * Validates and decodes one PSI/SI section, then hands its body to the table class that NewSection
 * picks by table_id. Parse resets all header state and reads the 3-byte header. It checks
 * section_length against the table's minimum and against the bytes given, then copies exactly the
 * declared section into Raw. Where the table has a CRC_32 it can verify it, reads the long-form
 * header fields, and passes the bytes between header and CRC to the derived ParseFields.
 * CreateSection and IsKnownTableId both go through NewSection. FormatDateTime and FormatDuration
 * render day-based values as text.
 */
#include "si/tables/base_section.h"

#include <cmath>
#include <cstdio>

#include "si/crc32.h"
#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"

namespace orvane {

// Sub carves the loop out of r and advances r past it; when the loop does not fit, r is failed and
// nothing is parsed. The malformed flag is only set here and cleared by Parse, so one bad
// descriptor stays visible.
void TBaseObject::ReadDescriptors(TByteReader& r, size_t length) {
  TByteReader loop = r.Sub(length);
  if (r.Failed()) return;
  bool malformed = false;
  descriptors_ = ParseDescriptorLoop(loop.Data(), &malformed);
  if (malformed) descriptorsMalformed_ = true;
}

const char* SectionErrorName(TSectionError e) {
  switch (e) {
    case TSectionError::None: return "none";
    case TSectionError::Length: return "length";
    case TSectionError::Truncated: return "truncated";
    case TSectionError::Crc: return "crc";
    case TSectionError::Malformed: return "malformed";
  }
  return "?";
}

// Every long-form section has a CRC; among short forms only the four listed ids lack one, so a
// short 0x73 section still counts as having one.
bool TBaseSection::HasCrc(uint8_t tableId, bool longForm) {
  if (longForm) return true;
  return !(tableId == 0x70 || tableId == 0x71 || tableId == 0x72 || tableId == 0x7E);
}

const char* TBaseSection::Name() const { return "section"; }

// Both offsets are 0 until Parse reaches the header's end, so an early failure yields an empty
// span.
std::span<const uint8_t> TBaseSection::Payload() const {
  return std::span<const uint8_t>(Raw).subspan(payloadBegin_, payloadEnd_ - payloadBegin_);
}

// Every field is reset first, so an object that is parsed again and fails carries nothing from the
// previous section.
bool TBaseSection::Parse(uint16_t pid, std::span<const uint8_t> bytes) {
  Pid = pid;
  Valid = false;
  Error = TSectionError::None;
  Crc = 0xFFFFFFFF;
  CurrentNext = false;
  Version = 255;
  SectionNumber = LastSectionNumber = 0;
  TableIdExtension = 0;
  Raw.clear();
  descriptors_.clear();
  descriptorsMalformed_ = false;
  payloadBegin_ = payloadEnd_ = 0;

  TByteReader head(bytes);
  TableId = head.U8();
  const uint16_t flagsAndLength = head.U16();
  if (head.Failed()) {
    Error = TSectionError::Truncated;
    return false;
  }
  SyntaxIndicator = uint8_t(flagsAndLength >> 15);
  SectionLength = flagsAndLength & 0x0FFF;
  const bool longForm = SyntaxIndicator != 0;
  const bool hasCrc = HasCrc(TableId, longForm);
  const size_t total = size_t(SectionLength) + 3;
  // A long section needs 8 header and 4 CRC bytes, so section_length 9 (total 12) is its minimum;
  // a short one with a CRC needs 3 + 4 = 7. 4093 caps total at 4096.
  if (SectionLength > 4093 || (longForm && total < 12) || (hasCrc && total < 7)) {
    Error = TSectionError::Length;
    return false;
  }
  // Bytes beyond total are ignored, so a buffer holding trailing stuffing or the next section
  // still parses.
  if (total > bytes.size()) {
    Error = TSectionError::Truncated;
    return false;
  }
  Raw.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(total));
  // Crc is stored big-endian from the last four bytes even when CheckCrc is off, so it can still
  // be shown.
  if (hasCrc) {
    Crc = uint32_t(Raw[total - 4]) << 24 | uint32_t(Raw[total - 3]) << 16 | uint32_t(Raw[total - 2]) << 8 |
          Raw[total - 1];
    if (CheckCrc && !SectionCrcOk(Raw)) {
      Error = TSectionError::Crc;
      return false;
    }
  }
  // These reads cannot fail: a long section has at least 12 bytes. Version is bits 1-5 of byte 5,
  // so 0xC3 gives version 1 and current_next 1.
  TByteReader r(Raw);
  r.Skip(3);
  if (longForm) {
    TableIdExtension = r.U16();
    const uint8_t b = r.U8();
    Version = (b >> 1) & 0x1F;
    CurrentNext = (b & 1) != 0;
    SectionNumber = r.U8();
    LastSectionNumber = r.U8();
  }
  payloadBegin_ = r.Position();
  payloadEnd_ = total - (hasCrc ? 4 : 0);
  // The reader is bounded to the body, so ParseFields can never consume the CRC; any overrun fails
  // it and the section becomes Malformed. Valid is set only after this, and the lazy lists check
  // it.
  TByteReader fields(Payload());
  ParseFields(fields);
  if (fields.Failed()) {
    Error = TSectionError::Malformed;
    return false;
  }
  Valid = true;
  return true;
}

namespace {

std::unique_ptr<TBaseSection> NewSection(uint8_t tableId) {
  // The DVB EIT range 0x4E-0x6F is tested before the switch; ids not listed give null.
  if (tableId >= 0x4E && tableId <= 0x6F) return std::make_unique<TEventInformationSection>();
  switch (tableId) {
    case 0x00: return std::make_unique<TProgramAssociationSection>();
    case 0x02: return std::make_unique<TProgramMapSection>();
    case 0x40: case 0x41: return std::make_unique<TNetworkInformationSection>();
    case 0x42: case 0x46: return std::make_unique<TServiceDescriptionSection>();
    case 0x4A: return std::make_unique<TBouquetAssociationSection>();
    case 0x70: return std::make_unique<TTimeDateSection>();
    case 0x73: return std::make_unique<TTimeOffsetSection>();
    case 0xC7: return std::make_unique<TMasterGuideSection>();
    case 0xC8: return std::make_unique<TTerrestrialVirtualChannelSection>();
    case 0xC9: return std::make_unique<TCableVirtualChannelSection>();
    case 0xCB: return std::make_unique<TATSCEventInformationSection>();
    case 0xCC: return std::make_unique<TExtendedTextSection>();
    case 0xCD: return std::make_unique<TSystemTimeSection>();
    default: return nullptr;
  }
}

}  // namespace

// Builds and discards a section object just to answer the question.
bool IsKnownTableId(uint8_t tableId) { return NewSection(tableId) != nullptr; }

// The object is returned even when Parse fails, so callers read Valid and Error; null comes only
// from empty input or an unknown table_id. CheckCrc must be set before Parse reads it.
std::unique_ptr<TBaseSection> CreateSection(uint16_t pid, std::span<const uint8_t> bytes, bool checkCrc) {
  if (bytes.empty()) return nullptr;
  std::unique_ptr<TBaseSection> s = NewSection(bytes[0]);
  if (!s) return nullptr;
  s->CheckCrc = checkCrc;
  s->Parse(pid, bytes);
  return s;
}

std::string FormatDateTime(double v) {
  // Values are days since 1899-12-30 with the time of day as the fraction; the range check keeps
  // llround from overflowing.
  if (!std::isfinite(v) || v < -700000 || v > 3000000) return "invalid";
  // Day 0 is 1899-12-30; civil date from days since 1970-01-01.
  const int64_t totalSeconds = int64_t(std::llround(v * 86400.0));
  int64_t days = totalSeconds / 86400, secs = totalSeconds % 86400;
  // Division truncates toward zero, so negatives are floored by hand: -0.25 gives -21600 s, then
  // days -1 and secs 64800, which is 1899-12-29 18:00:00.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // 25569 days moves the epoch to 1970-01-01, and 719468 to a March-based year 0. The value is
  // split into 400-year eras of 146097 days, then year of era, day of year from March 1, and month
  // from March. Jan and Feb belong to the next civil year. For example, 25569.5 gives 1970-01-01
  // 12:00:00.
  int64_t z = days - 25569 + 719468;  // 1899-12-30 → 1970-01-01 → civil
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y, (long long)m,
                (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
  return buf;
}

std::string FormatDuration(double days) {
  // Hours do not wrap at 24: 1.5 days prints 36:00:00.
  if (!std::isfinite(days) || days < 0 || days > 1000) return "invalid";
  const int64_t s = int64_t(std::llround(days * 86400.0));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                (long long)(s % 60));
  return buf;
}

}  // namespace orvane
