#include "osd/osd_software_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace orvane {

TOSDSoftwareVideoWidget::TOSDSoftwareVideoWidget(QWidget* parent) : QWidget(parent), clock_(&DefaultOSDClock()) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TOSDSoftwareVideoWidget::Tick);
  timer_.start(0);
}

TOSDSoftwareVideoWidget::~TOSDSoftwareVideoWidget() {
  if (source_) source_->SetListener(nullptr);
}

void TOSDSoftwareVideoWidget::SetDisplay(TOSDDisplay* display) {
  display_ = display;
  if (display_) display_->SetDisplaySize(float(width()), float(height()));
}

void TOSDSoftwareVideoWidget::SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
  if (source_) source_->SetListener(nullptr);
  source_ = std::move(source);
  if (!source_) return;
  source_->SetListener([this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (pacer_.PictureArrived(clock_->NowMs())) update();
        },
        Qt::QueuedConnection);
  });
}

void TOSDSoftwareVideoWidget::resizeEvent(QResizeEvent*) {
  if (display_) display_->SetDisplaySize(float(width()), float(height()));
}

void TOSDSoftwareVideoWidget::paintEvent(QPaintEvent*) {
  const int64_t now = clock_->NowMs();
  if (display_) display_->DrawFrame(list_);
  else list_.Reset(width(), height());
  renderer_.Render(list_, image_);
  QPainter p(this);
  p.drawImage(rect(), image_);
  pacer_.FrameDrawn(now);
  ++framesDrawn_;
}

void TOSDSoftwareVideoWidget::Tick() {
  const int64_t now = clock_->NowMs();
  if (pacer_.IdleFrameDue(now)) update();
  timer_.start(std::max(1, pacer_.NextCheck(now)));
}

void TOSDSoftwareVideoWidget::mouseMoveEvent(QMouseEvent* e) {
  if (display_) display_->MouseMove(float(e->position().x()), float(e->position().y()));
}

void TOSDSoftwareVideoWidget::mousePressEvent(QMouseEvent* e) {
  if (display_ && e->button() == Qt::LeftButton) display_->MouseDown(float(e->position().x()), float(e->position().y()));
}

void TOSDSoftwareVideoWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (display_ && e->button() == Qt::LeftButton) display_->MouseUp(float(e->position().x()), float(e->position().y()));
}

void TOSDSoftwareVideoWidget::wheelEvent(QWheelEvent* e) {
  if (display_) display_->MouseWheel(float(e->position().x()), float(e->position().y()), e->angleDelta().y());
}

void TOSDSoftwareVideoWidget::keyPressEvent(QKeyEvent* e) {
  if (keyHandler_ && keyHandler_(e->key())) return;
  QWidget::keyPressEvent(e);
}

}  // namespace orvane
