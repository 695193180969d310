#pragma once
// The project's own teletext writer: encodes pages into ETS 300 706 lines
// (page header, rows, X/26 characters, X/27 FLOF links, X/28 and M/29 set
// designations) and carries the lines in EN 300 472 PES packets on a PID.
// Used by mkdemo for the demo service's teletext and by tests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tswriter/ts_writer.h"

namespace orvane::tswriter::ttx {

// One line as in the VBI: two Hamming 8/4 address bytes and 40 data bytes.
using TLine = std::array<uint8_t, 42>;

// Control bits of a header (C4..C11 as the page store keeps them).
inline constexpr uint8_t kErase = 1 << 0;
inline constexpr uint8_t kNewsflash = 1 << 1;
inline constexpr uint8_t kSubtitle = 1 << 2;
inline constexpr uint8_t kSuppressHeader = 1 << 3;
inline constexpr uint8_t kUpdate = 1 << 4;
inline constexpr uint8_t kInterrupted = 1 << 5;
inline constexpr uint8_t kInhibitDisplay = 1 << 6;
inline constexpr uint8_t kSerial = 1 << 7;

struct THeader {
  int Magazine = 1;          // 1..8
  int Page = 0x00;           // tens << 4 | units; 0xFF for a time-filling header
  int Subcode = 0;           // S4 S3 S2 S1 as 0x3F7F at most (S2 S1 = the sub-page digits)
  uint8_t Control = 0;
  int NationalOption = 0;    // C12 C13 C14, C12 most significant (German = 1)
  std::string Text;          // columns 8..39 (7-bit codes; padded with blanks)
};

// Control codes and helpers for row text.
inline constexpr char kAlphaRed = 0x01, kAlphaGreen = 0x02, kAlphaYellow = 0x03, kAlphaBlue = 0x04,
                      kAlphaMagenta = 0x05, kAlphaCyan = 0x06, kAlphaWhite = 0x07, kFlash = 0x08, kSteady = 0x09,
                      kEndBox = 0x0A, kStartBox = 0x0B, kNormalSize = 0x0C, kDoubleHeight = 0x0D,
                      kDoubleWidth = 0x0E, kDoubleSize = 0x0F, kMosaicRed = 0x11, kMosaicGreen = 0x12,
                      kMosaicYellow = 0x13, kMosaicBlue = 0x14, kMosaicMagenta = 0x15, kMosaicCyan = 0x16,
                      kMosaicWhite = 0x17, kConceal = 0x18, kContiguous = 0x19, kSeparated = 0x1A, kEsc = 0x1B,
                      kBlackBackground = 0x1C, kNewBackground = 0x1D, kHold = 0x1E, kRelease = 0x1F;

TLine HeaderLine(const THeader& h);
// Row 1..24 from 40 7-bit codes (shorter text is padded with blanks).
TLine RowLine(int magazine, int row, std::string_view codes);

struct TTriplet {
  int Address = 0;  // 0..39 column, 40..63 row
  int Mode = 0;     // 0..31
  int Data = 0;     // 0..127
};
// X/26 with up to 13 triplets (the rest terminate the packet).
TLine X26Line(int magazine, int designation, const std::vector<TTriplet>& triplets);
// X/26 triplets that put a G0 character with a diacritic (mark 1..15) or a
// G2 character at a row and column.
std::vector<TTriplet> AccentTriplets(int row, int column, int mark, char g0);
std::vector<TTriplet> G2Triplets(int row, int column, uint8_t g2);

struct TFlof {
  int Magazine = 1;  // 1..8
  int Page = 0xFF;   // tens << 4 | units
};
// X/27/0: six links (red, green, yellow, cyan, index, sixth), the magazine
// of each relative to `magazine`; showRow24 sets the link control bit.
TLine X27Line(int magazine, const std::array<TFlof, 6>& links, bool showRow24 = true);
// X/28/0 (page) or M/29/0 (magazine): default and second G0 designations.
TLine DesignationLine(int magazine, bool magazineLevel, int defaultDesignation, int secondDesignation);

// A complete page: header, rows, and the optional packets.
struct TPageSpec {
  THeader Header;
  std::array<std::string, 25> Rows;  // rows 1..24 (row 0 unused); empty rows are not sent
  std::vector<TTriplet> Enhancements;
  bool HasFlof = false;
  std::array<TFlof, 6> Flof{};
  int X28Default = -1, X28Second = -1;
};
std::vector<TLine> PageLines(const TPageSpec& page);

// Carries lines as EN 300 472 PES packets (data identifier 0x10, header
// length 0x24) in TS packets: the PES header and three data units in the
// first packet, four in every other, stuffing units to fill the last.
class TTeletextPacketizer {
 public:
  explicit TTeletextPacketizer(uint16_t pid) : pid_(pid) {}
  // One PES packet with these lines and a PTS (90 kHz); data unit id 0x03
  // for subtitle lines, else 0x02.
  std::vector<TPacket> Packetize(const std::vector<TLine>& lines, int64_t pts90k, bool subtitle = false);
  uint16_t Pid() const { return pid_; }

 private:
  uint16_t pid_;
  uint8_t cc_ = 0;
};

// The teletext descriptor (0x56) of a PMT stream: one entry per page
// (language, type 1 initial page / 2 subtitle page, magazine, page).
struct TTeletextEntry {
  std::string Language;  // three letters
  int Type = 1;
  int Magazine = 1;
  int Page = 0x00;
};
TBytes TeletextDescriptor(const std::vector<TTeletextEntry>& entries);

}  // namespace orvane::tswriter::ttx
