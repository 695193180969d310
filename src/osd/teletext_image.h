#pragma once
// A teletext page rendered as the window shows it, for callers without Qt
// (orvane-cli --png, tests): 32-bit pixels or a PNG file. When the process
// has no Qt application yet, one with the offscreen platform is made for the
// fonts.
#include <cstdint>
#include <string>
#include <vector>

#include "teletext/tele_page.h"

namespace orvane {

struct TTeletextImage {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0xAARRGGBB, row by row
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Boxed-only applies to subtitle and newsflash pages: pixels outside the
// boxes are transparent. False (with a reason) when no image can be made.
bool RenderTeletextImage(const teletext::TPageClass& page, bool boxedOnly, int width, int height,
                         TTeletextImage& out, std::string& error);
bool RenderTeletextPng(const teletext::TPageClass& page, bool boxedOnly, int width, int height,
                       const std::string& file, std::string& error);
// The PNG file's bytes, for a caller that writes them itself.
bool EncodeTeletextPng(const teletext::TPageClass& page, bool boxedOnly, int width, int height,
                       std::vector<uint8_t>& png, std::string& error);

}  // namespace orvane
