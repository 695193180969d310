/*
 * Follows DVB tuners that appear and disappear while the program runs, and keeps the pool's
 * entries of the tuner class in step with the adapter table. A monitor thread polls the udev
 * monitor and a stop eventfd and posts each event as a message; the class's lost handler posts a
 * hardware-lost message too. HandleMessage, on the receiver's thread, turns both into NodeAdded,
 * NodeRemoved or HardwareLost. NodeAdded rereads every frontend through Refresh, which matches
 * entries by exact identity or else by hardware ids through an alias. Losses go through MarkLost
 * and TellOwners, which ask each owner of an open device to release it; losses_, returns_ and
 * ownersTold_ count the outcomes.
 */
#include "devices/linuxdvb/dvb_hotplug.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "devices/device_log.h"
#include "platform/sys/thread.h"

namespace orvane {

namespace {
// Messages of the watcher's own receiver.
enum : uint32_t {
  kMsgDvbUevent = 0x4E01,         // payload TDvbUevent
  kMsgDvbHardwareLost = 0x4E02,   // payload the identity (std::string)
};

// True only for a path under "/dev/dvb/adapter" whose last part starts with "frontend":
// "/dev/dvb/adapter0/frontend1" passes, "/dev/dvb/adapter0/demux0" does not, and an empty DevNode
// fails the prefix test.
bool IsFrontendNode(const std::string& node) {
  const size_t slash = node.rfind('/');
  return node.starts_with("/dev/dvb/adapter") && slash != std::string::npos &&
         node.compare(slash + 1, 8, "frontend") == 0;
}
}  // namespace

TDvbHotplug::TDvbHotplug(TDVBDevice& pool, const TBDADeviceClass& cls, IMainQueue& queue)
    : TCustomMessageReceiver(queue), pool_(pool), cls_(cls) {
  // The handler posts instead of calling HardwareLost itself, so the table and the pool are only
  // touched on the receiver's thread, whichever thread reports the loss.
  cls_.SetLostHandler(
      [this](const std::string& identity) { Post(kMsgDvbHardwareLost, 0, 0, identity); });
}

TDvbHotplug::~TDvbHotplug() {
  // The handler is cleared first so nothing posts to this receiver while it is taken down; the
  // monitor thread is then woken and joined.
  cls_.SetLostHandler(nullptr);
  CloseReceiver();
  Stop();
}

bool TDvbHotplug::IsOurs(const TDeviceEntry& e) const {
  // An entry with no class attached still counts when its DeviceType equals the class's.
  return e.DeviceClass == &cls_ || (!e.DeviceClass && e.DeviceType == cls_.DeviceType());
}

void TDvbHotplug::Refresh() {
  const std::vector<TDvbFrontendInfo> present = cls_.Refresh();
  TDvbAdapterTable& table = cls_.Adapters();
  // Frontends already claimed by an entry of their exact identity.
  std::vector<std::string> claimed;
  for (int i = 0; i < pool_.Count(); ++i)
    if (IsOurs(*pool_.Get(i)) && table.Find(pool_.Get(i)->SectionName)) claimed.push_back(pool_.Get(i)->SectionName);
  for (int i = 0; i < pool_.Count(); ++i) {
    TDeviceEntry& e = *pool_.Get(i);
    if (!IsOurs(e)) continue;
    bool found = table.Find(e.SectionName).has_value();
    if (!found) {
      // The same hardware in another place (a USB tuner in another port).
      for (const TDvbFrontendInfo& fe : present) {
        if (std::find(claimed.begin(), claimed.end(), fe.Identity) != claimed.end()) continue;
        if (!SameHardwareIds(e.SectionName, fe.Identity)) continue;
        table.SetAlias(e.SectionName, fe.Identity);
        claimed.push_back(fe.Identity);
        found = true;
        break;
      }
    }
    if (found && !e.Present) {
      e.Present = 1;
      ++returns_;
      DeviceLog(0, "InitDevice", e.Name + ": the adapter is present again");
    } else if (!found && e.Present) {
      DeviceLog(0, "InitDevice", e.Name + ": the adapter is not present; the entry stays, disabled until it returns");
      MarkLost(i);
    }
  }
}

// Does nothing for a missing or already absent entry, so a loss reported by both udev and a data
// thread is counted once.
void TDvbHotplug::MarkLost(int index) {
  TDeviceEntry* e = pool_.Get(index);
  if (!e || !e->Present) return;
  e->Present = 0;
  ++losses_;
  TellOwners(index);
}

void TDvbHotplug::TellOwners(int index) {
  TDeviceEntry* e = pool_.Get(index);
  if (!e || !e->Hardware) return;
  DeviceLog(0, "DoRelease", e->Name + ": the adapter is gone; its users are told to release it");
  // Owners release re-entrantly: walk a copy and skip those already gone.
  const std::vector<TDeviceOwner*> owners = e->Hardware->Owners();
  for (TDeviceOwner* o : owners) {
    e = pool_.Get(index);
    if (!e || !e->Hardware || !e->Hardware->HasOwner(o)) continue;
    ++ownersTold_;
    try {
      o->Notify(kNotifyRelease);
    } catch (const std::exception& ex) {
      DeviceLog(-1, "DoRelease", o->Name + " " + ex.what());
    } catch (...) {
      DeviceLog(-1, "DoRelease", o->Name);
    }
  }
}

void TDvbHotplug::HardwareLost(const std::string& identity) {
  TDvbAdapterTable& table = cls_.Adapters();
  const auto fe = table.Find(identity);
  // Find may resolve an entry's identity through an alias, so present is the identity of the
  // frontend actually in the table.
  const std::string present = fe ? fe->Identity : identity;
  // A device that failed while its node is still there: its users are told
  // (they may try again), the entry stays enabled.
  if (fe && ReadDvbFrontend(cls_.Kernel(), fe->Adapter, fe->Frontend)) {
    for (int i = 0; i < pool_.Count(); ++i) {
      TDeviceEntry& e = *pool_.Get(i);
      const auto mine = IsOurs(e) ? table.Find(e.SectionName) : std::nullopt;
      if (!mine || mine->Identity != present || !e.Hardware) continue;
      TellOwners(i);
    }
    return;
  }
  // Matching entries are gathered before Remove, because once the frontend leaves the table Find
  // no longer resolves an aliased entry to it.
  std::vector<int> hit;
  for (int i = 0; i < pool_.Count(); ++i) {
    const TDeviceEntry& e = *pool_.Get(i);
    if (!IsOurs(e)) continue;
    const auto mine = table.Find(e.SectionName);
    if (e.SectionName == identity || (mine && mine->Identity == present)) hit.push_back(i);
  }
  table.Remove(present);
  for (int i : hit) MarkLost(i);
}

void TDvbHotplug::NodeRemoved(const std::string& node) {
  if (!IsFrontendNode(node)) return;
  const auto fe = cls_.Adapters().FindNode(node);
  if (!fe) return;
  HardwareLost(fe->Identity);
}

// The whole set is read again rather than only this node, since adapter numbers can shift when a
// tuner comes back.
void TDvbHotplug::NodeAdded(const std::string& node) {
  if (!IsFrontendNode(node)) return;
  Refresh();
}

bool TDvbHotplug::HandleMessage(const TMessage& m) {
  if (m.Msg == kMsgDvbUevent) {
    if (const auto* ev = std::any_cast<TDvbUevent>(&m.Payload)) {
      if (ev->Action == TDvbUevent::TAction::Add) NodeAdded(ev->DevNode);
      if (ev->Action == TDvbUevent::TAction::Remove) NodeRemoved(ev->DevNode);
    }
    // Its own two ids are always taken as handled, even when the payload has another type; any
    // other id returns false.
    return true;
  }
  if (m.Msg == kMsgDvbHardwareLost) {
    if (const auto* id = std::any_cast<std::string>(&m.Payload)) HardwareLost(*id);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- monitor thread

bool TDvbHotplug::Start() {
  // Calling Start while the thread runs changes nothing. Without udev it returns false; if the
  // eventfd fails, the monitor is released so nothing is left half started.
  if (thread_.joinable()) return true;
  monitor_ = cls_.Kernel().OpenHotplugMonitor();
  if (!monitor_) {
    DeviceLog(0, "InitDevice", "no udev: adapters that come and go are not followed");
    return false;
  }
  stopFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd_.Valid()) {
    monitor_.reset();
    return false;
  }
  thread_ = std::thread([this] { MonitorThread(); });
  return true;
}

void TDvbHotplug::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // One write to the eventfd makes the thread's poll return with the stop descriptor readable.
    [[maybe_unused]] const ssize_t w = ::write(stopFd_.Get(), &one, sizeof one);
    thread_.join();
  }
  // Released only after the join, because the thread polls both descriptors.
  monitor_.reset();
  stopFd_.Reset();
}

void TDvbHotplug::MonitorThread() {
  sys::SetThreadName("dvb-hotplug");
  IDvbKernel& kernel = cls_.Kernel();
  for (;;) {
    pollfd fds[2] = {{monitor_->Fd(), POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
    // The poll waits without a timeout. EINTR is retried; any other poll error, a stop request or
    // an error on the udev socket ends the thread. Each wakeup drains every waiting event,
    // including those that are neither add nor remove, which HandleMessage ignores.
    const int n = kernel.Poll(fds, 2, -1);
    if (n == -EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    while (auto ev = monitor_->Receive()) Post(kMsgDvbUevent, 0, 0, *ev);
  }
}

}  // namespace orvane
