#pragma once
// The decoded-section object model of the SI tables: TBaseObject (anything
// that carries a descriptor loop), TBaseSection (one complete section with
// its header) and the factory that picks the section class by table_id.
//
// A section is checked before anything trusts it: its declared length must
// fit the bytes given, its CRC must hold where the table has one (every table
// but the TDT and the other short tables without CRC_32), and its fixed
// fields and loops must lie inside the section. Loops are read through
// TByteReader sub-readers scoped to their length fields, so a wrong count or
// length inside a section never reads past the section's end. Lists the
// guide decodes only when asked (DVB and ATSC events, the ATSC extended text)
// are built on first access.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "si/descriptors/base_descriptor.h"

namespace orvane {

using TDescriptorList = std::vector<std::unique_ptr<TBaseDescriptor>>;

class TBaseObject {
 public:
  TBaseObject() = default;
  virtual ~TBaseObject() = default;
  TBaseObject(TBaseObject&&) = default;
  TBaseObject& operator=(TBaseObject&&) = default;

  int DescriptorCount() const { return int(descriptors_.size()); }
  // Null when the index is out of range.
  const TBaseDescriptor* GetDescriptor(int index) const {
    return index >= 0 && index < DescriptorCount() ? descriptors_[size_t(index)].get() : nullptr;
  }
  const TDescriptorList& Descriptors() const { return descriptors_; }
  // The first descriptor with this tag as class T (null when none or when it
  // is of another class).
  template <class T>
  const T* FindDescriptor(uint8_t tag) const {
    for (const auto& d : descriptors_)
      if (d->Tag == tag) return dynamic_cast<const T*>(d.get());
    return nullptr;
  }
  // A descriptor of the loop was malformed (the loop itself fitted).
  bool DescriptorsMalformed() const { return descriptorsMalformed_; }

  // Reads a descriptor loop of `length` bytes; fails `r` when it does not fit.
  void ReadDescriptorsFrom(TByteReader& r, size_t length) { ReadDescriptors(r, length); }

 protected:
  void ReadDescriptors(TByteReader& r, size_t length);

  TDescriptorList descriptors_;
  bool descriptorsMalformed_ = false;
};

// Why a section was not taken.
enum class TSectionError {
  None,
  Length,     // section_length too small for the table or above 4093
  Truncated,  // fewer bytes than section_length declares
  Crc,
  Malformed,  // a fixed field or loop runs past the section's end
};
const char* SectionErrorName(TSectionError e);

class TBaseSection : public TBaseObject {
 public:
  // Decodes a section (header, fields, descriptor loops); false when the
  // section is not Valid (Error says why).
  bool Parse(uint16_t pid, std::span<const uint8_t> bytes);

  uint16_t Pid = 0;
  uint32_t Crc = 0xFFFFFFFF;
  bool CurrentNext = false;  // false for short sections
  uint8_t LastSectionNumber = 0;
  bool Valid = false;
  uint16_t SectionLength = 0;
  uint8_t SectionNumber = 0;
  uint8_t SyntaxIndicator = 0;
  uint8_t TableId = 0;
  uint8_t Version = 255;  // 255 for short sections
  uint16_t TableIdExtension = 0;
  std::vector<uint8_t> Raw;  // the section, header to CRC
  bool CheckCrc = true;
  TSectionError Error = TSectionError::None;

  // Short name of the table kind ("pat", "nit_actual", "eit_schedule_other",
  // "atsc_eit", ...).
  virtual const char* Name() const;
  // Whether the table carries a CRC_32 (all but TDT, RST, stuffing, DIT).
  static bool HasCrc(uint8_t tableId, bool longForm);

 protected:
  // Reads the table's own fields: `r` covers the bytes after the header
  // (byte 8 of a long section, byte 3 of a short one) up to the CRC.
  virtual void ParseFields(TByteReader& r) {}
  // The bytes ParseFields saw, for the lists decoded on first access.
  std::span<const uint8_t> Payload() const;

 private:
  size_t payloadBegin_ = 0, payloadEnd_ = 0;
};

// The section object for a table_id (PAT, PMT, NIT, SDT, BAT, EIT, TDT, TOT,
// and the ATSC MGT, TVCT, CVCT, EIT, ETT, STT), parsed; null for a table_id
// no class decodes. The object may be not Valid: check before use.
std::unique_ptr<TBaseSection> CreateSection(uint16_t pid, std::span<const uint8_t> bytes, bool checkCrc = true);

// Whether CreateSection has a class for the table_id.
bool IsKnownTableId(uint8_t tableId);

// "YYYY-MM-DD hh:mm:ss" of a day-based date value (UTC as broadcast).
std::string FormatDateTime(double dateValue);
// "hh:mm:ss" of a duration given as a fraction of a day.
std::string FormatDuration(double days);

}  // namespace orvane
