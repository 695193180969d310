#pragma once
// What the OpenGL and the CPU video widgets share: the display drawn over the
// picture (its size follows the widget), the video source whose pictures
// drive frames, idle-frame pacing, and pointer and key input routed to the
// display. Base is QWidget or QOpenGLWidget; the derived widget draws.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <memory>

#include "osd/osd_control.h"
#include "osd/osd_frame_pacer.h"
#include "osd/osd_video_source.h"

namespace orvane {

template <class Base>
class TOSDDisplayWidget : public Base {
 public:
  explicit TOSDDisplayWidget(QWidget* parent) : Base(parent), clock_(&DefaultOSDClock()) {
    this->setMouseTracking(true);
    this->setFocusPolicy(Qt::StrongFocus);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(0);
  }
  ~TOSDDisplayWidget() override { UnhookSource(); }

  // The display drawn over the video (not owned); its size follows the widget.
  void SetDisplay(TOSDDisplay* display) {
    display_ = display;
    if (display_) display_->SetDisplaySize(float(this->width()), float(this->height()));
  }
  TOSDDisplay* Display() const { return display_; }
  // Pictures from this source drive frames while the scene is driven.
  void SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
    UnhookSource();
    source_ = std::move(source);
    if (!source_) return;
    // Called on the sink's thread: hop to the widget's thread. Queued calls
    // to a destroyed widget are dropped by Qt; the destructor unhooks first.
    source_->SetListener([this] {
      QMetaObject::invokeMethod(
          this, [this] { if (pacer_.PictureArrived(clock_->NowMs())) this->update(); }, Qt::QueuedConnection);
    });
  }
  // Driven mode: on while a renderer runs or picture-in-picture shows.
  void SetDriven(bool on) { pacer_.SetDriven(on); }
  TOSDFramePacer::TMode Mode() const { return pacer_.Mode(); }
  void SetKeyHandler(std::function<bool(int key)> handler) { keyHandler_ = std::move(handler); }
  void SetClock(IOSDClock* clock) { clock_ = clock ? clock : &DefaultOSDClock(); }
  uint64_t FramesDrawn() const { return framesDrawn_; }

 protected:
  void UnhookSource() {
    if (source_) source_->SetListener(nullptr);
  }
  void resizeEvent(QResizeEvent* e) override {
    if (display_) display_->SetDisplaySize(float(this->width()), float(this->height()));
    Base::resizeEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (display_) display_->MouseMove(float(e->position().x()), float(e->position().y()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (display_ && e->button() == Qt::LeftButton) display_->MouseDown(float(e->position().x()), float(e->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (display_ && e->button() == Qt::LeftButton) display_->MouseUp(float(e->position().x()), float(e->position().y()));
  }
  void wheelEvent(QWheelEvent* e) override {
    if (display_) display_->MouseWheel(float(e->position().x()), float(e->position().y()), e->angleDelta().y());
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (keyHandler_ && keyHandler_(e->key())) return;
    Base::keyPressEvent(e);
  }

  TOSDDisplay* display_ = nullptr;
  std::shared_ptr<TOSDVideoSource> source_;
  TOSDFramePacer pacer_;
  IOSDClock* clock_;
  uint64_t framesDrawn_ = 0;

 private:
  // Idle frames: the pacer says when one is due and when to look again.
  void Tick() {
    const int64_t now = clock_->NowMs();
    if (pacer_.IdleFrameDue(now)) this->update();
    timer_.start(std::max(1, pacer_.NextCheck(now)));
  }

  QTimer timer_;
  std::function<bool(int)> keyHandler_;
};

}  // namespace orvane
