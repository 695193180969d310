// orvane-osd-demo: the display engine on its own, for a look by hand. A
// moving test picture at 25 pictures per second under an info bar, a channel
// list and a message that fades in and out; arrows and Enter drive the list,
// the mouse drives everything. Uses OpenGL when available, else the CPU.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "osd/osd_demo.h"
#include "osd/osd_software_widget.h"
#include "osd/osd_video_widget.h"

int main(int argc, char** argv) {
  using namespace orvane;
  QApplication app(argc, argv);
  TOSDDemo demo(960, 540);
  demo.infoPanel->Show();
  demo.listPanel->Show();

  auto keys = [&demo](int key) {
    TOSDKey k = TOSDKey::Other;
    switch (key) {
      case Qt::Key_Up: k = TOSDKey::Up; break;
      case Qt::Key_Down: k = TOSDKey::Down; break;
      case Qt::Key_Left: k = TOSDKey::Left; break;
      case Qt::Key_Right: k = TOSDKey::Right; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: k = TOSDKey::Enter; break;
      default: return false;
    }
    std::lock_guard guard(demo.Display().SceneLock());
    return demo.list->KeyPress(k);
  };

  std::unique_ptr<QWidget> widget;
  QString why;
  if (TOSDVideoWidget::OpenGLAvailable(&why)) {
    auto gl = std::make_unique<TOSDVideoWidget>();
    gl->SetDisplay(&demo.Display());
    gl->SetVideoSource(demo.Video());
    gl->SetDriven(true);
    gl->SetKeyHandler(keys);
    gl->SetLostHandler([] { std::fprintf(stderr, "orvane-osd-demo: the OpenGL scene was lost\n"); });
    widget = std::move(gl);
  } else {
    std::fprintf(stderr, "orvane-osd-demo: %s; drawing on the CPU\n", qPrintable(why));
    auto cpu = std::make_unique<TOSDSoftwareVideoWidget>();
    cpu->SetDisplay(&demo.Display());
    cpu->SetVideoSource(demo.Video());
    cpu->SetDriven(true);
    cpu->SetKeyHandler(keys);
    widget = std::move(cpu);
  }
  widget->setWindowTitle("Orvane OSD demo");
  widget->resize(960, 540);
  widget->show();

  int64_t picture = 0;
  QTimer pictures;
  QObject::connect(&pictures, &QTimer::timeout, [&] { demo.ShowPicture(picture++); });
  pictures.start(40);
  QTimer message;
  QObject::connect(&message, &QTimer::timeout, [&] {
    std::lock_guard guard(demo.Display().SceneLock());
    demo.messagePanel->SetPanelState(demo.messagePanel->Showing() ? TOSDPanel::Hidden : TOSDPanel::Shown);
  });
  message.start(2000);
  return app.exec();
}
