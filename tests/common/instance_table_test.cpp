/*
 * Checks the table of running instances in shared memory. First the fixed record layout, its
 * clamping and its cutting of long text are checked. Then several TInstanceTable objects in one
 * process share one table through a namespace unique to each test. A process-level part starts the
 * instance_helper program to cover forwarded command lines, records of killed processes, a lock
 * held by a killed process, device claims and removal of the shared objects. CheckInstance adds a
 * record or refuses the start. SetInstanceWindow fills the Window field and opens a per-process
 * socket. RemoveInstance drops the record.
 */
#include "common/instance_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/sys/shared_memory.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TChild;
using test::TTempDir;

// ---- the record layout ------------------------------------------------------

TEST(InstanceRecord, FieldsSitAtTheirOffsets) {
  TInstanceRecord r;
  r.Window = 0x01020304;
  r.Version = kInstanceVersion;
  r.UserName = "anna";
  r.Devices = "|dvb0|";
  r.ConfigFolder = "/home/anna/.config/Jorv/Orvane Player/";
  r.ProgramPath = "/opt/orvane/orvane";
  // The buffer is filled with 0xEE so that decoding must rely on the length bytes and not on zero
  // padding.
  std::vector<uint8_t> b(kInstanceRecordSize, 0xEE);
  EncodeInstanceRecord(r, b);
  // Window is stored little-endian in bytes 0 to 3 (0x01020304 gives 04 03 02 01).
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 12);
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 17), "Orvane 3.5.0");
  // Each text field is a length byte followed by its bytes: the version's length is at 4 and its
  // text at 5, the user name's at 21 and 22, devices at 86, the configuration folder at 342, and
  // the program path at 598 and 599.
  EXPECT_EQ(b[21], 4);
  EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 26), "anna");
  EXPECT_EQ(b[86], 6);
  EXPECT_EQ(b[342], r.ConfigFolder.size());
  EXPECT_EQ(b[598], r.ProgramPath.size());
  EXPECT_EQ(std::string(b.begin() + 599, b.begin() + 599 + 18), "/opt/orvane/orvane");
  TInstanceRecord back = DecodeInstanceRecord(b);
  EXPECT_EQ(back.Window, r.Window);
  EXPECT_EQ(back.Version, r.Version);
  EXPECT_EQ(back.UserName, r.UserName);
  EXPECT_EQ(back.Devices, r.Devices);
  EXPECT_EQ(back.ConfigFolder, r.ConfigFolder);
  EXPECT_EQ(back.ProgramPath, r.ProgramPath);
}

TEST(InstanceRecord, LengthBytesAndCountFromTheTableAreClamped) {
  // Every length byte reads as 255 and the record count is huge.
  std::vector<uint8_t> table(kInstanceTableSize, 0xFF);  // every length byte 255, count huge
  auto records = DecodeInstanceTable(table);
  // The count is clamped to kMaxInstances and each length to its field's capacity.
  ASSERT_EQ(records.size(), kMaxInstances);
  EXPECT_EQ(records[7].Version.size(), kVersionCapacity);
  EXPECT_EQ(records[7].UserName.size(), kUserNameCapacity);
  EXPECT_EQ(records[7].ProgramPath.size(), kProgramPathCapacity);
  // A buffer shorter than the table decodes to no records.
  EXPECT_TRUE(DecodeInstanceTable(std::vector<uint8_t>(100)).empty());  // short buffer
}

TEST(InstanceRecord, LongTextsAreCutOnACharacterBoundary) {
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";  // "ä" x 200 = 400 bytes
  // 400 bytes of two-byte characters cut at 255 would split a character, so the cut is at 254,
  // that is 127 whole characters.
  EXPECT_EQ(CutToCapacity(umlauts, 255).size(), 254u);
  EXPECT_EQ(CutToCapacity("abc", 255), "abc");
  // "ab" plus the three-byte euro sign is 5 bytes, over 4, so the whole sign is dropped.
  EXPECT_EQ(CutToCapacity("ab\xE2\x82\xAC", 4), "ab");  // euro sign does not fit
  TInstanceRecord r;
  r.ConfigFolder = "/" + umlauts;
  std::vector<uint8_t> b(kInstanceRecordSize);
  EncodeInstanceRecord(r, b);
  // "/" plus 400 bytes is cut to 1 + 127*2 = 255 bytes, the same cut CutToCapacity gives.
  EXPECT_EQ(DecodeInstanceRecord(b).ConfigFolder, CutToCapacity(r.ConfigFolder, 255));
}

TEST(InstanceRecord, CommandTextOfASecondStart) {
  // Arguments are joined with carriage returns; an empty list gives a single space, so some text
  // is always sent.
  EXPECT_EQ(JoinCommandArguments({"-cNews:1234", "-f"}), "-cNews:1234\r-f");
  EXPECT_EQ(JoinCommandArguments({}), " ");
}

// ---- the live table, several instances in one process -----------------------

class InstanceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id plus a counter gives each test its own shared objects, even across test
    // processes running at once.
    ns_ = "t" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    run_ = (tmp_ / "run").string();
    ::mkdir(run_.c_str(), 0700);
  }
  void TearDown() override {
    // The tables are destroyed before their objects are unlinked.
    tables_.clear();
    // A probe with the same namespace and runtime folder yields the object names to unlink.
    TInstanceTable probe(Options("/probe/"));
    sys::TSharedMemory::Unlink(probe.TableObjectName());
    sys::TSharedMemory::Unlink(probe.LockObjectName());
  }
  TInstanceTable::TOptions Options(const std::string& folder, const std::string& user = "anna") const {
    TInstanceTable::TOptions o;
    o.ConfigFolder = folder;
    o.ProgramPath = "/opt/orvane/orvane";
    o.UserName = user;
    o.RuntimeFolder = run_;
    o.Namespace = ns_;
    return o;
  }
  std::string TableObject() const { return TInstanceTable(Options("/probe/")).TableObjectName(); }
  // Tables are kept in tables_ until TearDown, so their records stay in the table for the whole
  // test.
  TInstanceTable& Make(const std::string& folder, const std::string& user = "anna") {
    tables_.push_back(std::make_unique<TInstanceTable>(Options(folder, user)));
    return *tables_.back();
  }
  // Rewrites the table behind the instances' backs (a crashed writer, a forged record).
  void Poke(const std::function<void(std::vector<TInstanceRecord>&)>& change) {
    // Reads and rewrites the table directly with no lock, as a writer that died mid-update would
    // leave it.
    sys::TSharedMemory mem;
    ASSERT_TRUE(mem.Open(TableObject(), kInstanceTableSize));
    auto records = DecodeInstanceTable(mem.Bytes());
    change(records);
    EncodeInstanceTable(records, mem.Bytes());
  }

  TTempDir tmp_;
  std::string ns_, run_;
  std::vector<std::unique_ptr<TInstanceTable>> tables_;
};

TEST_F(InstanceTableTest, OneInstancePerConfigurationFolder) {
  TInstanceTable& a = Make("/cfg/a/");
  ASSERT_TRUE(a.CheckInstance({}));
  auto records = a.Records();
  ASSERT_EQ(records.size(), 1u);
  // Window stays 0 until SetInstanceWindow is called.
  EXPECT_EQ(records[0].Window, 0u);
  EXPECT_EQ(records[0].Version, "Orvane 3.5.0");
  EXPECT_EQ(records[0].UserName, "anna");
  EXPECT_EQ(records[0].ConfigFolder, "/cfg/a/");
  EXPECT_EQ(records[0].ProgramPath, "/opt/orvane/orvane");

  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({"-c12"}));  // still starting: refused, nothing sent
  EXPECT_TRUE(Make("/cfg/b/").CheckInstance({}));
  EXPECT_EQ(a.Records().size(), 2u);

  a.RemoveInstance();
  // tables_[2] is the "/cfg/b/" table: index 0 is a, and index 1 is the refused start.
  auto left = tables_[2]->Records();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ConfigFolder, "/cfg/b/");
  // The folder is free again.
  EXPECT_TRUE(Make("/cfg/a/").CheckInstance({}));
}

TEST_F(InstanceTableTest, TheShownWindowReceivesTheSecondStartsCommandLine) {
  TInstanceTable& a = Make("/cfg/a/");
  ASSERT_TRUE(a.CheckInstance({}));
  TPumpedMainQueue queue;
  std::vector<std::string> received;
  TQueueReceiver window(queue, [&](const TMessage& m) {
    EXPECT_EQ(m.Msg, 1124u);
    EXPECT_EQ(m.WParam, 0u);
    received.push_back(std::any_cast<std::string>(m.Payload));
  });
  ASSERT_TRUE(a.SetInstanceWindow(queue, window.Id()));
  // The Window field holds the process id of the instance that showed its window.
  EXPECT_EQ(a.Records()[0].Window, static_cast<uint32_t>(getpid()));
  struct stat st{};
  ASSERT_EQ(::stat((run_ + "/" + std::to_string(getpid()) + ".sock").c_str(), &st), 0);
  // The socket file is named after the process id in the runtime folder, and no group or other
  // bits are set.
  EXPECT_EQ(st.st_mode & 077, 0u);

  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({"-cNews:1234", "-f"}));
  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({}));
  // 255 characters go, 256 do not; characters, not bytes, are counted.
  std::string u255;
  for (int i = 0; i < 255; ++i) u255 += "\xC3\xA4";
  // 255 two-byte characters are 510 bytes and are still sent; one more character and the text is
  // dropped.
  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({u255}));
  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({u255 + "x"}));
  // Another account's start with the same folder gets no text.
  EXPECT_FALSE(Make("/cfg/a/", "bert").CheckInstance({"-c1"}));
  // The receiver serves one start after the other: once a last text is in,
  // whatever went before it is in too.
  EXPECT_FALSE(Make("/cfg/a/").CheckInstance({"-last"}));
  // Texts arrive in order, so once "-last" has arrived all earlier accepted texts have too.
  ASSERT_TRUE(queue.PumpUntil([&] { return !received.empty() && received.back() == "-last"; },
                              std::chrono::seconds(30)));
  // The 256-character text and the other account's text are absent; the empty argument list
  // arrives as " ".
  EXPECT_EQ(received, (std::vector<std::string>{"-cNews:1234\r-f", " ", u255, "-last"}));
  a.RemoveInstance();  // stops the receiver before the queue goes
}

TEST_F(InstanceTableTest, ARecordWhoseWindowIsNotOursIsStale) {
  TInstanceTable& a = Make("/cfg/a/");
  ASSERT_TRUE(a.CheckInstance({}));
  // The window field names a process that has no Orvane window (pid 1).
  Poke([](auto& records) { records[0].Window = 1; });
  TInstanceTable& b = Make("/cfg/a/");
  // The second start takes over the folder, so the only record left is its own, with Window 0.
  EXPECT_TRUE(b.CheckInstance({}));
  auto records = b.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Window, 0u);
}

TEST_F(InstanceTableTest, LongFoldersFindTheirOwnRecordInItsCutForm) {
  std::string folder = "/cfg/" + std::string(300, 'x') + "/";
  TInstanceTable& a = Make(folder);
  ASSERT_TRUE(a.CheckInstance({}));
  // "/cfg/" + 300 characters + "/" is 306 bytes, stored cut to 255.
  EXPECT_EQ(a.Records()[0].ConfigFolder.size(), 255u);
  EXPECT_FALSE(Make(folder).CheckInstance({}));
  // A folder that differs only beyond the stored part counts as the same
  // folder; it never takes the running instance's record away.
  EXPECT_FALSE(Make(folder + "other/").CheckInstance({}));
  EXPECT_EQ(a.Records().size(), 1u);
  EXPECT_TRUE(a.UseDeviceShared("dvb0", kDeviceClaimMore));
  // The instance still finds its own record through the cut form, so the claim lands there.
  EXPECT_EQ(a.Records()[0].Devices, "|dvb0|");
  a.RemoveInstance();
  EXPECT_TRUE(a.Records().empty());
}

TEST_F(InstanceTableTest, ANinthInstanceIsRefused) {
  // Eight different folders fill the table.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Make("/cfg/" + std::to_string(i) + "/").CheckInstance({})) << i;
  EXPECT_FALSE(Make("/cfg/8/").CheckInstance({}));
  EXPECT_EQ(tables_[0]->Records().size(), 8u);
}

TEST_F(InstanceTableTest, DevicesAreClaimedAcrossInstancesWithoutRegardToCase) {
  TInstanceTable& a = Make("/cfg/a/");
  TInstanceTable& b = Make("/cfg/b/");
  ASSERT_TRUE(a.CheckInstance({}));
  ASSERT_TRUE(b.CheckInstance({}));

  EXPECT_TRUE(a.UseDeviceShared("Tuner-ABC", kDeviceClaimMore));
  EXPECT_TRUE(a.UseDeviceShared("dvb1", kDeviceClaimMore));
  // Each id is stored between bars, and the lists are joined one after another.
  EXPECT_EQ(a.Records()[0].Devices, "|Tuner-ABC||dvb1|");
  EXPECT_TRUE(a.UseDeviceShared("Tuner-ABC", kDeviceTest));  // held by itself
  EXPECT_FALSE(b.UseDeviceShared("tuner-abc", kDeviceTest));
  EXPECT_FALSE(b.UseDeviceShared("TUNER-ABC", kDeviceClaimMore));
  EXPECT_FALSE(b.UseDeviceShared("Tuner-ABC", kDeviceClaimOnly));
  // Matching uses whole ids between bars, so a prefix of a held id is free.
  EXPECT_TRUE(b.UseDeviceShared("Tuner-AB", kDeviceTest));  // whole ids only
  EXPECT_FALSE(b.UseDeviceShared("Tuner-ABC", kDeviceRelease));  // not held

  EXPECT_TRUE(a.UseDeviceShared("Tuner-ABC", kDeviceRelease));
  EXPECT_EQ(a.Records()[0].Devices, "|dvb1|");
  EXPECT_TRUE(b.UseDeviceShared("tuner-abc", kDeviceClaimMore));
  // After a's release, b holds the id, so a's test fails.
  EXPECT_FALSE(a.UseDeviceShared("Tuner-ABC", kDeviceTest));

  // Mode 1 makes the device the only one held.
  EXPECT_TRUE(a.UseDeviceShared("dvb2", kDeviceClaimOnly));
  EXPECT_EQ(a.OwnDevices(), "|dvb2|");
  EXPECT_EQ(a.Records()[0].Devices, "|dvb2|");
  // An unknown mode is refused.
  EXPECT_FALSE(a.UseDeviceShared("x", 7));
}

TEST_F(InstanceTableTest, ADeviceListLongerThanTheFieldIsCutInTheTable) {
  TInstanceTable& a = Make("/cfg/a/");
  ASSERT_TRUE(a.CheckInstance({}));
  // device-0 to device-9 take 10 bytes each with their bars, and device-10 to device-29 take 11
  // each, 320 bytes in all.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(a.UseDeviceShared("device-" + std::to_string(i), kDeviceClaimMore));
  EXPECT_EQ(a.Records()[0].Devices.size(), 255u);
  // The table field is cut to 255 bytes, but the instance keeps its full list.
  EXPECT_GT(a.OwnDevices().size(), 255u);
}

TEST_F(InstanceTableTest, ARuntimeFolderOfItsOwnIsATableOfItsOwn) {
  ASSERT_TRUE(Make("/cfg/a/").CheckInstance({}));
  // Another session (another runtime folder) never resets or sees this table.
  std::string other = (tmp_ / "run2").string();
  ::mkdir(other.c_str(), 0700);
  TInstanceTable::TOptions o = Options("/cfg/a/");
  o.RuntimeFolder = other;
  {
    TInstanceTable elsewhere(o);
    // The object names depend on the runtime folder, so this table is separate.
    EXPECT_NE(elsewhere.TableObjectName(), tables_[0]->TableObjectName());
    EXPECT_TRUE(elsewhere.CheckInstance({}));
    elsewhere.RemoveInstance();
  }
  EXPECT_EQ(tables_[0]->Records().size(), 1u);
}

TEST_F(InstanceTableTest, ObjectsOfAnotherOwnerOrOpenToOthersAreNotUsed) {
  TInstanceTable& a = Make("/cfg/a/");
  ASSERT_TRUE(a.CheckInstance({}));
  std::string name = "/dev/shm" + TableObject();
  // The table object is opened to everyone through its file under /dev/shm.
  ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
  // The table is no longer used, so the next start is refused.
  EXPECT_FALSE(Make("/cfg/b/").CheckInstance({}));
}

// ---- real processes -----------------------------------------------------------

class InstanceProcessTest : public InstanceTableTest {
 protected:
  std::unique_ptr<TChild> Start(const std::vector<std::string>& extra) {
    // Every helper shares this test's namespace and runtime folder, so it meets the in-process
    // tables.
    std::vector<std::string> argv = {test::BuiltProgram("instance_helper"), "--ns", ns_, "--run", run_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<TChild>();
    EXPECT_TRUE(child->Start(argv));
    return child;
  }
};

TEST_F(InstanceProcessTest, ASecondStartForwardsItsCommandLineAndEnds) {
  auto first = Start({"--folder", "/cfg/a/", "--show"});
  ASSERT_TRUE(first->WaitForLine("shown", 10000)) << first->Output();
  auto second = Start({"--folder", "/cfg/a/", "--", "-cNews:1234"});
  // The helper exits with 3 when CheckInstance refuses the start.
  EXPECT_EQ(second->Wait(10000), 3);
  EXPECT_TRUE(first->WaitForLine("received -cNews:1234\n", 10000)) << first->Output();
  first->Kill(SIGTERM);
  EXPECT_EQ(first->Wait(10000), 0);
}

TEST_F(InstanceProcessTest, ASecondStartBeforeTheWindowIsShownSendsNothing) {
  auto first = Start({"--folder", "/cfg/a/"});
  ASSERT_TRUE(first->WaitForLine("checked 1", 10000));
  auto second = Start({"--folder", "/cfg/a/", "--", "-c12"});
  EXPECT_EQ(second->Wait(10000), 3);
  // The only output is the refusal: the first instance has no window yet, so nothing is forwarded.
  EXPECT_EQ(second->Output(), "checked 0\n");
  first->Kill(SIGTERM);
  EXPECT_EQ(first->Wait(10000), 0);
  EXPECT_EQ(first->Output().find("received"), std::string::npos);
}

TEST_F(InstanceProcessTest, ARecordLeftByAKilledInstanceIsRemoved) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "window shown" : "still starting");
    // The keeper holds a record, so the table is not reset and the dead record has to be found
    // stale.
    auto keeper = Start({"--folder", "/cfg/keeper/"});  // keeps the table alive
    ASSERT_TRUE(keeper->WaitForLine("checked 1", 10000));
    auto first = Start(shown ? std::vector<std::string>{"--folder", "/cfg/a/", "--show"}
                             : std::vector<std::string>{"--folder", "/cfg/a/"});
    ASSERT_TRUE(first->WaitForLine(shown ? "shown" : "checked 1", 10000));
    first->Kill(SIGKILL);
    first->Wait(10000);
    auto next = Start({"--folder", "/cfg/a/", "--once"});
    EXPECT_EQ(next->Wait(10000), 0);
    // "records 2" means the keeper's record and the new one; the killed instance's record is gone.
    EXPECT_NE(next->Output().find("checked 1\nrecords 2\n"), std::string::npos) << next->Output();
    keeper->Kill(SIGTERM);
    keeper->Wait(10000);
  }
}

TEST_F(InstanceProcessTest, AHolderKilledWhileHoldingTheLockDoesNotHangTheNextStart) {
  auto keeper = Start({"--folder", "/cfg/keeper/"});
  ASSERT_TRUE(keeper->WaitForLine("checked 1", 10000));
  // The helper takes the table's lock and keeps it until it is killed.
  auto holder = Start({"--hold-lock"});
  ASSERT_TRUE(holder->WaitForLine("locked", 10000));
  holder->Kill(SIGKILL);
  holder->Wait(10000);
  auto next = Start({"--folder", "/cfg/b/", "--once"});
  // The longer wait leaves time for a lock left by a dead holder to be taken over.
  EXPECT_EQ(next->Wait(20000), 0);
  EXPECT_NE(next->Output().find("checked 1\nrecords 2\n"), std::string::npos) << next->Output();
  keeper->Kill(SIGTERM);
  EXPECT_EQ(keeper->Wait(10000), 0);
}

TEST_F(InstanceProcessTest, ANinthConfigurationFolderIsRefused) {
  std::vector<std::unique_ptr<TChild>> running;
  for (int i = 0; i < 8; ++i) {
    running.push_back(Start({"--folder", "/cfg/" + std::to_string(i) + "/"}));
    ASSERT_TRUE(running.back()->WaitForLine("checked 1", 10000)) << i;
  }
  auto ninth = Start({"--folder", "/cfg/8/"});
  EXPECT_EQ(ninth->Wait(10000), 3);
  // SIGTERM makes the helper call RemoveInstance, which frees a slot for the next start.
  running[3]->Kill(SIGTERM);
  EXPECT_EQ(running[3]->Wait(10000), 0);
  auto again = Start({"--folder", "/cfg/8/", "--once"});
  EXPECT_EQ(again->Wait(10000), 0);
  for (auto& c : running) c->Kill(SIGTERM);
}

TEST_F(InstanceProcessTest, ADeviceClaimedByOneInstanceIsRefusedToAnotherUntilReleased) {
  auto first = Start({"--folder", "/cfg/a/", "--claim", "Tuner-ABC"});
  ASSERT_TRUE(first->WaitForLine("claim Tuner-ABC 1", 10000));
  auto second = Start({"--folder", "/cfg/b/", "--once", "--test", "tuner-abc"});
  EXPECT_EQ(second->Wait(10000), 0);
  EXPECT_NE(second->Output().find("test tuner-abc 0"), std::string::npos) << second->Output();
  auto claim = Start({"--folder", "/cfg/c/", "--once", "--claim", "TUNER-ABC"});
  EXPECT_EQ(claim->Wait(10000), 0);
  EXPECT_NE(claim->Output().find("claim TUNER-ABC 0"), std::string::npos);

  // SIGUSR1 makes the helper release each device it claimed.
  first->Kill(SIGUSR1);
  ASSERT_TRUE(first->WaitForLine("released", 10000));
  auto third = Start({"--folder", "/cfg/b/", "--once", "--test", "tuner-abc"});
  EXPECT_EQ(third->Wait(10000), 0);
  EXPECT_NE(third->Output().find("test tuner-abc 1"), std::string::npos) << third->Output();
  first->Kill(SIGTERM);
  first->Wait(10000);
}

TEST_F(InstanceProcessTest, ATableLeftByKilledProcessesIsReset) {
  auto crashed = Start({"--folder", "/cfg/a/"});
  ASSERT_TRUE(crashed->WaitForLine("checked 1", 10000));
  crashed->Kill(SIGKILL);
  crashed->Wait(10000);
  // Nobody holds the table now; fill it with records of the dead.
  Poke([](auto& records) {
    ASSERT_EQ(records.size(), 1u);
    // Eight copies of the dead record fill every slot.
    records.resize(8, records[0]);
  });
  TInstanceTable& b = Make("/cfg/b/");
  ASSERT_TRUE(b.CheckInstance({}));
  // Only b's record remains, so the table of dead records was reset.
  ASSERT_EQ(b.Records().size(), 1u);
  EXPECT_EQ(b.Records()[0].ConfigFolder, "/cfg/b/");
}

TEST_F(InstanceProcessTest, TheLastProcessRemovesTheSharedObjects) {
  std::string shm = "/dev/shm" + TableObject();
  auto a = Start({"--folder", "/cfg/a/"});
  ASSERT_TRUE(a->WaitForLine("checked 1", 10000));
  auto b = Start({"--folder", "/cfg/b/"});
  ASSERT_TRUE(b->WaitForLine("checked 1", 10000));
  a->Kill(SIGTERM);
  EXPECT_EQ(a->Wait(10000), 0);
  // b still uses the table, so the object stays.
  EXPECT_TRUE(fs::exists(shm));
  b->Kill(SIGTERM);
  EXPECT_EQ(b->Wait(10000), 0);
  // After the last process ends, the table object is removed.
  EXPECT_FALSE(fs::exists(shm));
}

}  // namespace
}  // namespace orvane
