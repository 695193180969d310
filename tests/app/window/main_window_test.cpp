// The main window in this process on the demo multiplex: it plays the first
// channel at its first activation, switches with the keys, shows the
// services' test-pattern colours, handles volume and mute keys, restores the
// exact rectangle after full screen and comes back on the channel shown last.
// Audio goes to fakesink. The tests run on an X server of their own, so that
// the window manager (openbox) of the full-screen case and the windows of
// other GUI tests running at the same time never meet.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "common/config_folder.h"
#include "common/settings.h"
#include "channels/channel_list.h"
#include "osd/app_display.h"
#include "platform/qt/power_events.h"
#include "platform/qt/qt_main_queue.h"
#include "recording/recording.h"
#include "devices/dvb_device.h"
#include "support/test_support.h"
#include "window_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST_F(MainWindowTest, PlaysTheDemoAndSwitchesWithKeys) {
  auto w = Open();
  ASSERT_GT(ChannelList().Count(), 2);
  ASSERT_NE(w->Switcher().Channel(), nullptr);
  const std::string first = ChannelList().Get(0)->Name();
  EXPECT_EQ(Current(*w), first);
  ASSERT_TRUE(NewPictures(*w, 1, 10)) << "no picture from " << first;
  EXPECT_GE(SaturatedColours(w->VideoWidget()->grab().toImage()), 4);
  EXPECT_EQ(w->Display().ChannelName(), first);

  // Page Down: Channel Up; Page Up: Channel Down.
  const uint64_t before = w->RendererGeneration();
  QTest::keyClick(w.get(), Qt::Key_PageDown);
  EXPECT_EQ(Current(*w), ChannelList().Get(1)->Name());
  EXPECT_EQ(w->Display().ChannelName(), ChannelList().Get(1)->Name());
  ASSERT_TRUE(NewPictures(*w, before + 1, 10)) << "no picture after Channel Up";
  EXPECT_GE(SaturatedColours(w->VideoWidget()->grab().toImage()), 4);
  QTest::keyClick(w.get(), Qt::Key_PageUp);
  EXPECT_EQ(Current(*w), first);
  QTest::keyClick(w.get(), Qt::Key_PageUp);  // wraps to the last channel
  EXPECT_EQ(Current(*w), ChannelList().Get(ChannelList().Count() - 1)->Name());
  EXPECT_EQ(w->Switcher().LastChannelKey(), ChannelList().Get(0)->ChannelIDString());
  ASSERT_TRUE(NewPictures(*w, before + 3, 3) || ChannelList().Get(ChannelList().Count() - 1)->Rec.VPID == 0);

  // Volume on the numeric pad, mute with Ctrl+M.
  w->Switcher().SetVolume(50);
  QTest::keyClick(w.get(), Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 55);
  QTest::keyClick(w.get(), Qt::Key_Minus, Qt::KeypadModifier);
  QTest::keyClick(w.get(), Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 45);
  QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(w->Switcher().Muted());
  EXPECT_TRUE(w->Display().VolumeMuted());
  QTest::keyClick(w.get(), Qt::Key_Plus, Qt::KeypadModifier);  // only unmutes
  EXPECT_FALSE(w->Switcher().Muted());
  EXPECT_DOUBLE_EQ(w->Switcher().Volume(), 45);

  // Command numbers of the command line: 63 Last Channel, 93 Stop.
  EXPECT_TRUE(w->RunCommand(63));
  EXPECT_EQ(Current(*w), first);
  EXPECT_TRUE(w->RunCommand(93));
  EXPECT_EQ(w->Switcher().Channel(), nullptr);
  EXPECT_EQ(w->Switcher().Device(), nullptr);
  EXPECT_FALSE(w->RunCommand(4711));
  w->close();
}

TEST_F(MainWindowTest, FullScreenRestoresTheExactRectangle) {
  ASSERT_TRUE(server_->StartWindowManager()) << server_->Error();
  struct TManagerGoes {  // the other tests run without one, also after a failure here
    ~TManagerGoes() { server_->StopWindowManager(); }
  } managerGoes;
  auto w = Open();
  w->setGeometry(QRect(100, 120, 640, 360));
  ASSERT_TRUE(WaitFor([&] { return w->geometry() == QRect(100, 120, 640, 360); }, 20000)) << w->geometry().x();
  const QRect frame = w->frameGeometry(), client = w->geometry();
  QTest::keyClick(w.get(), Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(w->Fullscreen());
  const QRect screen = w->screen()->geometry();
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == screen; }, 20000)) << w->geometry().width();
  w->SetFullscreen(true);  // twice: nothing changes
  EXPECT_TRUE(w->Fullscreen());
  w->SetFullscreen(false);
  EXPECT_FALSE(w->Fullscreen());
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == client && w->frameGeometry() == frame; }, 20000))
      << w->geometry().x() << "," << w->geometry().y() << " " << w->geometry().width() << "x" << w->geometry().height();
  // A double click on the picture toggles full screen too.
  const QPoint centre(w->VideoWidget()->width() / 2, w->VideoWidget()->height() / 3);
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_TRUE(w->Fullscreen());
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, Qt::NoModifier, w->VideoWidget()->rect().center());
  EXPECT_FALSE(w->Fullscreen());
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == client; }, 20000));
  w->close();
}

TEST_F(MainWindowTest, DroppedChannelListAndMediaFilesPlay) {
  auto w = Open();
  ASSERT_TRUE(NewPictures(*w, 1, 3));
  const std::string shown = w->Switcher().ShownChannelKey();
  // A dropped "channels.ini" is imported and its first channel plays: a copy
  // of the third demo service under a new name.
  const TBaseChannel* tres = ChannelList().Get(2);
  ASSERT_NE(tres, nullptr);
  const auto ini = dir_->Path() / "channels.ini";
  const TTuningRecord& r = tres->Rec;
  test::WriteFile(ini, "[Channel0]\nName=Dropped Tres\nTunerType=1\nFrequency=" + std::to_string(r.Frequency) +
                           "\nSymbolrate=" + std::to_string(r.Symbolrate) + "\nSID=" + std::to_string(r.SID) +
                           "\nVPID=" + std::to_string(r.VPID) + "\nAPID=" + std::to_string(r.APID) +
                           "\nPMTPID=" + std::to_string(r.PMTPID) + "\nPCRPID=" + std::to_string(r.PCRPID) +
                           "\nAC3=" + std::to_string(r.AC3) + "\nOrbitalPos=" + std::to_string(r.OrbitalPos) +
                           "\nLNB=" + std::to_string(r.LNB) + "\n");
  const int before = ChannelList().Count();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(ini.string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(ChannelList().Count(), before + 1);
  EXPECT_EQ(Current(*w), "Dropped Tres");
  const uint64_t generation = w->RendererGeneration();
  EXPECT_TRUE(NewPictures(*w, generation, 5)) << "no picture of the imported channel";
  EXPECT_EQ(w->Switcher().LastChannelKey(), shown);

  // A media file plays through the media renderer without a device; Stop
  // goes back to the channel shown last.
  const auto clip = test::FfmpegFixture("window_clip_3s.mp4",
                                        "-f lavfi -i testsrc=size=160x120:rate=25:d=3 -f lavfi -i sine=f=440:d=3 "
                                        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f mp4");
  ASSERT_FALSE(clip.empty());
  w->OpenMedia(clip.string());
  ASSERT_NE(w->Switcher().Renderer(), nullptr);
  EXPECT_FALSE(w->Switcher().Renderer()->IsLive());
  EXPECT_EQ(w->Switcher().Device(), nullptr);
  EXPECT_EQ(w->Switcher().Channel(), nullptr);
  EXPECT_TRUE(NewPictures(*w, generation + 1, 5)) << "no picture of the media file";
  EXPECT_GE(SaturatedColours(w->VideoWidget()->grab().toImage()), 3);
  EXPECT_TRUE(w->RunCommand(93));
  EXPECT_EQ(Current(*w), "Dropped Tres");
  // The imported channel goes again, so that the other tests see the demo list.
  std::unique_ptr<TBaseChannel> gone = ChannelList().Remove(ChannelList().Get(before));
  w->close();
}

TEST_F(MainWindowTest, WidgetModeAndOnTop) {
  auto w = Open();
  w->SetWidgetMode(true);
  EXPECT_TRUE(w->WidgetMode());
  EXPECT_EQ(w->minimumSize(), QSize(10, 10));
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w->Display().TopBarsAllowed());
  w->SetWidgetMode(false);
  EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_GT(w->minimumSize().width(), 10);
  EXPECT_FALSE(w->Display().TopBarsAllowed());
  w->SetOnTop(true);
  EXPECT_TRUE(w->OnTop());
  w->close();
  EXPECT_TRUE(Settings().Read(settings::kOnTop));
  Settings().Write(settings::kOnTop, false);
}

TEST_F(MainWindowTest, SuspendStopsAndResumeReturnsToTheChannel) {
  auto w = Open();
  ASSERT_TRUE(NewPictures(*w, 1, 3));
  const std::string playing = Current(*w);
  ASSERT_NE(w->PowerEvents(), nullptr);
  w->PowerEvents()->OnSuspend();
  EXPECT_EQ(w->Switcher().Channel(), nullptr);
  EXPECT_EQ(w->Switcher().Device(), nullptr);
  const uint64_t generation = w->RendererGeneration();
  w->PowerEvents()->OnResume();
  w->PowerEvents()->OnResume();  // once only
  EXPECT_EQ(w->Switcher().Channel(), nullptr);  // after 100 ms
  ASSERT_TRUE(WaitFor([&] { return w->Switcher().Channel() != nullptr; }, 20000));
  EXPECT_EQ(Current(*w), playing);
  EXPECT_TRUE(NewPictures(*w, generation + 1, 3));
  QApplication::processEvents();
  EXPECT_EQ(w->RendererGeneration(), generation + 1);
  w->close();
}

TEST_F(MainWindowTest, ARecordingSharesTheLiveDeviceAndShowsItsIndicator) {
  auto w = Open();
  ASSERT_NE(w->Switcher().Channel(), nullptr);
  ASSERT_TRUE(NewPictures(*w, w->RendererGeneration(), 3));
  EXPECT_EQ(w->Display().RecordIndicator(), 0);
  const TBaseChannel* live = w->Switcher().Channel();
  // Another service of the transponder, recorded on the device live view holds.
  const TBaseChannel* other = nullptr;
  for (int i = 0; i < ChannelList().Count() && !other; ++i)
    if (ChannelList().Get(i)->Rec.SID != live->Rec.SID && SameTransponder(ChannelList().Get(i)->Rec, live->Rec))
      other = ChannelList().Get(i);
  ASSERT_NE(other, nullptr);
  test::TTempDir dir;
  TRecordingStart how;
  how.FileBase = (dir.Path() / "rec").string();
  TRecording rec(DVBDevice(), MainQueue());
  ASSERT_TRUE(rec.Start(*other, how)) << rec.LastError();
  EXPECT_EQ(rec.Device(), HardwareOf(w->Switcher().Device()));
  EXPECT_TRUE(WaitFor([&] { return w->Display().RecordIndicator() == 1; }, 5000)) << "the status timer shows it";
  EXPECT_FALSE(w->Switcher().CloseQuery()) << "no closing while a recording runs";
  EXPECT_TRUE(WaitFor([&] { return rec.Result().Packets > 100; }, 10000));
  EXPECT_TRUE(NewPictures(*w, w->RendererGeneration(), 3)) << "live view plays on";
  rec.Stop();
  EXPECT_TRUE(rec.Result().Complete()) << rec.Result().ErrorText;
  EXPECT_TRUE(WaitFor([&] { return w->Display().RecordIndicator() == 0; }, 5000));
  EXPECT_NE(w->Switcher().Device(), nullptr) << "live view keeps its device";
  w->close();
}

TEST_F(MainWindowTest, StopCloseAndOpenAgainReturnsToTheLastChannel) {
  std::string third;
  {
    auto w = Open();
    ASSERT_GT(ChannelList().Count(), 2);
    third = ChannelList().Get(2)->Name();
    ASSERT_TRUE(w->SwitchToChannelByIdString("0|" + third));
    EXPECT_EQ(Current(*w), third);
    w->StopPlayback();
    EXPECT_EQ(w->Switcher().Channel(), nullptr);
    w->close();
    EXPECT_EQ(Settings().Read(settings::kLastChannel), ChannelList().Get(2)->ChannelIDString());
  }
  auto again = Open();
  EXPECT_EQ(Current(*again), third);
  again->close();
}

}  // namespace
}  // namespace orvane
