/*
 * Serialises a display set of palette bitmaps into the DVB subtitle segments of one PES payload,
 * and wraps that payload in a PES packet with a PTS. EncodeDvbSubtitles writes an optional display
 * definition and one page composition, then a region, CLUT and object segment for each region, and
 * ends with an end-of-display-set segment. Region, CLUT and object ids are all the region's index,
 * which is how the segments refer to each other. Pixel rows go through PixelField, which
 * run-length codes each row with Run2, Run4 or Run8 into a bit stream built by TBitWriter.
 * TextRegion rasterises text with the built-in 5 x 7 font into a TSubRegion ready for encoding.
 */
#include "tswriter/dvbsub_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace orvane::tswriter {

namespace {

// Packs bit fields MSB first into the caller's byte vector, appending a zero byte whenever a new
// byte begins; several writers can share one vector as long as each starts byte-aligned.
class TBitWriter {
 public:
  explicit TBitWriter(TBytes& out) : out_(out) {}
  // Writes the low `bits` bits of value, most significant first; for example Put(3, 2) then Put(1,
  // 1) on a fresh byte gives 0xE0.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= uint8_t(0x80 >> used_);
      // used_ counts the bits already taken in out_.back(); wrapping to 0 makes the next bit start
      // a new byte.
      used_ = (used_ + 1) & 7;
    }
  }
  // Leaves the rest of the current byte as zero padding, so the next Put (or a direct push_back)
  // starts on a fresh byte.
  void Align() { used_ = 0; }

 private:
  TBytes& out_;
  int used_ = 0;
};

void Put16(TBytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Segment layout is a sync byte 0x0F, segment type, page id, then a 16-bit length of the body
// alone (excluding this 6-byte header).
void Segment(TBytes& out, uint8_t type, uint16_t page, const TBytes& body) {
  out.push_back(0x0F);
  out.push_back(type);
  Put16(out, page);
  Put16(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// 2-bit pixel code string: lengths of 29..284 and 12..27 take the long escapes, 3..10 the short
// one, and shorter runs go out as plain codes or, for code 0, as the one- or two-pixel escapes.
// For example, 300 pixels of code 1 become one 284-run (field 255) followed by a 16-run (field 4).
void Run2(TBitWriter& w, int length, uint32_t c) {
  while (length > 0) {
    if (length >= 29) {
      const int n = std::min(length, 284);
      w.Put(0, 2), w.Put(0, 1), w.Put(0, 1), w.Put(3, 2), w.Put(uint32_t(n - 29), 8), w.Put(c, 2);
      length -= n;
    } else if (length >= 12) {
      const int n = std::min(length, 27);
      w.Put(0, 2), w.Put(0, 1), w.Put(0, 1), w.Put(2, 2), w.Put(uint32_t(n - 12), 4), w.Put(c, 2);
      length -= n;
    } else if (length >= 3) {
      const int n = std::min(length, 10);
      w.Put(0, 2), w.Put(1, 1), w.Put(uint32_t(n - 3), 3), w.Put(c, 2);
      length -= n;
    } else if (c == 0) {
      if (length == 2) w.Put(0, 2), w.Put(0, 1), w.Put(0, 1), w.Put(1, 2);
      else w.Put(0, 2), w.Put(0, 1), w.Put(1, 1);
      length = 0;
    } else {
      w.Put(c, 2);
      --length;
    }
  }
}

// 4-bit pixel code string: long runs use the 8-bit (25..280) and 4-bit (9..24) escapes, and zero
// runs of 3..8 use the 3-bit field length-2 (3 gives 1, 8 gives 6). Non-zero runs of 4..7 use a
// 2-bit field, zero runs of 1..2 have their own escape, and other runs of 1..3 go out as single
// codes.
void Run4(TBitWriter& w, int length, uint32_t c) {
  while (length > 0) {
    if (length >= 25) {
      const int n = std::min(length, 280);
      w.Put(0, 4), w.Put(1, 1), w.Put(1, 1), w.Put(3, 2), w.Put(uint32_t(n - 25), 8), w.Put(c, 4);
      length -= n;
    } else if (length >= 9) {
      const int n = std::min(length, 24);
      w.Put(0, 4), w.Put(1, 1), w.Put(1, 1), w.Put(2, 2), w.Put(uint32_t(n - 9), 4), w.Put(c, 4);
      length -= n;
    } else if (c == 0 && length >= 3) {
      w.Put(0, 4), w.Put(0, 1), w.Put(uint32_t(length - 2), 3);
      length = 0;
    } else if (length >= 4) {
      const int n = std::min(length, 7);
      w.Put(0, 4), w.Put(1, 1), w.Put(0, 1), w.Put(uint32_t(n - 4), 2), w.Put(c, 4);
      length -= n;
    } else if (c == 0) {
      w.Put(0, 4), w.Put(1, 1), w.Put(1, 1), w.Put(uint32_t(length - 1), 2);
      length = 0;
    } else {
      w.Put(c, 4);
      --length;
    }
  }
}

// 8-bit code string: every run is cut into chunks of at most 127, and code 0 can use a run of any
// length from 1 up. A non-zero code needs at least 3 pixels for the escape, so for example 129
// pixels become a 127-run plus two single codes.
void Run8(TBitWriter& w, int length, uint32_t c) {
  while (length > 0) {
    const int n = std::min(length, 127);
    if (c == 0) {
      w.Put(0, 8), w.Put(0, 1), w.Put(uint32_t(n), 7);
      length -= n;
    } else if (n >= 3) {
      w.Put(0, 8), w.Put(1, 1), w.Put(uint32_t(n), 7), w.Put(c, 8);
      length -= n;
    } else {
      w.Put(c, 8);
      --length;
    }
  }
}

// A forced Depth wins; otherwise a palette of 0..4 entries gives 2 bits, 5..16 gives 4 and
// anything larger gives 8.
int DepthOf(const TSubRegion& r) {
  if (r.Depth) return r.Depth;
  return r.Palette.size() <= 4 ? 2 : r.Palette.size() <= 16 ? 4 : 8;
}

// One field: rows first, first + 2, ...
TBytes PixelField(const TSubRegion& r, int depth, int first) {
  // Each row becomes a data-type byte chosen by depth, the run-length codes, the depth's
  // end-of-string code, zero padding to a byte boundary and the end-of-line byte 0xF0. With an odd
  // Height of 1, the field that starts at row 1 comes out empty.
  TBytes out;
  for (int y = first; y < r.Height; y += 2) {
    out.push_back(depth == 2 ? 0x10 : depth == 4 ? 0x11 : 0x12);
    // A new writer per row starts with used_ 0, so its first bit begins a byte after the data-type
    // byte.
    TBitWriter w(out);
    const uint8_t* row = r.Codes.data() + size_t(y) * size_t(r.Width);
    for (int x = 0; x < r.Width;) {
      // Measures the run of equal codes starting at x; runs never cross a row.
      int n = 1;
      while (x + n < r.Width && row[x + n] == row[x]) ++n;
      if (depth == 2) Run2(w, n, row[x]);
      else if (depth == 4) Run4(w, n, row[x]);
      else Run8(w, n, row[x]);
      x += n;
    }
    if (depth == 2) w.Put(0, 2), w.Put(0, 1), w.Put(0, 1), w.Put(0, 2);
    else if (depth == 4) w.Put(0, 4), w.Put(0, 1), w.Put(0, 3);
    else w.Put(0, 8), w.Put(0, 1), w.Put(0, 7);
    w.Align();
    out.push_back(0xF0);
  }
  return out;
}

// 5 x 7 glyphs, one byte per row (low 5 bits, leftmost pixel in bit 4).
struct TGlyph {
  char C;
  uint8_t Rows[7];
};
constexpr TGlyph kGlyphs[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},       {'!', {4, 4, 4, 4, 4, 0, 4}},
    {'?', {14, 17, 1, 2, 4, 0, 4}},      {'-', {0, 0, 0, 31, 0, 0, 0}},       {':', {0, 12, 12, 0, 12, 12, 0}},
    {'\'', {4, 4, 8, 0, 0, 0, 0}},
};

const uint8_t* GlyphRows(char c) {
  const char u = char(std::toupper(static_cast<unsigned char>(c)));
  for (const TGlyph& g : kGlyphs)
    if (g.C == u) return g.Rows;
  return nullptr;
}

}  // namespace

// Converts ARGB to studio-range Y/Cb/Cr with transparency as 255 minus alpha. Opaque white
// 0xFFFFFFFF gives Y 16 + 219 = 235, Cb 128, Cr 128 and T 0; a fully transparent colour
// short-circuits to T 0xFF.
void RgbToDvbClut(uint32_t argb, uint8_t& y, uint8_t& cr, uint8_t& cb, uint8_t& t) {
  const int a = int(argb >> 24), r = int((argb >> 16) & 0xFF), g = int((argb >> 8) & 0xFF), b = int(argb & 0xFF);
  if (a == 0) {
    y = cr = cb = 0;
    t = 0xFF;
    return;
  }
  const double yf = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
  const double cbf = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
  const double crf = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
  y = uint8_t(std::clamp(int(std::lround(yf)), 16, 235));
  cb = uint8_t(std::clamp(int(std::lround(cbf)), 16, 240));
  cr = uint8_t(std::clamp(int(std::lround(crf)), 16, 240));
  t = uint8_t(255 - a);
}

TBytes EncodeDvbSubtitles(const TSubDisplaySet& set) {
  // data_identifier and subtitle_stream_id open the PES data.
  TBytes out = {0x20, 0x00};
  // The 4-bit version lands in the high nibble, the position every segment below shares.
  const uint8_t version = uint8_t((set.Version & 0x0F) << 4);
  if (set.DisplayWidth > 0 && set.DisplayHeight > 0) {
    TBytes dds = {version};
    // The display definition carries the last pixel index, so 720 x 576 is written as 719 and 575.
    Put16(dds, uint32_t(set.DisplayWidth - 1));
    Put16(dds, uint32_t(set.DisplayHeight - 1));
    Segment(out, 0x14, set.PageId, dds);
  }
  TBytes page = {set.TimeOutSeconds, uint8_t(version | (set.PageState & 3) << 2)};
  for (size_t i = 0; i < set.Regions.size(); ++i) {
    // Each page entry is region id, a reserved byte, then 16-bit X and Y; the region id here must
    // match the one given to the region segment below.
    page.push_back(uint8_t(i));
    page.push_back(0);
    Put16(page, uint32_t(set.Regions[i].X));
    Put16(page, uint32_t(set.Regions[i].Y));
  }
  Segment(out, 0x10, set.PageId, page);
  for (size_t i = 0; i < set.Regions.size(); ++i) {
    const TSubRegion& r = set.Regions[i];
    const int depth = DepthOf(r);
    const uint8_t depthCode = depth == 2 ? 1 : depth == 4 ? 2 : 3;
    // The fill flag is set with background code 0, so ExtraWidth columns beyond the bitmap show as
    // code 0.
    TBytes region = {uint8_t(i), uint8_t(version | 0x08)};  // fill with code 0
    Put16(region, uint32_t(r.Width + r.ExtraWidth));
    Put16(region, uint32_t(r.Height));
    // The same depth code is written as both the compatibility level (bits 7..5) and the region
    // depth (bits 4..2).
    region.push_back(uint8_t(depthCode << 5 | depthCode << 2));
    region.push_back(uint8_t(i));  // CLUT_id
    region.push_back(0);
    region.push_back(0);
    Put16(region, uint32_t(i));          // object_id
    Put16(region, 0);                    // basic bitmap, provider 0, x 0
    Put16(region, 0);                    // y 0
    Segment(out, 0x11, set.PageId, region);

    TBytes clut = {uint8_t(i), version};
    // At most 256 entries, because entry ids are one byte. Each entry is followed by a flags byte
    // (the depth's CLUT flag plus full-range 0x01) and Y, Cr, Cb, T.
    for (size_t e = 0; e < r.Palette.size() && e < 256; ++e) {
      uint8_t y, cr, cb, t;
      RgbToDvbClut(r.Palette[e], y, cr, cb, t);
      clut.push_back(uint8_t(e));
      clut.push_back(uint8_t((depth == 2 ? 0x80 : depth == 4 ? 0x40 : 0x20) | 0x01));
      clut.insert(clut.end(), {y, cr, cb, t});
    }
    Segment(out, 0x12, set.PageId, clut);

    // The top field holds even rows and the bottom field odd rows; the object header gives both
    // lengths so a decoder can split them.
    const TBytes top = PixelField(r, depth, 0), bottom = PixelField(r, depth, 1);
    TBytes object;
    Put16(object, uint32_t(i));
    object.push_back(version);  // coding method 0 (pixels), modifying
    Put16(object, uint32_t(top.size()));
    Put16(object, uint32_t(bottom.size()));
    object.insert(object.end(), top.begin(), top.end());
    object.insert(object.end(), bottom.begin(), bottom.end());
    Segment(out, 0x13, set.PageId, object);
  }
  // End-of-display-set segment with an empty body, then the end_of_PES_data_field marker.
  Segment(out, 0x80, set.PageId, {});
  out.push_back(0xFF);
  return out;
}

TBytes DvbSubtitlePes(const TBytes& data, int64_t pts) {
  TBytes pes = {0x00, 0x00, 0x01, 0xBD};
  // The PES length counts the 3 header bytes, the 5 PTS bytes and the data.
  Put16(pes, uint32_t(data.size() + 8));
  pes.push_back(0x80);
  pes.push_back(0x80);  // PTS only
  pes.push_back(5);
  // The 33-bit PTS is split 3 + 15 + 15 bits, each part followed by a marker bit; the 0x21 prefix
  // marks "PTS only".
  pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
  Put16(pes, uint32_t(((pts >> 14) & 0xFFFE) | 1));
  Put16(pes, uint32_t(((pts << 1) & 0xFFFE) | 1));
  pes.insert(pes.end(), data.begin(), data.end());
  return pes;
}

TBytes SubtitlingDescriptor(std::string_view lang3, uint8_t type, uint16_t compositionPage, uint16_t ancillaryPage) {
  TBytes body(lang3.begin(), lang3.end());
  // resize pads a short code with blanks and also truncates a longer one to exactly three bytes.
  body.resize(3, ' ');
  body.push_back(type);
  Put16(body, compositionPage);
  Put16(body, ancillaryPage);
  return Descriptor(0x59, body);
}

TSubRegion TextRegion(std::string_view text, int scale, uint8_t ink, uint8_t edge, std::vector<uint32_t> palette) {
  TSubRegion r;
  // One font pixel maps to a scale x scale block of codes; scale below 1 is treated as 1.
  scale = std::max(1, scale);
  // Each character takes six blocks (five pixels plus a gap), with one block of margin left,
  // right, above and below. For example, "HI" at scale 2 gives 2 * 12 + 4 = 28 wide and 18 high.
  const int glyphW = 6 * scale;
  r.Width = int(text.size()) * glyphW + 2 * scale;
  r.Height = 9 * scale;
  r.Width = (r.Width + 1) & ~1;
  r.Codes.assign(size_t(r.Width) * size_t(r.Height), 0);
  r.Palette = std::move(palette);
  // Fills one font block at block coordinates (bx, by), clipping to the region.
  auto block = [&](int bx, int by, uint8_t code, bool onlyEmpty) {
    for (int y = by * scale; y < (by + 1) * scale; ++y)
      for (int x = bx * scale; x < (bx + 1) * scale; ++x) {
        if (x < 0 || y < 0 || x >= r.Width || y >= r.Height) continue;
        uint8_t& c = r.Codes[size_t(y) * size_t(r.Width) + size_t(x)];
        if (!onlyEmpty || c == 0) c = code;
      }
  };
  // Pass 0 paints a 3 x 3 outline of edge around every ink pixel of all glyphs. Pass 1 then paints
  // ink over it, so one glyph's outline never hides a neighbour's ink.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t* rows = GlyphRows(text[i]);
      // Characters without a glyph, including space, stay code 0.
      if (!rows) continue;
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx) {
          if (!((rows[gy] >> (4 - gx)) & 1)) continue;
          // The +1 offsets step over the one-block margin.
          const int bx = 1 + int(i) * 6 + gx, by = 1 + gy;
          if (pass == 0) {
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) block(bx + dx, by + dy, edge, false);
          } else {
            block(bx, by, ink, false);
          }
        }
    }
  return r;
}

}  // namespace orvane::tswriter
