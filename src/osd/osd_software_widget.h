#pragma once
// The video widget for systems without OpenGL: the same scene drawn by the
// CPU back end into an image that the widget paints. Pacing and input as in
// TOSDVideoWidget.
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "osd/osd_control.h"
#include "osd/osd_frame_pacer.h"
#include "osd/osd_software_renderer.h"
#include "osd/osd_video_source.h"

namespace orvane {

class TOSDSoftwareVideoWidget : public QWidget {
 public:
  explicit TOSDSoftwareVideoWidget(QWidget* parent = nullptr);
  ~TOSDSoftwareVideoWidget() override;

  void SetDisplay(TOSDDisplay* display);
  TOSDDisplay* Display() const { return display_; }
  void SetVideoSource(std::shared_ptr<TOSDVideoSource> source);
  void SetDriven(bool on) { pacer_.SetDriven(on); }
  TOSDFramePacer::TMode Mode() const { return pacer_.Mode(); }
  void SetKeyHandler(std::function<bool(int key)> handler) { keyHandler_ = std::move(handler); }
  void SetClock(IOSDClock* clock) { clock_ = clock ? clock : &DefaultOSDClock(); }
  uint64_t FramesDrawn() const { return framesDrawn_; }
  // The last frame drawn.
  const QImage& LastFrame() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Tick();

  TOSDDisplay* display_ = nullptr;
  std::shared_ptr<TOSDVideoSource> source_;
  TOSDFramePacer pacer_;
  TOSDSoftwareRenderer renderer_;
  TOSDDrawList list_;
  QImage image_;
  QTimer timer_;
  IOSDClock* clock_;
  std::function<bool(int)> keyHandler_;
  uint64_t framesDrawn_ = 0;
};

}  // namespace orvane
