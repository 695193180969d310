#pragma once
// TfrmMain: the main window, the hub of playback. It owns the channel
// switching core (TChannelSwitcher) with its parts over the device pool, the
// renderers and the PMT follower; the OSD video widget as central widget with
// the application display over the picture; the window modes (full screen
// with exact restore, widget mode, on top); the status and cursor timers;
// suspend/resume and the screen-saver inhibitor; dropped files; and the
// messages of background threads (45762, 1335, 1801, 1802, 1351, 1124).
//
// Every way of giving a command ends in its operations: keys and actions,
// the display's buttons (display commands), the command line and a second
// program start (ICommandLineTarget).
//
// Threads: main thread only; background threads reach it through the main
// queue.
#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/actions.h"
#include "app/display_models.h"
#include "session/channel_switcher.h"
#include "session/playback_parts.h"
#include "app/command_line.h"
#include "common/main_queue.h"
#include "platform/qt/window_state.h"

namespace orvane {

class TApplicationDisplay;
class TDvbHotplug;
class TOSDVideoSource;
class TOSDVideoWidget;
class TOSDSoftwareVideoWidget;
class TPowerEvents;
class TRemoteInput;
class TScreenSaverInhibitor;
class TGDITeletext;
namespace teletext {
class TVTImageRenderer;
}

class TfrmMain : public QMainWindow, public ICommandLineTarget, private ISwitchDisplay {
  Q_OBJECT
 public:
  // commandText: the program's own arguments joined by carriage returns.
  explicit TfrmMain(std::string commandText = {}, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The operations every command path ends in.
  bool SwitchChannel(const TBaseChannel* channel, bool remember);
  void StopPlaybackAndRelease(bool release);
  void ShowOSDMessage(const std::string& text, int milliseconds);
  void SetVolume(double value);
  void SetFullscreen(bool on);
  void SetWidgetMode(bool on);
  void SetOnTop(bool on);
  // Display commands (buttons of the display, keys).
  void HandleOSDCommand(int code);
  // Command numbers (command line, skin buttons); false when none is mapped.
  bool RunCommandNumber(int number);
  // Runs an action as if chosen from the menu: its state is updated first
  // and it runs only when then enabled. False for an unknown, hidden or
  // disabled action.
  bool RunAction(const std::string& name);
  // The entry point of input plug-ins and the key map: the action of that
  // name (an empty name never matches).
  bool RunActionByName(const std::string& name) { return RunAction(name); }
  // The window's key handler (the keys of the key table), also reached by
  // the remote-key actions.
  void HandleKey(int qtKey, bool keypad = false);
  QAction* Action(const std::string& name) const;
  TProgramState ProgramState() const;
  // Refreshes every action's state from its update rule.
  void UpdateActions();
  // Builds the main pop-up menu (every visible action, by category).
  void FillMainMenu(QMenu& menu);
  // The models of the guide, recordings and scheduler panels (not owned;
  // null: the panel shows nothing).
  void SetGuideModel(IGuideModel* model) { guideModel_ = model; }
  void SetRecordingsModel(IRecordingsModel* model) { recordingsModel_ = model; }
  void SetSchedulerModel(ISchedulerModel* model) { schedulerModel_ = model; }
  int TeletextPage() const { return telePage_; }
  int AspectMode() const { return aspectMode_; }
  // The channels in the guide's rows.
  const std::vector<const TBaseChannel*>& GuideChannels() const { return guideChannels_; }

  // ICommandLineTarget
  void LogCommandLine(const std::string& className, const std::string& title, const std::string& text) override;
  void ShowAndForeground() override;
  void OpenMedia(const std::string& nameOrAddress) override;
  void StopPlayback() override;
  bool SwitchToChannelByIdString(const std::string& idString) override;
  bool SwitchToChannelByIndex(int32_t index) override;
  bool RunCommand(int32_t number) override;
  void EnterFullscreen() override;
  void PostMinimize() override;

  // State, for the display, the status timer and tests.
  TChannelSwitcher& Switcher() { return *switcher_; }
  TApplicationDisplay& Display() { return *display_; }
  QWidget* VideoWidget() const { return videoWidget_; }
  bool Fullscreen() const { return fullscreen_.Fullscreen(); }
  bool WidgetMode() const { return widgetMode_; }
  bool OnTop() const { return onTop_; }
  bool Activated() const { return activated_; }
  // Frames pushed to the video source, and the renderer generation of the
  // newest one (each renderer started gets a new generation).
  uint64_t PictureCount() const;
  uint64_t PictureGeneration() const { return pictureGeneration_.load(); }
  uint64_t RendererGeneration() const { return factory_->Generation(); }
  // Frames the video widget has drawn.
  uint64_t FramesDrawn() const;
  // logind's suspend and resume reach Suspend/Resume through it.
  TPowerEvents* PowerEvents() const { return power_; }
  // Input plug-ins, the key map and the media keys.
  TRemoteInput* RemoteInput() const { return remote_.get(); }
  // The window's queue receiver (messages of the renderers and the follower).
  ReceiverId ReceiverIdForTests() const { return receiver_.Id(); }

  QAction* actChUp = nullptr;
  QAction* actChDown = nullptr;
  QAction* actLastChannel = nullptr;
  QAction* actMute = nullptr;
  QAction* actFullscreen = nullptr;
  QAction* actStop = nullptr;
  QAction* actVolumeUp = nullptr;
  QAction* actVolumeDown = nullptr;
  QAction* actExit = nullptr;
  QAction* actPlayPause = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab is a key of the key table

 private:
  // ISwitchDisplay
  void ShowMessage(const std::string& text, int milliseconds) override;
  void SetNoDevice(bool noDevice) override;
  void ShowChannel(const TBaseChannel& channel) override;
  void ShowVolume(double value, bool muted) override;
  void SetOverlayAllowed(bool allowed) override;
  void SetDriven(bool driven) override;
  void Layout() override;
  void AudioTracksChanged() override;
  void ApplyShader() override;
  void PlaybackChanged(bool playing) override;

  void CreateVideoWidget();
  bool PanelTakesKey(const QKeyEvent& k) const;
  void CreateActions();
  void ActionTriggered(const TActionDef& def);
  void ToggleMute();
  void PlayPause(int how);  // 0 play, 1 pause, 2 toggle
  void StepAudioTrack(int step);
  void SelectAudioTrack(int index);
  // The main channel of the channel shown, as the list holds it.
  const TBaseChannel* MainOfCurrent() const;
  void SetAspectMode(int mode);
  void Screenshot();
  // Panels.
  void HideFullPanels();
  void FillChannels(int code);
  void ShowTeletextPage(int page);
  void TeletextStep(int step);
  void TeletextDigit(int digit);
  void FillSwitcher(int code);
  void FillRecordings();
  void FillGuide();
  void OpenScheduler(int row, int cell);
  void ListItemChosen(int tag, int32_t value1, int32_t value2);
  void NumberEntryChanged(int number);
  void ShowRadioBackground();
  void FirstActivation();
  void HandleMessage(const TMessage& m);
  void StatusTick();
  void CursorTimeout();
  void UpdateCaption();
  void UpdateScreenSaver();
  void LoadWindowSettings();
  void SaveWindowSettings();
  void StopAction();
  void Suspend();
  void Resume();
  void Log(int level, const std::string& title, const std::string& text);

  std::string commandText_;
  bool noPopup_ = false;
  bool shown_ = false;
  bool activated_ = false;
  bool closing_ = false;
  bool resumed_ = true;
  bool widgetMode_ = false;
  bool onTop_ = false;
  bool overlayAllowed_ = true;
  int aspectMode_ = 0;
  std::string shader_ = "None";
  QSize designMinimum_{160, 90};
  TFullscreenState fullscreen_;

  TQueueReceiver receiver_;
  TDeviceOwner owner_;
  std::unique_ptr<TPmtFollowerParts> pmt_;
  std::unique_ptr<TDevicePoolParts> pool_;
  std::unique_ptr<TDvbHotplug> hotplug_;  // DVB tuners that come and go
  std::unique_ptr<TPlaybackFactory> factory_;
  std::shared_ptr<TOSDVideoSource> video_;
  std::atomic<uint64_t> pictureGeneration_{0};
  std::unique_ptr<TApplicationDisplay> display_;
  QWidget* videoWidget_ = nullptr;
  TOSDVideoWidget* glWidget_ = nullptr;
  TOSDSoftwareVideoWidget* cpuWidget_ = nullptr;
  std::unique_ptr<TChannelSwitcher> switcher_;
  TPowerEvents* power_ = nullptr;
  TScreenSaverInhibitor* screenSaver_ = nullptr;
  std::unique_ptr<TRemoteInput> remote_;
  QTimer statusTimer_;
  QTimer cursorTimer_;
  int statusTicks_ = 0;

  std::vector<std::pair<const TActionDef*, QAction*>> actions_;
  IGuideModel* guideModel_ = nullptr;
  IRecordingsModel* recordingsModel_ = nullptr;
  ISchedulerModel* schedulerModel_ = nullptr;
  std::unique_ptr<TGDITeletext> teleTarget_;
  std::unique_ptr<teletext::TVTImageRenderer> teleRenderer_;
  int telePage_ = 100, telePreviousPage_ = 100;
  std::string telePageEntry_;
  int guideView_ = 0;
  std::vector<const TBaseChannel*> guideChannels_;
  std::vector<TRecordingEntry> recordingsShown_;
  // The programme the scheduler list box was opened for.
  const TBaseChannel* schedulerChannel_ = nullptr;
  TGuideProgramme schedulerProgramme_;
};

}  // namespace orvane
