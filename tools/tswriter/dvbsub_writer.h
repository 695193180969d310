#pragma once
// The project's own writer of DVB subtitles (EN 300 743): a display set of
// bitmap regions with their palettes becomes the segments of one PES (page
// composition, display definition, region compositions, CLUT definitions,
// object data with run-length pixel strings, end of display set). Used by
// mkdemo for the demo multiplex's subtitle track and by tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tswriter/ts_writer.h"

namespace orvane::tswriter {

struct TSubRegion {
  int X = 0, Y = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Codes;     // Height rows of Width palette indexes
  std::vector<uint32_t> Palette;  // 0xAARRGGBB; its size picks the depth (<= 4, <= 16, else 8-bit)
  int Depth = 0;                  // 2, 4 or 8 to force a depth; 0 from the palette
  int ExtraWidth = 0;             // the region is this much wider than the picture (filled with code 0)
};

struct TSubDisplaySet {
  uint16_t PageId = 1;
  uint8_t Version = 0;     // 4 bits, stepped by the caller per set
  uint8_t PageState = 2;   // 0 normal case, 1 acquisition point, 2 mode change
  uint8_t TimeOutSeconds = 10;
  int DisplayWidth = 0, DisplayHeight = 0;  // 0: no display definition (720 x 576)
  std::vector<TSubRegion> Regions;           // none: a page that clears the screen
};

// The PES data: data_identifier 0x20, stream id 0, the segments, 0xFF.
TBytes EncodeDvbSubtitles(const TSubDisplaySet& set);
// A private stream 1 PES packet (stream id 0xBD) with the PTS (90 kHz).
TBytes DvbSubtitlePes(const TBytes& data, int64_t pts90k);
// The subtitling descriptor (0x59) with one entry.
TBytes SubtitlingDescriptor(std::string_view lang3, uint8_t type, uint16_t compositionPage, uint16_t ancillaryPage);

// 0xAARRGGBB -> Y, Cr, Cb, T (ITU-R BT.601 studio range); alpha 0 gives Y 0.
void RgbToDvbClut(uint32_t argb, uint8_t& y, uint8_t& cr, uint8_t& cb, uint8_t& t);

// A simple 5 x 7 pixel font for drawing text lines into a region (upper-case
// letters, digits and a few signs; others draw as blanks). Each font pixel
// becomes a scale x scale block of code `ink`, with a one-block outline of
// code `edge` around the glyphs; the rest is code 0.
TSubRegion TextRegion(std::string_view text, int scale, uint8_t ink, uint8_t edge, std::vector<uint32_t> palette);

}  // namespace orvane::tswriter
