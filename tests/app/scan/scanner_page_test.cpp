// The Scanner page scanning ffmpeg-made transponders through the file
// device, stepped by its timer while the event loop runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "app/scanner_page.h"
#include "channels/channel_list.h"
#include "devices/dvb_device.h"
#include "devices/file_device.h"
#include "platform/qt/qt_main_queue.h"
#include "scan/scan_support.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// Creates one QApplication on the first call and never deletes it, so every test in the process
// shares it; argc and argv are static because QApplication keeps referring to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = std::make_unique<QApplication>(argc, argv).release();
  return *app;
}

// The file device with the test's own map.
class TMapStreamClass : public TDVBStreamClass {
 public:
  explicit TMapStreamClass(std::string map) : map_(std::move(map)) {}
  // Each device entry gets a TDVBStream given the map string from the constructor, so the file
  // device reads the transponders this fixture made.
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override {
    return std::make_unique<TDVBStream>(entry, queue, map_);
  }

 private:
  std::string map_;
};

class ScannerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    queue_ = std::make_unique<TQtMainQueue>();
    std::string error;
    // An empty map fails the test with the error text, before any widget is built.
    const auto map = test::MakeScanTransponders(dir_.Path(), error);
    ASSERT_FALSE(map.empty()) << error;
    // The list is named "Test" and has three entries under [DVB] (the count sits in key 0), which
    // is why the page starts with "Test" selected and an end value of 3.
    test::WriteFile(dir_ / "Transponders_test.ini",
                    "[SATTYPE]\n1=192\n2=Test\n[DVB]\n0=3\n1=" + std::to_string(test::kFreqAlpha) + ",H,0,34\n2=" +
                        std::to_string(test::kFreqUmlaut) + ",V,0,34\n3=" + std::to_string(test::kFreqDead) +
                        ",H,0,34\n");
    cls_ = std::make_unique<TMapStreamClass>(map.string());
    // The pool must exist before the page, which takes it by reference; cls_ is a member, so it
    // outlives every use the pool makes of it.
    pool_ = std::make_unique<TDVBDevice>(nullptr, queue_.get());
    pool_->SetDeviceClass(8, cls_.get());
    TDeviceEntry entry;
    cls_->InitEntry(entry);
    entry.SectionName = entry.InstID = "Filedevice";
    entry.Status = 1;
    pool_->Add(std::move(entry));
    // The last argument counts saves; each scan below expects exactly one.
    page_ = std::make_unique<TfrmScanner>(*pool_, list_, dir_.Path().string(), "", [this] { ++saves_; });
    page_->show();
  }
  void TearDown() override {
    // The page goes before the pool because it holds a reference to it.
    page_.reset();
    pool_.reset();
  }

  test::TTempDir dir_;
  std::unique_ptr<TQtMainQueue> queue_;
  std::unique_ptr<TMapStreamClass> cls_;
  std::unique_ptr<TDVBDevice> pool_;
  TChannelList list_;
  std::unique_ptr<TfrmScanner> page_;
  int saves_ = 0;
};

TEST_F(ScannerPageTest, ScansTheListEntriesAndCannotCloseMeanwhile) {
  ASSERT_EQ(page_->cbTransponders->currentText(), "Test");
  EXPECT_EQ(page_->udEnd->value(), 3);
  // Limiting the range to two entries leaves the third transponder unscanned; the two scanned ones
  // give the four services and the progress value of 2 checked below.
  page_->udEnd->setValue(2);
  QTest::mouseClick(page_->btnScanRange, Qt::LeftButton);
  ASSERT_TRUE(page_->Scanning());
  EXPECT_FALSE(page_->btnScanRange->isEnabled());
  EXPECT_TRUE(page_->btnStop->isEnabled());
  page_->reject();  // Escape: refused while scanning
  EXPECT_TRUE(page_->isVisible());
  EXPECT_FALSE(page_->close());
  // qWaitFor runs the event loop, and the page's timer advances the scan only while that loop
  // runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->Scanning(); }, 60000));
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(page_->lstServices->count(), 4);
  EXPECT_EQ(page_->pbTransponders->value(), 2);
  EXPECT_EQ(saves_, 1);
  EXPECT_TRUE(page_->btnScanRange->isEnabled());
  EXPECT_TRUE(page_->close());
}

TEST_F(ScannerPageTest, StopEndsTheScanAndKeepsWhatWasFound) {
  QTest::mouseClick(page_->btnScanRange, Qt::LeftButton);
  ASSERT_TRUE(page_->Scanning());
  // Stop once the first transponder is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page_->lstServices->count() > 0 || !page_->Scanning(); }, 60000));
  // Stopping after the first transponder keeps its two services, and the list is still saved once.
  QTest::mouseClick(page_->btnStop, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->Scanning(); }, 60000));
  EXPECT_EQ(list_.Count(), 2);  // Alpha and Beta
  EXPECT_EQ(saves_, 1);
}

TEST_F(ScannerPageTest, ManualScanWithoutSymbolRateScansNothing) {
  page_->cbTransponders->setCurrentIndex(0);  // manual range
  page_->edStart->setText("10900");
  // No symbol rate: an error box, nothing scanned. Close the box when it shows.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QMessageBox")) w->close();
  });
  QTest::mouseClick(page_->btnScanSingle, Qt::LeftButton);
  EXPECT_FALSE(page_->Scanning());
  EXPECT_EQ(list_.Count(), 0);
}

}  // namespace
}  // namespace orvane
