/*
 * On each paint, the display fills the draw list (or, without a display, the list is reset to the
 * widget's size), then the CPU renderer rasterises it into image_, and image_ is scaled onto the
 * widget.
 */
#include "osd/osd_software_widget.h"

#include <QPainter>

namespace orvane {

TOSDSoftwareVideoWidget::TOSDSoftwareVideoWidget(QWidget* parent) : TOSDDisplayWidget<QWidget>(parent) {
  // Every pixel is painted, so no background erase is needed.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TOSDSoftwareVideoWidget::~TOSDSoftwareVideoWidget() { UnhookSource(); }

void TOSDSoftwareVideoWidget::paintEvent(QPaintEvent*) {
  // Taken before drawing, so the pacer sees when the frame started.
  const int64_t now = clock_->NowMs();
  if (display_) display_->DrawFrame(list_);
  else list_.Reset(width(), height());
  renderer_.Render(list_, image_);
  QPainter p(this);
  p.drawImage(rect(), image_);
  pacer_.FrameDrawn(now);
  ++framesDrawn_;
}

}  // namespace orvane
