#pragma once
// TSectionAssembler: the one place where PSI/SI sections of one PID are put
// together from transport stream packets: pointer_field, sections that start
// mid-packet or share a packet, continuation across packets, continuity
// counter checks, length checks, the table_id range and the CRC. Every packet
// or section it drops is counted by reason (TSectionStats); nothing is
// dropped silently.
//
// The section filter (TSISection) and the device's PAT counter are built on
// it. The owner receives each complete section through ISink, synchronously
// on the feeding thread.
//
// Threads: no lock inside; one feeding thread at a time.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane {

// Packets and sections an assembler dropped, by reason.
struct TSectionStats {
  uint64_t Packets = 0;         // packets offered
  uint64_t ErrorPackets = 0;    // transport_error_indicator set
  uint64_t Unusable = 0;        // scrambled, no payload, adaptation field past the packet
  uint64_t Duplicates = 0;      // same continuity counter as the last packet taken
  uint64_t ContinuityGaps = 0;  // packets lost: the section in progress is discarded
  uint64_t PointerPastEnd = 0;  // pointer_field beyond the packet: the packet is corrupt
  uint64_t ShortSections = 0;   // bad length: shorter than a long-form header and CRC (12 bytes; see SetMinSectionLength)
  uint64_t Truncated = 0;       // a section cut short: the next section started before it was complete
  uint64_t Oversized = 0;       // longer than the assembly buffer: cut to its capacity
  uint64_t OutOfRange = 0;      // table_id outside the accepted range
  uint64_t CrcErrors = 0;
  uint64_t Sections = 0;        // sections handed to the sink
  uint64_t HandlerExceptions = 0;  // the sink threw: counted, and taken as "go on"
};

class TSectionAssembler {
 public:
  // What the owner does with the sections.
  class ISink {
   public:
    // A complete section (header to CRC, cut to the capacity) whose table_id
    // is in range and whose CRC holds when checked. `stopping`: a section of
    // this push already asked to stop. True asks to stop.
    virtual bool OnSectionAssembled(std::span<const uint8_t> section, bool stopping) = 0;
    // False while nobody listens: sections are then neither checked nor counted.
    virtual bool WantsSections() const { return true; }
    // Once at the end of a push in which a section asked to stop; the result
    // becomes the push result (and stops the assembler when true).
    virtual bool OnAssemblyStopped() { return true; }

   protected:
    ~ISink() = default;
  };

  // A capacity <= 0 gives no buffer: the assembler stays stopped. The CRC is
  // checked from the start.
  TSectionAssembler(int capacity, ISink& sink);
  TSectionAssembler(const TSectionAssembler&) = delete;
  TSectionAssembler& operator=(const TSectionAssembler&) = delete;

  // Forgets the position in the stream (and a stop); the buffer is left as it is.
  void Reset();
  // Copies CRC mode, table_id range, fill state and the last section's bytes
  // from another assembler, never more than this buffer holds.
  void Assign(const TSectionAssembler& other);

  // One 188-byte packet of the PID (sync byte checked by the caller).
  void PushPacket(const uint8_t* packet);
  // Appends payload bytes and hands out every complete section; true when a
  // section asked to stop (after OnAssemblyStopped).
  bool PushBytes(const uint8_t* bytes, int count);

  // Total length of the section at the head of the buffer: capacity while
  // fewer than 3 bytes are held, else min(capacity, section_length + 3).
  int CurrentSectionLength() const;
  // The section last assembled at the head of the buffer.
  std::span<const uint8_t> Section() const;

  void SetTableIdRange(uint8_t low, uint8_t high) {
    tableIdLow_ = low;
    tableIdHigh_ = high;
  }
  uint8_t TableIdLow() const { return tableIdLow_; }
  uint8_t TableIdHigh() const { return tableIdHigh_; }
  // The shortest section taken (12 by default: a long-form header and CRC).
  // The SI parser takes short sections too (the TDT has 8 bytes): 3.
  void SetMinSectionLength(int bytes) { minSection_ = std::max(bytes, 3); }
  void SetCheckCrc(bool on) { checkCrc_ = on; }
  bool CheckCrc() const { return checkCrc_; }
  int Capacity() const { return capacity_; }
  int FillCount() const { return fillCount_; }
  int SectionLength() const { return sectionLength_; }
  bool Synced() const { return synced_; }
  bool Stopped() const { return stopped_; }
  const TSectionStats& Stats() const { return stats_; }

 private:
  bool InRange(uint8_t tableId) const { return tableId >= tableIdLow_ && tableId <= tableIdHigh_; }
  // The declared total length of the section at the head of the buffer.
  int DeclaredLength() const;

  ISink& sink_;
  std::unique_ptr<uint8_t[]> buffer_;
  int capacity_ = 0;
  int fillCount_ = 0;
  int sectionLength_ = 0;
  uint8_t tableIdLow_ = 0;
  uint8_t tableIdHigh_ = 0xFF;
  uint8_t lastCC_ = 0;
  int minSection_ = 12;
  bool synced_ = false;
  bool checkCrc_ = false;
  bool stopped_ = false;
  TSectionStats stats_;
};

}  // namespace orvane
