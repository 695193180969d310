#pragma once
// The concrete controls of the on-screen display: pictures, text, buttons,
// tabs, bars, the video picture and custom-drawn controls.
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "osd/osd_control.h"
#include "osd/osd_font.h"
#include "osd/osd_video_source.h"

namespace orvane {

enum class TOSDAlign : uint8_t { Left, Center, Right };

// The largest rectangle of aspect `aspect` centred in `outer`.
TOSDRect FitAspect(const TOSDRect& outer, float aspect);

class TOSDImage : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetTexture(TOSDTexturePtr texture, int frame = 0) {
    texture_ = std::move(texture);
    frame_ = frame;
  }
  const TOSDTexturePtr& Texture() const { return texture_; }
  int Frame() const { return frame_; }
  void SetFrame(int frame) { frame_ = frame; }
  void SetColor(TOSDColor color) { color_ = color; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 protected:
  void DrawFitted(TOSDCanvas& canvas, float opacity);
  TOSDTexturePtr texture_;
  int frame_ = 0;
  TOSDColor color_ = 0xFFFFFFFF;
};

// Keeps the picture's aspect ratio, centred.
class TOSDRatioImage : public TOSDImage {
 public:
  using TOSDImage::TOSDImage;
  void Draw(TOSDCanvas& canvas, float opacity) override { DrawFitted(canvas, opacity); }
};

// Nine-slice image: corners keep their size, edges stretch one way, the centre both.
class TOSDTileImage : public TOSDImage {
 public:
  using TOSDImage::TOSDImage;
  void SetMargins(float left, float top, float right, float bottom) {
    mLeft_ = left, mTop_ = top, mRight_ = right, mBottom_ = bottom;
  }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  float mLeft_ = 0, mTop_ = 0, mRight_ = 0, mBottom_ = 0;
};

// The current channel's logo, fitted with its aspect ratio.
class TOSDChannelLogo : public TOSDImage {
 public:
  using TOSDImage::TOSDImage;
  void SetLogo(TOSDTexturePtr logo) { SetTexture(std::move(logo)); }
  void Draw(TOSDCanvas& canvas, float opacity) override { DrawFitted(canvas, opacity); }
};

class TOSDSeekbar : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  float Position() const { return position_; }
  void SetPosition(float fraction);
  void SetTextures(TOSDTexturePtr background, TOSDTexturePtr bar) {
    background_ = std::move(background);
    bar_ = std::move(bar);
  }
  void SetColors(TOSDColor background, TOSDColor bar) { backColor_ = background, barColor_ = bar; }
  bool MouseDown(float x, float y) override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  float position_ = 0;
  TOSDTexturePtr background_, bar_;
  TOSDColor backColor_ = 0x80303030, barColor_ = 0xFFE0E0E0;
};

// The video picture, drawn over the whole rectangle (the owner fits the
// rectangle to the video's aspect ratio).
class TOSDVideo : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetSource(std::shared_ptr<TOSDVideoSource> source) { source_ = std::move(source); }
  const std::shared_ptr<TOSDVideoSource>& Source() const { return source_; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  std::shared_ptr<TOSDVideoSource> source_;
};

// One line of text in the label's colour and alignment, scaled to its height.
class TOSDLabel : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  void SetFont(TOSDFont* font);
  TOSDFont* Font() const { return font_; }
  void SetColor(TOSDColor color) { color_ = color; }
  TOSDColor Color() const { return color_; }
  void SetAlignment(TOSDAlign align) { align_ = align; }
  // (text width + text height) scaled to the label's height.
  float NaturalWidth() const;
  const TOSDString& Layout() const { return string_; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  QString text_;
  TOSDFont* font_ = nullptr;
  TOSDString string_;
  TOSDColor color_ = 0xFFFFFFFF;
  TOSDAlign align_ = TOSDAlign::Left;
};

class TOSDMemoLine : public TOSDControl {
 public:
  TOSDMemoLine(TOSDFont* font, const QString& text, TOSDColor color);
  const QString& Text() const { return string_.Text(); }
  void SetColor(TOSDColor color) { color_ = color; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  TOSDString string_;
  TOSDColor color_;
};

// Word-wrapped text; lines are re-wrapped on every realign.
class TOSDMemo : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  void SetFont(TOSDFont* font);
  void SetColor(TOSDColor color);
  // Height of a line before the UI scale (default 24).
  void SetLineHeight(float height);
  float LineHeight() const { return lineHeight_; }
  std::vector<QString> Lines() const;
  void Realign() override;

 private:
  QString text_;
  TOSDFont* font_ = nullptr;
  TOSDColor color_ = 0xFFFFFFFF;
  float lineHeight_ = 24;
};

// Buttons: state 0 disabled, 1 normal, 2 hot (focused), 3 pressed; one frame
// per state in the texture's strip, cross-faded on every change.
class TOSDButton : public TOSDControl {
 public:
  enum TState { Disabled = 0, Normal = 1, Hot = 2, Pressed = 3 };
  TOSDButton();
  explicit TOSDButton(const TOSDRect& rect) : TOSDButton() { SetRect(rect); }

  void SetTexture(TOSDTexturePtr texture) { texture_ = std::move(texture); }
  const TOSDTexturePtr& Texture() const { return texture_; }
  int State() const { return state_; }
  int PreviousState() const { return previous_; }
  void SetRepeat(bool on) { repeat_ = on; }
  bool Repeat() const { return repeat_; }
  bool PushMode() const { return pushMode_; }
  bool Down() const { return down_; }
  void SetDown(bool down);
  // Cross-fade weight 0..255 of the current frame over the previous one,
  // pulsing while hot once the transition is over.
  int BlendWeight() const;
  static int TransitionDuration(int toState);
  bool HitTest(float x, float y) const;

  virtual void SetButtonState(int state);
  void StateChanged() override;
  bool MouseMove(float x, float y) override;
  bool MouseDown(float x, float y) override;
  bool MouseUp(float x, float y) override;
  bool PointerActivate(float x, float y) override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 protected:
  void SetPushMode(bool on) { pushMode_ = on; }
  void Press();
  int FrameFor(int state) const;

 private:
  TOSDTexturePtr texture_;
  int state_ = Normal, previous_ = Normal;
  int64_t transitionStart_ = 0;
  int transitionDuration_ = 1;
  bool repeat_ = false, pushMode_ = false, down_ = false;
  int64_t nextRepeat_ = 0;
};

class TOSDTextButton : public TOSDButton {
 public:
  using TOSDButton::TOSDButton;
  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }
  void SetFont(TOSDFont* font);
  void SetCaptionColor(TOSDColor color) { captionColor_ = color; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  QString caption_;
  TOSDFont* font_ = nullptr;
  TOSDString string_;
  TOSDColor captionColor_ = 0xFFFFFFFF;
};

// Stay-down buttons: a click toggles the down flag.
class TOSDPushButton : public TOSDButton {
 public:
  TOSDPushButton() { SetPushMode(true); }
  explicit TOSDPushButton(const TOSDRect& rect) : TOSDPushButton() { SetRect(rect); }
};

class TOSDPushTextButton : public TOSDTextButton {
 public:
  TOSDPushTextButton() { SetPushMode(true); }
  explicit TOSDPushTextButton(const TOSDRect& rect) : TOSDPushTextButton() { SetRect(rect); }
};

// A row of push text buttons of which exactly one is down.
class TOSDTabs : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  // Up to four style textures; tab n takes style min(n, styles - 1).
  void SetStyles(std::vector<TOSDTexturePtr> styles);
  void SetFont(TOSDFont* font) { font_ = font; }
  void SetSpacing(float spacing) { spacing_ = spacing; }
  TOSDPushTextButton* AddTab(const QString& caption, int32_t tag);
  size_t TabCount() const;
  TOSDPushTextButton* Tab(size_t n) const;
  void SelectTab(size_t n);
  int SelectedTab() const;
  bool MouseDown(float x, float y) override;
  void Realign() override;

 private:
  std::vector<TOSDTexturePtr> styles_;
  TOSDFont* font_ = nullptr;
  float spacing_ = 4;
};

struct TOSDHeaderItem {
  QString text;
  float width = 0;  // display pixels before the UI scale
  TOSDAlign align = TOSDAlign::Left;
};

// A row of texts at given widths (column titles).
class TOSDHeader : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetItems(std::vector<TOSDHeaderItem> items);
  const std::vector<TOSDHeaderItem>& Items() const { return items_; }
  void SetFont(TOSDFont* font);
  void SetColor(TOSDColor color) { color_ = color; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  void Relayout();
  std::vector<TOSDHeaderItem> items_;
  std::vector<TOSDString> strings_;
  TOSDFont* font_ = nullptr;
  TOSDColor color_ = 0xFFFFFFFF;
};

// Vertical volume bar filled from the bottom.
class TOSDVolumeBar : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  void SetVolume(float fraction);
  float Volume() const { return volume_; }
  void SetTextures(TOSDTexturePtr background, TOSDTexturePtr fill) {
    background_ = std::move(background);
    fill_ = std::move(fill);
  }
  void SetColors(TOSDColor background, TOSDColor fill) { backColor_ = background, fillColor_ = fill; }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  float volume_ = 0;
  TOSDTexturePtr background_, fill_;
  TOSDColor backColor_ = 0x80202020, fillColor_ = 0xFF40C040;
};

// Drawing handed to the owner.
class TOSDCustomDrawControl : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  using TDrawHandler = std::function<void(TOSDCanvas&, TOSDControl&, float opacity)>;
  void SetOnDraw(TDrawHandler handler) { onDraw_ = std::move(handler); }
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  TDrawHandler onDraw_;
};

// Drawing and pointer input handed to the owner.
class TOSDActiveCustomDrawControl : public TOSDCustomDrawControl {
 public:
  using TOSDCustomDrawControl::TOSDCustomDrawControl;
  enum class TPointerKind { Move, Down, Up, Wheel, Activate };
  using TPointerHandler = std::function<bool(TPointerKind, float x, float y, int delta)>;
  void SetOnPointer(TPointerHandler handler) { onPointer_ = std::move(handler); }
  bool MouseMove(float x, float y) override { return Call(TPointerKind::Move, x, y, 0); }
  bool MouseDown(float x, float y) override { return Call(TPointerKind::Down, x, y, 0); }
  bool MouseUp(float x, float y) override { return Call(TPointerKind::Up, x, y, 0); }
  bool MouseWheel(float x, float y, int delta) override { return Call(TPointerKind::Wheel, x, y, delta); }
  bool PointerActivate(float x, float y) override { return Call(TPointerKind::Activate, x, y, 0); }

 private:
  bool Call(TPointerKind kind, float x, float y, int delta) { return onPointer_ ? onPointer_(kind, x, y, delta) : false; }
  TPointerHandler onPointer_;
};

}  // namespace orvane
