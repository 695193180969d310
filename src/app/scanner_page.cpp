/*
 * A scan dialog that builds a TScanRequest from either a loaded transponder list or a manual
 * frequency range, claims a device from the pool under a scanner owner, and drives a TScanRun from
 * a 10 ms timer. The run's callbacks fill the transponder line, the PAT/PMT/SDT panels and the
 * service list; EndScan tears the run down, returns the device and saves the channel list if
 * anything was added or updated. While a run exists the scan controls are disabled and the dialog
 * refuses to close.
 */
#include "app/scanner_page.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "channels/channel_list.h"
#include "common/clock.h"
#include "devices/dvb_device.h"

namespace orvane {

namespace {

// Reception types in the order of the box, as tuner types.
constexpr uint8_t kReceptionTypes[] = {kTunerDVBC, kTunerDVBS, kTunerDVBT, kTunerATSC};
// Matches kReceptionTypes item by item; the combo box index picks from both.
constexpr const char* kReceptionNames[] = {"Cable", "Satellite", "Terrestrial", "ATSC"};

// State 0 clears the style, 1 paints the panel green and 2 red.
void Colour(QLabel* panel, int state) {  // 0 idle, 1 found, 2 not found
  panel->setStyleSheet(state == 0 ? "" : state == 1 ? "background: #3a3; color: white" : "background: #a33; color: white");
}

}  // namespace

TfrmScanner::TfrmScanner(TDVBDevice& pool, TChannelList& list, std::string listsFolder, std::string dvbv5Root,
                         std::function<void()> save, QWidget* parent)
    : QDialog(parent),
      pool_(pool),
      list_(list),
      listsFolder_(std::move(listsFolder)),
      dvbv5Root_(std::move(dvbv5Root)),
      save_(std::move(save)) {
  setObjectName("tsScanner");
  setWindowTitle("Scanner");
  auto* form = new QFormLayout;
  cbReception = new QComboBox(this);
  for (const char* n : kReceptionNames) cbReception->addItem(n);
  // Set before the handlers are connected; FillLists at the end of the constructor loads the
  // satellite lists.
  cbReception->setCurrentIndex(1);
  form->addRow("Reception &type", cbReception);
  cbTransponders = new QComboBox(this);
  cbTransponders->setObjectName("cbTransponders");
  form->addRow("Transponder &list", cbTransponders);
  udStart = new QSpinBox(this);
  udEnd = new QSpinBox(this);
  auto* entries = new QHBoxLayout;
  entries->addWidget(udStart);
  entries->addWidget(udEnd);
  form->addRow("Entries", entries);
  edStart = new QLineEdit(this);
  edEnd = new QLineEdit(this);
  edStepsize = new QLineEdit(this);
  edSymbolrates = new QLineEdit(this);
  edLof1 = new QLineEdit("9750", this);
  edLof2 = new QLineEdit("10600", this);
  auto* range = new QHBoxLayout;
  for (QLineEdit* e : {edStart, edEnd, edStepsize}) range->addWidget(e);
  form->addRow("Range (start, end, step)", range);
  form->addRow("Symbol rates", edSymbolrates);
  auto* lof = new QHBoxLayout;
  lof->addWidget(edLof1);
  lof->addWidget(edLof2);
  form->addRow("LOF 1, LOF 2", lof);
  edScanRoot = new QLineEdit(this);
  form->addRow("Target &Root", edScanRoot);
  cbFTAOnly = new QCheckBox("Free To &Air only", this);
  cbUpdate = new QCheckBox("&Update", this);
  cbNetwork = new QCheckBox("&Network (follow the NIT)", this);
  rbFrequency = new QCheckBox("Sort by &Frequency", this);
  auto* checks = new QHBoxLayout;
  for (QCheckBox* c : {cbFTAOnly, cbUpdate, cbNetwork, rbFrequency}) checks->addWidget(c);

  btnScanSingle = new QPushButton("&Scan Frequency", this);
  btnScanRange = new QPushButton("S&can Range", this);
  btnStop = new QPushButton("Stop", this);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btnScanSingle, btnScanRange, btnStop}) buttons->addWidget(b);

  pbTransponders = new QProgressBar(this);
  lblTransponder = new QLabel(this);
  lblSignal = new QLabel(this);
  lblCounts = new QLabel(this);
  pnlPAT = new QLabel("PAT", this);
  pnlPMT = new QLabel("PMT", this);
  pnlSDT = new QLabel("SDT", this);
  auto* panels = new QHBoxLayout;
  for (QLabel* p : {pnlPAT, pnlPMT, pnlSDT}) panels->addWidget(p);
  panels->addWidget(lblSignal);
  lstServices = new QListWidget(this);

  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(checks);
  top->addLayout(buttons);
  top->addWidget(pbTransponders);
  top->addWidget(lblTransponder);
  top->addLayout(panels);
  top->addWidget(lblCounts);
  top->addWidget(lstServices);

  const std::pair<QWidget*, const char*> names[] = {
      {cbReception, "cbReception"}, {udStart, "udStart"},     {udEnd, "udEnd"},       {edStart, "edStart"},
      {edEnd, "edEnd"},             {edStepsize, "edStepsize"}, {edSymbolrates, "edSymbolrates"},
      {edScanRoot, "edScanRoot"},   {cbFTAOnly, "cbFTAOnly"}, {cbUpdate, "cbUpdate"}, {cbNetwork, "cbNetwork"},
      {rbFrequency, "rbFrequency"}, {btnScanSingle, "btnScanSingle"}, {btnScanRange, "btnScanRange"},
      {btnStop, "btnStop"},         {pbTransponders, "pbTransponders"}, {lblTransponder, "lblTransponder"},
      {pnlPAT, "pnlPAT"},           {pnlPMT, "pnlPMT"},       {pnlSDT, "pnlSDT"},     {lstServices, "lstServices"}};
  for (auto [w, n] : names) w->setObjectName(n);

  connect(cbReception, &QComboBox::currentIndexChanged, this, [this] { FillLists(); });
  connect(cbTransponders, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Item 0 is "(manual range)", so item i shows list i-1; a list of 40 entries sets both boxes
    // to 1..40 with the whole list selected, and the manual item or an empty list gives 0..0.
    const int n = i > 0 && size_t(i - 1) < lists_.Lists().size() ? int(lists_.Lists()[size_t(i - 1)].Entries.size()) : 0;
    udStart->setRange(n ? 1 : 0, n);
    udEnd->setRange(n ? 1 : 0, n);
    udStart->setValue(n ? 1 : 0);
    udEnd->setValue(n);
  });
  connect(btnScanSingle, &QPushButton::clicked, this, [this] { StartScan(true); });
  connect(btnScanRange, &QPushButton::clicked, this, [this] { StartScan(false); });
  connect(btnStop, &QPushButton::clicked, this, [this] {
    if (run_) run_->Stop();
  });
  // The run is never waited on: every 10 ms Tick gives it a chance to take its next step.
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  FillLists();
  UpdateButtons();
}

TfrmScanner::~TfrmScanner() {
  // Stopping the timer first keeps Tick out of teardown; a running scan is stopped and ended, so
  // its results are still saved.
  timer_.stop();
  if (run_) {
    run_->Stop();
    EndScan();
  }
}

void TfrmScanner::FillLists() {
  // The clamp keeps the index inside the four-item table even when the box reports -1.
  const uint8_t type = kReceptionTypes[std::clamp(cbReception->currentIndex(), 0, 3)];
  lists_.Load(type, listsFolder_, dvbv5Root_);
  cbTransponders->clear();
  cbTransponders->addItem("(manual range)");
  for (const TSatPos& p : lists_.Lists()) cbTransponders->addItem(QString::fromStdString(p.Name));
  // Selecting the first list fires the index handler above, which sets the entry range.
  cbTransponders->setCurrentIndex(lists_.Lists().empty() ? 0 : 1);
}

void TfrmScanner::StartScan(bool single) {
  if (run_) return;
  const uint8_t type = kReceptionTypes[std::clamp(cbReception->currentIndex(), 0, 3)];
  TScanRequest req;
  req.Base.TunerType = type;
  const int listIndex = cbTransponders->currentIndex() - 1;
  if (listIndex >= 0 && size_t(listIndex) < lists_.Lists().size()) {
    const TSatPos& pos = lists_.Lists()[size_t(listIndex)];
    if (type == kTunerDVBS) req.Base.OrbitalPos = uint16_t(std::clamp(pos.Position, 0, 3599));
    req.Lof1 = pos.Lof1;
    req.Lof2 = pos.Lof2;
    req.Switch = pos.Switch;
    const int first = udStart->value(), last = single ? first : udEnd->value();
    // Entries from first to last, 1-based, stopping at the list's end: first 3, last 6 on a list
    // of 4 takes entries 3 and 4.
    for (int i = first; i >= 1 && i <= last && size_t(i) <= pos.Entries.size(); ++i)
      req.Entries.push_back(pos.Entries[size_t(i - 1)]);
  } else {
    bool ok1 = false, ok2 = false, ok3 = false;
    const uint32_t start = edStart->text().toUInt(&ok1);
    const uint32_t end = single ? start : edEnd->text().toUInt(&ok2);
    const uint32_t step = single ? 0 : edStepsize->text().toUInt(&ok3);
    std::vector<uint32_t> rates;
    for (const QString& s : edSymbolrates->text().split(',', Qt::SkipEmptyParts))
      if (bool ok = false; rates.size() < 20 && s.trimmed().toUInt(&ok) > 0 && ok) rates.push_back(s.trimmed().toUInt());
    req.Lof1 = edLof1->text().toInt();
    req.Lof2 = edLof2->text().toInt();
    const bool satMissing = type == kTunerDVBS && (req.Lof1 <= 0 || req.Lof2 <= 0 || (!single && !ok3));
    if (!ok1 || (!single && (!ok2 || !ok3)) || satMissing || rates.empty()) {
      QMessageBox::warning(this, windowTitle(),
                           "A manual scan needs the start frequency, at least one symbol rate, and for a range the end "
                           "and the step size (satellite: LOF 1 and LOF 2 too).");
      return;
    }
    BuildRangeScan(req, start, end, step, rates);
  }
  // An empty selection, or a range yielding no entries, returns without a message.
  if (req.Entries.empty()) return;
  req.Network = cbNetwork->isChecked();
  req.Store.Root = edScanRoot->text().toStdString();
  req.Store.FreeToAirOnly = cbFTAOnly->isChecked();
  req.Store.Update = cbUpdate->isChecked();
  req.Store.SortByFrequency = rbFrequency->isChecked();

  // The owner exists before Allocate so the pool can reach it; once OnNotify marks the device
  // lost, the signal is no longer read and EndScan does not release it.
  owner_ = std::make_unique<TDeviceOwner>();
  owner_->Kind = kOwnerScanner;
  owner_->Name = "Scanner";
  lost_ = false;
  owner_->OnNotify = [this](int) {
    lost_ = true;  // a higher owner takes the device: the scan stops at its next step
    if (run_) run_->Stop();
    return true;
  };
  TTuningRecord first = req.Base;
  // The device is chosen for the tuner type at the first entry's frequency.
  first.Frequency = req.Entries.front().Frequency;
  device_ = pool_.Allocate(first, owner_.get());
  if (!device_) {
    QMessageBox::warning(this, windowTitle(), "No device for this reception type.");
    owner_.reset();
    return;
  }
  req.TimeFactor = device_->DeviceType() == 4 || device_->DeviceType() == 5 ? 5 : 1;
  lstServices->clear();
  for (QLabel* p : {pnlPAT, pnlPMT, pnlSDT}) Colour(p, 0);
  run_ = std::make_unique<TScanRun>(*device_, list_, std::move(req));
  run_->OnTuning = [this](const TTuningRecord& r) {
    const bool plain = r.TunerType == kTunerDVBS || r.TunerType == kTunerIPTV;
    // Satellite and IPTV frequencies are shown as stored; others are divided by 1000, so 474000
    // shows as 474.000.
    const QString f = plain ? QString::number(r.Frequency) : QString::number(r.Frequency / 1000.0, 'f', 3);
    QString extra = r.TunerType == kTunerDVBS ? (IsVertical(r) ? "V" : "H")
                    : r.TunerType == kTunerDVBC ? QString("QAM %1").arg(r.Polarity)
                                                 : QString("%1 MHz").arg(BandwidthMHz(r));
    lblTransponder->setText(QString(" Transponder %1 MHz, %2 %3").arg(f).arg(r.Symbolrate).arg(extra));
    for (QLabel* p : {pnlPAT, pnlPMT, pnlSDT}) Colour(p, 0);
  };
  run_->OnTransponder = [this](const TTransponderResult& r) {
    // PAT follows the lock, PMT and SDT whether they were found; each new transponder's OnTuning
    // resets them to idle.
    Colour(pnlPAT, r.Locked ? 1 : 2);
    Colour(pnlPMT, r.Pmt ? 1 : 2);
    Colour(pnlSDT, r.Sdt ? 1 : 2);
    for (const TScanService& s : r.Services)
      lstServices->addItem(QString::fromStdString(s.Name.empty() ? "Service " + std::to_string(s.Pmt.ServiceId) : s.Name));
    lblCounts->setText(QString("Services found: %1, channels added: %2, updated: %3")
                           .arg(run_->ServicesFound())
                           .arg(run_->Added())
                           .arg(run_->Updated()));
  };
  pbTransponders->setRange(0, run_->Total());
  pbTransponders->setValue(0);
  timer_.start();
  UpdateButtons();
}

void TfrmScanner::Tick() {
  if (!run_) return;
  const int64_t now = SteadyMs();
  // The run decides when it may step; ticks in between only refresh the display.
  if (run_->Ready(now)) run_->Step(now);
  pbTransponders->setRange(0, run_->Total());
  pbTransponders->setValue(run_->Index());
  if (device_ && !lost_) lblSignal->setText(QString("Signal %1%").arg(device_->SignalLevel()));
  if (!run_->Running()) EndScan();
}

void TfrmScanner::EndScan() {
  timer_.stop();
  if (!run_) return;
  // Counts are read before the run is destroyed; LastAdded keeps the added count afterwards.
  lastAdded_ = run_->Added();
  const bool changed = run_->Added() || run_->Updated();
  // The run, built over *device_, goes before the device returns to the pool, and the owner is
  // reset only after Release has used it.
  run_.reset();
  if (device_ && !lost_) pool_.Release(device_, owner_.get());
  device_ = nullptr;
  owner_.reset();
  // What was found is kept, and the list saved, however the scan ended.
  if (changed) {
    list_.SetModified(true);
    if (save_) save_();
  }
  UpdateButtons();
}

// Keyed only on whether a run exists: Stop is usable only while scanning, the rest only when idle.
void TfrmScanner::UpdateButtons() {
  const bool busy = run_ != nullptr;
  btnScanSingle->setEnabled(!busy);
  btnScanRange->setEnabled(!busy);
  btnStop->setEnabled(busy);
  cbReception->setEnabled(!busy);
  cbTransponders->setEnabled(!busy);
}

void TfrmScanner::closeEvent(QCloseEvent* e) {
  if (run_) {
    // Ignoring the event keeps the window open until the scan has ended.
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TfrmScanner::reject() {
  if (run_) return;  // the dialog cannot close while a scan runs
  QDialog::reject();
}

}  // namespace orvane
