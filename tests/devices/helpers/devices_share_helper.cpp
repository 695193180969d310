// A second program claiming a tuner through the instance table:
//   devices_share_helper --ns NS --run DIR --cfg FOLDER --device ID --hold FILE
// Allocates device ID for a live-view owner, prints "allocated ID" (or
// "none"), keeps it until FILE exists, then releases it and prints "released".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/instance_table.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"

using namespace orvane;

namespace {
class TTableRegistry : public IDeviceRegistry {
 public:
  explicit TTableRegistry(TInstanceTable& t) : table_(t) {}
  bool UseDeviceShared(const std::string& id, int mode) override { return table_.UseDeviceShared(id, mode); }

 private:
  TInstanceTable& table_;
};
}  // namespace

int main(int argc, char** argv) {
  TInstanceTable::TOptions o;
  std::string device, hold;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--ns") o.Namespace = v;
    if (k == "--run") o.RuntimeFolder = v;
    if (k == "--cfg") o.ConfigFolder = v;
    if (k == "--device") device = v;
    if (k == "--hold") hold = v;
  }
  TInstanceTable table(o);
  if (!table.CheckInstance({})) {
    std::printf("no instance\n");
    return 3;
  }
  TTableRegistry registry(table);
  TPumpedMainQueue queue;
  test::TFakeScript script;
  test::TFakeClass cls(script);
  {
    TDVBDevice pool(&registry, &queue);
    pool.SetDeviceClass(1, &cls);
    pool.Add(test::FakeEntry(cls, device));
    TDeviceOwner owner;
    owner.Name = "helper";
    owner.Kind = kOwnerLiveView;
    TDVBHardware* hw = pool.Allocate(test::SatRecord(11778), &owner);
    std::printf("%s\n", hw ? ("allocated " + hw->InstID()).c_str() : "none");
    std::fflush(stdout);
    for (int i = 0; i < 3000 && !std::filesystem::exists(hold); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool.Release(hw, &owner);
  }
  table.RemoveInstance();
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
