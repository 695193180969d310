#pragma once
// A self-contained display for tests, benchmarks and the demo program: a
// moving test picture (I420) under an info panel with labels, buttons and a
// seek bar, a channel list panel and a fading message panel. It owns its
// fonts and textures and records every outlet call.
#include <memory>
#include <string>
#include <vector>

#include "osd/osd_controls.h"
#include "osd/osd_list.h"

namespace orvane {

// Synthetic moving picture: colour bars with a white square travelling left
// to right, one step per frame.
class TTestPicture {
 public:
  TTestPicture(int width, int height, TVideoPixelFormat format = TVideoPixelFormat::I420);
  std::shared_ptr<const TVideoFrame> Frame(int64_t number) const;
  // Left edge of the moving square in frame `number` (picture pixels).
  int SquareX(int64_t number) const;
  int SquareSize() const { return height_ / 4; }

 private:
  int width_, height_;
  TVideoPixelFormat format_;
};

// A display that keeps what its outlets receive.
class TRecordingDisplay : public TOSDDisplay {
 public:
  using TOSDDisplay::TOSDDisplay;
  struct TEvent {
    std::string kind;
    int32_t tag = 0, value1 = 0, value2 = 0;
    float fraction = 0;
  };
  std::vector<TEvent> events;
  void Command(int32_t tag) override { events.push_back({"Command", tag}); }
  void ValueChanged(int32_t tag, float f) override { events.push_back({"ValueChanged", tag, 0, 0, f}); }
  void CheckItemChosen(int32_t tag, int32_t v1, int32_t v2) override { events.push_back({"CheckItemChosen", tag, v1, v2}); }
  void ListItemChosen(int32_t tag, int32_t v1, int32_t v2) override { events.push_back({"ListItemChosen", tag, v1, v2}); }
};

// Button strip of four frames (disabled, normal, hot, pressed), flat colours.
TOSDTexturePtr MakeButtonStrip(int width, int height);
// A rounded, semi-transparent panel background.
TOSDTexturePtr MakePanelTexture(int width, int height, TOSDColor color);

class TOSDDemo {
 public:
  // width x height display with its own clock (nullptr: the steady clock).
  TOSDDemo(int width, int height, IOSDClock* clock = nullptr, int dpi = 96);

  TRecordingDisplay& Display() { return display_; }
  TFontManager& Fonts() { return fonts_; }
  const std::shared_ptr<TOSDVideoSource>& Video() const { return video_; }
  TTestPicture& Picture() { return picture_; }
  // Pushes picture number n to the video control.
  void ShowPicture(int64_t n) { video_->Push(picture_.Frame(n)); }

  TOSDPanel* infoPanel = nullptr;
  TOSDLabel* channelLabel = nullptr;
  TOSDLabel* timeLabel = nullptr;
  TOSDTextButton* buttons[3] = {nullptr, nullptr, nullptr};
  TOSDSeekbar* seekbar = nullptr;
  TOSDPanel* listPanel = nullptr;
  TOSDListBox* list = nullptr;
  TOSDPanel* messagePanel = nullptr;
  TOSDLabel* messageLabel = nullptr;
  TOSDVideo* videoControl = nullptr;

  // Adds a control over the whole display full of labels: `lines` lines of
  // `perLine` letters (a busy screen such as a full guide page).
  TOSDControl* AddBusyPanel(int lines, int perLine);

 private:
  TRecordingDisplay display_;
  TFontManager fonts_;
  TTestPicture picture_;
  std::shared_ptr<TOSDVideoSource> video_;
};

}  // namespace orvane
