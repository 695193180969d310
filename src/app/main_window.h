#pragma once
// The main window. It grows into the hub of channel switching and playback;
// for now it carries what start-up needs: it registers itself in the instance
// table when first shown (forwarded command lines then arrive as message
// 1124), and it carries out the program's own command line at its first
// activation and every forwarded one.
//
// Requests of a command line that other windows and subsystems carry out
// (open media, stop, switch channel, run a command) leave as signals.
#include <QMainWindow>
#include <string>

#include "app/shell/command_line.h"
#include "app/shell/main_queue.h"

namespace orvane {

class TfrmMain : public QMainWindow, public ICommandLineTarget {
  Q_OBJECT
 public:
  // commandText: the program's own arguments joined by carriage returns.
  explicit TfrmMain(std::string commandText = {}, QWidget* parent = nullptr);
  ~TfrmMain() override;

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

 signals:
  void mediaRequested(const QString& nameOrAddress);
  void stopRequested();
  void channelRequested(const QString& idString);
  void channelIndexRequested(int index);
  void commandRequested(int number);

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void FirstActivation();
  void HandleMessage(const TMessage& m);

  std::string commandText_;
  bool shown_ = false;
  bool activated_ = false;
  TQueueReceiver receiver_;
};

}  // namespace orvane
