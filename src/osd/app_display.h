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
#include "osd/osd_list.h"
#include "osd/osd_texture.h"

namespace orvane {

// The panels built so far, in drawing order (later ones on top).
enum class TAppPanel {
  Background,  // behind radio programmes
  Subtitles,   // right above the video picture
  StatusMessage,
  TopBar,
  Volume,
  RecordIcon,     // status icon 1: record or time-shift
  ScrambledIcon,  // status icon 2
  MutedIcon,      // status icon 3
  NoDataIcon,     // status icon 4
  Teletext,
  Guide,
  Menu,
  InfoBar,
  Controls,
  ChannelLogo,
  Channels,
  Recorded,
  Tune,  // number entry
  Switcher,
  ListBox,
};

// Display command codes of the buttons built here.
namespace osdcmd {
inline constexpr int kMenu = 10, kRecord = 11, kPlayPause = 12, kVolumeUp = 13, kVolumeDown = 14,
                     kChannelUp = 15, kChannelDown = 16, kStop = 17, kMute = 18;
inline constexpr int kClose = 30, kMaximize = 31, kMinimize = 32, kOnTop = 33;
inline constexpr int kSeekBar = 1;  // tag of the info bar's seek bar (ValueChanged)
inline constexpr int kMenuPanel = 10, kTeletext = 20, kChannels = 21, kRecorded = 22, kSwitcher = 23, kGuide = 24;
inline constexpr int kExit = 30, kFullscreen = 31;
inline constexpr int kHideTeletext = 50, kTeletextNext = 51, kTeletextPrevious = 52, kTeletextBack = 53;
inline constexpr int kGuidePrevChannel = 60, kGuideNextChannel = 61, kGuideEarlier = 62, kGuideLater = 63,
                     kGuideNow = 64, kHideGuide = 65, kGuideView3 = 71, kGuideView1 = 72, kGuideView0 = 73;
inline constexpr int kHideSwitcher = 80, kSwitcherAudio = 81, kSwitcherSubtitles = 82;
inline constexpr int kHideRecorded = 90, kRecordedTab = 91;
inline constexpr int kHideChannels = 100, kGroupNetwork = 101, kGroupTV = 102, kGroupRadio = 103,
                     kGroupFavourites = 104;
inline constexpr int kHideListBox = 110;
// Tags of the lists (ListItemChosen, CheckItemChosen).
inline constexpr int kListRecorded = 10, kListChannels = 11, kListTune = 12, kListChoices = 13,
                     kListAudio = 23, kListSubtitles = 82;
}  // namespace osdcmd

struct TGuideRow;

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
class TBackgroundPanel;
class TSubtitlePanel;
class THeaderListPanel;
class TTunePanel;
class TMenuPanel;
class TTeletextPanel;
class TOSDEPGPanel;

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

  // ---- background and subtitles ----
  // The radio background with the channel name and the programme text.
  void SetBackgroundTexts(const std::string& title, const std::string& programme);
  std::string BackgroundProgramme() const;

  // ---- lists ----
  // Channels (tag 11), number entry (12), recordings (10), list box (13):
  // clear, add an item. A 64-bit value travels as value1 (low half) and
  // value2 (high half).
  void ClearList(TAppPanel panel);
  void AddListItem(TAppPanel panel, const std::string& left, const std::string& right, int32_t value1,
                   int32_t value2, bool select = false);
  int ListCount(TAppPanel panel) const;
  int ListSelected(TAppPanel panel) const;
  std::string ListItemText(TAppPanel panel, int index) const;
  // Clamped to the list.
  void SelectListItem(TAppPanel panel, int index);
  // Up, Down, Left, Right, Enter to the panel's list (or the menu, or the
  // guide grid); true when used.
  bool PanelKey(TAppPanel panel, TOSDKey key);
  // The header tab of the channels, switcher or guide panel that sends `code`.
  void SelectTab(TAppPanel panel, int code);
  int SelectedTabCode(TAppPanel panel) const;
  void SetListBoxTitle(const std::string& title);
  // Switcher: check items (text, identifier, checked); the list's tag is 23
  // (audio) or 82 (subtitles).
  void ClearSwitcher(int listTag);
  void AddSwitcherItem(const std::string& text, int32_t id, bool checked);

  // ---- number entry ----
  // Number 0, the panel's close delay cleared.
  void TuneReset();
  // A digit 0..9 appends while the number is below 1000; -1 removes the last.
  void TuneDigit(int digit);
  int TuneNumber() const { return tuneNumber_; }
  // Closes the panel `milliseconds` from now (<= 0: no delay set).
  void SetTuneAutoClose(int milliseconds);

  // ---- menu ----
  int MenuFocus() const;

  // ---- teletext ----
  void SetTeletextPage(std::shared_ptr<const QImage> page);
  void SetTeletextPageNumber(const std::string& text);
  std::string TeletextPageNumber() const;
  void SetTeletextClock(const std::string& text);
  TOSDRect TeletextPageRect() const;
  bool TeletextHasPage() const;

  // ---- guide ----
  void SetGuideRows(std::vector<TGuideRow> rows, int64_t start, int64_t now);
  int64_t GuideStart() const;
  void SetGuideStart(int64_t start);
  int GuideSelectedRow() const;
  void SelectGuideRow(int row);
  // The selected programme: row and cell, false when none.
  bool GuideSelection(int& row, int& cell) const;
  std::string GuideDetailTitle() const;

  // ---- outlets to the main window ----
  std::function<void(int code)> OnCommand;
  std::function<void(int tag, double fraction)> OnValueChanged;
  std::function<void(int tag, int32_t value1, int32_t value2)> OnListItemChosen;
  std::function<void(int tag, int32_t id, int32_t value)> OnCheckItemChosen;
  std::function<void(int64_t channelId)> OnGuideChannel;
  std::function<void(int row, int cell, bool onAir)> OnGuideProgramme;
  std::function<void(float fx, float fy, bool click)> OnTeletextPointer;
  std::function<void(int number)> OnNumberEntryChanged;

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
  void ListItemChosen(int32_t tag, int32_t value1, int32_t value2) override;
  void CheckItemChosen(int32_t tag, int32_t value1, int32_t value2) override;
  void TeletextPointer(float fx, float fy, bool click) override;

 private:
  TOSDControlList* ListOf(TAppPanel panel) const;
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
  TBackgroundPanel* background_ = nullptr;
  TTeletextPanel* teletext_ = nullptr;
  TOSDEPGPanel* guide_ = nullptr;
  TMenuPanel* menu_ = nullptr;
  THeaderListPanel* channels_ = nullptr;
  THeaderListPanel* recorded_ = nullptr;
  TTunePanel* tune_ = nullptr;
  THeaderListPanel* switcher_ = nullptr;
  THeaderListPanel* listBox_ = nullptr;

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
  TTimer messageTimer_, volumeTimer_, recordTimer_, tuneTimer_;
  int tuneNumber_ = 0;
  // Info bar auto-hide.
  static constexpr int kInfoAutoHideMs = 3000;
  int64_t infoShownAt_ = 0;
  bool autoHideArmed_ = false;
  float lastPointerX_ = -1, lastPointerY_ = -1;
};

}  // namespace orvane
