// Two running programs never open the same tuner: the pool asks the instance
// table before it opens a device and claims it while open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/instance_table.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"
#include "platform/sys/shared_memory.h"
#include "support/test_support.h"

namespace orvane {
namespace {

// Passes each claim request from the device pool straight to the instance table, so the pool's
// opens go through the same cross-process table the helper program uses.
class TTableRegistry : public IDeviceRegistry {
 public:
  explicit TTableRegistry(TInstanceTable& t) : table_(t) {}
  bool UseDeviceShared(const std::string& id, int mode) override { return table_.UseDeviceShared(id, mode); }

 private:
  TInstanceTable& table_;
};

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this run's namespace apart from other test processes running at the
    // same time.
    ns_ = "dev" + std::to_string(getpid());
    run_ = (tmp_ / "run").string();
    ::mkdir(run_.c_str(), 0700);
  }
  void TearDown() override {
    // Unlinks the two shared-memory names built from the user id and this test's namespace, so no
    // objects under this namespace outlive the test.
    const std::string prefix = "/orvane-" + std::to_string(getuid()) + "-" + ns_ + "-";
    sys::TSharedMemory::Unlink(prefix + "97A6E9190B374845A2EEEC5B058B8C9F");
    sys::TSharedMemory::Unlink(prefix + "8789854C059D4E0B86A76907CA2E3086");
  }
  test::TTempDir tmp_;
  std::string ns_, run_;
};

TEST_F(ShareTest, ADeviceClaimedByAnotherInstanceIsSkippedUntilReleased) {
  const std::string hold = (tmp_ / "hold").string();
  test::TChild child;
  // The helper runs as another instance with its own config folder. It claims Tuner-A and holds it
  // until the hold file appears.
  ASSERT_TRUE(child.Start({test::BuiltProgram("devices_share_helper"), "--ns", ns_, "--run", run_, "--cfg",
                           "/cfg/other/", "--device", "@USB#Tuner-A", "--hold", hold}));
  // Waits for the helper's claim to be in place before this instance looks at the devices.
  ASSERT_TRUE(child.WaitForLine("allocated @USB#Tuner-A", 20000)) << child.Output();

  TInstanceTable::TOptions o;
  o.Namespace = ns_;
  o.RuntimeFolder = run_;
  o.ConfigFolder = "/cfg/mine/";
  TInstanceTable table(o);
  ASSERT_TRUE(table.CheckInstance({}));
  TTableRegistry registry(table);
  TPumpedMainQueue queue;
  test::TFakeScript script;
  test::TFakeClass cls(script);
  TDVBDevice pool(&registry, &queue);
  pool.SetDeviceClass(1, &cls);
  pool.Add(test::FakeEntry(cls, "@usb#tuner-a"));  // ids compare without regard to case
  pool.Add(test::FakeEntry(cls, "@USB#Tuner-B"));

  TDeviceOwner live;
  live.Name = "live";
  live.Kind = kOwnerLiveView;
  // The only device the pool may take is Tuner-B, and the script must show that Tuner-A was never
  // even opened.
  TDVBHardware* hw = pool.Allocate(test::SatRecord(11778), &live);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->InstID(), "@USB#Tuner-B");
  EXPECT_EQ(std::count(script.Calls.begin(), script.Calls.end(), "open @usb#tuner-a"), 0);
  pool.Release(hw, &live);

  live.DeviceRestriction = 0;  // only Tuner A will do
  EXPECT_EQ(pool.Allocate(test::SatRecord(11778), &live), nullptr);

  // Writing the hold file lets the helper release its claim and exit, and its exit status must be
  // 0.
  test::WriteFile(hold, "");
  ASSERT_TRUE(child.WaitForLine("released", 20000)) << child.Output();
  EXPECT_EQ(child.Wait(10000), 0);
  // Once the claim is gone, the restricted allocation that failed above now gets Tuner-A.
  hw = pool.Allocate(test::SatRecord(11778), &live);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->InstID(), "@usb#tuner-a");
  EXPECT_TRUE(table.UseDeviceShared("@usb#tuner-a", kDeviceTest));  // held by us now
  pool.Release(hw, &live);
  // Drops this instance's entry from the table.
  table.RemoveInstance();
}

}  // namespace
}  // namespace orvane
