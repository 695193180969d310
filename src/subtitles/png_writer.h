#pragma once
// A small PNG writer for 8-bit RGBA pictures (colour type 6, no interlace),
// deflated with zlib. Used for the subtitle canvas (orvane-cli subs
// --png-dir) without any drawing library.
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// rgba: height rows of width pixels, 4 bytes each (R, G, B, A). Empty on a
// size of 0 or a zlib failure.
std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgba);
// From 0xAARRGGBB pixels (the subtitle canvas).
std::vector<uint8_t> EncodePngArgb(int width, int height, const uint32_t* argb);
// Writes the file atomically; false with errno's text in `error`.
bool WritePngFile(const std::string& path, int width, int height, const uint32_t* argb, std::string& error);

}  // namespace orvane
