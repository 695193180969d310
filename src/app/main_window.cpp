/*
 * Assembles the live-view window: it registers itself as a device owner, builds the device pool,
 * the hot-plug watcher, the on-screen display with its video widget, the playback factory and the
 * channel switcher that ties them together, then hands most channel and playback work to that
 * switcher. Display callbacks are reposted with queued invocation so they run after the display's
 * own input handling. Queue messages arrive in HandleMessage. Work that needs a shown window waits
 * for the first activation, and settings are saved once, on close or in the destructor, guarded by
 * closing_. The destructor tears parts down in a fixed order, starting with the plug-ins.
 */
#include "app/main_window.h"
#include "app/network_dialogs.h"
#include "network/iptv_device.h"

#include <cstring>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDateTime>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <mutex>

#include "common/config_folder.h"
#include "common/instance_table.h"
#include "common/log.h"
#include "common/settings.h"
#include "channels/channel_list.h"
#include "devices/linuxdvb/dvb_hotplug.h"
#include "osd/app_display.h"
#include "osd/gdi_teletext.h"
#include "teletext/tele_renderer.h"
#include "osd/osd_software_widget.h"
#include "osd/osd_video_source.h"
#include "osd/osd_video_widget.h"
#include "platform/qt/power_events.h"
#include "platform/qt/screensaver_inhibitor.h"
#include "recording/recording.h"
#include "app/remote_input.h"

namespace orvane {

namespace {

constexpr const char* kClass = "TfrmMain";
constexpr const char* kSection = "frmMain";  // geometry section: the window's component name
// Default window rectangle, used at construction and as the fallback when no saved geometry
// exists.
constexpr int kDesignLeft = 0, kDesignTop = 0, kDesignWidth = 720, kDesignHeight = 456;
constexpr int kStatusIntervalMs = 1000;
// The single-shot cursor timer is restarted on every mouse move, so in full screen the pointer
// hides 3000 ms after the last move.
constexpr int kCursorTimeoutMs = 3000;
constexpr int kResumeDelayMs = 100;

// Returns a copy with every occurrence of from replaced; ShowOSDMessage uses it to turn '|' into
// line breaks.
std::string Replace(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace

TfrmMain::TfrmMain(std::string commandText, QWidget* parent)
    : QMainWindow(parent), commandText_(std::move(commandText)) {
  setObjectName("frmMain");
  setWindowTitle("Orvane");
  // The "nopopup" switch; the window at 0,0 in its design size.
  noPopup_ = HasProgramSwitch("nopopup");
  move(kDesignLeft, kDesignTop);
  resize(kDesignWidth, kDesignHeight);
  setMinimumSize(designMinimum_);

  IMainQueue* queue = MainQueue();
  // With no main queue there is no receiver, and the hot-plug watcher below is not created either.
  if (queue) receiver_ = TQueueReceiver(*queue, [this](const TMessage& m) { HandleMessage(m); });

  // The device owner of the live view (priority 2) and the PMT follower.
  owner_.Kind = kOwnerLiveView;
  owner_.Name = kClass;
  owner_.GetPriority = [] { return 2; };
  owner_.GetChannel = [this]() -> const TBaseChannel* { return switcher_ ? switcher_->Channel() : nullptr; };
  // A lost device is handed to the switcher; the callback always reports true.
  owner_.OnNotify = [this](int) {
    if (switcher_) switcher_->DeviceLost();
    return true;
  };
  pmt_ = std::make_unique<TPmtFollowerParts>(queue, receiver_.Id());

  // The channel list and the devices, with their defaults copied on first use.
  LoadChannelList();
  ConfigFilePath("Filedevice.dat", true);
  RegisterNetworkDeviceClasses(DVBDevice());
  InstallNetworkDialogs();
  // hardware.ini is read only when the registered device classes produced no devices.
  if (DVBDevice().Count() == 0) DVBDevice().Load(ConfigFilePath("hardware.ini", true));
  pool_ = std::make_unique<TDevicePoolParts>(DVBDevice(), owner_);
  if (queue) {
    // Tuners of absent adapters stay listed, disabled until they return.
    hotplug_ = std::make_unique<TDvbHotplug>(DVBDevice(), BDADeviceClass(), *queue);
    hotplug_->Refresh();
    hotplug_->Start();
  }

  // The video widget with the display over the picture.
  video_ = std::make_shared<TOSDVideoSource>();
  display_ = std::make_unique<TApplicationDisplay>();
  display_->SetVideoSource(video_);
  display_->OnCommand = [this](int code) {
    // The display reports from inside its input handling: act afterwards.
    QMetaObject::invokeMethod(this, [this, code] { HandleOSDCommand(code); }, Qt::QueuedConnection);
  };
  display_->OnListItemChosen = [this](int tag, int32_t v1, int32_t v2) {
    QMetaObject::invokeMethod(this, [this, tag, v1, v2] { ListItemChosen(tag, v1, v2); }, Qt::QueuedConnection);
  };
  // Only the audio list is acted on; other tags and the third value are ignored.
  display_->OnCheckItemChosen = [this](int tag, int32_t id, int32_t) {
    QMetaObject::invokeMethod(this, [this, tag, id] {
      if (tag == osdcmd::kListAudio) SelectAudioTrack(id);
    }, Qt::QueuedConnection);
  };
  display_->OnNumberEntryChanged = [this](int number) {
    QMetaObject::invokeMethod(this, [this, number] { NumberEntryChanged(number); }, Qt::QueuedConnection);
  };
  // Looks the id up linearly in guideChannels_; an unknown id does nothing.
  display_->OnGuideChannel = [this](int64_t id) {
    QMetaObject::invokeMethod(this, [this, id] {
      for (const TBaseChannel* ch : guideChannels_)
        if (ch->ChannelID() == id) {
          SwitchChannel(ch, true);
          break;
        }
    }, Qt::QueuedConnection);
  };
  display_->OnGuideProgramme = [this](int row, int cell, bool) {
    QMetaObject::invokeMethod(this, [this, row, cell] { OpenScheduler(row, cell); }, Qt::QueuedConnection);
  };
  // Only clicks with a teletext target are used; the fractions are scaled to the target's pixels,
  // e.g. fx 0.5 on a width of 480 clicks x 240.
  display_->OnTeletextPointer = [this](float fx, float fy, bool click) {
    if (!click || !teleTarget_) return;
    QMetaObject::invokeMethod(this, [this, fx, fy] {
      teleTarget_->Click(int(fx * float(teleTarget_->Width())), int(fy * float(teleTarget_->Height())));
    }, Qt::QueuedConnection);
  };
  CreateVideoWidget();

  TPlaybackSetup setup;
  setup.Queue = queue;
  setup.Window = receiver_.Id();
  setup.Video = [video = video_](std::shared_ptr<const TVideoFrame> frame) { video->Push(std::move(frame)); };
  setup.OnPicture = [this](uint64_t generation) { pictureGeneration_.store(generation); };
  // A null or empty canvas clears the subtitle; otherwise each row is copied at 4 bytes per pixel
  // into ARGB32, e.g. 2880 bytes per row for a width of 720.
  setup.Subtitle = [this](std::shared_ptr<const TSubBitmap> canvas) {
    if (!canvas || canvas->Empty()) return display_->SetSubtitle(nullptr);
    QImage image(canvas->Width(), canvas->Height(), QImage::Format_ARGB32);
    for (int y = 0; y < canvas->Height(); ++y)
      std::memcpy(image.scanLine(y), canvas->Row(y), size_t(canvas->Width()) * 4);
    display_->SetSubtitle(std::make_shared<const QImage>(std::move(image)));
  };
  factory_ = std::make_unique<TPlaybackFactory>(std::move(setup));

  TSwitcherParts parts;
  parts.List = &ChannelList();
  parts.Favourites = &Favourites();
  parts.Pool = pool_.get();
  parts.Playback = factory_.get();
  parts.Pmt = pmt_.get();
  parts.Display = this;
  parts.SaveChannelList = [] { SaveChannelList(); };
  parts.ResetTeletext = [] { ResetTeletextParser(); };
  // The record indicator, the busy message and the close query follow the
  // recordings of this process.
  parts.SchedulerRecording = [] { return TRecording::RunningCount() > 0; };
  parts.Queue = queue;
  parts.Self = receiver_.Id();
  switcher_ = std::make_unique<TChannelSwitcher>(std::move(parts));

  CreateActions();
  // The input plug-ins (program folder + "Plugins"), started on first activation.
  remote_ = std::make_unique<TRemoteInput>(*this);
  // Widget mode off; the channel group (favourites once loaded, else TV).
  SetWidgetMode(false);
  // Favourites are normally still unloaded here; FirstActivation loads them and sets the group
  // again.
  switcher_->SetChannelGroup(Favourites().Count() > 0 ? kGroupFavourites : kGroupTV);

  power_ = new TPowerEvents(QString(), this);
  power_->OnSuspend = [this] { Suspend(); };
  power_->OnResume = [this] { Resume(); };
  power_->Start();
  screenSaver_ = new TScreenSaverInhibitor(QString(), this);

  statusTimer_.setInterval(kStatusIntervalMs);
  connect(&statusTimer_, &QTimer::timeout, this, [this] { StatusTick(); });
  statusTimer_.start();
  cursorTimer_.setSingleShot(true);
  cursorTimer_.setInterval(kCursorTimeoutMs);
  connect(&cursorTimer_, &QTimer::timeout, this, [this] { CursorTimeout(); });
}

TfrmMain::~TfrmMain() {
  // The plug-ins stop (their threads end) before anything of the window goes.
  remote_.reset();
  statusTimer_.stop();
  cursorTimer_.stop();
  // A program ended by a signal or the session end never saw a close.
  if (!closing_) {
    closing_ = true;
    switcher_->StopPlayback(true);
    SaveWindowSettings();
    SaveFavourites();
  }
  const std::string title = std::string(kClass) + ".FormDestroy";
  Log(2, title, "ClearPids");
  // The PIDs are cleared while the device is locked.
  if (ILiveDevice* d = switcher_->Device()) {
    d->Lock();
    switcher_->ClearPids();
    d->Unlock();
  }
  Log(2, title, "StopVideo");
  switcher_->StopPlayback(true);
  Log(2, title, "Save Channellist");
  SaveChannelList();
  switcher_.reset();
  pmt_.reset();
  Log(2, title, "Scene Terminate");
  // Both widget pointers name the same object as videoWidget_, so they are detached from the
  // display, then nulled after the delete and before display_ goes.
  if (glWidget_) glWidget_->SetDisplay(nullptr);
  if (cpuWidget_) cpuWidget_->SetDisplay(nullptr);
  // The scene goes while the window that holds it still exists.
  delete videoWidget_;
  videoWidget_ = nullptr;
  glWidget_ = nullptr;
  cpuWidget_ = nullptr;
  display_.reset();
  factory_.reset();
  pool_.reset();
  receiver_.Reset();
  Log(2, title, "Complete");
}

void TfrmMain::Log(int level, const std::string& title, const std::string& text) { orvane::Log().Log(level, title, text); }

void TfrmMain::CreateVideoWidget() {
  QString why;
  // Falls back to the CPU widget when OpenGL is unavailable, logging the reason at level 0.
  if (TOSDVideoWidget::OpenGLAvailable(&why)) {
    glWidget_ = new TOSDVideoWidget(this);
    glWidget_->SetDisplay(display_.get());
    glWidget_->SetVideoSource(video_);
    // A lost GL scene posts kMsgSceneReset, which HandleMessage answers by reloading the display
    // and repainting.
    glWidget_->SetLostHandler([this] { receiver_.Post(kMsgSceneReset); });
    videoWidget_ = glWidget_;
  } else {
    Log(0, kClass, "OpenGL: " + why.toStdString() + "; drawing on the CPU");
    cpuWidget_ = new TOSDSoftwareVideoWidget(this);
    cpuWidget_->SetDisplay(display_.get());
    cpuWidget_->SetVideoSource(video_);
    videoWidget_ = cpuWidget_;
  }
  videoWidget_->setObjectName("VideoWindow");
  // Routes the widget's keys, wheel and mouse events through eventFilter.
  videoWidget_->installEventFilter(this);
  videoWidget_->setMouseTracking(true);
  setCentralWidget(videoWidget_);
}

uint64_t TfrmMain::PictureCount() const { return video_ ? video_->FrameCount() : 0; }

uint64_t TfrmMain::FramesDrawn() const {
  if (glWidget_) return glWidget_->FramesDrawn();
  return cpuWidget_ ? cpuWidget_->FramesDrawn() : 0;
}

// --- first show and activation ---

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Later shows only pass to the base class.
  if (shown_) return;
  shown_ = true;
  // Registers this window so a second start can forward its command line here as
  // kForwardedCommandMessage.
  if (receiver_.Queue()) InstanceTable().SetInstanceWindow(*receiver_.Queue(), receiver_.Id());
  if (videoWidget_) videoWidget_->setFocus();
  // Without a window manager a window may never be activated; the work of
  // the first activation then follows the first show.
  QTimer::singleShot(0, this, [this] { FirstActivation(); });
}

bool TfrmMain::event(QEvent* e) {
  // Every activation calls it; the activated_ guard makes the work happen once.
  if (e->type() == QEvent::WindowActivate) FirstActivation();
  // Accepting ShortcutOverride makes Qt deliver the key as a key press instead of firing a
  // shortcut.
  if (e->type() == QEvent::ShortcutOverride && PanelTakesKey(*static_cast<QKeyEvent*>(e))) {
    e->accept();
    return true;
  }
  return QMainWindow::event(e);
}

void TfrmMain::FirstActivation() {
  if (activated_) return;
  activated_ = true;
  raise();
  activateWindow();
  setAcceptDrops(true);
  // Settings come before the channel switch, so the saved volume is set before the first channel
  // plays.
  LoadWindowSettings();
  // The last channel (or the first of the list) with remember set.
  switcher_->SetShownChannelKey(Settings().Read(settings::kLastChannel));
  switcher_->SwitchToShownChannel();
  LoadFavourites();
  if (Favourites().Count() > 0) switcher_->SetChannelGroup(kGroupFavourites);
  Layout();
  if (videoWidget_) videoWidget_->setFocus();
  if (remote_) remote_->Start();
  // Applied last, so the command line overrides the restored channel.
  ApplyCommandLine(*this, commandText_);
}

void TfrmMain::LoadWindowSettings() {
  TSettings& s = Settings();
  const int left = s.ReadInteger(kSection, settings::kLeft, kDesignLeft);
  const int top = s.ReadInteger(kSection, settings::kTop, kDesignTop);
  const int width = s.ReadInteger(kSection, settings::kWidth, kDesignWidth);
  const int height = s.ReadInteger(kSection, settings::kHeight, kDesignHeight);
  // A saved size below the minimum is raised to it.
  resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
  move(left, top);
  switcher_->InitVolume(s.Read(settings::kLastAudio));
  shader_ = s.Read(settings::kShader);
  // Out-of-range saved values are pinned: 9 becomes 5 and -1 becomes 0.
  aspectMode_ = std::clamp(s.Read(settings::kRatio), 0, 5);
  SetWidgetMode(s.Read(settings::kWidgetMode));
  SetOnTop(s.Read(settings::kOnTop));
  // Full screen is entered after move and resize, so the restored rectangle is the one in place
  // when full screen starts.
  if (s.Read(settings::kFullscreen)) SetFullscreen(true);
}

void TfrmMain::SaveWindowSettings() {
  TSettings& s = Settings();
  // In full screen the rectangle from before full screen is kept.
  const QPoint pos = Fullscreen() ? fullscreen_.SavedFrameGeometry().topLeft() : frameGeometry().topLeft();
  const QSize size = Fullscreen() ? fullscreen_.SavedGeometry().size() : geometry().size();
  s.WriteInteger(kSection, settings::kLeft, pos.x());
  s.WriteInteger(kSection, settings::kTop, pos.y());
  s.WriteInteger(kSection, settings::kWidth, size.width());
  s.WriteInteger(kSection, settings::kHeight, size.height());
  s.Write(settings::kFullscreen, Fullscreen());
  s.Write(settings::kWidgetMode, widgetMode_);
  s.Write(settings::kOnTop, onTop_);
  s.Write(settings::kShader, shader_);
  s.Write(settings::kLastAudio, switcher_->Volume());
  s.Write(settings::kLastChannel, switcher_->ShownChannelKey());
  s.Write(settings::kRatio, aspectMode_);
}

// --- close ---

void TfrmMain::closeEvent(QCloseEvent* e) {
  // The switcher can veto the close; the event is ignored and the window stays open.
  if (!switcher_->CloseQuery()) {
    e->ignore();
    return;
  }
  if (!closing_) {
    closing_ = true;
    switcher_->StopPlayback(true);
    SaveWindowSettings();
    SaveFavourites();
  }
  e->accept();
  QMainWindow::closeEvent(e);
}

// --- messages ---

void TfrmMain::HandleMessage(const TMessage& m) {
  switch (m.Msg) {
    case kForwardedCommandMessage:
      // A payload that does not hold a std::string is ignored.
      if (const std::string* text = std::any_cast<std::string>(&m.Payload)) ApplyCommandLine(*this, *text);
      return;
    case kMsgNotify:
      // Notifications arriving after the close has begun are dropped.
      if (closing_) return;
      switcher_->HandleNotification(m.WParam, m.LParam);
      if (m.WParam == kCodeRendererState) {
        // Uses the same value 2 that UpdateScreenSaver and StatusTick treat as playing.
        display_->SetPlaying(m.LParam == 2);
        UpdateScreenSaver();
      }
      return;
    case kMsgSourceStatus:
      switcher_->HandleSourceStatus(m.WParam);
      return;
    case kMsgGraphEvents:
      switcher_->HandleGraphEvents();
      return;
    case kMsgMediaTagsChanged:
      switcher_->UpdateMediaTags();
      UpdateCaption();
      return;
    case kMsgSceneReset:
      display_->Reload();
      if (videoWidget_) videoWidget_->update();
      return;
    default:
      return;
  }
}

// --- ICommandLineTarget ---

void TfrmMain::LogCommandLine(const std::string& className, const std::string& title, const std::string& text) {
  orvane::Log().Log(2, className, title, text);
}

void TfrmMain::ShowAndForeground() {
  if (isHidden()) show();
  // Clears only the minimized bit, so a full-screen state survives.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TfrmMain::OpenMedia(const std::string& nameOrAddress) {
  // The address is logged through HideCredentials.
  orvane::Log().Log(2, kClass, "OpenMedia", HideCredentials(nameOrAddress));
  switcher_->OpenMedia(nameOrAddress);
}

void TfrmMain::StopPlayback() {
  orvane::Log().Log(2, kClass, "StopPlayback", "");
  StopPlaybackAndRelease(true);
}

void TfrmMain::StopPlaybackAndRelease(bool release) { switcher_->StopPlayback(release); }

bool TfrmMain::SwitchToChannelByIdString(const std::string& idString) {
  orvane::Log().Log(2, kClass, "SwitchChannel", idString);
  const TBaseChannel* ch = ChannelList().FindByIDString(idString);
  if (!ch) return false;
  switcher_->SwitchChannel(ch, true);
  return true;
}

bool TfrmMain::SwitchToChannelByIndex(int32_t index) {
  orvane::Log().Log(2, kClass, "SwitchChannel", "#" + std::to_string(index));
  const TBaseChannel* ch = ChannelList().Get(index);
  if (!ch) return false;
  switcher_->SwitchChannel(ch, true);
  return true;
}

bool TfrmMain::RunCommand(int32_t number) {
  orvane::Log().Log(2, kClass, "RunCommand", std::to_string(number));
  return RunCommandNumber(number);
}

void TfrmMain::EnterFullscreen() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  SetFullscreen(true);
  if (videoWidget_) videoWidget_->setFocus();
}

void TfrmMain::PostMinimize() {
  // Queued, so the window minimizes after the current command has finished.
  QMetaObject::invokeMethod(this, [this] { showMinimized(); }, Qt::QueuedConnection);
}

bool TfrmMain::SwitchChannel(const TBaseChannel* channel, bool remember) {
  return switcher_->SwitchChannel(channel, remember);
}

// --- commands ---

void TfrmMain::StopAction() { switcher_->StopOrLive(); }

void TfrmMain::SetVolume(double value) { switcher_->SetVolume(value); }

// --- keys, mouse, drops ---

bool TfrmMain::PanelTakesKey(const QKeyEvent& k) const {
  // F1 (About) and the letters of hidden actions' shortcuts belong to the
  // display's panels while those show.
  const int key = k.key();
  // Combinations with Ctrl or Alt are never taken.
  if (k.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  // Only F1 to F8 are claimed, and only while the channels, guide or switcher panel shows.
  const bool fkey = key >= Qt::Key_F1 && key <= Qt::Key_F8;
  return fkey && (display_->PanelShowing(TAppPanel::Channels) || display_->PanelShowing(TAppPanel::Guide) ||
                  display_->PanelShowing(TAppPanel::Switcher));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
  if (watched == videoWidget_ && (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress)) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::ShortcutOverride && PanelTakesKey(*k)) {
      e->accept();
      return true;
    }
    // Tab belongs to the key table, not to the focus chain.
    if (e->type() == QEvent::KeyPress && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
      HandleKey(Qt::Key_Tab);
      return true;
    }
  }
  if (watched == videoWidget_ && e->type() == QEvent::Wheel) {
    // The wheel scrolls what the display shows under the pointer, else it
    // sets the volume.
    auto* w = static_cast<QWheelEvent*>(e);
    const int delta = w->angleDelta().y();
    // The wheel is always consumed: when the display does not take it, a positive delta raises the
    // volume, a negative one lowers it and zero does nothing.
    const bool taken = display_->MouseWheel(float(w->position().x()), float(w->position().y()), delta);
    if (!taken && delta != 0) HandleOSDCommand(delta > 0 ? osdcmd::kVolumeUp : osdcmd::kVolumeDown);
    return true;
  }
  if (watched == videoWidget_) {
    if (e->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      // Not on the controls panel, whose buttons take the clicks.
      const QPointF p = static_cast<QMouseEvent*>(e)->position();
      // A double click on the controls panel is still consumed but does not toggle full screen.
      const bool onControls = display_->PanelShowing(TAppPanel::Controls) &&
                              display_->PanelRect(TAppPanel::Controls).Contains(float(p.x()), float(p.y()));
      if (!onControls) SetFullscreen(!Fullscreen());
      return true;
    }
    if (e->type() == QEvent::MouseMove) {
      // The pointer reappears, and the event continues on to the base class.
      videoWidget_->unsetCursor();
      cursorTimer_.start();
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  // Only the first URL is opened; non-local URLs are passed on as their text.
  if (urls.isEmpty()) return;
  const QUrl& first = urls.first();
  const QString name = first.isLocalFile() ? first.toLocalFile() : first.toString();
  e->acceptProposedAction();
  OpenMedia(name.toStdString());
}

// --- window modes ---

void TfrmMain::SetFullscreen(bool on) {
  if (on == Fullscreen()) return;
  // If the change fails, the action, cursor and top bars keep their state.
  if (!fullscreen_.SetFullscreen(this, on)) return;
  if (actFullscreen) actFullscreen->setChecked(on);
  if (!on && videoWidget_) videoWidget_->unsetCursor();
  // Top bars are allowed in full screen or in widget mode.
  display_->SetTopBarsAllowed(Fullscreen() || widgetMode_);
  Layout();
}

void TfrmMain::SetWidgetMode(bool on) {
  const bool changed = on != widgetMode_;
  widgetMode_ = on;
  // Widget mode lowers the minimum to 10 by 10.
  setMinimumSize(on ? QSize(10, 10) : designMinimum_);
  if (changed && !Fullscreen()) {
    const bool visible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, on);
    // Changing a window flag hides a visible window in Qt, so it is shown again; in full screen
    // the flag is left unchanged.
    if (visible) show();
  }
  display_->SetTopBarsAllowed(Fullscreen() || widgetMode_);
}

void TfrmMain::SetOnTop(bool on) {
  onTop_ = on;
  SetWindowOnTop(this, on);
}

// --- ISwitchDisplay ---

void TfrmMain::ShowOSDMessage(const std::string& text, int milliseconds) {
  display_->ShowStatusMessage(Replace(text, '|', '\n'), milliseconds);
}

void TfrmMain::ShowMessage(const std::string& text, int milliseconds) { ShowOSDMessage(text, milliseconds); }

void TfrmMain::SetNoDevice(bool noDevice) { display_->SetNoDevice(noDevice); }

void TfrmMain::ShowChannel(const TBaseChannel& channel) {
  display_->SetChannel(channel.Name());
  display_->SetLogo(nullptr);
  // The current and next programme when the guide has them.
  std::string now, next;
  double progress = 0;
  if (guideModel_) {
    const int64_t t = QDateTime::currentSecsSinceEpoch();
    // Looks at six hours ahead. The first running programme sets now and progress, e.g. start
    // 1000, end 2000, t 1250 gives 0.25. The first one that starts later sets next.
    for (const TGuideProgramme& p : guideModel_->Programmes(channel, t, t + 6 * 3600)) {
      if (p.Start <= t && t < p.End && now.empty()) {
        now = p.Title;
        progress = p.End > p.Start ? double(t - p.Start) / double(p.End - p.Start) : 0;
      } else if (p.Start > t && next.empty()) {
        next = p.Title;
      }
    }
  }
  display_->SetProgramInfo(now, next, progress);
  display_->ShowChannelChange();
  ShowRadioBackground();
  UpdateCaption();
}

void TfrmMain::ShowVolume(double value, bool muted) {
  display_->ShowVolume(value, muted);
  display_->SetMutedIcon(muted);
}

void TfrmMain::SetOverlayAllowed(bool allowed) { overlayAllowed_ = allowed; }

void TfrmMain::SetDriven(bool driven) {
  if (glWidget_) glWidget_->SetDriven(driven);
  if (cpuWidget_) cpuWidget_->SetDriven(driven);
}

void TfrmMain::Layout() {
  IPlayback* r = switcher_ ? switcher_->Renderer() : nullptr;
  display_->SetLivePlayback(!r || r->IsLive());
  UpdateCaption();
}

void TfrmMain::AudioTracksChanged() {
  IPlayback* r = switcher_->Renderer();
  const TBaseChannel* ch = switcher_->Channel();
  // The icons mean more than one audio track, a valid teletext PID and at least one subtitle
  // track.
  display_->SetInfoIcons(r && r->AudioCount() > 1, ch && IsValidPID(ch->Rec.TelePID), r && r->SubtitleCount() > 0);
}

void TfrmMain::ApplyShader() {
  // Pictures are drawn without a pixel shader; the chosen name is kept in the
  // settings. Re-applying means drawing the scene again.
  if (videoWidget_) videoWidget_->update();
}

void TfrmMain::PlaybackChanged(bool playing) {
  // Stopped: the picture goes (a switch keeps the old one until the new comes).
  if (!playing && video_) video_->Clear();
  display_->SetPlaying(playing);
  UpdateScreenSaver();
}

void TfrmMain::UpdateCaption() {
  std::string title = "Orvane";
  if (const TBaseChannel* ch = switcher_ ? switcher_->Channel() : nullptr) {
    title = ch->Name() + " - Orvane";
  } else if (switcher_ && switcher_->Renderer() && !switcher_->MediaTags()[0].empty()) {
    title = switcher_->MediaTags()[0] + " - Orvane";
  }
  setWindowTitle(QString::fromStdString(title));
}

void TfrmMain::UpdateScreenSaver() {
  IPlayback* r = switcher_ ? switcher_->Renderer() : nullptr;
  const bool playing = r && r->State() == 2;
  // The saver is held off only while playing, not minimized, with the kSSaver setting on.
  screenSaver_->SetInhibited(playing && !isMinimized() && Settings().Read(settings::kSSaver));
}

// --- timers ---

void TfrmMain::StatusTick() {
  ++statusTicks_;
  if (remote_) remote_->UpdateMediaState();
  IPlayback* r = switcher_->Renderer();
  if (r) {
    display_->SetRecordIndicator(switcher_->RecordIndicator(), 7000);
    display_->SetScrambled(r->Scrambled());
    display_->SetNoData(r->NoData());
    display_->SetPlaying(r->State() == 2);
  }
  // The teletext page and its clock follow the broadcast.
  if (display_->PanelShowing(TAppPanel::Teletext) && telePageEntry_.empty()) ShowTeletextPage(telePage_);
  UpdateActions();
  UpdateScreenSaver();
}

void TfrmMain::CursorTimeout() {
  // The pointer is blanked only in full screen.
  if (Fullscreen() && videoWidget_) videoWidget_->setCursor(Qt::BlankCursor);
}

// --- power ---

void TfrmMain::Suspend() {
  Log(0, kClass, "Suspend");
  switcher_->StopPlayback(true);
  // Resets the guard so the next Resume runs; repeated resumes are ignored.
  resumed_ = false;
}

void TfrmMain::Resume() {
  if (resumed_) return;
  resumed_ = true;
  Log(0, kClass, "Resume");
  // Retunes 100 ms later to the channel that was shown before the suspend.
  QTimer::singleShot(kResumeDelayMs, this, [this] { switcher_->SwitchToShownChannel(); });
}

}  // namespace orvane
