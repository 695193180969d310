// The real kernel: system calls and libudev.
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "devices/linuxdvb/dvb_kernel.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

namespace {

// One deleter for the three libudev handle types, so each unique_ptr drops its reference when it
// goes.
struct TUdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

class TUdevMonitor final : public IDvbHotplugMonitor {
 public:
  // Each failure returns null, and the handles made so far are unreferenced by their unique_ptrs.
  // The filter on the "dvb" subsystem means only DVB device nodes raise events.
  static std::unique_ptr<TUdevMonitor> Create() {
    std::unique_ptr<udev, TUdevFree> u(udev_new());
    if (!u) return nullptr;
    std::unique_ptr<udev_monitor, TUdevFree> m(udev_monitor_new_from_netlink(u.get(), "udev"));
    if (!m) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(m.get(), "dvb", nullptr) < 0 ||
        udev_monitor_enable_receiving(m.get()) < 0)
      return nullptr;
    auto out = std::unique_ptr<TUdevMonitor>(new TUdevMonitor);
    out->udev_ = std::move(u);
    out->monitor_ = std::move(m);
    return out;
  }
  // The monitor owns its socket (udev_monitor_unref closes it).
  int Fd() const override { return udev_monitor_get_fd(monitor_.get()); }
  // Takes one device per call. A missing action gives Other, and a missing node leaves DevNode
  // empty.
  std::optional<TDvbUevent> Receive() override {
    std::unique_ptr<udev_device, TUdevFree> d(udev_monitor_receive_device(monitor_.get()));
    if (!d) return std::nullopt;
    TDvbUevent ev;
    const char* action = udev_device_get_action(d.get());
    const char* node = udev_device_get_devnode(d.get());
    const std::string a = action ? action : "";
    ev.Action = a == "add" ? TDvbUevent::TAction::Add
                : a == "remove" ? TDvbUevent::TAction::Remove
                                : TDvbUevent::TAction::Other;
    if (node) ev.DevNode = node;
    return ev;
  }

 private:
  TUdevMonitor() = default;
  std::unique_ptr<udev, TUdevFree> udev_;
  std::unique_ptr<udev_monitor, TUdevFree> monitor_;
};

class TLinuxDvbKernel final : public IDvbKernel {
 public:
  // Retries on EINTR and adds O_CLOEXEC, so descriptors are not inherited by child processes.
  int Open(const std::string& path, int flags) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
  }
  // Taken over by the holder, which closes it.
  void Close(int fd) override { sys::TUniqueFd owned(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int rc;
    do {
      rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc >= 0 ? rc : -errno;
  }
  // Read and Poll are not retried here: they return -EINTR, and the loops that call them retry
  // themselves.
  ssize_t Read(int fd, void* buffer, size_t size) override {
    const ssize_t n = ::read(fd, buffer, size);
    return n >= 0 ? n : -errno;
  }
  int Poll(pollfd* fds, size_t count, int timeoutMs) override {
    const int n = ::poll(fds, count, timeoutMs);
    return n >= 0 ? n : -errno;
  }
  // An error stops the listing and keeps the names read so far; a missing folder gives an empty
  // list. The result is sorted whatever order the filesystem gives.
  std::vector<std::string> ListDir(const std::string& path) override {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Only the first line is read, and it is cut at 4096 characters; a stream error gives nothing.
  std::optional<std::string> ReadAttribute(const std::string& path) override {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (in.bad()) return std::nullopt;
    if (line.size() > 4096) line.resize(4096);
    return line;
  }
  std::string RealPath(const std::string& path) override {
    std::error_code ec;
    // canonical fails when the path does not exist, which yields the empty string.
    auto p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
  }
  std::unique_ptr<IDvbHotplugMonitor> OpenHotplugMonitor() override { return TUdevMonitor::Create(); }
};

}  // namespace

IDvbKernel& LinuxDvbKernel() {
  // A function-local static, made on the first call with the language's thread-safe initialisation
  // and shared by every caller.
  static TLinuxDvbKernel kernel;
  return kernel;
}

}  // namespace orvane
