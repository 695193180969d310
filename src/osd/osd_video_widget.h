#pragma once
// The video widget: a QOpenGLWidget that draws the video picture and an
// on-screen display tree over it every frame, paced by TOSDFramePacer, and
// passes pointer input to the display. While its GL context is replaced
// (the widget moved to another window) nothing is drawn and the new context
// picks up where the old one left off; when a context cannot run the
// shaders, drawing stops and the lost-scene handler runs (the main window
// posts message 1351 and rebuilds the scene, or falls back to the CPU widget).
#include <QOpenGLWidget>
#include <QTimer>

#include <functional>
#include <memory>

#include "osd/osd_control.h"
#include "osd/osd_frame_pacer.h"
#include "osd/osd_gl_renderer.h"
#include "osd/osd_video_source.h"

namespace orvane {

inline constexpr uint32_t kOSDSceneLostMessage = 1351;

class TOSDVideoWidget : public QOpenGLWidget {
 public:
  explicit TOSDVideoWidget(QWidget* parent = nullptr);
  ~TOSDVideoWidget() override;

  // Whether the platform can give this widget an OpenGL context. Showing a
  // QOpenGLWidget where it cannot is fatal inside Qt, so callers check first
  // and fall back to the CPU back end.
  static bool OpenGLAvailable(QString* why = nullptr);

  // The display drawn over the video (not owned); its size follows the widget.
  void SetDisplay(TOSDDisplay* display);
  TOSDDisplay* Display() const { return display_; }
  // Pictures from this source drive frames while the scene is driven.
  void SetVideoSource(std::shared_ptr<TOSDVideoSource> source);
  // Driven mode: on while a renderer runs or picture-in-picture shows.
  void SetDriven(bool on);
  TOSDFramePacer::TMode Mode() const { return pacer_.Mode(); }
  void SetLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }
  void SetKeyHandler(std::function<bool(int key)> handler) { keyHandler_ = std::move(handler); }
  void SetClock(IOSDClock* clock) { clock_ = clock ? clock : &DefaultOSDClock(); }
  uint64_t FramesDrawn() const { return framesDrawn_; }
  // Builds and draws the next frame regardless of pacing.
  void DrawNow() { update(); }
  QString GLError() const { return glError_; }

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Tick();
  void SceneLost(const QString& why);
  void ReleaseGL();

  TOSDDisplay* display_ = nullptr;
  std::shared_ptr<TOSDVideoSource> source_;
  TOSDFramePacer pacer_;
  TOSDGLRenderer renderer_;
  TOSDDrawList list_;
  QTimer timer_;
  IOSDClock* clock_;
  std::function<void()> lostHandler_;
  std::function<bool(int)> keyHandler_;
  uint64_t framesDrawn_ = 0;
  QString glError_;
};

}  // namespace orvane
