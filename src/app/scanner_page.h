#pragma once
// The "Scanner" page of the options dialog (shown as a dialog of its own):
// reception type, transponder list (the "Transponders*.ini" files and the
// dtv-scan-tables lists), entry range or manual frequency range, target
// root, the scan buttons and Stop, progress over the transponders, the
// transponder line, the services as they are found and the signal level.
// The scan is a TScanRun stepped by a timer on the main thread: the window
// never blocks and runs no nested loop. The dialog does not close while a
// scan runs; when a scan ends (normally or by Stop) the channel list is
// marked modified and saved.
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "scan/scan_run.h"
#include "scan/transponder_list.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace orvane {

class TChannelList;
class TDVBDevice;
class TDVBHardware;

class TfrmScanner : public QDialog {
 public:
  // listsFolder: where "Transponders*.ini" are read; dvbv5Root: the
  // dtv-scan-tables folder (empty: none). save: called when a scan ends.
  TfrmScanner(TDVBDevice& pool, TChannelList& list, std::string listsFolder, std::string dvbv5Root,
              std::function<void()> save, QWidget* parent = nullptr);
  ~TfrmScanner() override;

  bool Scanning() const { return run_ != nullptr; }
  const TScanRun* Run() const { return run_.get(); }
  int LastAdded() const { return lastAdded_; }

  QComboBox* cbReception = nullptr;
  QComboBox* cbTransponders = nullptr;
  QSpinBox* udStart = nullptr;
  QSpinBox* udEnd = nullptr;
  QLineEdit* edStart = nullptr;
  QLineEdit* edEnd = nullptr;
  QLineEdit* edStepsize = nullptr;
  QLineEdit* edSymbolrates = nullptr;
  QLineEdit* edLof1 = nullptr;
  QLineEdit* edLof2 = nullptr;
  QLineEdit* edScanRoot = nullptr;
  QCheckBox* cbFTAOnly = nullptr;
  QCheckBox* cbUpdate = nullptr;
  QCheckBox* cbNetwork = nullptr;
  QCheckBox* rbFrequency = nullptr;
  QPushButton* btnScanSingle = nullptr;
  QPushButton* btnScanRange = nullptr;
  QPushButton* btnStop = nullptr;
  QProgressBar* pbTransponders = nullptr;
  QLabel* lblTransponder = nullptr;
  QLabel* lblSignal = nullptr;
  QLabel* lblCounts = nullptr;
  QLabel* pnlPAT = nullptr;
  QLabel* pnlPMT = nullptr;
  QLabel* pnlSDT = nullptr;
  QListWidget* lstServices = nullptr;

  // Escape and the window's close button do nothing while a scan runs.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void FillLists();
  void StartScan(bool single);
  void Tick();
  void EndScan();
  void UpdateButtons();

  TDVBDevice& pool_;
  TChannelList& list_;
  std::string listsFolder_, dvbv5Root_;
  std::function<void()> save_;
  TSatList lists_;
  std::unique_ptr<TScanRun> run_;
  TDVBHardware* device_ = nullptr;
  std::unique_ptr<struct TDeviceOwner> owner_;
  bool lost_ = false;
  int lastAdded_ = 0;
  QTimer timer_;
};

}  // namespace orvane
