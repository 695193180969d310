/*
 * Builds a PNG file in memory from 8-bit RGBA rows. Each row gets a leading filter byte of 0, the
 * rows are deflated together with zlib's compress2, and the stream is wrapped in the signature and
 * the IHDR, IDAT and IEND chunks. EncodePngArgb first reorders 0xAARRGGBB pixels into that RGBA
 * layout, and WritePngFile passes the finished bytes to WriteFileAtomically.
 */
#include "subtitles/png_writer.h"

#include <zlib.h>

#include <string_view>

#include "common/atomic_file.h"

namespace orvane {

namespace {

void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length field counts only the data. The CRC covers the four type bytes and the data, read
// back from where they were just appended at start.
void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  Be32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, uInt(out.size() - start));
  Be32(out, uint32_t(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgba) {
  if (width <= 0 || height <= 0 || !rgba) return {};
  // Each row: filter type 0, then the pixels.
  const size_t stride = size_t(width) * 4;
  std::vector<uint8_t> raw;
  raw.reserve((stride + 1) * size_t(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba + size_t(y) * stride, rgba + size_t(y + 1) * stride);
  }
  // compressBound gives the worst-case deflated size. compress2 rewrites packedSize with the real
  // length, and the resize then keeps only that much.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
  packed.resize(packedSize);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Be32(header, uint32_t(width));
  Be32(header, uint32_t(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> EncodePngArgb(int width, int height, const uint32_t* argb) {
  if (width <= 0 || height <= 0 || !argb) return {};
  // Example: the pixel 0x80FF0000 becomes the bytes FF 00 00 80.
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    const uint32_t c = argb[i];
    rgba[i * 4 + 0] = uint8_t(c >> 16);
    rgba[i * 4 + 1] = uint8_t(c >> 8);
    rgba[i * 4 + 2] = uint8_t(c);
    rgba[i * 4 + 3] = uint8_t(c >> 24);
  }
  return EncodePng(width, height, rgba.data());
}

bool WritePngFile(const std::string& path, int width, int height, const uint32_t* argb, std::string& error) {
  const std::vector<uint8_t> png = EncodePngArgb(width, height, argb);
  // An empty result stands for every failure of EncodePngArgb (a bad size, null pixels or zlib),
  // so the message does not say which one happened.
  if (png.empty()) {
    error = "nothing to write";
    return false;
  }
  return WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), &error);
}

}  // namespace orvane
