#pragma once
// When the scene draws a frame. Idle: every 40 ms (25 frames per second).
// Driven (while a renderer runs or picture-in-picture shows): one frame per
// video picture, and the 40 ms frames are skipped until 1000 ms pass without
// a picture. Stopped (no device, or after a lost device): nothing is drawn;
// the scene checks again every 100 ms.
#include <cstdint>

namespace orvane {

class TOSDFramePacer {
 public:
  enum class TMode { Idle, Driven, Stopped };
  static constexpr int kIdleInterval = 40;
  static constexpr int kDrivenTimeout = 1000;
  static constexpr int kStoppedInterval = 100;

  TMode Mode() const { return mode_; }
  void SetDriven(bool on) {
    if (mode_ != TMode::Stopped) mode_ = on ? TMode::Driven : TMode::Idle;
    driven_ = on;
  }
  void Stop() { mode_ = TMode::Stopped; }
  void Resume() { mode_ = driven_ ? TMode::Driven : TMode::Idle; }

  // A video picture asks for a frame; true when one should be drawn now.
  bool PictureArrived(int64_t now) {
    lastRequest_ = now;
    return mode_ == TMode::Driven;
  }
  // Whether the scene's own timer should draw a frame now.
  bool IdleFrameDue(int64_t now) const {
    if (mode_ == TMode::Stopped) return false;
    if (mode_ == TMode::Driven && lastRequest_ != kNever && now - lastRequest_ < kDrivenTimeout) return false;
    return lastFrame_ == kNever || now - lastFrame_ >= kIdleInterval;
  }
  void FrameDrawn(int64_t now) { lastFrame_ = now; }
  // Milliseconds until the scene's timer should look again.
  int NextCheck(int64_t now) const {
    if (mode_ == TMode::Stopped) return kStoppedInterval;
    if (lastFrame_ == kNever) return 0;
    const int64_t wait = kIdleInterval - (now - lastFrame_);
    return wait > 0 ? int(wait) : 0;
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  TMode mode_ = TMode::Idle;
  bool driven_ = false;
  int64_t lastFrame_ = kNever;
  int64_t lastRequest_ = kNever;
};

}  // namespace orvane
