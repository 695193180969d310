#include "osd/osd_video_widget.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace orvane {

TOSDVideoWidget::TOSDVideoWidget(QWidget* parent) : TOSDDisplayWidget<QOpenGLWidget>(parent) {}

bool TOSDVideoWidget::OpenGLAvailable(QString* why) {
  TOSDGLOffscreen probe;
  if (why) *why = probe.Error();
  return probe.IsValid();
}

TOSDVideoWidget::~TOSDVideoWidget() {
  UnhookSource();
  // The context outlives this part of the widget (QOpenGLWidget destroys it
  // later): its aboutToBeDestroyed must no longer reach renderer_.
  if (context()) disconnect(context(), nullptr, this, nullptr);
  ReleaseGL();
}

void TOSDVideoWidget::ReleaseGL() {
  if (!renderer_.IsInitialized() || !context()) return;
  makeCurrent();
  renderer_.Release();
  doneCurrent();
}

void TOSDVideoWidget::initializeGL() {
  // Called again with a new context after the old one went away (the widget
  // moved to another window): textures live on the CPU side and are simply
  // uploaded again, so drawing resumes without rebuilding the display.
  if (!renderer_.Initialize()) {
    SceneLost(QStringLiteral("the OpenGL context cannot run the display's shaders"));
    return;
  }
  glError_.clear();
  pacer_.Resume();
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
          [this] {
            pacer_.Stop();
            makeCurrent();
            renderer_.Release();
            doneCurrent();
          },
          Qt::DirectConnection);
}

void TOSDVideoWidget::paintGL() {
  const int64_t now = clock_->NowMs();
  const qreal dpr = devicePixelRatioF();
  if (pacer_.Mode() == TOSDFramePacer::TMode::Stopped || !renderer_.IsInitialized()) {
    QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
    QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  if (display_) {
    display_->DrawFrame(list_);
  } else {
    list_.Reset(width(), height());
  }
  renderer_.Render(list_, int(width() * dpr), int(height() * dpr));
  pacer_.FrameDrawn(now);
  ++framesDrawn_;
}

void TOSDVideoWidget::SceneLost(const QString& why) {
  glError_ = why;
  pacer_.Stop();
  if (lostHandler_) lostHandler_();
}

}  // namespace orvane
