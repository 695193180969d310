/*
 * Implements the shared parts of a display set: reading packed BCD for decoded objects, and
 * keeping the canvas. Erase repaints only the dirty rectangle with the background colour.
 * ClearDisplay also forgets the acquisition and every object. Reset further drops the page filter
 * and the languages.
 */
#include "subtitles/display_set.h"

namespace orvane {

int64_t TSubBaseObject::ReadBcd(int digits) {
  int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    if (i % 2 == 0 && !Need(1)) return -1;
    const uint8_t b = *cur_;
    const int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    // A byte is consumed after its low nibble, or after a last high nibble. So three digits over
    // 0x12 0x34 give 123 and advance two bytes.
    if (i % 2 == 1 || i == digits - 1) ++cur_;
    if (d > 9) return -1;
    value = value * 10 + d;
  }
  return value;
}

void TDisplaySet::Reset() {
  ClearDisplay();
  pageFilter_ = -1;
  languages_.clear();
}

bool TDisplaySet::ClearDisplay() {
  const bool erased = Erase();
  acquired_ = false;
  Clear();
  return erased;
}

bool TDisplaySet::Erase() {
  eraseTime_ = kNoErase;
  if (dirty_.Empty()) return false;
  canvas_.Bitmap.Fill(dirty_, canvas_.BackgroundColor);
  dirty_ = {};
  return true;
}

void TDisplaySet::SetCanvasSize(int width, int height) {
  width = std::clamp(width, 0, kSubMaxCanvasWidth);
  height = std::clamp(height, 0, kSubMaxCanvasHeight);
  TSubBitmap& b = canvas_.Bitmap;
  // An unchanged size keeps the painted content. A new size resets every pixel to the background
  // and forgets the dirty area.
  if (b.Width() == width && b.Height() == height) return;
  b.Reset(width, height, canvas_.BackgroundColor);
  dirty_ = {};
}

void TDisplaySet::FixTextAlpha(const TSubRect& rect, uint32_t foreground, uint32_t background) {
  const TSubRect r = rect.Intersect(canvas_.Bitmap.Bounds());
  if (r.Empty()) return;
  const uint32_t fg = foreground & 0xFFFFFF, bg = background & 0xFFFFFF;
  // The alpha bytes are averaged, so alphas 0xFF and 0x00 give 0x7F for the anti-aliased edge
  // pixels.
  const uint32_t mean = (((foreground >> 24) + (background >> 24)) / 2) << 24;
  for (int y = r.Top; y < r.Bottom; ++y) {
    uint32_t* row = canvas_.Bitmap.Row(y);
    for (int x = r.Left; x < r.Right; ++x) {
      const uint32_t rgb = row[x] & 0xFFFFFF;
      row[x] = rgb == fg ? foreground : rgb == bg ? background : (rgb | mean);
    }
  }
}

}  // namespace orvane
