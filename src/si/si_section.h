#pragma once
// TSISection: the section filter for one PID. Packets go in one at a time
// (PushPacket); every complete long-form section whose table_id lies in the
// accepted range (and whose CRC holds, when checked) goes out to onSection,
// synchronously on the feeding thread. The assembly itself, and the count of
// everything dropped, is TSectionAssembler's. TPATSection, TPMTSection and
// TSDTSection fix PID and table_id range for the PAT, a PMT and the SDT.
//
// Threads: no lock inside. The owner feeds one filter from one thread at a
// time and holds the same lock around Reset/SetPid.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "si/section_assembler.h"

namespace orvane {

class TSISection;

// Called for each complete section that passes the filter; the span holds
// the whole section (header to CRC, cut to the filter's capacity). A true
// result asks the filter to stop.
using TSectionHandler = std::function<bool(TSISection& filter, std::span<const uint8_t> section)>;
// Called once at the end of a push in which a section handler asked to stop;
// its result becomes the push result.
using TStoppedHandler = std::function<bool(TSISection& filter)>;

class TSISection : private TSectionAssembler::ISink {
 public:
  // A filter with capacity <= 0 has no buffer and stays stopped.
  explicit TSISection(int capacity);
  virtual ~TSISection();
  TSISection(const TSISection&) = delete;
  TSISection& operator=(const TSISection&) = delete;

  // Forget the position in the stream and the version the owner acted on.
  void Reset();
  void SetPid(uint16_t pid);
  // Copies CRC mode, fill state, PID, table_id range and the last section's
  // bytes from another filter, never more than this filter's buffer holds.
  void Assign(const TSISection& other);

  // Feeds one 188-byte packet of this filter's PID. Always returns true.
  bool PushPacket(const uint8_t* packet);
  bool PushPacket(std::span<const uint8_t> packet);
  // Appends payload bytes and hands out every complete section.
  bool PushBytes(const uint8_t* bytes, int count) { return assembler_.PushBytes(bytes, count); }

  // Total length of the section at the head of the buffer: capacity while
  // fewer than 3 bytes are held, else min(capacity, section_length + 3).
  int CurrentSectionLength() const { return assembler_.CurrentSectionLength(); }

  // The section last assembled at the head of the buffer (sectionLength bytes).
  std::span<const uint8_t> Section() const { return assembler_.Section(); }

  TSectionHandler OnSection;
  TStoppedHandler OnStopped;

  uint16_t Pid() const { return pid_; }
  int Capacity() const { return assembler_.Capacity(); }
  int FillCount() const { return assembler_.FillCount(); }
  int SectionLength() const { return assembler_.SectionLength(); }
  uint8_t TableIdLow() const { return assembler_.TableIdLow(); }
  uint8_t TableIdHigh() const { return assembler_.TableIdHigh(); }
  void SetTableIdRange(uint8_t low, uint8_t high) { assembler_.SetTableIdRange(low, high); }
  bool Synced() const { return assembler_.Synced(); }
  bool Stopped() const { return assembler_.Stopped(); }
  bool CheckCrc() const { return assembler_.CheckCrc(); }
  void SetCheckCrc(bool on) { assembler_.SetCheckCrc(on); }
  // version_number and current_next_indicator of the last section handed out.
  uint8_t Version() const { return version_; }
  bool CurrentNext() const { return currentNext_; }
  // The version the owner last acted on (255 = none); owned by the owner's handler.
  uint8_t HandledVersion = 255;

  // What the filter dropped, by reason.
  const TSectionStats& Stats() const { return assembler_.Stats(); }

 protected:
  void SetPidOnly(uint16_t pid) { pid_ = pid; }

 private:
  bool OnSectionAssembled(std::span<const uint8_t> section, bool stopping) override;
  bool WantsSections() const override { return static_cast<bool>(OnSection); }
  bool OnAssemblyStopped() override { return OnStopped ? OnStopped(*this) : true; }

  TSectionAssembler assembler_;
  uint16_t pid_ = 0;
  uint8_t version_ = 0;
  bool currentNext_ = false;
};

class TPATSection : public TSISection {
 public:
  explicit TPATSection(int capacity = 1024);
};

class TPMTSection : public TSISection {
 public:
  // The follower passes PID 0 and sets the real PMT PID with SetPid later.
  TPMTSection(uint16_t pid, uint16_t programNumber, int capacity = 1024);
  uint16_t ProgramNumber = 0xFFFF;  // 0xFFFF = none
  // Called by PMT decoding with each teletext (0x56) or VBI teletext (0x46)
  // descriptor: the bytes from its tag to the end of its body.
  std::function<void(std::span<const uint8_t> descriptor)> OnTeletextDescriptor;
};

class TSDTSection : public TSISection {
 public:
  // table_id 0x42 only, or 0x42..0x46 with other transport streams.
  explicit TSDTSection(bool includeOther, int capacity = 1024);
};

// The PMT PID of a program from a PAT section (whole section, CRC included),
// 0 when programNumber is 0 or not listed. The first match wins. (The PAT
// itself is decoded in si/pat.h.)
uint16_t FindPmtPid(std::span<const uint8_t> patSection, uint16_t programNumber);
uint16_t FindPmtPid(const TPATSection& pat, uint16_t programNumber);

// Section header fields (long form); 0 (false) for a span too short to hold them.
inline uint8_t SectionTableId(std::span<const uint8_t> s) { return s.size() > 0 ? s[0] : 0; }
inline int SectionTotalLength(std::span<const uint8_t> s) {
  return s.size() > 2 ? (((s[1] & 0x0F) << 8) | s[2]) + 3 : 0;
}
inline uint16_t SectionTableIdExtension(std::span<const uint8_t> s) {
  return s.size() > 4 ? uint16_t((s[3] << 8) | s[4]) : 0;
}
inline uint8_t SectionVersion(std::span<const uint8_t> s) { return s.size() > 5 ? uint8_t((s[5] >> 1) & 0x1F) : 0; }
inline bool SectionCurrentNext(std::span<const uint8_t> s) { return s.size() > 5 && (s[5] & 1) != 0; }
inline uint8_t SectionNumber(std::span<const uint8_t> s) { return s.size() > 6 ? s[6] : 0; }
inline uint8_t SectionLastNumber(std::span<const uint8_t> s) { return s.size() > 7 ? s[7] : 0; }

}  // namespace orvane
