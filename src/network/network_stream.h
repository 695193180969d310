#pragma once
// TNetworkStream: the base of the devices that receive a transport stream
// over IP. Its backend (TNetworkBackend) owns a receiver thread that hands
// the received bytes to the device's DeliverData; the device shows the
// receiver's counters (datagrams, losses, reordering) as its statistics.
#include <memory>

#include "devices/dvb_hardware.h"
#include "devices/tuner_backend.h"
#include "network/network_receiver.h"

namespace orvane {

class TNetworkBackend : public ITunerBackend {
 public:
  // The receiver's counters (zero when there is no receiver).
  virtual TReceiverStats ReceiverStats() const = 0;
};

class TNetworkStream : public TDVBHardware {
 public:
  TNetworkStream(const TDeviceEntry& entry, IMainQueue* queue, std::unique_ptr<TNetworkBackend> backend);
  TNetworkBackend& Network() const { return static_cast<TNetworkBackend&>(*Backend()); }
  TReceiverStats Statistics() const { return Network().ReceiverStats(); }
};

// One line per counter ("datagrams 1200, lost 3, late 1, ..."), for logs and
// the command line.
std::string StatisticsText(const TReceiverStats& s);

}  // namespace orvane
