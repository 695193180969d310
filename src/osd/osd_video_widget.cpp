#include "osd/osd_video_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

namespace orvane {

TOSDVideoWidget::TOSDVideoWidget(QWidget* parent) : QOpenGLWidget(parent), clock_(&DefaultOSDClock()) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TOSDVideoWidget::Tick);
  timer_.start(0);
}

bool TOSDVideoWidget::OpenGLAvailable(QString* why) {
  TOSDGLOffscreen probe;
  if (why) *why = probe.Error();
  return probe.IsValid();
}

TOSDVideoWidget::~TOSDVideoWidget() {
  if (source_) source_->SetListener(nullptr);
  ReleaseGL();
}

void TOSDVideoWidget::ReleaseGL() {
  if (!renderer_.IsInitialized() || !context()) return;
  makeCurrent();
  renderer_.Release();
  doneCurrent();
}

void TOSDVideoWidget::SetDisplay(TOSDDisplay* display) {
  display_ = display;
  if (display_) display_->SetDisplaySize(float(width()), float(height()));
}

void TOSDVideoWidget::SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
  if (source_) source_->SetListener(nullptr);
  source_ = std::move(source);
  if (!source_) return;
  // Called on the sink's thread: hop to the widget's thread. Queued calls
  // to a destroyed widget are dropped by Qt; the destructor unhooks first.
  source_->SetListener([this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (pacer_.PictureArrived(clock_->NowMs())) update();
        },
        Qt::QueuedConnection);
  });
}

void TOSDVideoWidget::SetDriven(bool on) { pacer_.SetDriven(on); }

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

void TOSDVideoWidget::resizeGL(int w, int h) {
  if (display_) display_->SetDisplaySize(float(w), float(h));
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

void TOSDVideoWidget::Tick() {
  const int64_t now = clock_->NowMs();
  if (pacer_.IdleFrameDue(now)) update();
  timer_.start(std::max(1, pacer_.NextCheck(now)));
}

void TOSDVideoWidget::SceneLost(const QString& why) {
  glError_ = why;
  pacer_.Stop();
  if (lostHandler_) lostHandler_();
}

void TOSDVideoWidget::mouseMoveEvent(QMouseEvent* e) {
  if (display_) display_->MouseMove(float(e->position().x()), float(e->position().y()));
}

void TOSDVideoWidget::mousePressEvent(QMouseEvent* e) {
  if (!display_) return;
  if (e->button() == Qt::LeftButton) display_->MouseDown(float(e->position().x()), float(e->position().y()));
}

void TOSDVideoWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!display_) return;
  if (e->button() == Qt::LeftButton) display_->MouseUp(float(e->position().x()), float(e->position().y()));
}

void TOSDVideoWidget::wheelEvent(QWheelEvent* e) {
  if (display_) display_->MouseWheel(float(e->position().x()), float(e->position().y()), e->angleDelta().y());
}

void TOSDVideoWidget::keyPressEvent(QKeyEvent* e) {
  if (keyHandler_ && keyHandler_(e->key())) return;
  QOpenGLWidget::keyPressEvent(e);
}

}  // namespace orvane
