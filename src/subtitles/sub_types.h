#pragma once
// Shared types of the subtitle subsystem: the track record of the finder,
// the subtitle kinds of a service and the 32-bit canvas the display sets
// paint into.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvane {

// The subtitle kind of a service (one per service, held by the finder).
enum class TSubKind : uint8_t {
  None = 0,
  Dvb = 1,        // EN 300 743 subtitles
  Isdb = 2,       // ARIB STD-B24 captions
  Bd = 4,         // BD presentation graphics
  AtscCc = 5,     // CEA-608 captions in MPEG-2 video user data
};

// One subtitle track. Tracks are identified by (Pid, Key).
struct TSubTrack {
  uint16_t Pid = 0;
  std::array<char, 3> Language{};  // ISO 639-2; "CH1".."CH4" for caption channels; zeros for BD
  uint8_t SubType = 0;             // DVB subtitling_type; ISDB display mode
  uint32_t Key = 0;                // DVB: ancillary page << 16 | composition page
  uint16_t CompositionPage() const { return uint16_t(Key & 0xFFFF); }
  uint16_t AncillaryPage() const { return uint16_t(Key >> 16); }
  bool operator==(const TSubTrack&) const = default;
};
using TSubInfoArray = std::vector<TSubTrack>;

// A rectangle [Left, Right) x [Top, Bottom); empty when either side is <= 0.
struct TSubRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  TSubRect Intersect(const TSubRect& o) const {
    return {std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right), std::min(Bottom, o.Bottom)};
  }
  TSubRect Union(const TSubRect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {std::min(Left, o.Left), std::min(Top, o.Top), std::max(Right, o.Right), std::max(Bottom, o.Bottom)};
  }
  bool operator==(const TSubRect&) const = default;
};

// The canvas: rows of 32-bit colours 0xAARRGGBB (alpha 255 opaque, 0
// transparent), not premultiplied.
class TSubBitmap {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // Resizes; every pixel becomes `fill`. Callers cap the size.
  void Reset(int width, int height, uint32_t fill) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(size_t(width_) * size_t(height_), fill);
  }
  uint32_t* Row(int y) { return pixels_.data() + size_t(y) * size_t(width_); }
  const uint32_t* Row(int y) const { return pixels_.data() + size_t(y) * size_t(width_); }
  uint32_t At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  // Fills the part of rect that lies on the canvas.
  void Fill(const TSubRect& rect, uint32_t colour) {
    const TSubRect r = rect.Intersect({0, 0, width_, height_});
    if (r.Empty()) return;
    for (int y = r.Top; y < r.Bottom; ++y) std::fill(Row(y) + r.Left, Row(y) + r.Right, colour);
  }
  TSubRect Bounds() const { return {0, 0, width_, height_}; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Limits on sizes taken from the broadcast: a display definition is capped
// here, a region at the display's size.
inline constexpr int kSubMaxCanvasWidth = 4096;
inline constexpr int kSubMaxCanvasHeight = 2160;
inline constexpr int kSubDefaultWidth = 720;
inline constexpr int kSubDefaultHeight = 576;

}  // namespace orvane
