#pragma once
// The video widget: a QOpenGLWidget that draws the video picture and an
// on-screen display tree over it every frame, paced by TOSDFramePacer, and
// passes pointer input to the display. While its GL context is replaced
// (the widget moved to another window) nothing is drawn and the new context
// picks up where the old one left off; when a context cannot run the
// shaders, drawing stops and the lost-scene handler runs (the main window
// posts message 1351 and rebuilds the scene, or falls back to the CPU widget).
#include <QOpenGLWidget>

#include <functional>

#include "osd/osd_display_widget.h"
#include "osd/osd_gl_renderer.h"

namespace orvane {

inline constexpr uint32_t kOSDSceneLostMessage = 1351;

class TOSDVideoWidget : public TOSDDisplayWidget<QOpenGLWidget> {
 public:
  explicit TOSDVideoWidget(QWidget* parent = nullptr);
  ~TOSDVideoWidget() override;

  // Whether the platform can give this widget an OpenGL context. Showing a
  // QOpenGLWidget where it cannot is fatal inside Qt, so callers check first
  // and fall back to the CPU back end.
  static bool OpenGLAvailable(QString* why = nullptr);

  void SetLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }
  // Builds and draws the next frame regardless of pacing.
  void DrawNow() { update(); }
  QString GLError() const { return glError_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void SceneLost(const QString& why);
  void ReleaseGL();

  TOSDGLRenderer renderer_;
  TOSDDrawList list_;
  std::function<void()> lostHandler_;
  QString glError_;
};

}  // namespace orvane
