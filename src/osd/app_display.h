#pragma once
// The program's on-screen display: the panels over the video that the main
// window fills and shows (video picture, status message, volume, status
// icons, info bar, controls, channel logo, top bar), laid out for the display
// size, with their fade times, timed hiding and the info bar's auto-hide.
// Buttons report numbered display commands through OnCommand; the info bar's
// seek bar reports fractions through OnValueChanged.
//
// Pictures: every panel draws through textures registered under fixed names
// ("info_bar", "progress", "volume", "rec_ico", "play_button", ...). Names the
// texture manager already holds are used as they are; the display draws its
// own (rounded translucent backgrounds, bars, symbol buttons) for the rest,
// so a picture archive registered before Reload replaces the drawing.
//
// Threads: built and changed on the main thread; drawn on the scene's thread
// (the main thread with the OpenGL widget). Setters take the scene lock.
// Timed hiding and auto-hide are evaluated while drawing (no timers), from
// the display's clock.
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osd/osd_controls.h"
#include "osd/osd_font.h"
#include "osd/osd_texture.h"

namespace orvane {

// The panels built so far, in drawing order (later ones on top).
enum class TAppPanel {
  Subtitles,      // right above the video picture
  StatusMessage,
  TopBar,
  Volume,
  RecordIcon,     // status icon 1: record or time-shift
  ScrambledIcon,  // status icon 2
  MutedIcon,      // status icon 3
  NoDataIcon,     // status icon 4
  InfoBar,
  Controls,
  ChannelLogo,
};

// Display command codes of the buttons built here.
namespace osdcmd {
inline constexpr int kMenu = 10, kRecord = 11, kPlayPause = 12, kVolumeUp = 13, kVolumeDown = 14,
                     kChannelUp = 15, kChannelDown = 16, kStop = 17, kMute = 18;
inline constexpr int kClose = 30, kMaximize = 31, kMinimize = 32, kOnTop = 33;
inline constexpr int kSeekBar = 1;  // tag of the info bar's seek bar (ValueChanged)
}  // namespace osdcmd

// A panel with its own fade-in and fade-out times.
class TAppPanelBase : public TOSDPanel {
 public:
  TAppPanelBase(int fadeInMs, int fadeOutMs) : fadeIn_(fadeInMs), fadeOut_(fadeOutMs) {}
  int TransitionTime(int state) const override;

 private:
  int fadeIn_, fadeOut_;
};

class TStatusMessagePanel;
class TVolumePanel;
class TStatusIconPanel;
class TInfoPanel;
class TControlsPanel;
class TChannelLogoPanel;
class TTopPanel;
class TSubtitlePanel;

class TApplicationDisplay : public TOSDDisplay {
 public:
  // fonts: the registry in which "normal" and "bold" are created (nullptr:
  // the process-wide FontManager()). textures: where the panel pictures are
  // looked up and the drawn ones registered (nullptr: a registry of the
  // display's own). clock: the tick source of fades and timed hiding
  // (nullptr: the steady clock; tests pass a TManualOSDClock). Not owned;
  // each must outlive the display. Builds the panels and runs Reload.
  explicit TApplicationDisplay(TFontManager* fonts = nullptr, TOSDTextureManager* textures = nullptr,
                               IOSDClock* clock = nullptr);
  ~TApplicationDisplay() override;

  // Registers the fonts and the missing textures again and re-applies them
  // and the layout (after a scene reset or when pictures were registered).
  void Reload();
  TOSDTextureManager& Textures() { return *textures_; }

  // ---- video ----
  TOSDVideo* Video() const { return video_; }
  void SetVideoSource(std::shared_ptr<TOSDVideoSource> source);
  // Width / height of the picture; values <= 0 (or not finite) are ignored.
  void SetAspectRatio(float ratio);
  float AspectRatio() const { return aspect_; }

  // ---- subtitles ----
  // The subtitle decoder's canvas (Format_ARGB32), laid over the picture; a
  // null or empty picture hides the panel.
  void SetSubtitle(std::shared_ptr<const QImage> picture);

  // ---- status message ----
  // Lines separated by '\n'. Hides itself after `milliseconds` (<= 0: stays
  // until replaced or hidden). An empty text hides the panel.
  void ShowStatusMessage(const std::string& utf8, int milliseconds);
  void HideStatusMessage();
  std::string StatusMessageText() const;
  // The lines as wrapped for the current width.
  std::vector<std::string> StatusMessageLines() const;

  // ---- volume ----
  // Sets the bar (clamped to 0..100) and shows the panel for 3000 ms.
  void ShowVolume(double value0to100, bool muted);
  double VolumeValue() const;
  bool VolumeMuted() const { return volumeMuted_; }

  // ---- status icons ----
  // kind 0 none, 1 record, 2 time-shift; shown for `milliseconds` (<= 0 or
  // -1: until changed). Setting the kind it already shows keeps it showing
  // and restarts its time.
  void SetRecordIndicator(int kind, int milliseconds);
  int RecordIndicator() const { return recordKind_; }
  void SetScrambled(bool on);
  void SetMutedIcon(bool on);
  // The no-data icon shows while there is no data or no device.
  void SetNoData(bool on);
  void SetNoDevice(bool on);
  bool NoDevice() const { return noDevice_; }

  // ---- channel ----
  // The channel name for the logo panel; an empty name hides that panel.
  void SetChannel(const std::string& nameUtf8);
  std::string ChannelName() const;
  // The channel's logo; nullptr (or a null image) shows "default_logo".
  void SetLogo(std::shared_ptr<const QImage> logoOrNull);
  void SetLogoTexture(TOSDTexturePtr logoOrNull);
  // A logo registered in the texture manager by name ("customlogo"); an
  // empty or unknown name shows "default_logo".
  void SetLogoName(const std::string& textureName);
  bool HasCustomLogo() const { return customLogo_ != nullptr; }
  // Shows the info bar, the controls and the channel logo; the info bar's
  // auto-hide takes them away 3000 ms later.
  void ShowChannelChange();

  // ---- info bar ----
  void SetProgramInfo(const std::string& current, const std::string& next, double progress0to1);
  void SetInfoLine(int line, const std::string& utf8);  // 0 current, 1 next
  void SetProgress(double progress0to1);
  std::string InfoLine(int line) const;
  double Progress() const;
  void SetInfoIcons(bool multipleAudio, bool teletext, bool subtitles);
  // Shows or hides the info bar together with the controls and the logo.
  void ShowInfoBar(bool on);

  // ---- controls and top bar ----
  // The play/pause button shows "pause_button" while playing, else "play_button".
  void SetPlaying(bool playing);
  bool Playing() const { return playing_; }
  // With live playback the record button (11) shows, otherwise stop (17).
  void SetLivePlayback(bool live);
  bool LivePlayback() const { return live_; }
  // In full screen or widget mode the top bar (on top, minimise, maximise,
  // close) comes with the info bar, and the top band of the display counts
  // for the pointer like the bottom band.
  void SetTopBarsAllowed(bool allowed);
  bool TopBarsAllowed() const { return topBarsAllowed_; }
  // Whether moving the pointer into the bottom band shows the info bar.
  void SetPointerShowsInfoBar(bool on) { pointerShowsInfoBar_ = on; }

  // ---- outlets to the main window ----
  std::function<void(int code)> OnCommand;
  std::function<void(int tag, double fraction)> OnValueChanged;

  // ---- queries ----
  TOSDPanel* Panel(TAppPanel panel) const;
  // State 1 (fading in) or 2 (shown).
  bool PanelShowing(TAppPanel panel) const;
  void ShowPanel(TAppPanel panel, bool on);
  // Rectangle of a panel in display pixels.
  TOSDRect PanelRect(TAppPanel panel) const;
  // The button that sends `code` (nullptr when none is built).
  TOSDButton* ButtonFor(int code) const;

  // Evaluates timed hiding and the info bar's auto-hide at the clock's now;
  // drawing calls it every frame.
  void Animate();

  void Realign() override;
  void Draw(TOSDCanvas& canvas, float opacity) override;
  bool MouseMove(float x, float y) override;
  void Command(int32_t tag) override;
  void ValueChanged(int32_t tag, float fraction) override;

 private:
  void Build();
  void RegisterTextures();
  void ApplyTextures();
  void Layout();
  void ApplyLogo();
  TOSDTexturePtr Texture(const char* name) const;

  TFontManager* fonts_;
  std::unique_ptr<TOSDTextureManager> ownTextures_;
  TOSDTextureManager* textures_;
  TOSDFont* normal_ = nullptr;
  TOSDFont* bold_ = nullptr;

  TOSDVideo* video_ = nullptr;
  TSubtitlePanel* subtitles_ = nullptr;
  TStatusMessagePanel* message_ = nullptr;
  TTopPanel* topBar_ = nullptr;
  TVolumePanel* volume_ = nullptr;
  TStatusIconPanel* icons_[4] = {nullptr, nullptr, nullptr, nullptr};
  TInfoPanel* info_ = nullptr;
  TControlsPanel* controls_ = nullptr;
  TChannelLogoPanel* logo_ = nullptr;

  float aspect_ = 16.0f / 9.0f;
  double volumeValue_ = 0;
  bool volumeMuted_ = false;
  int recordKind_ = 0;
  bool noData_ = false, noDevice_ = false;
  bool playing_ = false, live_ = true;
  bool topBarsAllowed_ = false, pointerShowsInfoBar_ = true;
  TOSDTexturePtr customLogo_;
  TOSDTexturePtr plate_;  // drawn plate behind the status message and the volume bar

  // Timed hiding: tick at which the panel was shown and how long it stays.
  struct TTimer {
    int64_t shownAt = 0;
    int durationMs = 0;  // <= 0: stays
  };
  TTimer messageTimer_, volumeTimer_, recordTimer_;
  // Info bar auto-hide.
  static constexpr int kInfoAutoHideMs = 3000;
  int64_t infoShownAt_ = 0;
  bool autoHideArmed_ = false;
  float lastPointerX_ = -1, lastPointerY_ = -1;
};

}  // namespace orvane
