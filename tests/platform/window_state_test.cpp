// The window's topmost layer and full screen under a real window manager:
// the test starts its own Xvfb and openbox, reads _NET_WM_STATE and
// _NET_ACTIVE_WINDOW back with xprop, and checks that leaving full screen
// gives back the exact rectangle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt/window_state.h"
#include "support/qt_pump.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::PumpFor;
using test::PumpUntil;

std::string gDisplay;  // ":N" of the test's own server, empty when none runs
std::string gWhyNot;



std::string Xprop(const std::string& args) {
  std::string out;
  test::RunShell("DISPLAY=" + gDisplay + " xprop " + args + " 2>&1", &out);
  return out;
}
// The X window of a top-level widget. QWidget::winId() keeps the first id
// while Qt may recreate the native window on a show; the handle knows.
std::string Id(const QWidget& w) { return std::to_string(w.windowHandle()->winId()); }
bool HasAbove(const QWidget& w) {
  return Xprop("-id " + Id(w) + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
}
unsigned long ActiveWindow() {
  const std::string out = Xprop("-root _NET_ACTIVE_WINDOW");
  const size_t hash = out.find('#');
  return hash == std::string::npos ? 0 : std::strtoul(out.c_str() + hash + 1, nullptr, 16);
}

struct TWindowFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(gDisplay.empty()) << gWhyNot;
  }
  // A shown, managed window at a place of our choosing.
  std::unique_ptr<QWidget> Window(QRect where) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle("orvane window test");
    w->setGeometry(where);
    w->show();
    auto managed = [&] {
      return w->isVisible() && Xprop("-id " + Id(*w) + " WM_STATE").find("Normal") != std::string::npos;
    };
    // A window mapped while the manager is still starting up can stay
    // unmanaged; mapping it again hands it to the manager.
    bool ok = PumpUntil(managed, 10000);
    for (int retry = 0; !ok && retry < 2; ++retry) {
      w->hide();
      PumpUntil([&] { return Xprop("-id " + Id(*w) + " WM_STATE").find("Normal") == std::string::npos; });
      w->show();
      ok = PumpUntil(managed);
    }
    EXPECT_TRUE(ok) << "visible " << w->isVisible() << "\n"
                    << Xprop("-id " + Id(*w) + " WM_STATE _NET_WM_STATE WM_NAME") << "\n"
                    << Xprop("-root _NET_CLIENT_LIST _NET_SUPPORTING_WM_CHECK");
    // The manager's frame is known once it has decorated the window.
    EXPECT_TRUE(PumpUntil([&] { return w->frameGeometry() != w->geometry(); })) << "no frame";
    return w;
  }
};

TEST_F(TWindowFixture, OnTopUsesTheAboveLayerWithoutMovingOrActivatingTheWindow) {
  auto first = Window({100, 100, 400, 300});
  auto second = Window({300, 200, 400, 300});
  second->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return ActiveWindow() == second->windowHandle()->winId(); }));
  const QRect before = first->geometry();

  SetWindowOnTop(first.get(), true);
  ASSERT_TRUE(PumpUntil([&] { return HasAbove(*first); })) << Xprop("-id " + Id(*first));
  PumpFor(200);
  EXPECT_EQ(first->geometry(), before);
  EXPECT_EQ(ActiveWindow(), second->windowHandle()->winId());
  EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(HasAbove(*second));

  // Hidden and shown again (as full screen does), it stays on top.
  first->hide();
  PumpFor(200);
  first->show();
  ASSERT_TRUE(PumpUntil([&] { return HasAbove(*first); }));

  SetWindowOnTop(first.get(), false);
  ASSERT_TRUE(PumpUntil([&] { return !HasAbove(*first); }));
  EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // Before the window exists the flag goes with it.
  QWidget later;
  later.setGeometry(50, 50, 200, 100);
  SetWindowOnTop(&later, true);
  later.show();
  EXPECT_TRUE(PumpUntil([&] { return HasAbove(later); }));
}

TEST_F(TWindowFixture, LeavingFullScreenRestoresTheExactRectangle) {
  auto w = Window({137, 91, 503, 317});
  const QRect client = w->geometry(), frame = w->frameGeometry();
  const QRect screen = w->screen()->geometry();
  TFullscreenState state;
  ASSERT_TRUE(state.SetFullscreen(w.get(), true));
  ASSERT_TRUE(PumpUntil([&] { return w->geometry() == screen; })) << "full screen geometry never came";
  EXPECT_TRUE(state.Fullscreen());
  EXPECT_EQ(state.SavedGeometry(), client);
  EXPECT_EQ(state.SavedFrameGeometry(), frame);

  // A second request changes nothing.
  EXPECT_FALSE(state.SetFullscreen(w.get(), true));
  PumpFor(200);
  EXPECT_EQ(w->geometry(), screen);
  EXPECT_EQ(state.SavedGeometry(), client);

  ASSERT_TRUE(state.SetFullscreen(w.get(), false));
  EXPECT_TRUE(PumpUntil([&] { return w->geometry() == client && w->frameGeometry() == frame; }))
      << "now " << w->geometry().x() << "," << w->geometry().y() << " " << w->geometry().width() << "x"
      << w->geometry().height() << " frame " << w->frameGeometry().x() << "," << w->frameGeometry().y();
  PumpFor(300);  // and it stays there
  EXPECT_EQ(w->geometry(), client);
  EXPECT_FALSE(state.SetFullscreen(w.get(), false));

  // Twice in a row, from a moved and resized window.
  w->setGeometry(220, 180, 350, 260);
  ASSERT_TRUE(PumpUntil([&] { return w->geometry().size() == QSize(350, 260); }));
  PumpFor(200);
  const QRect again = w->geometry();
  state.SetFullscreen(w.get(), true);
  ASSERT_TRUE(PumpUntil([&] { return w->geometry() == screen; }));
  state.SetFullscreen(w.get(), false);
  EXPECT_TRUE(PumpUntil([&] { return w->geometry() == again; }));
}

}  // namespace
}  // namespace orvane

// The test runs its own X server and window manager so that it neither needs
// nor disturbs a desktop or the other GUI tests; listing the tests starts
// neither. Without them the tests fail: both are installed by
// scripts/install-deps.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "gtest_list_tests");
  if (listing) return RUN_ALL_TESTS();

  using orvane::gDisplay;
  using orvane::gWhyNot;
  orvane::test::TXServer server;
  if (!orvane::test::HaveProgram("xprop")) {
    gWhyNot = "xprop is not installed (scripts/install-deps installs x11-utils)";
  } else if (!server.Start(1280, 1024) || !server.StartWindowManager()) {
    gWhyNot = server.Error();
  } else {
    gDisplay = server.Display();
  }
  setenv("DISPLAY", gDisplay.empty() ? ":none" : gDisplay.c_str(), 1);
  setenv("QT_QPA_PLATFORM", gDisplay.empty() ? "offscreen" : "xcb", 1);
  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
