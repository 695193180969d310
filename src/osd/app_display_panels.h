#pragma once
// The panels of the application display (TApplicationDisplay): the status
// message, the volume bar, the status icons, the info bar, the playback
// controls, the channel logo and the top bar. Each lays out its own controls
// for the display's scale; the display creates, fills and places them.
//
// Threads: as the display: built and changed on the main thread under the
// scene lock, drawn on the scene's thread.
#include <QString>

#include <string>
#include <vector>

#include "osd/app_display.h"
#include "osd/app_display_art.h"
#include "osd/osd_controls.h"
#include "osd/osd_font.h"
#include "osd/osd_texture.h"

namespace orvane {

namespace app_display {

inline QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A non-interactive child: pointer input passes to the controls beside it.
template <class T>
T* Passive(T* control) {
  control->SetFocusable(false);
  return control;
}

}  // namespace app_display

// The status message: centred lines on a rounded plate, faded with an easing
// curve.
class TStatusMessagePanel : public TAppPanelBase {
 public:
  TStatusMessagePanel();
  void SetFont(TOSDFont* font);
  void SetBackground(TOSDTexturePtr texture) { back_ = std::move(texture); }
  void SetText(const std::string& utf8);
  const std::string& Text() const { return text_; }
  std::vector<QString> Lines() const { return memo_->Lines(); }

  void Realign() override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  TOSDMemo* memo_;
  TOSDFont* font_ = nullptr;
  TOSDTexturePtr back_;
  std::string text_;
  float textLeft_ = 0, textRight_ = 0, blockTop_ = 0, blockHeight_ = 0;
};

// The volume: a vertical track filled from the bottom and the value below it.
class TVolumePanel : public TAppPanelBase {
 public:
  TVolumePanel();
  void SetTextures(TOSDTexturePtr back, TOSDTexturePtr volume);
  void SetFont(TOSDFont* font) { label_->SetFont(font); }
  void SetValue(double value, bool muted);
  double Value() const { return value_; }
  void Realign() override;

 private:
  void DrawBar(TOSDCanvas& canvas, TOSDControl& c, float opacity);

  TOSDTileImage* back_;
  TOSDCustomDrawControl* bar_;
  TOSDLabel* label_;
  TOSDTexturePtr volume_;
  double value_ = 0;
  bool muted_ = false;
};

class TStatusIconPanel : public TAppPanelBase {
 public:
  TStatusIconPanel();
  void SetTexture(TOSDTexturePtr texture) { image_->SetTexture(std::move(texture)); }
  const TOSDTexturePtr& Texture() const { return image_->Texture(); }
  void Realign() override;

 private:
  TOSDRatioImage* image_;
};

// The info bar: the current and next programme, the programme's progress
// and the stream tags. Its left part lies under the controls panel.
class TInfoPanel : public TAppPanelBase {
 public:
  TInfoPanel();
  void SetFonts(TOSDFont* bold, TOSDFont* normal);
  void SetTextures(TOSDTexturePtr back, TOSDTexturePtr progress, TOSDTexturePtr audio, TOSDTexturePtr teletext,
                   TOSDTexturePtr subtitles);
  TOSDLabel* Line(int i) const { return lines_[i == 0 ? 0 : 1]; }
  TOSDSeekbar* Seek() const { return seek_; }
  void SetIcons(bool audio, bool teletext, bool subtitles);
  // Where the text starts (the controls panel covers the part before it).
  void SetTextLeft(float left) { textLeft_ = left; }

  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDLabel* lines_[2];
  TOSDSeekbar* seek_;
  TOSDRatioImage* icons_[3];
  float textLeft_ = 0;
};

// The buttons of the playback controls.
class TControlsPanel : public TAppPanelBase {
 public:
  static constexpr int kCount = 8;
  TControlsPanel();
  TOSDTileImage* Back() const { return back_; }
  TOSDButton* Button(int i) const { return buttons_[i]; }
  TOSDButton* ButtonFor(int code) const;
  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDButton* buttons_[kCount];
};

// The channel's logo and name.
class TChannelLogoPanel : public TAppPanelBase {
 public:
  TChannelLogoPanel();
  void SetBackground(TOSDTexturePtr texture);
  TOSDChannelLogo* Logo() const { return logo_; }
  TOSDLabel* Name() const { return name_; }
  // Width of the name label at the height it is laid out with.
  float NameWidth(float scale) const;
  void Realign() override;

 private:
  static constexpr float kNameHeight = 44;
  TOSDTileImage* back_;
  TOSDChannelLogo* logo_;
  TOSDLabel* name_;
};

// On top (33), minimise (32), maximise (31), close (30).
class TTopPanel : public TAppPanelBase {
 public:
  TTopPanel();
  TOSDTileImage* Back() const { return back_; }
  TOSDButton* Button(int i) const { return buttons_[i]; }
  TOSDButton* ButtonFor(int code) const;
  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDButton* buttons_[4];
};

}  // namespace orvane
