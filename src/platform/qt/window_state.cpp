#include "platform/qt/window_state.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvane {

namespace {

xcb_connection_t* X11Connection() {
  auto* app = qGuiApp;
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  const auto cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &free);
  return tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Asks the window manager to add or remove _NET_WM_STATE_ABOVE of a mapped
// window (EWMH: a client message to the root window). It neither moves,
// sizes nor activates the window.
bool SendAboveState(xcb_window_t window, bool on) {
  xcb_connection_t* c = X11Connection();
  if (!c || window == XCB_WINDOW_NONE) return false;
  const xcb_window_t root = RootOf(c, window);
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE"), above = Atom(c, "_NET_WM_STATE_ABOVE");
  if (root == XCB_WINDOW_NONE || state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return false;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = state;
  ev.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
  ev.data.data32[1] = above;
  ev.data.data32[2] = 0;
  ev.data.data32[3] = 1;  // source: a normal application
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  return true;
}

}  // namespace

bool HaveX11() { return QGuiApplication::platformName() == QLatin1String("xcb") && X11Connection(); }

void SetWindowOnTop(QWidget* widget, bool on) {
  if (!widget) return;
  QWidget* window = widget->window();
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  QWindow* handle = window->windowHandle();
  if (!handle) {
    // Not created yet: the flag goes with the window when it is shown.
    window->setWindowFlags(flags);
    return;
  }
  // Keep the widget's and the window's flags in step with the window
  // manager's state, without setWindowFlags (which would hide the window),
  // so that a later hide and show (full screen) keeps the layer.
  window->overrideWindowFlags(flags);
  handle->setFlags(flags);
  // Qt may send the same request from setFlags; it is sent here explicitly so
  // that the layer does not depend on Qt's internals.
  // The window handle's id, not QWidget::winId(): Qt recreates the native
  // window on the next show after this flag changed, and only the handle
  // knows the new id.
  if (HaveX11() && window->isVisible()) SendAboveState(xcb_window_t(handle->winId()), on);
}

bool TFullscreenState::SetFullscreen(QWidget* widget, bool on) {
  if (!widget) return false;
  QWidget* window = widget->window();
  if (on == fullscreen_) return false;
  if (on) {
    savedFrame_ = window->frameGeometry();
    savedClient_ = window->geometry();
    wasMaximized_ = window->isMaximized();
    // The screen that holds the window's centre (the window's own screen
    // when the centre is off every screen).
    QScreen* screen = QGuiApplication::screenAt(savedFrame_.center());
    if (!screen) screen = window->screen();
    if (QWindow* handle = window->windowHandle(); handle && screen) handle->setScreen(screen);
    if (screen) window->setGeometry(screen->geometry());
    window->showFullScreen();
  } else {
    if (wasMaximized_) {
      window->showMaximized();
    } else {
      window->showNormal();
      // The client rectangle, not move() to the frame position: right after
      // full screen the frame margins Qt knows are still those of the frameless
      // window, so a frame position would land the client too high and left.
      window->setGeometry(savedClient_);
    }
  }
  fullscreen_ = on;
  return true;
}

}  // namespace orvane
