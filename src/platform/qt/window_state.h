#pragma once
// Window-manager requests of the main window: the topmost layer and full
// screen.
//
// SetWindowOnTop puts the window in or out of the window manager's "above"
// layer with a _NET_WM_STATE client message to the root window (X11), so it
// is neither moved, sized nor activated. Elsewhere (Wayland) the
// Qt::WindowStaysOnTopHint flag is set instead.
//
// TFullscreenState enters full screen on the screen that holds the window
// and restores the exact previous rectangle when leaving: it remembers the
// frame position and the client size, which is what a window manager keeps
// stable. Entering twice (or leaving twice) changes nothing the second time.
#include <QRect>

class QWidget;

namespace orvane {

// Whether the window system is X11 (the client message path is used).
bool HaveX11();

void SetWindowOnTop(QWidget* window, bool on);

class TFullscreenState {
 public:
  bool Fullscreen() const { return fullscreen_; }
  // The rectangle remembered on entering (frame position, client size).
  QRect SavedFrameGeometry() const { return savedFrame_; }
  QRect SavedGeometry() const { return savedClient_; }

  // Returns false when nothing changed (already in that state, or no window).
  bool SetFullscreen(QWidget* window, bool on);

 private:
  bool fullscreen_ = false;
  bool wasMaximized_ = false;
  QRect savedFrame_, savedClient_;
};

}  // namespace orvane
