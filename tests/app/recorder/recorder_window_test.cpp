// The recorder window over a scheduler on a manual clock: timers added from
// the editors, conflicts drawn red, disabled rows italic, the check box
// disabling a timer, removal, and a read-only timers file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/recorder_window.h"
#include "recording/vcr_support.h"
#include "support/test_support.h"

namespace orvane {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = std::make_unique<QApplication>(argc, argv).release();
  return *app;
}

class RecorderWindow : public test::TVCRTest {};

TEST_F(RecorderWindow, ListsTimersMarksConflictsAndEdits) {
  App();
  test::TTempDir dir;
  Clock.SetWallTime(At(2027, 2, 1, 19, 0));
  test::TVCRRig rig(Clock, 1);
  const std::string path = (dir / "recordings.ini").string();
  TfrmRecorder w(rig.Vcr, rig.List, path, &rig.Notifier);
  w.show();
  ASSERT_EQ(w.ChannelEditor()->count(), rig.List.Count());

  // "One" 20:00 to 21:00, then "Other" (another transponder) 20:30 to 23:30.
  w.DateEditor()->setDate(QDate(2027, 2, 1));
  w.StartEditor()->setTime(QTime(20, 0));
  w.EndEditor()->setTime(QTime(21, 0));
  w.ChannelEditor()->setCurrentIndex(0);
  w.NameEditor()->setText("News");
  w.AddTimer();
  w.StartEditor()->setTime(QTime(20, 30));
  w.EndEditor()->setTime(QTime(23, 30));
  w.ChannelEditor()->setCurrentIndex(2);
  w.NameEditor()->setText("Film");
  w.AddTimer();
  ASSERT_EQ(w.List()->topLevelItemCount(), 2);
  QTreeWidgetItem* news = w.List()->topLevelItem(0);
  QTreeWidgetItem* film = w.List()->topLevelItem(1);
  EXPECT_EQ(news->text(0), "One");
  EXPECT_EQ(news->text(1), "Mon");
  EXPECT_EQ(news->text(2), "01.02.2027");
  EXPECT_EQ(news->text(3), "20:00");
  EXPECT_EQ(news->text(4), "21:00");
  EXPECT_EQ(news->text(5), "News");
  EXPECT_NE(news->foreground(0).color(), QColor(Qt::red));
  EXPECT_EQ(film->foreground(0).color(), QColor(Qt::red)) << "one tuner: the second transponder finds no device";

  // Unchecking the first frees the tuner for the second; the first is italic.
  news->setCheckState(0, Qt::Unchecked);
  news = w.List()->topLevelItem(0);
  film = w.List()->topLevelItem(1);
  EXPECT_TRUE(news->font(0).italic());
  EXPECT_NE(film->foreground(0).color(), QColor(Qt::red));
  EXPECT_FALSE(rig.Vcr.Get(0)->Enabled);

  // A timer whose end is not after its start ends the next day.
  w.List()->setCurrentItem(film);
  w.EndEditor()->setTime(QTime(20, 30));
  w.UpdateTimer();
  EXPECT_EQ(rig.Vcr.Get(1)->End() - rig.Vcr.Get(1)->Start(), 86400);

  w.List()->setCurrentItem(w.List()->topLevelItem(0));
  w.RemoveTimer();
  ASSERT_EQ(w.List()->topLevelItemCount(), 1);
  EXPECT_EQ(w.List()->topLevelItem(0)->text(5), "Film");

  // The scheduler's own changes reach the window.
  rig.Vcr.AddEntry({"Late", rig.IdOf(1), At(2027, 2, 1, 22, 0), At(2027, 2, 1, 23, 0)});
  EXPECT_EQ(w.List()->topLevelItemCount(), 2);

  ASSERT_TRUE(w.SaveTimers());
  EXPECT_NE(test::ReadFile(path).find("Film;"), std::string::npos);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  w.hide();  // no message box in the test
  EXPECT_FALSE(w.SaveTimers());
  EXPECT_EQ(w.LastMessage(), "Timer file readonly!");
}

TEST_F(RecorderWindow, SteppingTheStartPastMidnightCarriesTheDate) {
  App();
  Clock.SetWallTime(At(2027, 2, 1, 19, 0));
  test::TVCRRig rig(Clock, 1);
  TfrmRecorder w(rig.Vcr, rig.List, "", nullptr);
  w.DateEditor()->setDate(QDate(2027, 2, 1));
  w.StartEditor()->setTime(QTime(23, 59));
  w.StartEditor()->stepBy(1);
  EXPECT_EQ(w.StartEditor()->time(), QTime(0, 0));
  EXPECT_EQ(w.DateEditor()->date(), QDate(2027, 2, 2));
  w.StartEditor()->stepBy(-1);
  EXPECT_EQ(w.DateEditor()->date(), QDate(2027, 2, 1));
}

}  // namespace
}  // namespace orvane
