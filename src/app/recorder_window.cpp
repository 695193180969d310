/*
 * Dialog for viewing and editing recording timers held by a TVCR. Rebuild redraws the list from
 * the VCR, and picking a row copies that timer into the editors through ShowSelected. Add, Update
 * and Remove change the VCR from the editors and then redraw. The rebuilding_ flag blocks the
 * list's own signals while Rebuild fills it. Scheduler notifications trigger a redraw, and Close
 * saves to path_ and closes only when the save succeeds.
 */
#include "app/recorder_window.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTimeZone>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr const char* kDayNames[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Converts epoch seconds to a QDateTime in local time, so the dates and times shown are local.
QDateTime Local(std::time_t t) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t)); }

}  // namespace

TfrmRecorder::TfrmRecorder(TVCR& vcr, const TChannelList& channels, std::string path, TNotifier* notifier,
                           QWidget* parent)
    : QDialog(parent), vcr_(vcr), channels_(channels), path_(std::move(path)), notifier_(notifier) {
  setObjectName("frmRecorder");
  setWindowTitle("Recorder");
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Channel", "Day", "Date", "Start", "End", "Description"});
  layout->addWidget(list_);

  auto* grid = new QGridLayout();
  date_ = new QDateEdit(this);
  date_->setDisplayFormat("dd.MM.yyyy");
  date_->setCalendarPopup(true);
  start_ = new TMinuteTimeEdit(this);
  start_->setDisplayFormat("hh:mm");
  end_ = new TMinuteTimeEdit(this);
  end_->setDisplayFormat("hh:mm");
  channel_ = new QComboBox(this);
  for (int i = 0; i < channels_.Count(); ++i)
    channel_->addItem(Text(channels_.Get(i)->Name()), Text(channels_.Get(i)->ChannelIDString()));
  name_ = new QLineEdit(this);
  shutdown_ = new QCheckBox("Shutdown", this);
  grid->addWidget(new QLabel("Date", this), 0, 0);
  grid->addWidget(date_, 0, 1);
  grid->addWidget(new QLabel("Start", this), 0, 2);
  grid->addWidget(start_, 0, 3);
  grid->addWidget(new QLabel("End", this), 0, 4);
  grid->addWidget(end_, 0, 5);
  grid->addWidget(new QLabel("Channel", this), 1, 0);
  grid->addWidget(channel_, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Description", this), 1, 3);
  grid->addWidget(name_, 1, 4, 1, 2);
  auto* daysRow = new QHBoxLayout();
  for (int d = 0; d < 7; ++d) {
    days_[static_cast<size_t>(d)] = new QCheckBox(kDayNames[d], this);
    daysRow->addWidget(days_[static_cast<size_t>(d)]);
  }
  daysRow->addWidget(shutdown_);
  grid->addLayout(daysRow, 2, 0, 1, 6);
  layout->addLayout(grid);

  // Stepping the start past midnight carries the date.
  connect(start_, &QTimeEdit::timeChanged, this, [this](QTime now) {
    // Only a single step across midnight counts: 23:59 to 00:00 adds a day, 00:00 to 23:59 takes
    // one away, and any other jump leaves the date as it is.
    if (lastStart_ == QTime(23, 59) && now == QTime(0, 0)) date_->setDate(date_->date().addDays(1));
    if (lastStart_ == QTime(0, 0) && now == QTime(23, 59)) date_->setDate(date_->date().addDays(-1));
    lastStart_ = now;
  });

  auto* buttons = new QHBoxLayout();
  const std::pair<const char*, void (TfrmRecorder::*)()> actions[] = {
      {"Add", &TfrmRecorder::AddTimer}, {"Update", &TfrmRecorder::UpdateTimer}, {"Remove", &TfrmRecorder::RemoveTimer}};
  for (const auto& [label, fn] : actions) {
    auto* b = new QPushButton(label, this);
    // A structured binding cannot be captured in C++17, so fn is copied into its own capture.
    connect(b, &QPushButton::clicked, this, [this, fn = fn] { (this->*fn)(); });
    buttons->addWidget(b);
  }
  auto* save = new QPushButton("Save", this);
  connect(save, &QPushButton::clicked, this, [this] { SaveTimers(); });
  buttons->addWidget(save);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, [this] {
    // A failed save leaves the dialog open after the message box.
    if (SaveTimers()) accept();
  });
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Rebuild's setCheckState also emits itemChanged, so the flag keeps it from feeding back into
    // the VCR; only column 0 has a check box.
    if (rebuilding_ || column != 0) return;
    vcr_.SetEnabled(item->data(0, Qt::UserRole).toInt(), item->checkState(0) == Qt::Checked);
    vcr_.Replan();
    Rebuild();
  });

  const QDateTime now = Local(vcr_.Now());
  date_->setDate(now.date());
  // Seconds are dropped so the start sits on a whole minute; the timeChanged handler sees an
  // invalid lastStart_ here and carries no date.
  start_->setTime(QTime(now.time().hour(), now.time().minute()));
  lastStart_ = start_->time();
  // The end defaults to one hour later; a start of 23:30 gives 00:30, which EntryFromEditors
  // places on the next day.
  end_->setTime(start_->time().addSecs(3600));
  // Only scheduler events are requested, and the destructor unregisters this dialog before it goes
  // away.
  if (notifier_) notifier_->Register(this, notify::Mask({notify::kScheduler}));
  Rebuild();
}

TfrmRecorder::~TfrmRecorder() {
  if (notifier_) notifier_->Unregister(this);
}

void TfrmRecorder::Notify(int event, int key, bool&, int64_t) {
  if (event == notify::kScheduler && key == notify::kKeySchedulerChanged) Rebuild();
}

void TfrmRecorder::Rebuild() {
  rebuilding_ = true;
  // The selection is read before clear() and restored by id once the matching row is added again.
  const int32_t selected = SelectedId();
  list_->clear();
  for (int i = 0; i < vcr_.Count(); ++i) {
    const TVCRTimer& t = *vcr_.Get(i);
    const TBaseChannel* ch = vcr_.ChannelOf(t);
    const QDateTime start = Local(t.Start()), end = Local(t.End());
    auto* item = new QTreeWidgetItem(list_);
    // When the VCR knows no channel for the timer, the name is taken from its stored channel id
    // string.
    item->setText(0, Text(ch ? ch->Name() : ParseChannelIDString(t.ChannelId).Name));
    // The C locale gives English day abbreviations whatever the system locale is.
    item->setText(1, QLocale::c().toString(start.date(), "ddd"));
    item->setText(2, start.date().toString("dd.MM.yyyy"));
    item->setText(3, start.time().toString("hh:mm"));
    item->setText(4, end.time().toString("hh:mm"));
    item->setText(5, Text(t.Name()));
    item->setData(0, Qt::UserRole, t.Id);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, t.Enabled ? Qt::Checked : Qt::Unchecked);
    for (int c = 0; c < 6; ++c) {
      // Red marks an enabled timer that is not planned; italics mark a disabled one.
      if (t.Enabled && !t.Planned) item->setForeground(c, QBrush(Qt::red));
      if (!t.Enabled) {
        QFont f = item->font(c);
        f.setItalic(true);
        item->setFont(c, f);
      }
    }
    if (t.Id == selected) list_->setCurrentItem(item);
  }
  rebuilding_ = false;
}

int32_t TfrmRecorder::SelectedId() const {
  const QTreeWidgetItem* item = list_->currentItem();
  // -1 stands for no current row.
  return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TfrmRecorder::ShowSelected() {
  // clear() and setCurrentItem in Rebuild emit currentItemChanged, and this guard keeps the
  // editors from being overwritten then.
  if (rebuilding_) return;
  const TVCRTimer* t = vcr_.Find(SelectedId());
  if (!t) return;
  const QDateTime start = Local(t->Start()), end = Local(t->End());
  date_->setDate(start.date());
  // Resetting lastStart_ keeps the jump to the timer's start time from being taken as a midnight
  // step.
  lastStart_ = QTime();
  start_->setTime(start.time());
  end_->setTime(end.time());
  const int index = channel_->findData(Text(t->ChannelId));
  if (index >= 0) channel_->setCurrentIndex(index);
  name_->setText(Text(t->Name()));
  shutdown_->setChecked(t->Shutdown);
  // Days holds one character per weekday, Monday first, with 'T' for on; a shorter string leaves
  // the remaining boxes unchecked.
  for (size_t d = 0; d < 7; ++d) days_[d]->setChecked(d < t->Days.size() && t->Days[d] == 'T');
}

tVCREntry TfrmRecorder::EntryFromEditors() const {
  tVCREntry e;
  const QByteArray name = name_->text().toUtf8();
  e.Name = std::string(name.constData(), static_cast<size_t>(name.size()));
  const QByteArray id = channel_->currentData().toString().toUtf8();
  e.ChannelId = std::string(id.constData(), static_cast<size_t>(id.size()));
  // Seconds are dropped from both editors, so the times compare on whole minutes.
  const QTime s(start_->time().hour(), start_->time().minute()), en(end_->time().hour(), end_->time().minute());
  const QDateTime start(date_->date(), s);
  // The end is on the same day, or the next when it is not after the start.
  QDateTime end(date_->date(), en);
  // A 23:00 start with a 01:00 end ends at 01:00 on the next day, and equal times make a 24-hour
  // timer.
  if (en <= s) end = QDateTime(date_->date().addDays(1), en);
  e.Start = static_cast<std::time_t>(start.toSecsSinceEpoch());
  e.End = static_cast<std::time_t>(end.toSecsSinceEpoch());
  e.Shutdown = shutdown_->isChecked();
  e.Days.clear();
  // Writes the seven boxes in the same Monday-first 'T'/'-' form that ShowSelected reads.
  for (QCheckBox* b : days_) e.Days += b->isChecked() ? 'T' : '-';
  return e;
}

void TfrmRecorder::AddTimer() {
  if (channel_->currentIndex() < 0) return;
  // A negative result from AddEntry is taken as a timer that has already ended; the text is kept
  // in lastMessage_.
  if (vcr_.AddEntry(EntryFromEditors()) < 0) lastMessage_ = "The timer has ended already.";
  Rebuild();
}

void TfrmRecorder::UpdateTimer() {
  const int32_t id = SelectedId();
  TVCRTimer* t = vcr_.Find(id);
  if (!t) return;
  const tVCREntry e = EntryFromEditors();
  // A running timer keeps its channel and name, while its times, shutdown flag and days are still
  // updated.
  if (!t->Running()) {
    t->ChannelId = e.ChannelId;
    t->SetName(e.Name);
  }
  vcr_.SetTimes(id, e.Start, e.End);
  t->Shutdown = e.Shutdown;
  t->SetDays(e.Days);
  const QTreeWidgetItem* item = list_->currentItem();
  // The enabled state comes from the row's check box, and with no current row the timer is
  // enabled.
  vcr_.SetEnabled(id, !item || item->checkState(0) == Qt::Checked);
  vcr_.Replan();
  Rebuild();
}

void TfrmRecorder::RemoveTimer() {
  vcr_.RemoveById(SelectedId());
  Rebuild();
}

bool TfrmRecorder::SaveTimers() {
  std::string why;
  switch (vcr_.Save(path_, &why)) {
    case TVCRSaveResult::Ok: return true;
    case TVCRSaveResult::ReadOnly:
      lastMessage_ = "Timer file readonly!";
      // A message box appears only while the dialog is visible; otherwise the text is left only in
      // lastMessage_.
      if (isVisible()) QMessageBox::information(this, "Message", lastMessage_);
      return false;
    case TVCRSaveResult::Failed:
      lastMessage_ = Text(why);
      if (isVisible()) QMessageBox::warning(this, "Message", lastMessage_);
      return false;
  }
  // Reached only for a result outside the three listed, which counts as a failed save.
  return false;
}

}  // namespace orvane
