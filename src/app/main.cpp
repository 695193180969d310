#include <QApplication>

#include "app/main_window.h"
#include "platform/qt/qt_main_queue.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvane");
  orvane::TQtMainQueue queue;
  orvane::SetMainQueue(&queue);
  orvane::TfrmMain w;
  w.show();
  int rc = app.exec();
  orvane::SetMainQueue(nullptr);
  return rc;
}
