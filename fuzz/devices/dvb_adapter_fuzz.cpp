// What the kernel tells about DVB adapters: sysfs attributes, the resolved
// device link, the frontend's name (not always terminated) and its list of
// delivery systems (with any length), and udev device nodes. The input is
// split at NUL bytes into the texts a kernel stand-in answers with.
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/bda_devices_db.h"
#include "devices/dvb_hardware.h"
#include "devices/linuxdvb/bda_device.h"
#include "devices/linuxdvb/dvb_adapter.h"

namespace {

// Answers the adapter code's kernel calls from the NUL-split parts by index: part 0 decides
// opening, 1 the frontend name and type, 2 the delivery-system buffer, 3 and 4 extra directory
// entries, 5 to 8 attributes, 9 the device link.
class TFuzzKernel final : public orvane::IDvbKernel {
 public:
  explicit TFuzzKernel(std::vector<std::string> parts) : p_(std::move(parts)) {}
  // An empty or missing part 0 makes every open fail with EBUSY; otherwise any path opens as
  // descriptor 7.
  int Open(const std::string&, int) override { return Part(0).empty() ? -EBUSY : 7; }
  void Close(int) override {}
  int Ioctl(int, unsigned long request, void* arg) override {
    const std::string& t = Part(1);
    if (request == FE_GET_INFO) {
      auto* info = static_cast<dvb_frontend_info*>(arg);
      std::memset(info, 0xFF, sizeof *info);  // a name without its terminating NUL
      // At most the field's size is copied, so a long part fills the whole name and a short one
      // leaves 0xFF bytes after it, never a NUL.
      std::memcpy(info->name, t.data(), std::min(t.size(), sizeof info->name));
      // The type is the first byte modulo 5: "A" (65) gives 0, "B" (66) gives 1; an empty part
      // gives 0.
      info->type = static_cast<fe_type>(t.empty() ? 0 : uint8_t(t[0]) % 5);
      return 0;
    }
    if (request == FE_GET_PROPERTY) {
      auto* all = static_cast<dtv_properties*>(arg);
      // Every requested property gets the same buffer, built from part 2.
      for (uint32_t i = 0; i < all->num; ++i) {
        dtv_property& prop = all->props[i];
        const std::string& d = Part(2);
        prop.u.buffer.len = d.empty() ? 0 : uint8_t(d[0]);  // may claim more than fits
        // The copy stops at the buffer's capacity, while the length set above can reach 255.
        std::memcpy(prop.u.buffer.data, d.data(), std::min(d.size(), sizeof prop.u.buffer.data));
      }
      // With an empty part 2 the call fails with EINVAL, though each buffer was already given
      // length 0.
      return Part(2).empty() ? -EINVAL : 0;
    }
    return -ENOTTY;
  }
  // Reads never yield data and polls report nothing ready.
  ssize_t Read(int, void*, size_t) override { return -EAGAIN; }
  int Poll(pollfd*, size_t, int) override { return 0; }
  std::vector<std::string> ListDir(const std::string& path) override {
    // The part sits between two fixed adapter names so enumeration meets it among ordinary
    // entries; any other directory lists frontend0, part 4 and demux0.
    if (path == "/dev/dvb") return {"adapter0", Part(3), "adapter1"};
    return {"frontend0", Part(4), "demux0"};
  }
  std::optional<std::string> ReadAttribute(const std::string& path) override {
    // The attribute is chosen by path length modulo 4, so a 22-character path reads part 7; a part
    // that is exactly "-" makes the attribute absent.
    const std::string& t = Part(5 + (path.size() % 4));
    if (t == "-") return std::nullopt;
    return t;
  }
  std::string RealPath(const std::string&) override { return "/sys/devices/" + Part(9); }
  std::unique_ptr<orvane::IDvbHotplugMonitor> OpenHotplugMonitor() override { return nullptr; }

 private:
  // An index past the end returns one shared empty string, so the reference stays valid.
  const std::string& Part(size_t i) const {
    static const std::string none;
    return i < p_.size() ? p_[i] : none;
  }
  std::vector<std::string> p_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Starting with one empty part puts bytes before the first NUL into part 0; each NUL opens a new
  // part, so "a", NUL, NUL, "b" gives "a", "", "b".
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  TFuzzKernel kernel(parts);
  const auto frontends = orvane::EnumerateDvbFrontends(kernel);
  orvane::TBDADeviceClass cls(kernel);
  const auto entries = orvane::MakeDvbEntries(frontends, orvane::TBDADevicesDb{}, cls);
  orvane::TDvbAdapterTable table;
  table.Set(frontends);
  for (const auto& fe : frontends) {
    // Every frontend found must carry an identity that begins with "@", or the run traps.
    if (fe.Identity.empty() || fe.Identity[0] != '@') __builtin_trap();
    // The last part is compared with each identity as hardware IDs.
    orvane::SameHardwareIds(fe.Identity, parts.back());
    table.Find(fe.Identity);
  }
  // Every part, empty ones included, is looked up as a device node.
  for (const std::string& p : parts) table.FindNode(p);
  (void)entries;
  return 0;
}
