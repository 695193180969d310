#pragma once
// TPageClass: one stored teletext page (or sub-page) as the page store keeps
// it, and the key that orders the store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::teletext {

inline constexpr int kRows = 25;     // row 0 is the header, row 24 the FLOF row
inline constexpr int kColumns = 40;

// Page key: magazine (1..8) << 24 | page number (tens << 4 | units) << 16 | sub-page.
inline constexpr uint32_t PageKey(int magazine, int page, int subpage = 0) {
  return static_cast<uint32_t>((magazine & 0xFF) << 24 | (page & 0xFF) << 16 | (subpage & 0xFFFF));
}
inline constexpr int KeyMagazine(uint32_t key) { return static_cast<int>(key >> 24); }
inline constexpr int KeyPage(uint32_t key) { return static_cast<int>((key >> 16) & 0xFF); }
inline constexpr int KeySubpage(uint32_t key) { return static_cast<int>(key & 0xFFFF); }

// The page number as people write it ("100" .. "899"): magazine, then the
// two hexadecimal digits of the page; -1 when a digit is not decimal.
int PageNumber(uint32_t key);
// The key of page number 100..899 (sub-page 0); nullopt outside that range.
std::optional<uint32_t> KeyOfPageNumber(int number, int subpage = 0);
// Sub-page as shown (tens and units of its two hexadecimal digits: 0x12 shows
// as 12), and back.
int SubpageNumber(uint32_t key);
int SubpageCode(int number);  // -1 outside 0..79

// Control bits C4..C11 of TPageClass::ControlBits.
inline constexpr uint8_t kC4Erase = 1 << 0;
inline constexpr uint8_t kC5Newsflash = 1 << 1;
inline constexpr uint8_t kC6Subtitle = 1 << 2;
inline constexpr uint8_t kC7SuppressHeader = 1 << 3;
inline constexpr uint8_t kC8Update = 1 << 4;
inline constexpr uint8_t kC9Interrupted = 1 << 5;
inline constexpr uint8_t kC10InhibitDisplay = 1 << 6;
inline constexpr uint8_t kC11Serial = 1 << 7;
// TPageClass::Status bits.
inline constexpr uint8_t kStatusValid = 1 << 0;
inline constexpr uint8_t kStatusFlof = 1 << 1;
inline constexpr uint8_t kStatusConcealed = 1 << 2;

// One X/26 character: mode 0x0F (G2 character: Data is the G2 code, Extra 0)
// or 0x10..0x1F (G0 character with diacritic: Data is the diacritic number,
// Extra the G0 code).
struct TEnhancement {
  uint8_t Row = 0, Column = 0, Mode = 0, Data = 0, Extra = 0;
  bool operator==(const TEnhancement&) const = default;
};

// A FLOF link: page (tens << 4 | units; 0xFF = none) and magazine 1..8.
struct TFlofLink {
  uint8_t Page = 0xFF;
  uint8_t Magazine = 0;
  bool operator==(const TFlofLink&) const = default;
};
inline constexpr int kFlofLinks = 6;  // red, green, yellow, cyan, index, sixth

struct TPageClass {
  uint32_t Key = 0;
  uint8_t ControlBits = 0;
  uint8_t Status = 0;
  uint8_t Charset = 1;
  uint8_t SecondCharset = 1;
  std::array<TFlofLink, kFlofLinks> Links{};
  std::vector<TEnhancement> Enhancements;
  // 7-bit character codes; row 0 is the header (columns 0..7 blank).
  std::array<std::array<uint8_t, kColumns>, kRows> Rows{};

  TPageClass() {
    for (auto& r : Rows) r.fill(0x20);
  }
  bool Subtitle() const { return ControlBits & kC6Subtitle; }
  bool Newsflash() const { return ControlBits & kC5Newsflash; }
  bool HasFlof() const { return Status & kStatusFlof; }
  // The page number a FLOF link leads to (100..899), or -1.
  int LinkPage(int index) const;
};

}  // namespace orvane::teletext
