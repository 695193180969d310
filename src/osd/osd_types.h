#pragma once
// Small value types of the on-screen display: rectangles in display pixels,
// 32-bit colours, the UI scale rule and the injectable millisecond clock.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace orvane {

struct TOSDRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  bool IsEmpty() const { return !(right > left) || !(bottom > top); }
  bool Contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const TOSDRect&) const = default;
};

// 0xAARRGGBB, straight (not premultiplied) alpha.
struct TOSDColor {
  uint32_t argb = 0xFFFFFFFF;
  constexpr TOSDColor() = default;
  constexpr TOSDColor(uint32_t v) : argb(v) {}
  constexpr uint8_t A() const { return uint8_t(argb >> 24); }
  constexpr uint8_t R() const { return uint8_t(argb >> 16); }
  constexpr uint8_t G() const { return uint8_t(argb >> 8); }
  constexpr uint8_t B() const { return uint8_t(argb); }
  bool operator==(const TOSDColor&) const = default;
};

// Size factor for text and list rows from the display height in pixels.
inline float UIScaleForHeight(float height) {
  if (height < 200) return 0.4f;
  if (height >= 700) return 1.0f;
  return 0.4f + (height - 200.0f) / 500.0f * 0.6f;
}

// Millisecond tick source. Animations read it at draw time; tests inject a
// manual clock to step through fades and auto-repeat.
class IOSDClock {
 public:
  virtual ~IOSDClock() = default;
  virtual int64_t NowMs() const = 0;
};

class TSteadyOSDClock final : public IOSDClock {
 public:
  int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

class TManualOSDClock final : public IOSDClock {
 public:
  explicit TManualOSDClock(int64_t start = 1000) : now_(start) {}
  int64_t NowMs() const override { return now_; }
  void Set(int64_t ms) { now_ = ms; }
  void Advance(int64_t ms) { now_ += ms; }

 private:
  int64_t now_;
};

// Process-wide steady clock used when a display is given none.
IOSDClock& DefaultOSDClock();

}  // namespace orvane
