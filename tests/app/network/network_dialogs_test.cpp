// The network devices' settings dialogs: what they show for an entry, what
// typing does, and that OK hands the fields to the rules that store them.
// (No discovery runs here: the dialogs get no queue, so nothing is sent.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "app/network_dialogs.h"
#include "network/iptv_device.h"
#include "network/network_config.h"
#include "network/rtsp_device.h"

namespace orvane {
namespace {

// One application for the program's run, never destroyed: at exit Qt's own
// statics may already be gone.
QApplication& App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = std::make_unique<QApplication>(argc, argv).release();
  return *app;
}

template <class T>
T* Child(QWidget& w, int index) {
  auto all = w.findChildren<T*>();
  return index < all.size() ? all[index] : nullptr;
}

TEST(NetworkDialogs, RtspDialogShowsTheServersChoicesAndFiltersTheAddress) {
  App();
  TDeviceEntry e;
  RTSPNetworkClass().InitEntry(e);
  TRTSPConfig c = RTSPConfigOf(e);
  c.ServerType = 2;
  c.RTPUseTCP = 1;
  c.ServerIP = "old.lan";
  StoreRTSPConfig(e, c);
  TfrmRTSPNetwork d(e, nullptr);
  d.show();
  EXPECT_EQ(d.windowTitle(), "SAT>IP RTSP Settings");
  QLineEdit* address = Child<QLineEdit>(d, 1);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->text(), "old.lan");
  address->clear();
  QTest::keyClicks(address, "sat box/1.lan");
  EXPECT_EQ(address->text(), "satbox1.lan");  // only letters, digits, '-' and '.'
  for (QPushButton* b : d.findChildren<QPushButton*>())
    if (b->text() == "&Default") b->click();
  TRTSPDialogFields f = d.Fields();
  EXPECT_EQ(f.StartPort, "52000");
  EXPECT_EQ(f.EndPort, "52100");
  EXPECT_TRUE(f.CiVisible);
  EXPECT_FALSE(f.ProtocolVisible);
  EXPECT_EQ(f.CiAssignment, 1);
  ASSERT_TRUE(ApplyRTSPDialog(e, f));
  EXPECT_EQ(RTSPConfigOf(e).ServerIP, "satbox1.lan");
  EXPECT_EQ(e.Selectable, 1);
  EXPECT_TRUE(e.HasOption(THardwareOption::HasCI));
}

TEST(NetworkDialogs, IptvUsesTheNetworkSettingsDialog) {
  App();
  TDeviceEntry e;
  IPTVNetworkClass().InitEntry(e);
  TfrmNetwork d(e);
  EXPECT_EQ(d.windowTitle(), "Network Settings");
  QComboBox* nic = Child<QComboBox>(d, 0);
  QSpinBox* buffers = Child<QSpinBox>(d, 0);
  ASSERT_TRUE(nic && buffers);
  EXPECT_EQ(nic->currentText(), "Automatic");
  EXPECT_EQ(buffers->minimum(), 2);
  EXPECT_EQ(buffers->maximum(), 1024);
  nic->setCurrentText("lo");
  buffers->setValue(40);
  ASSERT_TRUE(ApplyIPTVDialog(e, d.Fields()));
  EXPECT_EQ(IPTVConfigOf(e).MulticastNIC, "lo");
  EXPECT_EQ(IPTVConfigOf(e).MCBuffers, 40);
}

}  // namespace
}  // namespace orvane
