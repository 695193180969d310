#pragma once
// The video widget for systems without OpenGL: the same scene drawn by the
// CPU back end into an image that the widget paints. Pacing and input as in
// TOSDVideoWidget.
#include <QWidget>

#include "osd/osd_display_widget.h"
#include "osd/osd_software_renderer.h"

namespace orvane {

class TOSDSoftwareVideoWidget : public TOSDDisplayWidget<QWidget> {
 public:
  explicit TOSDSoftwareVideoWidget(QWidget* parent = nullptr);
  ~TOSDSoftwareVideoWidget() override;

  // The last frame drawn.
  const QImage& LastFrame() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TOSDSoftwareRenderer renderer_;
  TOSDDrawList list_;
  QImage image_;
};

}  // namespace orvane
