#pragma once
// The program's main-thread queue: messages travel as Qt posted events to a
// dispatcher object living on the GUI thread.
#include <QEvent>
#include <QObject>

#include "common/main_queue.h"

namespace orvane {

class TQtMainQueue : public QObject, public TMainQueueBase {
  Q_OBJECT
 public:
  // Create on the GUI thread after QApplication.
  TQtMainQueue();
  ~TQtMainQueue() override;

 protected:
  bool Enqueue(TQueued&& item) override;
  bool event(QEvent* e) override;
};

}  // namespace orvane
