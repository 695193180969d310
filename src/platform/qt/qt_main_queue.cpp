/*
 * Wraps each queued item in a custom event posted to this object, whose event handler dispatches
 * it on the thread the object lives on.
 */
#include "platform/qt/qt_main_queue.h"

#include <QCoreApplication>

#include <memory>

namespace orvane {
namespace {

// Registered once per process so the type cannot clash with other events.
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
 public:
  explicit TMessageEvent(TMainQueueBase::TQueued&& item) : QEvent(kMessageEvent), Item(std::move(item)) {}
  TMainQueueBase::TQueued Item;
};

}  // namespace

TQtMainQueue::TQtMainQueue() { BindToCurrentThread(); }

TQtMainQueue::~TQtMainQueue() {
  Shutdown();
  // Drops items still queued so none is delivered to a destroyed object.
  QCoreApplication::removePostedEvents(this, kMessageEvent);
}

bool TQtMainQueue::Enqueue(TQueued&& item) {
  // Qt takes the event and deletes it once handled or removed.
  QCoreApplication::postEvent(this, std::make_unique<TMessageEvent>(std::move(item)).release());
  return true;
}

bool TQtMainQueue::event(QEvent* e) {
  if (e->type() == kMessageEvent) {
    Dispatch(static_cast<TMessageEvent*>(e)->Item);
    return true;
  }
  return QObject::event(e);
}

}  // namespace orvane
