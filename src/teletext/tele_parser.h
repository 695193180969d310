#pragma once
// TTeleParser: collects the pages of a teletext stream (ETS 300 706 pages
// carried as EN 300 472 data units in TS packets) into a page store ordered
// by page key, with every sub-page received. One process-wide parser exists
// (TeleParser()); the live renderer feeds it the packets of the channel's
// teletext PID, and the window asks it for pages. orvane-cli makes its own.
//
// Intake: four 46-byte data units per packet; page headers (packet 0) start a
// page in their magazine's buffer (TPageBuffer) and end the one in progress
// (of the magazine of the last header in serial mode); rows 1..24, X/26
// characters, X/27 FLOF links and X/28 / M/29 character set designations are
// collected into the buffer; a finished page is copied into the store.
//
// Bounds: the store keeps at most kMaxStoredPages pages and sub-pages; past
// the cap the sub-page stored longest ago goes first, a page without
// sub-page number only when no sub-page is left. Every dropped unit, packet, row and entry is
// counted (Counters()).
//
// Threads: PushPacket runs on the device data thread; GetPage, NextPage,
// PreviousPage, Clear, ResetBuffers and the settings on the main thread. One
// lock (lock_) guards the store, the magazine buffers and the counters.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "playback/live_sinks.h"
#include "teletext/tele_charset.h"
#include "teletext/tele_page.h"

namespace orvane::teletext {

struct TTeleCounters {
  uint64_t Packets = 0;             // packets offered
  uint64_t PacketsDropped = 0;      // no sync byte, no payload, scrambled
  uint64_t Units = 0;               // teletext data units taken
  uint64_t UnitsRejected = 0;       // wrong id, length or framing code
  uint64_t AddressErrors = 0;       // uncorrectable magazine/packet address
  uint64_t Headers = 0;             // page headers taken
  uint64_t HeadersNonDecimal = 0;   // page FF and other time-filling headers
  uint64_t HeaderErrors = 0;        // uncorrectable header fields
  uint64_t RowsTaken = 0;
  uint64_t RowsDropped = 0;         // no page in progress, or C10 set
  uint64_t TripletErrors = 0;       // uncorrectable Hamming 24/18 triplets
  uint64_t EnhancementsDropped = 0; // past 100 entries
  uint64_t PagesStored = 0;
  uint64_t PagesEvicted = 0;        // over the store's caps
};

// A page under assembly in one magazine.
struct TPageBuffer {
  TPageClass Page;
  bool Valid = false;                // a page is in progress
  std::array<bool, kRows> Received{};
  int NationalOption = 0;            // C12 C13 C14, C12 most significant
  uint8_t X28Default = kNoDesignation, X28Second = kNoDesignation;
  uint8_t M29Default = kNoDesignation, M29Second = kNoDesignation;
  int ActiveRow = 0, ActiveColumn = 0;  // X/26 active position
};

class TTeleParser : public ITeletextSink {
 public:
  static constexpr size_t kMaxStoredPages = 4096;
  static constexpr size_t kMaxEnhancements = 100;
  static constexpr uint32_t kDefaultAllowedSets = 0x101BE;

  TTeleParser() = default;
  TTeleParser(const TTeleParser&) = delete;
  TTeleParser& operator=(const TTeleParser&) = delete;

  // One 188-byte TS packet of the teletext PID (data thread).
  void PushPacket(const uint8_t* packet);
  void OnTeletextPacket(const uint8_t* packet) override { PushPacket(packet); }
  // One 42-byte teletext line in transmission order (magazine/packet address
  // and 40 data bytes, bit order as in the VBI), for tests and tools.
  void PushLine(const uint8_t* line);

  // End of input (a file): stores the pages still in progress.
  void Flush();
  // Drops every stored page; empties the eight magazine buffers.
  void Clear();
  void ResetBuffers();

  struct TFound {
    TPageClass Page;
    bool Exact = false;
  };
  // The page with that key, else the next one in key order; none past the end.
  // Row 0 columns 20..39 show the clock of the most recent header.
  std::optional<TFound> GetPage(uint32_t key) const;
  std::optional<uint32_t> NextPage(uint32_t key) const;
  std::optional<uint32_t> PreviousPage(uint32_t key) const;
  std::vector<uint32_t> Keys() const;
  size_t PageCount() const;

  // National sets allowed when only C12..C14 are known (mask of 1 << index).
  void SetAllowedSets(uint32_t mask);
  // Whether X/28 and M/29 designations choose the character set (on).
  void SetUseDesignations(bool on);
  TTeleCounters Counters() const;

 private:
  void LineLocked(const uint8_t* line);
  void HeaderLocked(int magazine, const uint8_t* data);
  void X26Locked(TPageBuffer& b, const uint8_t* data);
  void X27Locked(TPageBuffer& b, int magazine, const uint8_t* data);
  void DesignationLocked(TPageBuffer& b, bool pageLevel, const uint8_t* data);
  void StoreLocked(TPageBuffer& b);
  void EvictLocked();
  std::map<uint64_t, uint32_t>& Order(uint32_t key) { return (key & 0xFFFF) ? subOrder_ : mainOrder_; }
  TPageBuffer& Buffer(int magazine) { return buffers_[magazine & 7]; }

  struct TEntry {
    TPageClass Page;
    uint64_t Seq = 0;
  };

  mutable std::mutex lock_;
  std::map<uint32_t, TEntry> pages_;
  // Store sequence -> key, oldest first: sub-pages, and pages without one.
  std::map<uint64_t, uint32_t> subOrder_, mainOrder_;
  uint64_t seq_ = 0;
  std::array<TPageBuffer, 8> buffers_{};  // index = magazine & 7 (8 -> 0)
  int lastMagazine_ = 0;
  std::array<uint8_t, kColumns> lastHeader_{};
  bool haveHeader_ = false;
  uint32_t allowedSets_ = kDefaultAllowedSets;
  bool useDesignations_ = true;
  TTeleCounters counters_;
};

// The process-wide parser.
TTeleParser& TeleParser();

}  // namespace orvane::teletext
