#pragma once
// The recorder window ("Recorder"): the scheduler's timers with their state
// (enabled rows that found no device in the last planning are red, disabled
// rows italic), and the editors to add, update and remove them. A thin view
// over TVCR; the list is rebuilt when the scheduler says it changed
// (notifier event 3, key 10).
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <array>
#include <string>

#include "channels/channel_list.h"
#include "common/notifier.h"
#include "recording/vcr.h"

namespace orvane {

// A time editor whose up and down buttons move by one minute (wrapping at midnight).
class TMinuteTimeEdit : public QTimeEdit {
 public:
  using QTimeEdit::QTimeEdit;
  void stepBy(int steps) override { setTime(time().addSecs(60 * steps)); }
};

class TfrmRecorder : public QDialog, INotifierClient {
 public:
  // notifier: where the scheduler's changes are heard (null: none).
  TfrmRecorder(TVCR& vcr, const TChannelList& channels, std::string path, TNotifier* notifier,
               QWidget* parent = nullptr);
  ~TfrmRecorder() override;

  void Rebuild();
  // The actions of the buttons.
  void AddTimer();
  void UpdateTimer();
  void RemoveTimer();
  bool SaveTimers();

  QTreeWidget* List() { return list_; }
  QDateEdit* DateEditor() { return date_; }
  QTimeEdit* StartEditor() { return start_; }
  QTimeEdit* EndEditor() { return end_; }
  QComboBox* ChannelEditor() { return channel_; }
  QLineEdit* NameEditor() { return name_; }
  QCheckBox* ShutdownBox() { return shutdown_; }
  // The last message the window showed (also tests read it).
  const QString& LastMessage() const { return lastMessage_; }

 private:
  void Notify(int event, int key, bool& handled, int64_t extra) override;
  void ShowSelected();
  tVCREntry EntryFromEditors() const;
  int32_t SelectedId() const;

  TVCR& vcr_;
  const TChannelList& channels_;
  std::string path_;
  TNotifier* notifier_;
  QTreeWidget* list_;
  QDateEdit* date_;
  QTimeEdit* start_;
  QTimeEdit* end_;
  QComboBox* channel_;
  QLineEdit* name_;
  QCheckBox* shutdown_;
  std::array<QCheckBox*, 7> days_{};
  bool rebuilding_ = false;
  QTime lastStart_;
  QString lastMessage_;
};

}  // namespace orvane
