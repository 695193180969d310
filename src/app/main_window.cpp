#include "app/main_window.h"

namespace orvane {

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  setWindowTitle("Orvane");
  resize(720, 456);
}

}  // namespace orvane
