// Test entry point: the engine renders glyphs with Qt, which needs a
// QApplication. Without a display (test discovery at build time) the
// offscreen platform is used; `make test` runs under Xvfb.
#include <QApplication>
#include <QSurfaceFormat>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
