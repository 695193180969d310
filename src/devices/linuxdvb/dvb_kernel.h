#pragma once
// IDvbKernel: every call the Linux tuner makes to the kernel, in one narrow
// interface. The tuner opens, polls, reads and controls its frontend, demux
// and dvr devices, walks /dev/dvb and sysfs to find adapters and listens for
// adapters that come and go, all through it. TLinuxDvbKernel makes the real
// system calls (and uses libudev for hot-plug events); tests use a scripted
// kernel that plays frontend, demux and dvr (tests/support/dvb_sim.h).
//
// Errors come back as negative errno values, never through errno: the data
// thread and the main thread call the same kernel object at once.
//
// Threads: any method may be called from any thread.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// A device node that came or went.
struct TDvbUevent {
  enum class TAction { Add, Remove, Other };
  TAction Action = TAction::Other;
  std::string DevNode;  // "/dev/dvb/adapter0/frontend0"
};

// Hot-plug events of DVB device nodes.
class IDvbHotplugMonitor {
 public:
  virtual ~IDvbHotplugMonitor() = default;
  // A descriptor that polls readable while an event waits (owned by the
  // monitor).
  virtual int Fd() const = 0;
  // The next waiting event; nothing when none waits.
  virtual std::optional<TDvbUevent> Receive() = 0;
};

class IDvbKernel {
 public:
  virtual ~IDvbKernel() = default;

  // open(2): a descriptor, or -errno (-EBUSY: in use by another program).
  virtual int Open(const std::string& path, int flags) = 0;
  // close(2); only TKernelFd calls it.
  virtual void Close(int fd) = 0;
  // ioctl(2): its result (0 or more), or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // read(2): bytes read, or -errno (-EAGAIN nothing waits, -EOVERFLOW the
  // kernel's buffer ran over and data was lost, -ENODEV the device is gone).
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  // poll(2): descriptors ready, 0 on timeout, or -errno.
  virtual int Poll(pollfd* fds, size_t count, int timeoutMs) = 0;

  // Names in a folder ("/dev/dvb", "/sys/class/dvb"), sorted; empty when
  // it does not exist.
  virtual std::vector<std::string> ListDir(const std::string& path) = 0;
  // A sysfs attribute's text without the line break; nothing when missing.
  virtual std::optional<std::string> ReadAttribute(const std::string& path) = 0;
  // A path with every link resolved; empty when it does not exist.
  virtual std::string RealPath(const std::string& path) = 0;

  // Hot-plug events; null when they cannot be had (no udev).
  virtual std::unique_ptr<IDvbHotplugMonitor> OpenHotplugMonitor() = 0;
};

// The real kernel (process-wide).
IDvbKernel& LinuxDvbKernel();

// One descriptor of a kernel, closed through it when the holder goes.
class TKernelFd {
 public:
  TKernelFd() = default;
  TKernelFd(IDvbKernel& kernel, int fd) : kernel_(&kernel), fd_(fd) {}
  ~TKernelFd() { Reset(); }
  TKernelFd(TKernelFd&& o) noexcept : kernel_(o.kernel_), fd_(std::exchange(o.fd_, -1)), error_(o.error_) {}
  TKernelFd& operator=(TKernelFd&& o) noexcept {
    if (this != &o) {
      Reset();
      kernel_ = o.kernel_;
      fd_ = std::exchange(o.fd_, -1);
      error_ = o.error_;
    }
    return *this;
  }
  TKernelFd(const TKernelFd&) = delete;
  TKernelFd& operator=(const TKernelFd&) = delete;

  // Opens path; check Valid(), and Error() for why not.
  static TKernelFd Open(IDvbKernel& kernel, const std::string& path, int flags) {
    const int fd = kernel.Open(path, flags);
    TKernelFd held(kernel, fd);
    if (fd < 0) held.error_ = -fd;
    return held;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Error() const { return error_; }  // errno of a failed Open, else 0
  void Reset() {
    if (fd_ >= 0 && kernel_) kernel_->Close(fd_);
    fd_ = -1;
  }

 private:
  IDvbKernel* kernel_ = nullptr;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace orvane
