#pragma once
// The main window. It grows into the hub of channel switching and playback;
// for now it is the empty frame the rest of the program attaches to.
#include <QMainWindow>

namespace orvane {

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
};

}  // namespace orvane
