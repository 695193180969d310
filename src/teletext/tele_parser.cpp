/*
 * Turns teletext TS packets or raw 42-byte lines into stored pages. PushPacket checks each data
 * unit and bit-reverses it; LineLocked decodes the Hamming 8/4 magazine and packet address and
 * routes the line. HeaderLocked closes the pages in progress and opens a new one, and the X/26,
 * X/27 and X/28 / M/29 handlers add enhancements, links and set designations to the magazine
 * buffer. StoreLocked merges a finished buffer into the key-ordered store, picks its character
 * sets and refreshes the eviction order. Each public method takes lock_, and every *Locked helper
 * expects it to be held already.
 */
#include "teletext/tele_parser.h"

#include <algorithm>
#include <bit>

#include "si/ts_packet.h"
#include "teletext/tele_codes.h"

namespace orvane::teletext {

namespace {

// One data unit: data unit id, length byte (kUnitLength, the 44 bytes that follow), a third byte
// this code does not read, the framing code, then the 42 line bytes at offsets 4..45.
constexpr int kUnitSize = 46;
constexpr uint8_t kUnitLength = 0x2C;
constexpr uint8_t kFramingCode = 0xE4;

// The lowest set index in a mask, 0 when empty.
uint8_t LowestSet(uint32_t mask) { return mask ? static_cast<uint8_t>(std::countr_zero(mask)) : 0; }

// Values outside 0..87 become kNoDesignation, so StoreLocked falls back to the next source of a
// character set.
uint8_t ValidDesignation(int d) { return d >= 0 && d <= 87 ? static_cast<uint8_t>(d) : kNoDesignation; }

}  // namespace

void TTeleParser::PushPacket(const uint8_t* p) {
  std::lock_guard guard(lock_);
  ++counters_.Packets;
  // A negative offset is treated as a packet without payload and drops the whole packet.
  const int payload = TsPayloadOffset(p);
  if (p[0] != kTsSyncByte || payload < 0 || TsScrambling(p) != 0) {
    ++counters_.PacketsDropped;
    return;
  }
  // Four units at 4, 50, 96 and 142 in a packet without adaptation field.
  for (int off = payload; off + kUnitSize <= kTsPacketSize; off += kUnitSize) {
    const uint8_t* u = p + off;
    // The slot that holds a PES header (and the data identifier after it).
    if (TsPayloadStart(p) && off == payload && u[0] == 0 && u[1] == 0 && u[2] == 1) continue;
    if (u[0] == 0xFF) continue;  // stuffing
    // Only data unit ids 0x02 and 0x03 are taken; a bad id, length or framing byte rejects just
    // this unit, and the other units of the packet are still read.
    if ((u[0] != 0x02 && u[0] != 0x03) || u[1] != kUnitLength || u[3] != kFramingCode) {
      ++counters_.UnitsRejected;
      continue;
    }
    ++counters_.Units;
    uint8_t line[42];
    // Units carry each byte least significant bit first; reversing gives the VBI order PushLine
    // expects, so both paths reach LineLocked with the same layout.
    for (int i = 0; i < 42; ++i) line[i] = ReverseBits(u[4 + i]);
    LineLocked(line);
  }
}

void TTeleParser::PushLine(const uint8_t* line) {
  std::lock_guard guard(lock_);
  ++counters_.Units;
  LineLocked(line);
}

void TTeleParser::LineLocked(const uint8_t* line) {
  // Both address bytes are Hamming 8/4; if either cannot be corrected, the whole line is dropped.
  const int a0 = Hamming84(line[0]), a1 = Hamming84(line[1]);
  if (a0 < 0 || a1 < 0) {
    ++counters_.AddressErrors;
    return;
  }
  // Magazine 0 on the wire means magazine 8, so magazines run 1..8 while Buffer indexes them by
  // magazine & 7.
  const int magazine = (a0 & 7) == 0 ? 8 : (a0 & 7);
  // Bit 3 of the first address byte is the low packet bit and the second byte gives the upper
  // bits: a0 = 0x9, a1 = 0x3 gives magazine 1, packet 7.
  const int packet = a1 * 2 + (a0 >> 3);
  const uint8_t* data = line + 2;
  TPageBuffer& b = Buffer(magazine);
  if (packet == 0) {
    HeaderLocked(magazine, data);
  } else if (packet <= 24) {
    // Rows need an open page; with C10 set, none of the page's rows 1..24 are kept.
    if (!b.Valid || (b.Page.ControlBits & kC10InhibitDisplay)) {
      ++counters_.RowsDropped;
      return;
    }
    // Bit 7 is cleared here, so the renderer can later use it to mark X/26 cells.
    for (int c = 0; c < kColumns; ++c) b.Page.Rows[packet][c] = data[c] & 0x7F;
    b.Received[packet] = true;
    ++counters_.RowsTaken;
  } else if (packet == 26) {
    if (b.Valid) X26Locked(b, data);
  } else if (packet == 27) {
    if (b.Valid) X27Locked(b, magazine, data);
  } else if (packet == 28) {
    // X/28 describes the open page, so it needs one; M/29 below belongs to the magazine and is
    // kept even between pages.
    if (b.Valid) DesignationLocked(b, true, data);
  } else if (packet == 29) {
    DesignationLocked(b, false, data);
  }
}

void TTeleParser::HeaderLocked(int magazine, const uint8_t* data) {
  int h[8];
  bool damaged = false;
  for (int i = 0; i < 8; ++i) {
    h[i] = Hamming84(data[i]);
    damaged |= h[i] < 0;
  }
  // The page in progress ends with any header: of the last header's magazine
  // in serial mode, else of this magazine. Headers that name no page (page
  // FF, time filling) and damaged ones end it too.
  const bool serial = !damaged && (h[7] & 1);
  TPageBuffer& ending = Buffer(serial && lastMagazine_ != 0 ? lastMagazine_ : magazine);
  // The ending page and this magazine's own page are both stored; when they are the same buffer,
  // the second check finds Valid false and nothing is stored twice.
  if (ending.Valid) StoreLocked(ending);
  ending.Valid = false;
  TPageBuffer& b = Buffer(magazine);
  if (b.Valid) {
    StoreLocked(b);
    b.Valid = false;
  }
  // Set even for damaged or time-filling headers, so the next serial header ends this magazine's
  // buffer.
  lastMagazine_ = magazine;
  if (damaged) {
    ++counters_.HeaderErrors;
    return;
  }
  // h[3] and h[5] share their high bits with C4, C5 and C6, so only their low three and two bits
  // are sub-code digits.
  const int units = h[0], tens = h[1], s1 = h[2], s2 = h[3] & 7, s3 = h[4], s4 = h[5] & 3;
  // Pages with hexadecimal digits (page FF and other time filling) end the page in progress above
  // but open none, so the rows that follow are dropped until the next decimal header.
  if (units > 9 || tens > 9 || s1 > 9) {
    ++counters_.HeadersNonDecimal;
    return;
  }
  ++counters_.Headers;
  // The sub-page is kept only when the upper two sub-code digits are zero: s2 = 1 and s1 = 2 give
  // 0x12 (shown as 12); any other sub-code is stored as sub-page 0.
  const int subpage = (s3 == 0 && s4 == 0) ? s2 * 16 + s1 : 0;
  uint8_t control = 0;
  if (h[3] & 8) control |= kC4Erase;
  if (h[5] & 4) control |= kC5Newsflash;
  if (h[5] & 8) control |= kC6Subtitle;
  // The four bits of h[6] land at bit positions 3..6, which are kC7SuppressHeader through
  // kC10InhibitDisplay.
  control |= static_cast<uint8_t>((h[6] & 0x0F) << 3);  // C7..C10
  if (h[7] & 1) control |= kC11Serial;

  // A fresh TPageClass blanks every row and empties links and enhancements; the buffer's M/29
  // designations survive because they belong to the magazine.
  b.Page = TPageClass();
  b.Page.Key = PageKey(magazine, tens << 4 | units, subpage);
  b.Page.ControlBits = control;
  b.Page.Status = kStatusValid;
  b.NationalOption = NationalOption(h[7] & 2, h[7] & 4, h[7] & 8);
  b.X28Default = b.X28Second = kNoDesignation;
  b.Received.fill(false);
  b.ActiveRow = b.ActiveColumn = 0;
  b.Valid = true;
  // With C7 set, row 0 is not marked received, so StoreLocked keeps the stored header row and the
  // clock from an earlier header.
  if (!(control & kC7SuppressHeader)) {
    for (int c = 8; c < kColumns; ++c) b.Page.Rows[0][c] = data[c] & 0x7F;
    b.Received[0] = true;
  }
}

void TTeleParser::X26Locked(TPageBuffer& b, const uint8_t* data) {
  if (Hamming84(data[0]) < 0) {
    ++counters_.AddressErrors;
    return;
  }
  // Thirteen Hamming 24/18 triplets follow the designation byte; a bad triplet is skipped, not the
  // whole packet.
  for (int t = 0; t < 13; ++t) {
    const int32_t v = Hamming2418(data + 1 + 3 * t);
    if (v < 0) {
      ++counters_.TripletErrors;
      continue;
    }
    // Each triplet holds the address in bits 0..5, the mode in bits 6..10 and the data in bits
    // 11..17.
    const int address = v & 0x3F, mode = (v >> 6) & 0x1F, value = (v >> 11) & 0x7F;
    if (address >= 40) {
      // Row addresses: 40 means row 24, and 41..63 mean rows 1..23.
      const int row = address == 40 ? 24 : address - 40;
      if (mode == 0x01) {
        b.ActiveRow = row;
        b.ActiveColumn = 0;
      } else if (mode == 0x04) {
        b.ActiveRow = row;
        if (value < kColumns) b.ActiveColumn = value;
      } else if (mode == 0x07 && address == 63) {
        b.ActiveRow = 0;
        b.ActiveColumn = 0;
      } else if (mode == 0x1F && address == 63) {
        return;
      }
      continue;
    }
    // Of the column modes, only 0x0F (G2) and 0x10..0x1F (diacritics) are kept; other column modes
    // leave the active column unchanged.
    if (mode != 0x0F && mode < 0x10) continue;
    b.ActiveColumn = address;
    // Data below 0x20 names no printable character, so no entry is made, but the active column
    // still moves.
    if (value < 0x20 || b.ActiveRow < 0 || b.ActiveRow >= kRows) continue;
    // Entries per page are capped at kMaxEnhancements; later triplets are counted and dropped.
    if (b.Page.Enhancements.size() >= kMaxEnhancements) {
      ++counters_.EnhancementsDropped;
      continue;
    }
    TEnhancement e;
    e.Row = static_cast<uint8_t>(b.ActiveRow);
    e.Column = static_cast<uint8_t>(address);
    e.Mode = static_cast<uint8_t>(mode);
    if (mode == 0x0F) {
      e.Data = static_cast<uint8_t>(value);
    } else {
      e.Data = static_cast<uint8_t>(mode - 0x10);
      e.Extra = static_cast<uint8_t>(value);
    }
    b.Page.Enhancements.push_back(e);
  }
}

void TTeleParser::X27Locked(TPageBuffer& b, int magazine, const uint8_t* data) {
  // Damaged designation bytes and designations other than 0 are ignored without being counted.
  if (Hamming84(data[0]) != 0) return;  // only designation 0 carries FLOF links
  const int control = Hamming84(data[37]);
  if (control < 0) {
    ++counters_.AddressErrors;
    return;
  }
  // Bit 3 of the link control nibble must be set; otherwise Links and the FLOF status stay as the
  // header left them.
  if (!(control & 8)) return;
  for (int i = 0; i < kFlofLinks; ++i) {
    const uint8_t* l = data + 1 + 6 * i;
    int h[6];
    bool bad = false;
    for (int k = 0; k < 6; ++k) {
      h[k] = Hamming84(l[k]);
      bad |= h[k] < 0;
    }
    if (bad) {
      ++counters_.AddressErrors;
      b.Page.Links[i] = TFlofLink{};
      continue;
    }
    // Three relative magazine bits, from bit 3 of the fourth nibble and bits 2..3 of the sixth,
    // are XORed with the magazine: magazine 8 (low bits 0) with relative 1 gives 1, and magazine 1
    // with relative 1 gives 0, which is stored as 8.
    const int relative = ((h[3] >> 3) & 1) | ((h[5] >> 1) & 6);
    const int m = (magazine & 7) ^ relative;
    b.Page.Links[i].Page = static_cast<uint8_t>(h[1] << 4 | h[0]);
    b.Page.Links[i].Magazine = static_cast<uint8_t>(m == 0 ? 8 : m);
  }
  // FLOF is flagged even when some links were damaged; those links keep page 0xFF.
  b.Page.Status |= kStatusFlof;
}

void TTeleParser::DesignationLocked(TPageBuffer& b, bool pageLevel, const uint8_t* data) {
  const int designation = Hamming84(data[0]);
  if (designation != 0 && designation != 4) return;
  const int32_t t1 = Hamming2418(data + 1), t2 = Hamming2418(data + 4);
  if (t1 < 0 || t2 < 0) {
    ++counters_.TripletErrors;
    return;
  }
  // The low seven bits of the first triplet must be zero, otherwise the packet is skipped.
  if ((t1 & 0x7F) != 0) return;
  const uint8_t first = ValidDesignation((t1 >> 7) & 0x7F);
  // The second designation's seven bits span both triplets: bits 14..17 of t1 are its low four
  // bits, and bits 0..2 of t2 are its high three.
  const uint8_t second = ValidDesignation(((t1 >> 14) & 0x0F) | ((t2 & 0x07) << 4));
  if (pageLevel) {
    b.X28Default = first;
    b.X28Second = second;
  } else {
    b.M29Default = first;
    b.M29Second = second;
  }
}

void TTeleParser::StoreLocked(TPageBuffer& b) {
  const TPageClass& in = b.Page;
  // Only a page whose header row was received updates the clock source used by GetPage.
  if (b.Received[0]) lastHeader_ = in.Rows[0], haveHeader_ = true;
  auto it = pages_.find(in.Key);
  if (it == pages_.end()) {
    // Eviction runs only when a new key is added, before insertion, so the store stays within
    // kMaxStoredPages.
    EvictLocked();
    it = pages_.emplace(in.Key, TEntry{}).first;
  } else {
    // A key received again leaves the order map and returns below with a new sequence number, so
    // eviction goes by the most recent store, not the first.
    Order(in.Key).erase(it->second.Seq);
  }
  TEntry& e = it->second;
  e.Seq = ++seq_;
  Order(in.Key).emplace(e.Seq, in.Key);
  TPageClass& out = e.Page;
  out.Key = in.Key;
  out.Links = in.Links;
  out.ControlBits = in.ControlBits;
  out.Status = in.Status;
  // Without C4, rows not received this time keep their earlier contents, so a page sent in parts
  // is merged; with C4, rows 1..24 are blanked first.
  if (in.ControlBits & kC4Erase)
    for (int r = 1; r < kRows; ++r) out.Rows[r].fill(0x20);
  for (int r = 0; r < kRows; ++r)
    if (b.Received[r]) out.Rows[r] = in.Rows[r];
  out.Enhancements = in.Enhancements;

  const TPageBuffer& mag = b;
  uint8_t set = 0;
  // Set choice: X/28 over M/29 while designations are used, then the lowest national set for
  // C12..C14 that allowedSets_ permits, then English.
  if (useDesignations_) {
    if (mag.X28Default != kNoDesignation) set = SetForDesignation(mag.X28Default);
    else if (mag.M29Default != kNoDesignation) set = SetForDesignation(mag.M29Default);
  }
  if (set == 0) set = LowestSet(SetsForOption(mag.NationalOption) & allowedSets_);
  out.Charset = set ? set : kSetEnglish;
  uint8_t second = 0;
  if (useDesignations_) {
    if (mag.X28Second != kNoDesignation) second = SetForDesignation(mag.X28Second);
    else if (mag.M29Second != kNoDesignation) second = SetForDesignation(mag.M29Second);
  }
  // The second set has no national fallback; without a designation it is English.
  out.SecondCharset = second ? second : kSetEnglish;
  ++counters_.PagesStored;
}

void TTeleParser::EvictLocked() {
  // Runs until there is room for one more key; the empty check ends the loop if neither order map
  // has an entry left.
  while (pages_.size() >= kMaxStoredPages) {
    auto& order = subOrder_.empty() ? mainOrder_ : subOrder_;
    if (order.empty()) break;
    pages_.erase(order.begin()->second);
    order.erase(order.begin());
    ++counters_.PagesEvicted;
  }
}

void TTeleParser::Flush() {
  std::lock_guard guard(lock_);
  for (TPageBuffer& b : buffers_) {
    if (b.Valid) StoreLocked(b);
    b.Valid = false;
  }
}

void TTeleParser::Clear() {
  std::lock_guard guard(lock_);
  // Magazine buffers and seq_ are left as they are, so pages in progress are still stored when
  // their next header arrives.
  pages_.clear();
  subOrder_.clear();
  mainOrder_.clear();
  haveHeader_ = false;
}

void TTeleParser::ResetBuffers() {
  std::lock_guard guard(lock_);
  // Also drops the M/29 designations and any half-assembled page without storing it.
  for (TPageBuffer& b : buffers_) b = TPageBuffer{};
  lastMagazine_ = 0;
}

std::optional<TTeleParser::TFound> TTeleParser::GetPage(uint32_t key) const {
  std::lock_guard guard(lock_);
  // A missing key yields the next stored key with Exact false: asking for page 100 sub-page 0 when
  // only sub-page 1 is stored returns sub-page 1.
  auto it = pages_.lower_bound(key);
  if (it == pages_.end()) return std::nullopt;
  TFound f{it->second.Page, it->first == key};
  // Columns 20..39 of the most recent stored header replace the page's own, unless the returned
  // page has C7 set.
  if (haveHeader_ && !(f.Page.ControlBits & kC7SuppressHeader))
    std::copy(lastHeader_.begin() + 20, lastHeader_.end(), f.Page.Rows[0].begin() + 20);
  return f;
}

std::optional<uint32_t> TTeleParser::NextPage(uint32_t key) const {
  std::lock_guard guard(lock_);
  // The key itself is skipped, so the result is strictly greater; sub-pages of a page sort before
  // the next page number.
  auto it = pages_.upper_bound(key);
  if (it == pages_.end()) return std::nullopt;
  return it->first;
}

std::optional<uint32_t> TTeleParser::PreviousPage(uint32_t key) const {
  std::lock_guard guard(lock_);
  // The key itself is excluded: lower_bound lands on it or past it, and prev steps to the stored
  // key before it.
  auto it = pages_.lower_bound(key);
  if (it == pages_.begin()) return std::nullopt;
  return std::prev(it)->first;
}

std::vector<uint32_t> TTeleParser::Keys() const {
  std::lock_guard guard(lock_);
  std::vector<uint32_t> keys;
  keys.reserve(pages_.size());
  for (const auto& [k, e] : pages_) keys.push_back(k);
  return keys;
}

size_t TTeleParser::PageCount() const {
  std::lock_guard guard(lock_);
  return pages_.size();
}

void TTeleParser::SetAllowedSets(uint32_t mask) {
  std::lock_guard guard(lock_);
  allowedSets_ = mask;
}

void TTeleParser::SetUseDesignations(bool on) {
  std::lock_guard guard(lock_);
  useDesignations_ = on;
}

TTeleCounters TTeleParser::Counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

TTeleParser& TeleParser() {
  // A function-local static, constructed on the first call and shared by every caller afterwards.
  static TTeleParser parser;
  return parser;
}

}  // namespace orvane::teletext
