/*
 * Decodes DVB subtitle PES payloads into segments and paints them on the shared canvas. DecodeItem
 * splits a payload into segments and keeps one object per segment type and key. An object is
 * reparsed only when its version nibble changes. Each new object data segment is painted at once
 * into the pixel buffers of the regions that list it, then dropped at the end of the item. A page
 * state of 1 or 2 marks acquisition. When a display set ends or the tick's last item arrives,
 * Present erases, sizes the canvas from the display definition and maps each region's codes
 * through its CLUT onto the canvas.
 */
#include "subtitles/dvb_display_set.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

constexpr uint32_t Argb(int a, int r, int g, int b) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Fixed point with 10 fraction bits, rounded.
constexpr int Fix(double x) { return int(x * 1024.0 + 0.5); }

// Entry 0 of every table is 0, fully transparent, which PaintRegion turns into the background
// colour. In the 4-bit table, bits 0, 1 and 2 select red, green and blue, at full intensity below
// index 8 and half above. So index 9 gives red 127.
TDvbCluts MakeDefaults() {
  TDvbCluts c{};
  c.Clut2 = {0, Argb(255, 255, 255, 255), Argb(255, 0, 0, 0), Argb(255, 127, 127, 127)};
  c.Clut4[0] = 0;
  for (int i = 1; i < 16; ++i) {
    const int v = i < 8 ? 255 : 127;
    c.Clut4[i] = Argb(255, (i & 1) ? v : 0, (i & 2) ? v : 0, (i & 4) ? v : 0);
  }
  c.Clut8[0] = 0;
  for (int i = 1; i < 256; ++i) {
    int r, g, b, a;
    // Indices 1 to 7 of the 8-bit table are the primaries and their mixes at alpha 63.
    if (i < 8) {
      r = (i & 1) ? 255 : 0, g = (i & 2) ? 255 : 0, b = (i & 4) ? 255 : 0, a = 63;
    } else {
      // Bits 0x80 and 0x08 pick the group. Bits 0 to 2 add a small weight per channel and bits 4
      // to 6 a large one. For example, 0x13 is in group 0x00 and gives red 255, green 85, blue 0,
      // alpha 255.
      switch (i & 0x88) {
        case 0x00:
        case 0x08:
          r = ((i & 1) ? 85 : 0) + ((i & 0x10) ? 170 : 0);
          g = ((i & 2) ? 85 : 0) + ((i & 0x20) ? 170 : 0);
          b = ((i & 4) ? 85 : 0) + ((i & 0x40) ? 170 : 0);
          // Group 0x08 has the same colours as group 0x00, at alpha 127.
          a = (i & 0x88) == 0x08 ? 127 : 255;
          break;
        case 0x80:
          // Group 0x80 starts each channel at 127, which gives lighter colours.
          r = 127 + ((i & 1) ? 43 : 0) + ((i & 0x10) ? 85 : 0);
          g = 127 + ((i & 2) ? 43 : 0) + ((i & 0x20) ? 85 : 0);
          b = 127 + ((i & 4) ? 43 : 0) + ((i & 0x40) ? 85 : 0);
          a = 255;
          break;
        default:  // 0x88
          r = ((i & 1) ? 43 : 0) + ((i & 0x10) ? 85 : 0);
          g = ((i & 2) ? 43 : 0) + ((i & 0x20) ? 85 : 0);
          b = ((i & 4) ? 43 : 0) + ((i & 0x40) ? 85 : 0);
          a = 255;
          break;
      }
    }
    c.Clut8[i] = Argb(a, r, g, b);
  }
  return c;
}

// MSB-first bit cursor over a field's data block. Reading past the end sets
// Over and yields zero bits.
class TPixelBits {
 public:
  // Positions are counted in bits. Decoding starts at the given byte of the field.
  TPixelBits(const uint8_t* data, size_t size, size_t bytePos) : data_(data), bits_(size * 8), pos_(bytePos * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      // Once past the end, Get returns 0 and drops any bits it already took. Over stays set, so
      // every later read also fails.
      if (pos_ >= bits_) {
        over_ = true;
        return 0;
      }
      v = v << 1 | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
      ++pos_;
    }
    return v;
  }
  bool Over() const { return over_; }
  // Rounds up, so decoding resumes at the byte after a code string's end code and its padding
  // bits.
  size_t AlignedByte() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t bits_, pos_;
  bool over_ = false;
};

// Writes runs into one region row, cut at the region's edges.
struct TRunWriter {
  TPixelBuffer& region;
  int row = 0;
  int col = 0;
  bool nonModifying = false;
  void Run(int n, uint8_t code) {
    if (n <= 0) return;
    // With the non-modifying flag, runs of code 1 leave the pixels as they are. Runs on rows
    // outside the region, or starting past its right edge, are dropped, but the column still
    // advances.
    if (!(nonModifying && code == 1) && row >= 0 && row < region.Height && col < region.Width) {
      const int k = std::min(n, region.Width - col);
      std::memset(region.Row(row) + col, code, size_t(k));
    }
    // The column is capped at 2^24, so many long runs cannot overflow the int.
    col = std::min(col + n, 1 << 24);
  }
};

}  // namespace

// Y of 0 or T of 255 means transparent, which the caller shows as background. Y is scaled from
// 16..235 to 0..255, and chroma by 255/224, in 10-bit fixed point. The 512 added rounds the
// result. For example, Y 235, Cr and Cb 128, T 0 gives 219 × 1192 + 512 = 261560, then >> 10 gives
// 255: opaque white.
uint32_t DvbClutColour(uint8_t y, uint8_t cr, uint8_t cb, uint8_t t) {
  if (y == 0 || t == 255) return 0;
  const int cbd = int(cb) - 128, crd = int(cr) - 128;
  const int rAdd = Fix(1.40200 * 255.0 / 224.0) * crd + 512;
  const int gAdd = -Fix(0.34414 * 255.0 / 224.0) * cbd - Fix(0.71414 * 255.0 / 224.0) * crd + 512;
  const int bAdd = Fix(1.77200 * 255.0 / 224.0) * cbd + 512;
  const int yy = (int(y) - 16) * Fix(255.0 / 219.0);
  auto clip = [](int v) { return std::clamp(v >> 10, 0, 255); };
  return Argb(255 - t, clip(yy + rAdd), clip(yy + gAdd), clip(yy + bAdd));
}

const TDvbCluts& DefaultDvbCluts() {
  // Built once, on the first call, and shared by every CLUT segment and region.
  static const TDvbCluts defaults = MakeDefaults();
  return defaults;
}

// ---- segments ----

uint16_t TDVBSubBaseSegment::KeyOf(const uint8_t* s, size_t size) {
  // The key tells segments of one type apart: the region or CLUT id at byte 6, or the 16-bit
  // object id at bytes 6 and 7. All other types, and segments shorter than 7 bytes, get key 0, so
  // there is only one of each.
  if (size < 7) return 0;
  switch (s[1]) {
    case dvbsub::kRegionComposition:
    case dvbsub::kClutDefinition: return s[6];
    case dvbsub::kObjectData: return size >= 8 ? uint16_t(s[6] << 8 | s[7]) : 0;
    default: return 0;
  }
}

void TDVBSubBaseSegment::Parse(const uint8_t* data, size_t size) {
  Begin(data, size);
  // The six bytes are sync, type, page id and length. A shorter segment stays malformed and
  // unparsed.
  if (!Need(6)) return;
  U8();  // sync byte
  segmentType_ = U8();
  pageId_ = U16();
  segmentLength_ = U16();
  // The segment ends where its length says (the display set checked that it fits).
  if (size_t(segmentLength_) < Remaining()) end_ = cur_ + segmentLength_;
  key_ = KeyOf(data, size);
  if (!Need(VersionOffset() + 1)) return;
  const uint8_t version = cur_[VersionOffset()] >> 4;
  if (version == version_) return;  // unchanged: the object keeps its content
  version_ = version;
  flags_ |= kNewVersion;
  // The cursor is still at the start of the body, so each ParseBody reads the fields before the
  // version byte as well. An unchanged version returns earlier and keeps both the parsed fields
  // and any painted pixels.
  ParseBody(cur_[VersionOffset()]);
}

void TPageCompositionSegment::ParseBody(uint8_t) {
  regions_.clear();
  if (!Need(2)) return;
  pageTimeOut_ = U8();
  // The version takes the high nibble of this byte, and the page state is bits 3 and 2. The
  // time-out byte is in seconds; DecodeItem multiplies it by 1000.
  pageState_ = (U8() >> 2) & 3;
  // Each region entry takes six bytes: id, a skipped byte, X and Y. A tail of fewer than six bytes
  // is ignored.
  while (Remaining() >= 6) {
    TPageRegion r;
    r.RegionId = U8();
    U8();
    r.X = U16();
    r.Y = U16();
    regions_.push_back(r);
  }
}

// Depth 1 uses the 2-bit fill code and depth 2 the 4-bit one. Any other depth uses the 8-bit code.
uint8_t TRegionCompositionSegment::FillCode() const {
  switch (depth_) {
    case 1: return code2_;
    case 2: return code4_;
    default: return code8_;
  }
}

void TRegionCompositionSegment::ParseBody(uint8_t) {
  objects_.clear();
  if (!Need(10)) return;
  U8();  // region_id
  fill_ = (U8() >> 3) & 1;
  width_ = U16();
  height_ = U16();
  const uint8_t b = U8();
  level_ = b >> 5;
  depth_ = (b >> 2) & 7;
  clutId_ = U8();
  code8_ = U8();
  const uint8_t codes = U8();
  code4_ = codes >> 4;
  code2_ = (codes >> 2) & 3;
  // A depth outside 1 to 3 marks the region malformed. PaintObject and PaintRegion then skip it,
  // and it is not filled.
  if (depth_ == 0 || depth_ > 3) SetMalformed();
  // The pixel buffer never exceeds the display.
  const int w = std::min<int>(width_, displaySet_.DisplayWidth());
  const int h = std::min<int>(height_, displaySet_.DisplayHeight());
  if (w != width_ || h != height_) displaySet_.CountCapped();
  // The buffer is reallocated and zeroed only when the capped size changes. At the same size,
  // earlier object pixels stay unless the fill flag repaints them.
  if (w != pixels_.Width || h != pixels_.Height) {
    pixels_.Width = w;
    pixels_.Height = h;
    pixels_.Codes.assign(size_t(w) * size_t(h), 0);
  }
  // An object entry is at least six bytes. Types 1 and 2 carry two more, for the foreground and
  // background codes, and a truncated pair ends the list.
  while (Remaining() > 5) {
    TRegionObject o;
    o.ObjectId = U16();
    const uint8_t t = U8();
    o.ObjectType = t >> 6;
    o.Provider = (t >> 4) & 3;
    o.X = uint16_t((t & 0x0F) << 8 | U8());
    // X is the low nibble of the type byte followed by the next byte. Y keeps 12 bits.
    o.Y = U16() & 0x0FFF;
    if (o.ObjectType == 1 || o.ObjectType == 2) {
      if (!Need(2)) break;
      o.Foreground = U8();
      o.Background = U8();
    }
    objects_.push_back(o);
  }
  // The fill runs after the entries are read, and only for a well-formed region.
  if (fill_ && !Malformed()) std::fill(pixels_.Codes.begin(), pixels_.Codes.end(), FillCode());
}

// Every definition starts again from the default tables, so entries not listed go back to their
// defaults.
void TCLUTDefinitionSegment::ParseBody(uint8_t) {
  if (!Need(2)) return;
  U8();  // CLUT_id
  U8();  // version
  cluts_ = DefaultDvbCluts();
  while (Remaining() > 3) {
    const uint8_t id = U8();
    const uint8_t flags = U8();
    uint8_t y, cr, cb, t;
    if (flags & 1) {
      if (!Need(4)) break;
      y = U8(), cr = U8(), cb = U8(), t = U8();
    } else {
      // The short form packs 6-bit Y, 4-bit Cr, 4-bit Cb and 2-bit T, each moved to the top of a
      // byte. For example, bytes 0xB6 0x63 give Y 0xB4, Cr 0x90, Cb 0x80 and T 0xC0.
      const uint8_t b0 = U8(), b1 = U8();
      y = b0 & 0xFC;
      cr = uint8_t(((b0 & 3) << 2 | b1 >> 6) << 4);
      cb = uint8_t((b1 << 2) & 0xF0);
      t = uint8_t((b1 << 6) & 0xC0);
    }
    const uint32_t colour = DvbClutColour(y, cr, cb, t);
    // Flag bits 0x80, 0x40 and 0x20 pick the 2-, 4- and 8-bit tables. An id too large for the 2-
    // or 4-bit table is ignored there.
    if ((flags & 0x80) && id <= 3) cluts_.Clut2[id] = colour;
    if ((flags & 0x40) && id <= 15) cluts_.Clut4[id] = colour;
    if (flags & 0x20) cluts_.Clut8[id] = colour;
  }
}

TObjectDataSegment::TObjectDataSegment(TDVBDisplaySet& set) : TDVBSubBaseSegment(set) {
  map2to4_ = {0x0, 0x7, 0x8, 0xF};
  map2to8_ = {0x00, 0x77, 0x88, 0xFF};
  // The 4-to-8 default repeats the nibble, so 0xA maps to 0xAA.
  for (int i = 0; i < 16; ++i) map4to8_[i] = uint8_t(i * 0x11);
}

// Only coding method 0, pixel data, is kept for painting. Method 1 is stepped over. pixelData_
// points into the bytes being parsed, so it is used only within the DecodeItem call that parsed
// it.
void TObjectDataSegment::ParseBody(uint8_t) {
  pixelData_ = nullptr;
  if (!Need(3)) return;
  U16();  // object_id
  const uint8_t b = U8();
  codingMethod_ = (b >> 2) & 3;
  nonModifying_ = (b >> 1) & 1;
  if (codingMethod_ == 0) {
    if (!Need(4)) return;
    topLength_ = U16();
    bottomLength_ = U16();
    // Both fields must fit, or the object is malformed and PaintInto does nothing.
    if (!Need(size_t(topLength_) + bottomLength_)) return;
    pixelData_ = cur_;
    cur_ += size_t(topLength_) + bottomLength_;
  } else if (codingMethod_ == 1) {
    if (!Need(1)) return;
    codes_ = U8();
    if (!Need(size_t(codes_) * 2)) return;
    cur_ += size_t(codes_) * 2;
  }
}

// Fields interlace: the top field paints rows y, y+2 and so on, and the bottom field starts at
// y+1. A bottom length of 0 repeats the top field's data into the odd rows.
void TObjectDataSegment::PaintInto(TPixelBuffer& region, uint8_t depth, int x, int y) {
  if (codingMethod_ != 0 || Malformed() || !pixelData_) return;
  PaintField(pixelData_, topLength_, region, depth, x, y);
  if (bottomLength_ > 0)
    PaintField(pixelData_ + topLength_, bottomLength_, region, depth, x, y + 1);
  else
    PaintField(pixelData_, topLength_, region, depth, x, y + 1);
}

void TObjectDataSegment::PaintField(const uint8_t* data, size_t size, TPixelBuffer& region, uint8_t depth, int x,
                                    int y) {
  TRunWriter w{region, y, x, nonModifying_};
  size_t pos = 0;
  while (pos < size) {
    const uint8_t type = data[pos++];
    switch (type) {
      // A non-zero 2-bit code is one pixel. After 00: 1 gives a run of 3 to 10 pixels with its own
      // code, and 01 gives one pixel of code 0. 00 is followed by two bits: 00 ends, 01 gives two
      // pixels of 0, 10 gives 12 to 27 pixels and 11 gives 29 to 284.
      case 0x10: {  // 2-bit/pixel code string
        // Depth 1 keeps the codes as they are. With the default 2-to-8 table, code 2 becomes 0x88
        // in an 8-bit region.
        const uint8_t* map = depth == 2 ? map2to4_.data() : depth == 3 ? map2to8_.data() : nullptr;
        auto code = [&](uint32_t c) { return map ? map[c & 3] : uint8_t(c); };
        TPixelBits b(data, size, pos);
        for (;;) {
          uint32_t c = b.Get(2);
          if (b.Over()) break;
          if (c != 0) {
            w.Run(1, code(c));
            continue;
          }
          if (b.Get(1)) {
            const int n = 3 + int(b.Get(3));
            c = b.Get(2);
            if (b.Over()) break;
            w.Run(n, code(c));
          } else if (b.Get(1)) {
            if (b.Over()) break;
            w.Run(1, code(0));
          } else {
            const uint32_t s3 = b.Get(2);
            if (b.Over() || s3 == 0) break;
            if (s3 == 1) {
              w.Run(2, code(0));
            } else {
              const int n = s3 == 2 ? 12 + int(b.Get(4)) : 29 + int(b.Get(8));
              c = b.Get(2);
              if (b.Over()) break;
              w.Run(n, code(c));
            }
          }
        }
        pos = b.AlignedByte();
        break;
      }
      // After a 0000 code, a 0 bit with a 3-bit count n ends the string when n is 0, else gives
      // n+2 zeros. 10 gives 4 to 7 pixels of a 4-bit code. 11 is followed by two bits: 0 and 1
      // give one or two zeros, 2 gives 9 to 24 pixels and 3 gives 25 to 280.
      case 0x11: {  // 4-bit/pixel code string
        const uint8_t* map = depth == 3 ? map4to8_.data() : nullptr;
        auto code = [&](uint32_t c) { return map ? map[c & 15] : uint8_t(c); };
        TPixelBits b(data, size, pos);
        for (;;) {
          uint32_t c = b.Get(4);
          if (b.Over()) break;
          if (c != 0) {
            w.Run(1, code(c));
            continue;
          }
          if (b.Get(1) == 0) {
            const uint32_t n = b.Get(3);
            if (b.Over() || n == 0) break;
            w.Run(int(n) + 2, code(0));
          } else if (b.Get(1) == 0) {
            const int n = 4 + int(b.Get(2));
            c = b.Get(4);
            if (b.Over()) break;
            w.Run(n, code(c));
          } else {
            const uint32_t s3 = b.Get(2);
            if (b.Over()) break;
            if (s3 == 0 || s3 == 1) {
              w.Run(int(s3) + 1, code(0));
            } else {
              const int n = s3 == 2 ? 9 + int(b.Get(4)) : 25 + int(b.Get(8));
              c = b.Get(4);
              if (b.Over()) break;
              w.Run(n, code(c));
            }
          }
        }
        pos = b.AlignedByte();
        break;
      }
      // After a zero byte, a 0 bit and a 7-bit count give that many zeros, and a count of 0 ends
      // the string. A 1 bit gives a count followed by an 8-bit code; a count of 0 there writes
      // nothing.
      case 0x12: {  // 8-bit/pixel code string
        TPixelBits b(data, size, pos);
        for (;;) {
          uint32_t c = b.Get(8);
          if (b.Over()) break;
          if (c != 0) {
            w.Run(1, uint8_t(c));
            continue;
          }
          if (b.Get(1) == 0) {
            const uint32_t n = b.Get(7);
            if (b.Over() || n == 0) break;
            w.Run(int(n), 0);
          } else {
            const int n = int(b.Get(7));
            c = b.Get(8);
            if (b.Over()) break;
            w.Run(n, uint8_t(c));
          }
        }
        pos = b.AlignedByte();
        break;
      }
      // The new table applies to the code strings that follow. A table cut short ends the field.
      case 0x20:  // 2_to_4-bit map table
        if (size - pos < 2) return;
        map2to4_ = {uint8_t(data[pos] >> 4), uint8_t(data[pos] & 15), uint8_t(data[pos + 1] >> 4),
                    uint8_t(data[pos + 1] & 15)};
        pos += 2;
        break;
      case 0x21:  // 2_to_8-bit map table
        if (size - pos < 4) return;
        std::memcpy(map2to8_.data(), data + pos, 4);
        pos += 4;
        break;
      case 0x22:  // 4_to_8-bit map table
        if (size - pos < 16) return;
        std::memcpy(map4to8_.data(), data + pos, 16);
        pos += 16;
        break;
      // Rows step by two because each field covers every other line. Painting stops once past the
      // region's bottom.
      case 0xF0:  // end of object line
        w.row += 2;
        w.col = x;
        if (w.row >= region.Height) return;
        break;
      // An unknown data type ends the field, since its length cannot be known.
      default: return;
    }
  }
}

void TDisplayDefinitionSegment::ParseBody(uint8_t) {
  if (!Need(5)) return;
  window_ = (U8() >> 3) & 1;
  // The sizes are coded minus one, so 719 gives 720. Sizes above the canvas maximum are capped and
  // counted.
  const int w = U16() + 1, h = U16() + 1;
  width_ = std::min(w, kSubMaxCanvasWidth);
  height_ = std::min(h, kSubMaxCanvasHeight);
  if (width_ != w || height_ != h) displaySet_.CountCapped();
  if (window_) {
    if (!Need(8)) return;
    hMin_ = U16(), hMax_ = U16(), vMin_ = U16(), vMax_ = U16();
  }
}

// ---- the display set ----

int TDVBDisplaySet::DisplayWidth() const {
  // Without a display definition, the default display size is used.
  auto* d = Find<TDisplayDefinitionSegment>(dvbsub::kDisplayDefinition, 0);
  return d ? d->DisplayWidth() : kSubDefaultWidth;
}

int TDVBDisplaySet::DisplayHeight() const {
  auto* d = Find<TDisplayDefinitionSegment>(dvbsub::kDisplayDefinition, 0);
  return d ? d->DisplayHeight() : kSubDefaultHeight;
}

bool TDVBDisplaySet::PageMatches(uint16_t pageId) const {
  if (pageFilter_ == -1) return true;
  // Segments of either page pass. For example, filter 0x00020001 accepts pages 1 and 2.
  return pageId == (pageFilter_ & 0xFFFF) || pageId == ((pageFilter_ >> 16) & 0xFFFF);
}

// Paints into every well-formed region that lists the object with provider 0. Because object data
// is dropped after its item, a region that arrives later does not receive earlier objects.
void TDVBDisplaySet::PaintObject(TObjectDataSegment& object) {
  for (const auto& o : objects_) {
    auto* s = static_cast<TDVBSubBaseSegment*>(o.get());
    if (s->SegmentType() != dvbsub::kRegionComposition || s->Malformed()) continue;
    auto* region = static_cast<TRegionCompositionSegment*>(s);
    for (const auto& entry : region->Objects())
      if (entry.ObjectId == object.ObjectId() && entry.Provider == 0)
        object.PaintInto(region->Pixels(), region->Depth(), entry.X, entry.Y);
  }
}

bool TDVBDisplaySet::DecodeItem(const TSubQueueItem& item) {
  ++stats_.Items;
  const std::vector<uint8_t>& d = item.Data;
  // The first byte must be the data identifier. The second is skipped, so segments start at byte
  // 2.
  if (d.size() < 2 || d[0] != dvbsub::kDataIdentifier) {
    ++stats_.NotDvb;
    return false;
  }
  bool showNow = false;
  size_t pos = 2;
  // Decoding stops at the first position without a sync byte and a full header.
  while (d.size() - pos >= 6 && d[pos] == dvbsub::kSyncByte) {
    const uint8_t* seg = d.data() + pos;
    const uint8_t type = seg[1];
    const uint16_t pageId = uint16_t(seg[2] << 8 | seg[3]);
    // The total is the length field plus the six header bytes.
    const size_t total = size_t(seg[4] << 8 | seg[5]) + 6;
    if (total > d.size() - pos) {
      ++stats_.Truncated;
      break;
    }
    // The position advances before the page check, so segments of other pages are skipped whole.
    pos += total;
    if (!PageMatches(pageId)) {
      ++stats_.OtherPage;
      continue;
    }
    if (type == dvbsub::kStuffing) break;
    // Only a segment of a matching page lets the last-of-tick flag trigger a presentation.
    if (item.Flags & kSubItemLastOfTick) showNow = true;
    if (type == dvbsub::kEndOfDisplaySet) {
      showNow = true;
      continue;
    }
    if (type < dvbsub::kPageComposition || type > dvbsub::kDisplayDefinition) {
      ++stats_.UnknownType;
      continue;
    }
    ++stats_.Segments;
    const uint16_t key = TDVBSubBaseSegment::KeyOf(seg, total);
    auto* object = Find<TDVBSubBaseSegment>(type, key);
    if (!object) {
      std::unique_ptr<TDVBSubBaseSegment> made;
      switch (type) {
        case dvbsub::kPageComposition: made = std::make_unique<TPageCompositionSegment>(*this); break;
        case dvbsub::kRegionComposition: made = std::make_unique<TRegionCompositionSegment>(*this); break;
        case dvbsub::kClutDefinition: made = std::make_unique<TCLUTDefinitionSegment>(*this); break;
        case dvbsub::kObjectData: made = std::make_unique<TObjectDataSegment>(*this); break;
        default: made = std::make_unique<TDisplayDefinitionSegment>(*this); break;
      }
      object = made.get();
      objects_.push_back(std::move(made));
    }
    // Clearing the flags first makes kNewVersion and kMalformed describe this parse only.
    object->ClearFlags();
    object->Parse(seg, total);
    if (object->Malformed()) ++stats_.Malformed;
    if (type == dvbsub::kPageComposition && !object->Malformed()) {
      const uint8_t state = static_cast<TPageCompositionSegment*>(object)->PageState();
      // State 1 is an acquisition point. State 2, a mode change, also drops every region and CLUT,
      // so they are built anew. State 0 leaves acquisition as it was.
      if (state == 1) acquired_ = true;
      if (state == 2) {
        std::erase_if(objects_, [](const std::unique_ptr<TSubBaseObject>& o) {
          const uint8_t t = static_cast<TDVBSubBaseSegment*>(o.get())->SegmentType();
          return t != dvbsub::kPageComposition && t != dvbsub::kDisplayDefinition;
        });
        acquired_ = true;
      }
    } else if (type == dvbsub::kObjectData && (object->Flags() & TSubBaseObject::kNewVersion) &&
               !object->Malformed()) {
      PaintObject(*static_cast<TObjectDataSegment*>(object));
    }
  }
  // Object data is painted into its regions on arrival and not kept.
  std::erase_if(objects_, [](const std::unique_ptr<TSubBaseObject>& o) {
    return static_cast<TDVBSubBaseSegment*>(o.get())->SegmentType() == dvbsub::kObjectData;
  });
  // Without a presentation, the canvas is untouched.
  if (!showNow || !Present()) return false;
  auto* page = Find<TPageCompositionSegment>(dvbsub::kPageComposition, 0);
  // The time-out is in seconds; 0, or no page, gives 30 s. For example, a due time of 12000 with a
  // time-out of 5 sets the erase time to 17000.
  const uint32_t timeout = page && page->PageTimeOut() ? page->PageTimeOut() * 1000u : 30000u;
  eraseTime_ = item.Due + timeout;
  return true;
}

bool TDVBDisplaySet::PaintRegion(const TPageCompositionSegment::TPageRegion& where, TSubRect& painted) {
  auto* region = Find<TRegionCompositionSegment>(dvbsub::kRegionComposition, where.RegionId);
  // The region is clipped to the canvas, and the clipped area is added to both the dirty area and
  // the painted area.
  if (!region || region->Malformed()) return false;
  const TPixelBuffer& px = region->Pixels();
  const TSubRect full{where.X, where.Y, where.X + px.Width, where.Y + px.Height};
  const TSubRect area = full.Intersect(canvas_.Bitmap.Bounds());
  if (area.Empty()) return false;
  AddDirty(area);
  painted = painted.Union(area);
  const auto* clutSeg = Find<TCLUTDefinitionSegment>(dvbsub::kClutDefinition, region->ClutId());
  // The region's CLUT id selects the table, with the defaults when no such CLUT segment is kept.
  const TDvbCluts& cluts = clutSeg ? clutSeg->Cluts() : DefaultDvbCluts();
  const uint32_t* table = region->Depth() == 1   ? cluts.Clut2.data()
                          : region->Depth() == 2 ? cluts.Clut4.data()
                                                 : cluts.Clut8.data();
  const size_t tableSize = region->Depth() == 1 ? 4 : region->Depth() == 2 ? 16 : 256;
  const uint32_t background = canvas_.BackgroundColor;
  for (int y = area.Top; y < area.Bottom; ++y) {
    const uint8_t* src = px.Row(y - where.Y) + (area.Left - where.X);
    uint32_t* dst = canvas_.Bitmap.Row(y) + area.Left;
    for (int x = 0; x < area.Width(); ++x) {
      // A code past the table, such as an 8-bit code in a 4-bit region, takes colour 0. Like a
      // transparent entry, it then shows the background.
      const uint32_t c = src[x] < tableSize ? table[src[x]] : 0;
      dst[x] = c ? c : background;
    }
  }
  last_.Regions.push_back({where.RegionId, where.X, where.Y, px.Width, px.Height, region->Depth()});
  return true;
}

bool TDVBDisplaySet::Present() {
  // The previous dirty area is erased first, so each presentation repaints from scratch.
  // SetCanvasSize clears the canvas if the display size changed.
  const bool erased = Erase();
  SetCanvasSize(DisplayWidth(), DisplayHeight());
  auto* page = Find<TPageCompositionSegment>(dvbsub::kPageComposition, 0);
  last_ = {};
  if (page) {
    last_.PageState = page->PageState();
    last_.PageTimeOut = page->PageTimeOut();
  }
  // Before acquisition, or with a malformed page, nothing is painted and only the erase is
  // reported.
  if (acquired_ && page && !page->Malformed()) {
    TSubRect painted;
    bool any = false;
    // The call comes before the || so every region is painted, not just the first that succeeds.
    for (const auto& where : page->Regions()) any = PaintRegion(where, painted) || any;
    if (any) {
      AddDirty(painted);
      ++stats_.Presented;
      return true;
    }
  }
  return erased;
}

}  // namespace orvane
