// The main window's actions, display commands, keys and the display's
// panels: every way of giving a command ends here.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>

#include <algorithm>
#include <ctime>

#include "app/main_window.h"
#include "app/remote_input.h"
#include "app/scanner_page.h"
#include "common/config_folder.h"
#include "devices/dvb_device.h"
#include "channels/channel_list.h"
#include "common/log.h"
#include "common/settings.h"
#include "osd/app_display.h"
#include "osd/app_display_lists.h"
#include "osd/gdi_teletext.h"
#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"

namespace orvane {

namespace {

// The tune panel closes this many milliseconds after the last key; every key that reaches the
// panel in HandleKey rearms the timer.
constexpr int kTuneAutoCloseMs = 5000;
// Seconds in half an hour: the step of the guide's earlier and later commands, and the grid to
// which the guide's "now" start is rounded down.
constexpr int64_t kHalfHour = 1800;
// Programmes are asked for from six hours before to six hours after the guide start, a twelve-hour
// window; FillGuide and OpenScheduler use the same window.
constexpr int64_t kGuideSpan = 6 * 3600;

// Low and High split a 64-bit channel ID into the two 32-bit values a list item carries, and Join
// rebuilds it. Casting through the unsigned types keeps the bit pattern, so halves with the top
// bit set still round-trip: for 0x0000000500000007, Low gives 7, High gives 5, and Join(7, 5)
// gives back the ID.
int32_t Low(int64_t v) { return int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu)); }
int32_t High(int64_t v) { return int32_t(uint32_t(uint64_t(v) >> 32)); }
int64_t Join(int32_t low, int32_t high) { return int64_t((uint64_t(uint32_t(high)) << 32) | uint32_t(low)); }

// The video flag of the channel record separates TV from radio in the channel list, the guide and
// the radio background.
bool HasVideo(const TBaseChannel& ch) { return ch.Rec.Flags & kFlagVideo; }

// Qt key of a remote-key action's key name.
int QtKeyOf(std::string_view name, bool& keypad) {
  // keypad stays false unless a table entry below marks the name as a keypad key.
  keypad = false;
  // A single digit maps by offset from Qt::Key_0; for example, "7" gives Qt::Key_0 + 7.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return Qt::Key_0 + (name[0] - '0');
  // A single capital letter maps by offset from Qt::Key_A in the same way.
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return Qt::Key_A + (name[0] - 'A');
  struct TName {
    const char* name;
    int key;
    bool keypad;
  };
  // Plus and Minus are flagged as keypad keys, so HandleKey treats them as the volume keys and not
  // as ordinary characters.
  static const TName kNames[] = {{"Plus", Qt::Key_Plus, true}, {"Minus", Qt::Key_Minus, true},
                                 {"F1", Qt::Key_F1, false},    {"F2", Qt::Key_F2, false},
                                 {"F3", Qt::Key_F3, false},    {"F4", Qt::Key_F4, false},
                                 {"Enter", Qt::Key_Return, false}, {"Delete", Qt::Key_Delete, false},
                                 {"Up", Qt::Key_Up, false},    {"Down", Qt::Key_Down, false},
                                 {"Left", Qt::Key_Left, false}, {"Right", Qt::Key_Right, false}};
  for (const TName& n : kNames)
    if (name == n.name) {
      keypad = n.keypad;
      return n.key;
    }
  // An unknown name gives 0, and ActionTriggered then does nothing for that remote key.
  return 0;
}

// Maps the navigation keys to panel keys; Return and Enter both become Enter. Any other key gives
// nullopt, so the panel handlers in HandleKey fall through to their letter keys.
std::optional<TOSDKey> OsdKey(int key) {
  switch (key) {
    case Qt::Key_Up: return TOSDKey::Up;
    case Qt::Key_Down: return TOSDKey::Down;
    case Qt::Key_Left: return TOSDKey::Left;
    case Qt::Key_Right: return TOSDKey::Right;
    case Qt::Key_Return:
    case Qt::Key_Enter: return TOSDKey::Enter;
    default: return std::nullopt;
  }
}

}  // namespace

// ---- actions ----

void TfrmMain::CreateActions() {
  // Key sequences already given to an earlier action in the table.
  std::vector<QKeySequence> taken;
  for (const TActionDef& def : ActionTable()) {
    auto* a = new QAction(QString::fromUtf8(def.Caption), this);
    a->setObjectName(QString::fromLatin1(def.Name));
    // An empty shortcut text gives an empty sequence, and such an action gets no shortcut.
    const QKeySequence key = QKeySequence::fromString(QString::fromLatin1(def.Shortcut));
    // One action per key: the first in the table keeps it.
    if (!key.isEmpty() && std::find(taken.begin(), taken.end(), key) == taken.end()) {
      taken.push_back(key);
      QList<QKeySequence> keys{key};
      // "Enter" of the table is the main Enter key (Return) and the keypad's.
      if (key == QKeySequence(Qt::ALT | Qt::Key_Enter)) keys = {QKeySequence(Qt::ALT | Qt::Key_Return), key};
      a->setShortcuts(keys);
    }
    // The shortcuts work while any widget of this window has focus.
    a->setShortcutContext(Qt::WindowShortcut);
    // Only actions with these update rules show a check mark; UpdateActions sets their checked
    // state.
    switch (def.Rule) {
      case TUpdateRule::Aspect:
      case TUpdateRule::Speaker:
      case TUpdateRule::Record:
      case TUpdateRule::Subtitles:
      case TUpdateRule::Recorder:
      case TUpdateRule::Fullscreen:
      case TUpdateRule::OnTop:
      case TUpdateRule::WidgetMode:
      case TUpdateRule::Channellist:
      case TUpdateRule::ShowPiP:
      case TUpdateRule::SwapPiPAudio: a->setCheckable(true); break;
      default: break;
    }
    // The lambda keeps a pointer into the action table, so the table's entries must stay valid for
    // as long as the window's actions can fire.
    const TActionDef* d = &def;
    connect(a, &QAction::triggered, this, [this, d] { ActionTriggered(*d); });
    addAction(a);
    // actions_ keeps the table's order, and Action, UpdateActions, keyPressEvent and FillMainMenu
    // all walk it in that order.
    actions_.emplace_back(d, a);
  }
  // Each public action pointer is looked up by name and stays null if the table has no such
  // action; the volume pointers take the remote volume actions.
  actChUp = Action("actChUp");
  actChDown = Action("actChDown");
  actLastChannel = Action("actLastChannel");
  actMute = Action("actMute");
  actFullscreen = Action("actFullscreen");
  actStop = Action("actStop");
  actVolumeUp = Action("actRemoteVolumeUp");
  actVolumeDown = Action("actRemoteVolumeDown");
  actExit = Action("actExit");
  actPlayPause = Action("actPlayPause");
  // Gives every action its first visible, enabled and checked state.
  UpdateActions();
}

// A linear search that returns the first action of that name; an empty name returns null before
// the search.
QAction* TfrmMain::Action(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const auto& [def, action] : actions_)
    if (name == def->Name) return action;
  return nullptr;
}

// A snapshot of the program's state for the update rules. It copes with switcher_ and display_
// being null, so it can run before they are created.
TProgramState TfrmMain::ProgramState() const {
  TProgramState s;
  IPlayback* r = switcher_ ? switcher_->Renderer() : nullptr;
  s.Renderer = r != nullptr;
  s.Live = r && r->IsLive();
  s.Recording = switcher_ && (switcher_->Recording() || (r && r->Recording()));
  s.DeviceHeld = switcher_ && switcher_->Device();
  // With a renderer there is at least one audio track, and without one there are none. The count
  // is then raised to the sub-channel count of the main channel: a renderer reporting no streams
  // on a main channel with three sub-channels gives 3.
  s.AudioTracks = r ? std::max(r->AudioCount(), 1) : 0;
  if (const TBaseChannel* main = MainOfCurrent()) s.AudioTracks = std::max(s.AudioTracks, main->SubChannelCount());
  s.Switching = switcher_ && switcher_->Switching();
  s.LastChannel = switcher_ && switcher_->HasLastChannel();
  s.Fullscreen = Fullscreen();
  s.OnTop = onTop_;
  s.WidgetMode = widgetMode_;
  s.ChannelListPinned = display_ && display_->PanelShowing(TAppPanel::Channels);
  // True only while a renderer exists and the shown channel carries the video flag.
  s.VideoRenderer = s.Renderer && switcher_->Channel() && HasVideo(*switcher_->Channel());
  s.CurrentChannel = switcher_ && switcher_->Channel();
  s.AspectMode = aspectMode_;
  // The subsystems this program has; actions that need others are hidden.
  s.Features = kFeatureSubtitles;
  if (schedulerModel_) s.Features |= kFeatureRecorder;
  s.Subtitles = r ? r->SubtitleCount() : 0;
  s.Features |= kFeatureScanner;
  return s;
}

// Applies each action's update rule to one shared state snapshot; the checked state is written
// only to checkable actions.
void TfrmMain::UpdateActions() {
  const TProgramState state = ProgramState();
  for (const auto& [def, action] : actions_) {
    const TActionState st = UpdateAction(*def, state);
    action->setVisible(st.Visible);
    action->setEnabled(st.Enabled);
    if (action->isCheckable()) action->setChecked(st.Checked);
  }
}

// The state is refreshed before the check, so a command line or remote key never acts on a stale
// enabled or visible flag. trigger() runs ActionTriggered before this returns.
bool TfrmMain::RunAction(const std::string& name) {
  QAction* a = Action(name);
  if (!a) return false;
  UpdateActions();
  if (!a->isVisible() || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

// Numbers map to table entries, then go through RunAction, so a hidden or disabled action returns
// false just as an unmapped number does.
bool TfrmMain::RunCommandNumber(int number) {
  const TActionDef* def = ActionForCommand(number);
  if (!def) return false;
  return RunAction(def->Name);
}

// Dispatches on the action's name; names not listed fall through to the final UpdateActions and
// change nothing else.
void TfrmMain::ActionTriggered(const TActionDef& def) {
  const std::string_view name = def.Name;
  // Remote keys go to the key handler.
  if (*def.Key) {
    bool keypad = false;
    if (const int key = QtKeyOf(def.Key, keypad)) HandleKey(key, keypad);
    return;
  }
  // r may be null; each branch below that uses it checks it first.
  IPlayback* r = switcher_->Renderer();
  if (name == "actMute") ToggleMute();
  else if (name == "actExit") close();
  else if (name == "actPlay") PlayPause(0);
  else if (name == "actPause") PlayPause(1);
  else if (name == "actPlayPause") PlayPause(2);
  else if (name == "actStop") HandleOSDCommand(osdcmd::kStop);
  else if (name == "actFullscreen") SetFullscreen(!Fullscreen());
  else if (name == "actLastChannel") switcher_->SwitchToLastChannel();
  else if (name == "actChUp") switcher_->StepChannel(+1);
  else if (name == "actChDown") switcher_->StepChannel(-1);
  else if (name == "actNextAudioTrack") StepAudioTrack(+1);
  else if (name == "actNextSubtitle" || name == "actPreviousSubtitle") {
    // Off, then each track in turn; the user's choice sticks for the channel.
    if (r && r->SubtitleCount() > 0) {
      const int states = r->SubtitleCount() + 1;
      const int step = name == "actNextSubtitle" ? 1 : states - 1;
      // The value -1 means off. For two tracks there are 3 states; from off, Next gives (0 + 1) %
      // 3 - 1 = 0, and from track 1 it gives (2 + 1) % 3 - 1 = -1, off again. Previous steps by
      // states - 1 = 2, so from off it gives (0 + 2) % 3 - 1 = 1, the last track.
      r->SelectSubtitle((r->CurrentSubtitle() + 1 + step) % states - 1);
    }
  }
  else if (name == "actPreviousAudioTrack") StepAudioTrack(-1);
  else if (name == "actTeletext") HandleOSDCommand(osdcmd::kTeletext);
  else if (name == "actPageUp") HandleOSDCommand(osdcmd::kTeletextNext);
  else if (name == "actPageDown") HandleOSDCommand(osdcmd::kTeletextPrevious);
  else if (name == "actWindowLess" || name == "actWidgetMode") SetWidgetMode(!widgetMode_);
  else if (name == "actOnTop") SetOnTop(!onTop_);
  else if (name == "actAbout" || name == "actHelp")
    QMessageBox::about(this, QStringLiteral("Orvane"),
                       QStringLiteral("Orvane\nA player for digital television and radio."));
  else if (name == "actFileopen") {
    // Several files may be selected, but only the first is opened.
    const QStringList files = QFileDialog::getOpenFileNames(this, QString::fromUtf8(def.Caption));
    if (!files.isEmpty()) OpenMedia(files.first().toStdString());
  } else if (name == "act4_3" || name == "act16_9" || name == "act14_9" || name == "actNoAspect" ||
             name == "actAuto" || name == "actCinemascope")
    SetAspectMode(def.Value);
  else if (name == "actCycle") SetAspectMode((aspectMode_ + 1) % 6);
  else if (name == "actRebuildGraph") {
    // Tears down and rebuilds playback of the shown channel, only while a renderer and a channel
    // exist.
    if (r && switcher_->Channel()) {
      switcher_->StopPlayback(false);
      switcher_->SwitchToShownChannel();
    }
  } else if (name == "actSignal") {
    // Without a live device nothing is shown; the level is clamped to 0..100 for the message.
    if (ILiveDevice* d = switcher_->Device())
      ShowOSDMessage("Signal: " + std::to_string(std::clamp(d->SignalLevel(), 0, 100)) + " %", 3000);
  } else if (name == "actChannellist") HandleOSDCommand(osdcmd::kChannels);
  else if (name == "actRemoteScreenshot") Screenshot();
  else if (name == "actScanner") {
    // Not modal: the scan runs on this window's event loop; one page at a time.
    auto* page = findChild<TfrmScanner*>();
    // findChild reuses an open scanner page, so only one exists at a time. Because it is deleted
    // on close, the next call after closing builds a new one.
    if (!page) {
      page = new TfrmScanner(DVBDevice(), ChannelList(), ConfigFolder(), kDvbv5Folder, [] { SaveChannelList(); }, this);
      page->setAttribute(Qt::WA_DeleteOnClose);  // owned by this window until closed
    }
    page->show();
    page->raise();
  }
  else if (name == "actRemoteMiniEPG") {
    // The channel-change display is shown only while the controls, teletext and guide panels are
    // all hidden.
    if (!display_->PanelShowing(TAppPanel::Controls) && !display_->PanelShowing(TAppPanel::Teletext) &&
        !display_->PanelShowing(TAppPanel::Guide))
      display_->ShowChannelChange();
  }
  // actBosskey, actRefreshDisplay and actMulticast have no effect; the
  // actions of absent subsystems are hidden and never run.
  UpdateActions();
}

// The mute icon takes the switcher's state after the toggle, so the icon and the sound cannot
// disagree.
void TfrmMain::ToggleMute() {
  switcher_->ToggleMute();
  display_->SetMutedIcon(switcher_->Muted());
}

// how is 0 for run, 1 for stop and 2 for toggle; state 2 counts as running. The display's play
// icon follows the state read back after the call.
void TfrmMain::PlayPause(int how) {
  IPlayback* r = switcher_->Renderer();
  if (!r) return;
  const bool running = r->State() == 2;
  if (how == 0 || (how == 2 && !running)) r->Run();
  else r->Stop();
  display_->SetPlaying(r->State() == 2);
}

// Finds the shown channel in the channel list and returns its parent when it is a sub-channel; a
// channel not in the list gives null.
const TBaseChannel* TfrmMain::MainOfCurrent() const {
  const TBaseChannel* ch = switcher_ ? switcher_->Channel() : nullptr;
  if (!ch) return nullptr;
  const TBaseChannel* inList = ChannelList().FindSame(*ch);
  if (!inList) return nullptr;
  return inList->Parent ? inList->Parent : inList;
}

// Audio tracks are the main channel's sub-channels, so choosing a track is a remembered channel
// switch; an index out of range does nothing.
void TfrmMain::SelectAudioTrack(int index) {
  const TBaseChannel* main = MainOfCurrent();
  if (!main || index < 0 || index >= main->SubChannelCount()) return;
  SwitchChannel(main->SubChannel(index), true);
}

// Stepping needs at least two sub-channels. The current one is found by audio PID, with 0 as the
// fallback. Stepping wraps both ways: with three tracks, -1 from track 0 gives ((-1 % 3) + 3) % 3
// = 2.
void TfrmMain::StepAudioTrack(int step) {
  const TBaseChannel* main = MainOfCurrent();
  const TBaseChannel* ch = switcher_->Channel();
  if (!main || !ch || main->SubChannelCount() < 2) return;
  int current = main->FindSubChannelByAPID(ch->Rec.APID);
  if (current < 0) current = 0;
  const int n = main->SubChannelCount();
  SelectAudioTrack(((current + step) % n + n) % n);
}

void TfrmMain::SetAspectMode(int mode) {
  // Out-of-range modes are clamped to 0..5 and index the ratio table. Modes 0 and 4 both give
  // 16:9. Mode 1 gives 0, which is replaced by the widget's own shape, so 1280 x 720 gives about
  // 1.78. With a zero-height widget, 0 is passed on unchanged.
  aspectMode_ = std::clamp(mode, 0, 5);
  static const float kRatios[6] = {16.f / 9.f, 0.f, 4.f / 3.f, 14.f / 9.f, 16.f / 9.f, 2.35f};
  float ratio = kRatios[aspectMode_];
  if (ratio == 0 && videoWidget_ && videoWidget_->height() > 0)
    ratio = float(videoWidget_->width()) / float(videoWidget_->height());
  display_->SetAspectRatio(ratio);
  if (videoWidget_) videoWidget_->update();
}

// Saves what the video widget draws as a JPEG in the pictures folder, or in the home folder when
// there is none; the folder is created if needed.
void TfrmMain::Screenshot() {
  if (!videoWidget_) return;
  const QImage picture = videoWidget_->grab().toImage();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  std::string base = switcher_->Channel() ? switcher_->Channel()->Name() : std::string("Orvane");
  // Slashes, backslashes and colons in the channel name become underscores, so the name cannot add
  // path parts to the file name.
  std::replace_if(base.begin(), base.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
  const QString file = folder + QLatin1Char('/') + QString::fromStdString(base) +
                       QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_hhmmss")) +
                       QStringLiteral(".jpg");
  // The OSD shows either the saved path or a failure message.
  if (picture.save(file, "JPG")) ShowOSDMessage(file.toStdString(), 3000);
  else ShowOSDMessage("Could not save " + file.toStdString(), 3000);
}

// ---- display commands ----

void TfrmMain::HideFullPanels() {
  // Hides every full-screen panel, including the list box and the tune panel; the info bar and the
  // background are left as they are.
  for (TAppPanel p : {TAppPanel::Menu, TAppPanel::Guide, TAppPanel::Switcher, TAppPanel::Recorded,
                      TAppPanel::Channels, TAppPanel::Teletext, TAppPanel::ListBox, TAppPanel::Tune})
    display_->ShowPanel(p, false);
}

// Most panel commands toggle a panel: opening one hides the panels it would clash with and fills
// it, and closing it hides only that panel. Every command ends with UpdateActions.
void TfrmMain::HandleOSDCommand(int code) {
  TApplicationDisplay& d = *display_;
  auto showing = [&](TAppPanel p) { return d.PanelShowing(p); };
  switch (code) {
    case osdcmd::kMenuPanel:
      // Opening the menu also shows the info bar; closing it leaves the info bar as it is.
      if (showing(TAppPanel::Menu)) {
        d.ShowPanel(TAppPanel::Menu, false);
      } else {
        d.ShowPanel(TAppPanel::Menu, true);
        d.ShowInfoBar(true);
      }
      break;
    case osdcmd::kRecord: RunAction("actRecord"); break;
    case osdcmd::kPlayPause: PlayPause(2); break;
    // Volume moves in steps of 5 in either direction.
    case osdcmd::kVolumeUp: switcher_->StepVolume(+5); break;
    case osdcmd::kVolumeDown: switcher_->StepVolume(-5); break;
    case osdcmd::kChannelUp: switcher_->StepChannel(+1); break;
    case osdcmd::kChannelDown: switcher_->StepChannel(-1); break;
    // The play icon is cleared after the stop, whatever StopAction leaves behind.
    case osdcmd::kStop:
      StopAction();
      d.SetPlaying(false);
      break;
    case osdcmd::kMute: ToggleMute(); break;
    case osdcmd::kTeletext:
      // Opening teletext hides the five list panels, then draws the page last shown.
      if (showing(TAppPanel::Teletext)) {
        d.ShowPanel(TAppPanel::Teletext, false);
      } else {
        for (TAppPanel p : {TAppPanel::Menu, TAppPanel::Guide, TAppPanel::Switcher, TAppPanel::Recorded,
                            TAppPanel::Channels})
          d.ShowPanel(p, false);
        d.ShowPanel(TAppPanel::Teletext, true);
        ShowTeletextPage(telePage_);
      }
      break;
    case osdcmd::kChannels:
      // The list opens on the switcher's current group; any group other than favourites or radio,
      // the network group included, opens on TV.
      if (showing(TAppPanel::Channels)) {
        d.ShowPanel(TAppPanel::Channels, false);
      } else {
        d.ShowPanel(TAppPanel::Guide, false);
        d.ShowPanel(TAppPanel::Channels, true);
        const int group = switcher_->ChannelGroup();
        FillChannels(group == kGroupFavourites ? osdcmd::kGroupFavourites
                     : group == kGroupRadio    ? osdcmd::kGroupRadio
                                               : osdcmd::kGroupTV);
      }
      break;
    case osdcmd::kRecorded:
      if (showing(TAppPanel::Recorded)) {
        d.ShowPanel(TAppPanel::Recorded, false);
      } else {
        for (TAppPanel p : {TAppPanel::Guide, TAppPanel::Menu, TAppPanel::Switcher, TAppPanel::Channels,
                            TAppPanel::Teletext})
          d.ShowPanel(p, false);
        d.ShowPanel(TAppPanel::Recorded, true);
        FillRecordings();
      }
      break;
    case osdcmd::kSwitcher:
      if (showing(TAppPanel::Switcher)) {
        d.ShowPanel(TAppPanel::Switcher, false);
      } else {
        // The switcher also hides the info bar and always opens on the audio tab.
        for (TAppPanel p : {TAppPanel::Guide, TAppPanel::Menu, TAppPanel::Teletext, TAppPanel::Channels,
                            TAppPanel::InfoBar, TAppPanel::Recorded})
          d.ShowPanel(p, false);
        d.ShowPanel(TAppPanel::Switcher, true);
        FillSwitcher(osdcmd::kSwitcherAudio);
      }
      break;
    case osdcmd::kGuide: {
      // Without favourites the guide opens on the TV channels.
      if (guideView_ == 0 && Favourites().Count() == 0) guideView_ = 3;
      // The tab is selected before the toggle, so it matches the view even when the guide is being
      // closed.
      const int tab = guideView_ == 0 ? osdcmd::kGuideView0 : guideView_ == 1 ? osdcmd::kGuideView1 : osdcmd::kGuideView3;
      d.SelectTab(TAppPanel::Guide, tab);
      // Toggles the guide and hides the channel list either way. Opening also hides the other
      // panels and the info bar, then jumps to now; that nested call fills the guide and updates
      // the actions.
      const bool show = !showing(TAppPanel::Guide);
      d.ShowPanel(TAppPanel::Channels, false);
      if (show) {
        d.ShowPanel(TAppPanel::Menu, false);
        d.ShowPanel(TAppPanel::Teletext, false);
        d.ShowPanel(TAppPanel::Switcher, false);
        d.ShowPanel(TAppPanel::Recorded, false);
        d.ShowInfoBar(false);
      }
      d.ShowPanel(TAppPanel::Guide, show);
      if (show) HandleOSDCommand(osdcmd::kGuideNow);
      break;
    }
    case osdcmd::kExit: RunAction("actExit"); break;
    case osdcmd::kFullscreen: SetFullscreen(!Fullscreen()); break;
    case osdcmd::kMinimize: showMinimized(); break;
    case osdcmd::kOnTop: SetOnTop(!onTop_); break;
    case osdcmd::kHideTeletext: d.ShowPanel(TAppPanel::Teletext, false); break;
    case osdcmd::kTeletextNext: TeletextStep(+1); break;
    case osdcmd::kTeletextPrevious: TeletextStep(-1); break;
    case osdcmd::kTeletextBack: ShowTeletextPage(telePreviousPage_); break;
    case osdcmd::kGuidePrevChannel:
    case osdcmd::kGuideNextChannel:
      d.PanelKey(TAppPanel::Guide, code == osdcmd::kGuidePrevChannel ? TOSDKey::Up : TOSDKey::Down);
      break;
    case osdcmd::kGuideEarlier:
    case osdcmd::kGuideLater:
      // Moves the guide window by half an hour and refills the rows.
      d.SetGuideStart(d.GuideStart() + (code == osdcmd::kGuideLater ? kHalfHour : -kHalfHour));
      FillGuide();
      break;
    case osdcmd::kGuideNow: {
      const int64_t now = QDateTime::currentSecsSinceEpoch();
      // Rounds down to the half hour: a time 1000 seconds past a half-hour boundary starts the
      // guide at that boundary.
      d.SetGuideStart(now - now % kHalfHour);
      FillGuide();
      break;
    }
    case osdcmd::kHideGuide: d.ShowPanel(TAppPanel::Guide, false); break;
    case osdcmd::kGuideView3:
    case osdcmd::kGuideView1:
    case osdcmd::kGuideView0:
      // Records the view for Tab cycling and for FillGuide's filter, then refills the guide.
      guideView_ = code == osdcmd::kGuideView3 ? 3 : code == osdcmd::kGuideView1 ? 1 : 0;
      d.SelectTab(TAppPanel::Guide, code);
      FillGuide();
      break;
    case osdcmd::kHideSwitcher: d.ShowPanel(TAppPanel::Switcher, false); break;
    case osdcmd::kSwitcherAudio:
    case osdcmd::kSwitcherSubtitles: FillSwitcher(code); break;
    case osdcmd::kHideRecorded: d.ShowPanel(TAppPanel::Recorded, false); break;
    case osdcmd::kHideChannels: d.ShowPanel(TAppPanel::Channels, false); break;
    case osdcmd::kGroupNetwork:
    case osdcmd::kGroupTV:
    case osdcmd::kGroupRadio:
    case osdcmd::kGroupFavourites: FillChannels(code); break;
    case osdcmd::kHideListBox: d.ShowPanel(TAppPanel::ListBox, false); break;
    default: break;  // the top menu's tabs (40-42) and unknown codes
  }
  UpdateActions();
}

// ---- panels ----

void TfrmMain::FillChannels(int code) {
  TApplicationDisplay& d = *display_;
  // The tab and the switcher's group are set even for the network group, whose list stays empty
  // here.
  d.SelectTab(TAppPanel::Channels, code);
  switcher_->SetChannelGroup(code == osdcmd::kGroupFavourites ? kGroupFavourites
                             : code == osdcmd::kGroupRadio    ? kGroupRadio
                             : code == osdcmd::kGroupNetwork  ? kGroupNetwork
                                                              : kGroupTV);
  std::vector<const TBaseChannel*> list;
  if (code == osdcmd::kGroupFavourites) {
    for (int i = 0; i < Favourites().Count(); ++i)
      if (const TBaseChannel* ch = Favourites().Channel(i)) list.push_back(ch);
  } else if (code == osdcmd::kGroupTV || code == osdcmd::kGroupRadio) {
    for (int i = 0; i < ChannelList().Count(); ++i) {
      const TBaseChannel* ch = ChannelList().Get(i);
      // The TV list takes main channels with the video flag, and the radio list takes those
      // without it.
      if (ch && ch->IsMainChannel() && HasVideo(*ch) == (code == osdcmd::kGroupTV)) list.push_back(ch);
    }
  }
  // The list is cleared and refilled under the display's scene lock, as one step.
  std::lock_guard guard(d.SceneLock());
  d.ClearList(TAppPanel::Channels);
  const TBaseChannel* current = switcher_->Channel();
  for (const TBaseChannel* ch : list) {
    const int64_t id = ch->ChannelID();
    // An item is marked as current only when both the ID and the name match, because sub-channels
    // share their main channel's ID.
    const bool here = current && current->ChannelID() == id && current->Name() == ch->Name();
    // The ID travels as two 32-bit item values and is joined back in ListItemChosen.
    d.AddListItem(TAppPanel::Channels, std::to_string(ch->Number) + "  " + ch->Name(), {}, Low(id), High(id), here);
  }
}

// Rebuilds the tune list for the digits typed. Number 0 lists the main channels at every tenth
// list index; otherwise a channel matches when its number starts with the typed digits, so "1"
// matches 1, 10, 12 and 100.
void TfrmMain::NumberEntryChanged(int number) {
  TApplicationDisplay& d = *display_;
  std::lock_guard guard(d.SceneLock());
  d.ClearList(TAppPanel::Tune);
  const std::string typed = std::to_string(number);
  for (int i = 0; i < ChannelList().Count(); ++i) {
    const TBaseChannel* ch = ChannelList().Get(i);
    if (!ch || !ch->IsMainChannel()) continue;
    const bool match = number == 0 ? i % 10 == 0 : std::to_string(ch->Number).rfind(typed, 0) == 0;
    if (match) {
      const int64_t id = ch->ChannelID();
      d.AddListItem(TAppPanel::Tune, std::to_string(ch->Number) + "  " + ch->Name(), {}, Low(id), High(id));
    }
  }
}

// Called with the tag of the list and the values stored with the chosen item.
void TfrmMain::ListItemChosen(int tag, int32_t value1, int32_t value2) {
  switch (tag) {
    case osdcmd::kListChannels:
    case osdcmd::kListTune: {
      // Items of the network group are ignored.
      if (tag == osdcmd::kListChannels && switcher_->ChannelGroup() == kGroupNetwork) return;
      // Sub-channels share the ID; the list holds main channels, found first.
      if (const TBaseChannel* ch = ChannelList().FindByID({}, Join(value1, value2))) SwitchChannel(ch, true);
      // The tune panel closes after a choice, even when no channel was found.
      if (tag == osdcmd::kListTune) display_->ShowPanel(TAppPanel::Tune, false);
      break;
    }
    case osdcmd::kListRecorded:
      // value1 indexes the snapshot taken by the last FillRecordings; an out-of-range index does
      // nothing.
      if (value1 >= 0 && value1 < int(recordingsShown_.size())) {
        display_->ShowPanel(TAppPanel::Recorded, false);
        OpenMedia(recordingsShown_[size_t(value1)].File);
      }
      break;
    case osdcmd::kListChoices: {
      display_->ShowPanel(TAppPanel::ListBox, false);
      // The scheduler list box: switch to the channel, or build a timer for the chosen repeat; any
      // other choice only closes the box.
      if (value1 == kScheduleSwitch) {
        if (schedulerChannel_) SwitchChannel(schedulerChannel_, true);
      } else if (value1 >= kScheduleOnce && value1 <= kScheduleWeekly && schedulerModel_ && schedulerChannel_) {
        // The programme's start is converted to local time for GuideTimer, with the margins read
        // from the Recorder settings and defaulting to 2.
        const time_t start = time_t(schedulerProgramme_.Start);
        std::tm local{};
        localtime_r(&start, &local);
        TTimerRequest t = GuideTimer(schedulerProgramme_, value1, Settings().ReadInteger("Recorder", "EPGBefore", 2),
                                     Settings().ReadInteger("Recorder", "EPGAfter", 2), local);
        t.ChannelIDString = schedulerChannel_->ChannelIDString();
        t.ChannelName = schedulerChannel_->Name();
        // The OSD reports whether the scheduler model accepted the timer.
        ShowOSDMessage(schedulerModel_->AddTimer(t) ? "Timer added: " + t.Name : "The timer could not be added", 3000);
      }
      break;
    }
    default: break;
  }
}

void TfrmMain::ShowTeletextPage(int page) {
  // Only pages 100..899 are shown; any other number is ignored.
  if (page < 100 || page > 899) return;
  // The previous page changes only when the page does, so Back always leads to a different page.
  if (page != telePage_) telePreviousPage_ = telePage_;
  telePage_ = page;
  telePageEntry_.clear();
  display_->SetTeletextPageNumber(std::to_string(page));
  display_->SetTeletextClock(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
  // The teletext target and renderer are created on the first page shown; a page link in the
  // picture calls back into this method.
  if (!teleTarget_) {
    teleTarget_ = std::make_unique<TGDITeletext>(720, 576, QStringLiteral("Lucida Console"));
    teleTarget_->OnPageLink = [this](int p) { ShowTeletextPage(p); };
    teleRenderer_ = std::make_unique<teletext::TVTImageRenderer>(&teletext::TeleParser(), *teleTarget_);
  }
  // The page itself or its first sub-page.
  const auto key = teletext::KeyOfPageNumber(page);
  const auto found = key ? teletext::TeleParser().GetPage(*key) : std::nullopt;
  // The parser's answer is used only when its page number is the one asked for; otherwise the
  // panel gets a null picture.
  if (found && teletext::PageNumber(found->Page.Key) == page) {
    teleRenderer_->RenderPage(found->Page, false);
    display_->SetTeletextPage(std::make_shared<const QImage>(teleTarget_->Image()));
  } else {
    display_->SetTeletextPage(nullptr);
  }
}

// Steps to the parser's next or previous page from the current one; nothing happens when there is
// no key or the result has no page number above 0.
void TfrmMain::TeletextStep(int step) {
  const auto key = teletext::KeyOfPageNumber(telePage_);
  if (!key) return;
  const auto next = step > 0 ? teletext::TeleParser().NextPage(*key) : teletext::TeleParser().PreviousPage(*key);
  if (next && teletext::PageNumber(*next) > 0) ShowTeletextPage(teletext::PageNumber(*next));
}

// -1 deletes the last digit, the first digit must be 1..8, and the third digit opens the page.
// Typing 1 then 2 shows "12-", and 3 opens page 123. An empty entry shows the current page number
// again.
void TfrmMain::TeletextDigit(int digit) {
  if (digit < 0) {
    if (!telePageEntry_.empty()) telePageEntry_.pop_back();
  } else if (telePageEntry_.empty() && (digit < 1 || digit > 8)) {
    return;  // pages start with magazine 1..8
  } else {
    telePageEntry_.push_back(char('0' + digit));
  }
  if (telePageEntry_.size() == 3) {
    ShowTeletextPage(std::stoi(telePageEntry_));
    return;
  }
  std::string shown = telePageEntry_;
  shown.resize(3, '-');
  display_->SetTeletextPageNumber(telePageEntry_.empty() ? std::to_string(telePage_) : shown);
}

void TfrmMain::FillSwitcher(int code) {
  TApplicationDisplay& d = *display_;
  // The subtitle tab returns before its tab is even selected.
  if (code == osdcmd::kSwitcherSubtitles) return;  // no subtitle streams to offer
  d.SelectTab(TAppPanel::Switcher, code);
  std::lock_guard guard(d.SceneLock());
  d.ClearSwitcher(osdcmd::kListAudio);
  const TBaseChannel* main = MainOfCurrent();
  const TBaseChannel* ch = switcher_->Channel();
  if (!main || !ch) return;
  for (int i = 0; i < main->SubChannelCount(); ++i) {
    const TBaseChannel* track = main->SubChannel(i);
    // Each track is listed by its sub-channel index; the one whose audio PID is playing is marked.
    d.AddSwitcherItem(track->Name(), i, track->Rec.APID == ch->Rec.APID);
  }
}

void TfrmMain::FillRecordings() {
  // The snapshot stays until the next fill, so chosen indices keep pointing at what was shown;
  // without a model the list is empty.
  recordingsShown_ = recordingsModel_ ? recordingsModel_->Recordings() : std::vector<TRecordingEntry>{};
  TApplicationDisplay& d = *display_;
  std::lock_guard guard(d.SceneLock());
  d.ClearList(TAppPanel::Recorded);
  for (size_t i = 0; i < recordingsShown_.size(); ++i) {
    const TRecordingEntry& e = recordingsShown_[i];
    // Recordings without a positive start time get no date text.
    const std::string when = e.Start > 0 ? QDateTime::fromSecsSinceEpoch(e.Start)
                                               .toString(QStringLiteral("dd.MM.yyyy hh:mm"))
                                               .toStdString()
                                         : std::string();
    // The item shows the title, or the file name when the title is empty; value1 is the snapshot
    // index.
    d.AddListItem(TAppPanel::Recorded, e.Title.empty() ? e.File : e.Title, when, int32_t(i), 0);
  }
}

// guideChannels_ is rebuilt with the same filters as the channel list, and OpenScheduler indexes
// it by row.
void TfrmMain::FillGuide() {
  guideChannels_.clear();
  if (guideView_ == 0) {
    for (int i = 0; i < Favourites().Count(); ++i)
      if (const TBaseChannel* ch = Favourites().Channel(i)) guideChannels_.push_back(ch);
  } else {
    for (int i = 0; i < ChannelList().Count(); ++i) {
      const TBaseChannel* ch = ChannelList().Get(i);
      if (ch && ch->IsMainChannel() && HasVideo(*ch) == (guideView_ == 3)) guideChannels_.push_back(ch);
    }
  }
  const int64_t start = display_->GuideStart();
  std::vector<TGuideRow> rows;
  for (const TBaseChannel* ch : guideChannels_) {
    TGuideRow row;
    row.Name = ch->Name();
    row.ChannelId = ch->ChannelID();
    // Without a guide model, the rows carry only channel names.
    if (guideModel_)
      for (const TGuideProgramme& p : guideModel_->Programmes(*ch, start - kGuideSpan, start + kGuideSpan))
        row.Cells.push_back({p.Start, p.End, p.Title, p.Genre, p.Description});
    rows.push_back(std::move(row));
  }
  // The display gets the rows, the window start and the current time.
  display_->SetGuideRows(std::move(rows), start, QDateTime::currentSecsSinceEpoch());
}

// The cell is an index into the same query FillGuide ran for that row, so a row or cell out of
// range does nothing. The chosen channel and programme are kept for ListItemChosen.
void TfrmMain::OpenScheduler(int row, int cell) {
  if (!guideModel_ || row < 0 || row >= int(guideChannels_.size())) return;
  const TBaseChannel* ch = guideChannels_[size_t(row)];
  const int64_t start = display_->GuideStart();
  const auto programmes = guideModel_->Programmes(*ch, start - kGuideSpan, start + kGuideSpan);
  if (cell < 0 || cell >= int(programmes.size())) return;
  schedulerChannel_ = ch;
  schedulerProgramme_ = programmes[size_t(cell)];
  TApplicationDisplay& d = *display_;
  {
    std::lock_guard guard(d.SceneLock());
    d.SetListBoxTitle("Scheduler");
    d.ClearList(TAppPanel::ListBox);
    // The switch choice is added first and marked selected.
    d.AddListItem(TAppPanel::ListBox, "Switch to \"" + ch->Name() + "\" now", {}, kScheduleSwitch, 0, true);
    // Timers need the scheduler; without it the choice is not offered.
    if (schedulerModel_) d.AddListItem(TAppPanel::ListBox, "Record once", {}, kScheduleOnce, 0);
    d.AddListItem(TAppPanel::ListBox, "Do nothing", {}, kScheduleNothing, 0);
  }
  d.ShowPanel(TAppPanel::ListBox, true);
}

// A radio channel has no video flag and no valid video PID. Its video source is cleared and the
// background shows its name and first info line; for any other channel the background is hidden.
void TfrmMain::ShowRadioBackground() {
  const TBaseChannel* ch = switcher_->Channel();
  // A channel without video shows the background, never the last picture of
  // the channel before it.
  const bool radio = ch && !HasVideo(*ch) && !IsValidPID(ch->Rec.VPID);
  if (radio) {
    if (video_) video_->Clear();
    display_->SetBackgroundTexts(ch->Name(), display_->InfoLine(0));
  }
  display_->ShowPanel(TAppPanel::Background, radio);
}

// ---- keys and the pop-up menu ----

void TfrmMain::HandleKey(int key, bool keypad) {
  TApplicationDisplay& d = *display_;
  auto showing = [&](TAppPanel p) { return d.PanelShowing(p); };
  // These four work in every state.
  if (key == Qt::Key_PageUp) return HandleOSDCommand(osdcmd::kChannelDown);
  if (key == Qt::Key_PageDown) return HandleOSDCommand(osdcmd::kChannelUp);
  if (keypad && key == Qt::Key_Plus) return HandleOSDCommand(osdcmd::kVolumeUp);
  if (keypad && key == Qt::Key_Minus) return HandleOSDCommand(osdcmd::kVolumeDown);
  // The Menu key opens the pop-up menu at the window's top-left corner.
  if (key == Qt::Key_Menu) {
    QMenu menu(this);
    FillMainMenu(menu);
    menu.exec(mapToGlobal(QPoint(0, 0)));
    return;
  }
  // With none of these four panels open, Tab acts as M, the menu key.
  if (key == Qt::Key_Tab && !showing(TAppPanel::Teletext) && !showing(TAppPanel::Guide) &&
      !showing(TAppPanel::Recorded) && !showing(TAppPanel::Channels))
    key = Qt::Key_M;
  const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
  const auto osdKey = OsdKey(key);
  // Opening the menu from a key closes every full panel first.
  auto openMenu = [&] {
    HideFullPanels();
    d.ShowPanel(TAppPanel::Menu, true);
    d.ShowInfoBar(true);
  };
  // The letters most panels share; `except` is the panel's own closing key.
  auto common = [&](int except) {
    if (key == except) return false;
    switch (key) {
      case Qt::Key_C: HandleOSDCommand(osdcmd::kChannels); return true;
      case Qt::Key_E: HandleOSDCommand(osdcmd::kGuide); return true;
      case Qt::Key_L: HandleOSDCommand(osdcmd::kSwitcher); return true;
      case Qt::Key_R: HandleOSDCommand(osdcmd::kRecorded); return true;
      case Qt::Key_T: HandleOSDCommand(osdcmd::kTeletext); return true;
      case Qt::Key_M: openMenu(); return true;
      default: return false;
    }
  };
  // Main-keyboard digits and Delete edit the teletext page number before any other handling.
  if (showing(TAppPanel::Teletext) && !keypad && (digit || key == Qt::Key_Delete)) {
    TeletextDigit(digit ? key - Qt::Key_0 : -1);
    return;
  }
  const bool listsHidden = !showing(TAppPanel::Guide) && !showing(TAppPanel::Menu) && !showing(TAppPanel::Recorded) &&
                           !showing(TAppPanel::ListBox) && !showing(TAppPanel::Switcher) &&
                           !showing(TAppPanel::Channels);
  // Digits with no list panel and no teletext open the tune panel, which starts from zero only
  // when it was hidden; each digit rearms the auto-close.
  if (digit && listsHidden && !showing(TAppPanel::Teletext)) {
    if (!showing(TAppPanel::Tune)) d.TuneReset();
    d.TuneDigit(key - Qt::Key_0);
    d.SetTuneAutoClose(kTuneAutoCloseMs);
    return;
  }
  // While tuning, every key rearms the auto-close. Backspace, Escape and Delete remove a digit, or
  // close the panel when no number is left; Up and Down close it; other navigation keys go to the
  // tune list.
  if (showing(TAppPanel::Tune)) {
    d.SetTuneAutoClose(kTuneAutoCloseMs);
    if (key == Qt::Key_Backspace || key == Qt::Key_Escape || key == Qt::Key_Delete) {
      if (d.TuneNumber() == 0) d.ShowPanel(TAppPanel::Tune, false);
      else d.TuneDigit(-1);
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
      d.ShowPanel(TAppPanel::Tune, false);
    } else if (osdKey) {
      d.PanelKey(TAppPanel::Tune, *osdKey);
    }
    return;
  }
  // Tab cycles favourites, TV, radio and back to favourites; any other tab, such as network, goes
  // to favourites.
  if (showing(TAppPanel::Channels)) {
    if (osdKey) d.PanelKey(TAppPanel::Channels, *osdKey);
    else if (key == Qt::Key_Tab) {
      const int tab = d.SelectedTabCode(TAppPanel::Channels);
      FillChannels(tab == osdcmd::kGroupFavourites ? osdcmd::kGroupTV
                   : tab == osdcmd::kGroupTV       ? osdcmd::kGroupRadio
                                                   : osdcmd::kGroupFavourites);
    } else if (key == Qt::Key_Escape || key == Qt::Key_C) d.ShowPanel(TAppPanel::Channels, false);
    else if (key == Qt::Key_F1 || key == Qt::Key_F5) FillChannels(osdcmd::kGroupFavourites);
    else if (key == Qt::Key_F2 || key == Qt::Key_F6) FillChannels(osdcmd::kGroupTV);
    else if (key == Qt::Key_F3 || key == Qt::Key_F7) FillChannels(osdcmd::kGroupRadio);
    else common(Qt::Key_C);
    return;
  }
  if (showing(TAppPanel::Recorded)) {
    if (osdKey) d.PanelKey(TAppPanel::Recorded, *osdKey);
    else if (key == Qt::Key_Escape || key == Qt::Key_R) d.ShowPanel(TAppPanel::Recorded, false);
    else common(Qt::Key_R);
    return;
  }
  if (showing(TAppPanel::Teletext)) {
    // Keypad digits and the asterisk do nothing while teletext is open.
    if (keypad && (digit || key == Qt::Key_Asterisk)) return;
    if (key == Qt::Key_Escape || key == Qt::Key_T) d.ShowPanel(TAppPanel::Teletext, false);
    else if (key == Qt::Key_Right || key == Qt::Key_Up) TeletextStep(+1);
    else if (key == Qt::Key_Left || key == Qt::Key_Down) TeletextStep(-1);
    else if (key == Qt::Key_Backspace) HandleOSDCommand(osdcmd::kTeletextBack);
    else common(Qt::Key_T);
    return;
  }
  if (showing(TAppPanel::ListBox)) {
    if (osdKey) d.PanelKey(TAppPanel::ListBox, *osdKey);
    else if (key == Qt::Key_Escape) d.ShowPanel(TAppPanel::ListBox, false);
    else if (key != Qt::Key_L) common(0);
    return;
  }
  if (showing(TAppPanel::Guide)) {
    // Enter opens the scheduler for the selected programme when the display reports a selection.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      int row = 0, cell = 0;
      if (d.GuideSelection(row, cell)) OpenScheduler(row, cell);
    } else if (osdKey) {
      d.PanelKey(TAppPanel::Guide, *osdKey);
    } else if (key == Qt::Key_Tab) {
      // Tab cycles the views favourites, TV, radio and back to favourites.
      HandleOSDCommand(guideView_ == 0 ? osdcmd::kGuideView3 : guideView_ == 3 ? osdcmd::kGuideView1 : osdcmd::kGuideView0);
    } else if (key == Qt::Key_F1 || key == Qt::Key_F5) HandleOSDCommand(osdcmd::kGuideView0);
    else if (key == Qt::Key_F2 || key == Qt::Key_F6) HandleOSDCommand(osdcmd::kGuideView3);
    else if (key == Qt::Key_F3 || key == Qt::Key_F7) HandleOSDCommand(osdcmd::kGuideView1);
    else if (key == Qt::Key_Escape || key == Qt::Key_E) d.ShowPanel(TAppPanel::Guide, false);
    else common(Qt::Key_E);
    return;
  }
  if (showing(TAppPanel::Switcher)) {
    // Left and Right switch between the audio and subtitle tabs.
    if (key == Qt::Key_Left || key == Qt::Key_F1 || key == Qt::Key_F5) FillSwitcher(osdcmd::kSwitcherAudio);
    else if (key == Qt::Key_Right || key == Qt::Key_F2 || key == Qt::Key_F6) FillSwitcher(osdcmd::kSwitcherSubtitles);
    else if (osdKey) d.PanelKey(TAppPanel::Switcher, *osdKey);
    else if (key == Qt::Key_Escape || key == Qt::Key_L) d.ShowPanel(TAppPanel::Switcher, false);
    else common(Qt::Key_L);
    return;
  }
  // While the menu is open, keys other than navigation, Escape and M do nothing.
  if (showing(TAppPanel::Menu)) {
    if (osdKey) d.PanelKey(TAppPanel::Menu, *osdKey);
    else if (key == Qt::Key_Escape || key == Qt::Key_M) {
      d.ShowPanel(TAppPanel::Menu, false);
      d.ShowInfoBar(false);
    }
    return;
  }
  // No panel.
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: d.ShowInfoBar(true); return;
    case Qt::Key_Escape: d.ShowInfoBar(false); return;
    case Qt::Key_Up:
    case Qt::Key_Down: HandleOSDCommand(osdcmd::kChannels); return;
    default: common(0); return;  // F1-F4 belong to picture-in-picture, which this program has not
  }
}

// Reached for keys not taken by the shortcut map. A single-key shortcut of a visible action wins
// and runs through RunAction, which still refuses a disabled action.
void TfrmMain::keyPressEvent(QKeyEvent* e) {
  // Shortcuts of actions for key events that reach the window without
  // passing the shortcut map (the window is not the active one).
  const QKeyCombination combo = e->keyCombination();
  // The keypad modifier is dropped, so a keypad key matches the shortcut of the same key.
  const QKeyCombination plain(combo.keyboardModifiers() & ~Qt::KeypadModifier, combo.key());
  for (const auto& [def, action] : actions_)
    for (const QKeySequence& k : action->shortcuts())
      if (k.count() == 1 && k[0] == plain && action->isVisible()) {
        RunAction(def->Name);
        return;
      }
  // Other Ctrl and Alt combinations go to the base class; every remaining key goes to HandleKey
  // with its keypad flag.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
    QMainWindow::keyPressEvent(e);
    return;
  }
  HandleKey(e->key(), e->modifiers() & Qt::KeypadModifier);
}

// The states are refreshed first, so only visible actions are added. A category gets a submenu
// only when at least one of its actions is visible; actions without a category follow, and Exit
// comes last.
void TfrmMain::FillMainMenu(QMenu& menu) {
  UpdateActions();
  struct TGroup {
    const char* title;
    const char* category;
  };
  static const TGroup kGroups[] = {{"&Playback", "Playback"}, {"&Renderer", "Renderer"},
                                   {"&Aspect Ratio", "Aspect Ratio"}, {"&Teletext", "Teletext"},
                                   {"&Windows", "Windows"}, {"Picture in Picture", "PiP"},
                                   {"Re&mote", "Remote"}};
  // The everyday actions first, then every action by category.
  for (const char* name : {"actChUp", "actChDown", "actLastChannel", "actChannellist", "actTeletext", "actMute",
                           "actFullscreen"})
    if (QAction* a = Action(name); a && a->isVisible()) menu.addAction(a);
  menu.addSeparator();
  for (const TGroup& g : kGroups) {
    QMenu* sub = nullptr;
    for (const auto& [def, action] : actions_) {
      if (std::string_view(def->Category) != g.category || !action->isVisible()) continue;
      if (!sub) sub = menu.addMenu(QString::fromLatin1(g.title));
      sub->addAction(action);
    }
  }
  for (const auto& [def, action] : actions_)
    if (!*def->Category && action->isVisible()) menu.addAction(action);
  menu.addSeparator();
  if (QAction* a = Action("actExit")) menu.addAction(a);
}

// The remote input's entries, when it exists, are appended after the main menu.
void TfrmMain::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  FillMainMenu(menu);
  if (remote_) remote_->AddToMenu(menu);
  menu.exec(e->globalPos());
}

}  // namespace orvane
