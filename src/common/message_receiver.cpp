#include "common/message_receiver.h"

namespace orvane {

TCustomMessageReceiver::TCustomMessageReceiver() : owner_(std::this_thread::get_id()) {
  // Without a process queue (a tool that never set one) the receiver stays
  // closed: Handle() is kNoReceiver and posts fail.
  if (IMainQueue* queue = MainQueue())
    receiver_ = TQueueReceiver(*queue, [this](const TMessage& m) { Dispatch(m); });
}

TCustomMessageReceiver::TCustomMessageReceiver(IMainQueue& queue)
    : owner_(std::this_thread::get_id()), receiver_(queue, [this](const TMessage& m) { Dispatch(m); }) {}

TCustomMessageReceiver::~TCustomMessageReceiver() { CloseReceiver(); }

void TCustomMessageReceiver::Dispatch(const TMessage& msg) {
  if (!HandleMessage(msg)) {
    ++unhandled_;
    DefaultHandler(msg);
  }
}

bool TCustomMessageReceiver::Perform(const TMessage& msg) {
  if (std::this_thread::get_id() != owner_ || Handle() == kNoReceiver) return false;
  if (HandleMessage(msg)) return true;
  DefaultHandler(msg);
  return false;
}

}  // namespace orvane
