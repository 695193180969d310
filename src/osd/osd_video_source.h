#pragma once
// The latest decoded picture for a video control. The video sink's thread
// stores frames; the scene reads the newest one when it draws. A listener is
// told of every new frame (the video widget uses it to draw a frame per
// picture while playback runs).
#include <functional>
#include <memory>
#include <mutex>

#include "playback/video_frame.h"

namespace orvane {

class TOSDVideoSource {
 public:
  // Any thread. An invalid frame clears the picture.
  void Push(std::shared_ptr<const TVideoFrame> frame) {
    std::function<void()> listener;
    {
      std::lock_guard guard(lock_);
      current_ = (frame && frame->IsValid()) ? std::move(frame) : nullptr;
      ++count_;
      listener = listener_;
    }
    if (listener) listener();
  }
  void Clear() { Push(nullptr); }
  std::shared_ptr<const TVideoFrame> Current() const {
    std::lock_guard guard(lock_);
    return current_;
  }
  uint64_t FrameCount() const {
    std::lock_guard guard(lock_);
    return count_;
  }
  // Called on the pushing thread after each frame; keep it short.
  void SetListener(std::function<void()> listener) {
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const TVideoFrame> current_;
  uint64_t count_ = 0;
  std::function<void()> listener_;
};

}  // namespace orvane
