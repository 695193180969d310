#pragma once
// TDvbHotplug: tuners that come and go while the program runs (USB tuners
// unplugged and plugged in again), as the hardware list sees them.
//
// - At start (Refresh) every entry of the tuner class whose hardware is not
//   present stays in the list, disabled (TDeviceEntry::Present = 0) until
//   it returns; nothing is removed from "hardware.ini".
// - An adapter that goes away (a udev "remove" of its frontend, or a data
//   thread that finds its device gone) disables its entries and tells the
//   owners of an open device to release it (OnNotify code 3), as for any
//   device another user needs.
// - An adapter that appears is matched to its entries by identity (the
//   sysfs path or serial number with the USB or PCI ids), never by adapter
//   number; an entry whose tuner came back in another USB port is matched by
//   its ids and place on the device.
//
// Threads: the watcher is created, used and destroyed on the main thread
// (the pool's thread); its monitor thread only receives udev events and
// posts them here, and a data thread that loses its device posts too.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/message_receiver.h"
#include "devices/dvb_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

class TDvbHotplug : public TCustomMessageReceiver {
 public:
  TDvbHotplug(TDVBDevice& pool, const TBDADeviceClass& cls, IMainQueue& queue);
  ~TDvbHotplug() override;
  TDvbHotplug(const TDvbHotplug&) = delete;
  TDvbHotplug& operator=(const TDvbHotplug&) = delete;

  // Reads the frontends present and enables the class's entries whose
  // hardware is there, disabling the others (an open device whose hardware
  // went is treated as lost).
  void Refresh();
  // Starts listening for udev events; false when they cannot be had.
  bool Start();
  void Stop();

  // Event handling (main thread; the monitor thread posts here).
  void NodeAdded(const std::string& devNode);
  void NodeRemoved(const std::string& devNode);
  void HardwareLost(const std::string& identity);

  // Counters: entries that went away, came back, owners told to release.
  uint64_t Losses() const { return losses_; }
  uint64_t Returns() const { return returns_; }
  uint64_t OwnersTold() const { return ownersTold_; }
  bool Listening() const { return thread_.joinable(); }

 protected:
  bool HandleMessage(const TMessage& msg) override;

 private:
  bool IsOurs(const TDeviceEntry& e) const;
  void MarkLost(int index);
  void TellOwners(int index);
  void MonitorThread();

  TDVBDevice& pool_;
  const TBDADeviceClass& cls_;
  std::unique_ptr<IDvbHotplugMonitor> monitor_;
  sys::TUniqueFd stopFd_;
  std::thread thread_;
  uint64_t losses_ = 0, returns_ = 0, ownersTold_ = 0;
};

}  // namespace orvane
