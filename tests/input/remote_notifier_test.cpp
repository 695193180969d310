// The plug-in host against small test plug-ins built by the tests: which files
// are loaded, the enabled flags, starting and stopping, and keys reaching the
// main thread in order.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "common/settings.h"
#include "input/remote_notifier.h"
#include "support/test_support.h"

namespace orvane::input {
namespace {

namespace fs = std::filesystem;

struct TReceived {
  std::string Plugin, Key;
  bool OnMainThread;
};

class RemoteNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms(0755));
    TSettings::TOptions o;
    o.SaveOnDestroy = false;
    settings_ = std::make_unique<TSettings>((tmp_ / "dvboptions.ini").string(), o);
  }

  fs::path Folder() const { return tmp_ / "Plugins"; }

  // Copies a test plug-in into the folder under a name of its own.
  void Install(const std::string& variant, const std::string& as, fs::perms mode = fs::perms(0755)) {
    fs::copy_file(fs::path(TEST_PLUGIN_DIR) / (variant + ".so"), Folder() / as);
    fs::permissions(Folder() / as, mode);
  }

  std::unique_ptr<TRemoteNotifier> Make(uid_t owner = static_cast<uid_t>(-1)) {
    TRemoteNotifier::TOptions o;
    o.Folder = Folder().string();
    o.Queue = &queue_;
    o.Settings = settings_.get();
    o.Owner = owner;
    o.Window = 0x1234;
    return std::make_unique<TRemoteNotifier>(o, [this](const std::string& p, const std::string& k) {
      received_.push_back({p, k, queue_.IsMainThread()});
    });
  }

  template <typename Fn>
  static Fn Helper(const TPluginRecord& p, const char* name) {
    void* sym = dlsym(p.Handle, name);
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<Fn>(sym);
  }
  static bool HasCallback(const TPluginRecord& p) { return Helper<int (*)()>(p, "TestHasCallback")() != 0; }
  static void Emit(const TPluginRecord& p, const char* plugin, const char* prefix, int n) {
    Helper<void (*)(const char*, const char*, int)>(p, "TestEmit")(plugin, prefix, n);
  }
  static void EmitRaw(const TPluginRecord& p, const char* plugin, const char* key) {
    Helper<void (*)(const char*, const char*)>(p, "TestEmitRaw")(plugin, key);
  }

  test::TTempDir tmp_;
  TPumpedMainQueue queue_;
  std::unique_ptr<TSettings> settings_;
  std::vector<TReceived> received_;
};

TEST_F(RemoteNotifierTest, LoadsOnlySafeInputPluginsOfItsOwnFolder) {
  Install("tp_alpha", "a_alpha.so");
  Install("tp_beta", "b_beta.so");
  Install("tp_lower", "c_lower.so");           // LibTyp "input": not used
  Install("tp_notype", "d_notype.so");         // no LibTyp
  Install("tp_nocallback", "e_nocallback.so"); // listed, never started
  Install("tp_noname", "f_noname.so");         // named after its file
  Install("tp_garbage", "g_garbage.so");       // a name without end: disabled
  Install("tp_alpha", "h_group.so", fs::perms(0775));
  Install("tp_alpha", "i_others.so", fs::perms(0757));
  fs::create_directory(Folder() / "j_folder.so");
  ASSERT_EQ(mkfifo((Folder() / "k_fifo.so").c_str(), 0644), 0);
  fs::create_symlink(Folder() / "a_alpha.so", Folder() / "l_link.so");
  test::WriteFile(Folder() / "m_text.so", "not a library\n");
  Install("tp_alpha", "n_foreign.so");
  test::WriteFile(Folder() / "readme.txt", "ignored: not *.so\n");
  Install("tp_beta", "o_beta.so.1");  // not *.so either
  // A file of another user: as root, give it away; otherwise the notifier is
  // told to expect another user, so that the file (ours) is foreign to it.
  uid_t owner = static_cast<uid_t>(-1);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((Folder() / "n_foreign.so").c_str(), 65534, 65534), 0);
  } else {
    owner = getuid() + 4242;  // and n_foreign.so, ours, is then foreign
  }

  auto n = Make(owner);
  struct TExpect {
    std::string Name;
    bool Enabled, HasSetCallback, Failed;
  };
  const std::vector<TExpect> expected = {
      {"Alpha", true, true, false},          // the first found is enabled by default
      {"Beta", false, true, false},          // the others are not
      {"NoCallback", false, false, false},
      {"f_noname.so", false, true, false},
      {"g_garbage.so", false, true, true},
  };
  ASSERT_EQ(n->Count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(n->Plugin(i).Name, expected[i].Name);
    EXPECT_EQ(n->Plugin(i).Enabled, expected[i].Enabled);
    EXPECT_EQ(n->Plugin(i).SetCallback != nullptr, expected[i].HasSetCallback);
    EXPECT_EQ(n->Plugin(i).Failed, expected[i].Failed);
  }
  std::map<std::string, std::string> skipped;
  for (const TSkippedFile& s : n->Skipped()) skipped[s.FileName] = s.Reason;
  const std::map<std::string, std::string> reasons = {
      {"c_lower.so", "not an input plug-in"},
      {"d_notype.so", "exports no LibTyp"},
      {"h_group.so", "writable by group or others"},
      {"i_others.so", "writable by group or others"},
      {"j_folder.so", "not a regular file"},
      {"k_fifo.so", "not a regular file"},
      {"l_link.so", "symbolic link"},
      {"m_text.so", "cannot be loaded"},
  };
  for (const auto& [file, reason] : reasons) {
    ASSERT_TRUE(skipped.count(file)) << file;
    EXPECT_NE(skipped[file].find(reason), std::string::npos) << file << ": " << skipped[file];
  }
  ASSERT_TRUE(skipped.count("n_foreign.so"));
  EXPECT_NE(skipped["n_foreign.so"].find("neither root nor the user"), std::string::npos);
  EXPECT_EQ(skipped.size(), reasons.size() + 1);
}

TEST_F(RemoteNotifierTest, AFileOfAnotherUserIsSkipped) {
  Install("tp_alpha", "a_alpha.so");
  // The file belongs to us (or root): a notifier that expects another user
  // accepts it only when it belongs to root.
  auto n = Make(getuid() + 4242);
  if (geteuid() == 0) {
    EXPECT_EQ(n->Count(), 1u);  // root's files are always accepted
  } else {
    EXPECT_EQ(n->Count(), 0u);
    ASSERT_FALSE(n->Skipped().empty());
  }
}

TEST_F(RemoteNotifierTest, AFolderOthersCanWriteToLoadsNothing) {
  Install("tp_alpha", "a_alpha.so");
  for (fs::perms mode : {fs::perms(0777), fs::perms(0775)}) {
    fs::permissions(Folder(), mode);
    auto n = Make();
    EXPECT_EQ(n->Count(), 0u);
    ASSERT_EQ(n->Skipped().size(), 1u);
    EXPECT_NE(n->Skipped()[0].Reason.find("the folder"), std::string::npos);
  }
}

TEST_F(RemoteNotifierTest, EnabledFlagsComeFromSectionInputAndStartAppliesThem) {
  Install("tp_alpha", "a_alpha.so");
  Install("tp_beta", "b_beta.so");
  settings_->WriteBool("Input", "Alpha", false);
  settings_->WriteBool("input", "beta", true);  // names compare without regard to case
  auto n = Make();
  ASSERT_EQ(n->Count(), 2u);
  EXPECT_FALSE(n->Plugin(0).Enabled);
  EXPECT_TRUE(n->Plugin(1).Enabled);
  n->Start();
  EXPECT_FALSE(HasCallback(n->Plugin(0)));  // told: no callback
  EXPECT_TRUE(HasCallback(n->Plugin(1)));
  EXPECT_EQ(Helper<int (*)()>(n->Plugin(0), "TestSetCallbackCalls")(), 1);

  n->SetEnabled(0, true);
  EXPECT_TRUE(settings_->ReadBool("Input", "Alpha", false));
  n->Start();
  EXPECT_TRUE(HasCallback(n->Plugin(0)));
  EXPECT_TRUE(HasCallback(n->Plugin(1)));

  n->Stop();
  EXPECT_FALSE(HasCallback(n->Plugin(0)));
  EXPECT_FALSE(HasCallback(n->Plugin(1)));
}

TEST_F(RemoteNotifierTest, APluginWhoseSetCallbackThrowsIsDisabledAndThePlayerGoesOn) {
  Install("tp_alpha", "a_alpha.so");
  Install("tp_throws", "b_throws.so");
  settings_->WriteBool("Input", "Thrower", true);
  auto n = Make();
  ASSERT_EQ(n->Count(), 2u);
  ASSERT_TRUE(n->Plugin(1).Enabled);
  n->Start();
  EXPECT_FALSE(n->Plugin(1).Enabled);
  EXPECT_TRUE(n->Plugin(1).Failed);
  EXPECT_FALSE(n->Plugin(1).Started);
  EXPECT_TRUE(HasCallback(n->Plugin(0)));
  // Not called again until re-enabled.
  const int calls = Helper<int (*)()>(n->Plugin(1), "TestSetCallbackCalls")();
  n->Start();
  EXPECT_EQ(Helper<int (*)()>(n->Plugin(1), "TestSetCallbackCalls")(), calls + 1);  // only with "none"
  EXPECT_FALSE(n->Plugin(1).Enabled);
}

TEST_F(RemoteNotifierTest, KeysAreCopiedOnThePluginThreadAndHandledOnTheMainThreadInOrder) {
  Install("tp_alpha", "a_alpha.so");
  auto n = Make();
  n->Start();
  constexpr int kKeys = 500;
  Emit(n->Plugin(0), "Alpha", "k", kKeys);
  // The plug-in's texts are gone and nothing ran on its thread.
  EXPECT_TRUE(received_.empty());
  ASSERT_TRUE(queue_.PumpUntil([&] { return received_.size() == kKeys; }, std::chrono::seconds(30)));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(received_[i].Plugin, "Alpha");
    EXPECT_EQ(received_[i].Key, "k" + std::to_string(i));
    EXPECT_TRUE(received_[i].OnMainThread);
  }
  EXPECT_EQ(n->KeysDelivered(), static_cast<uint64_t>(kKeys));
  EXPECT_EQ(n->KeysDropped(), 0u);
}

TEST_F(RemoteNotifierTest, GarbageFromAPluginIsDroppedCountedAndDisablesIt) {
  Install("tp_alpha", "a_alpha.so");
  Install("tp_beta", "b_beta.so");
  settings_->WriteBool("Input", "Beta", true);
  auto n = Make();
  n->Start();
  const std::string longName(400, 'x');
  EmitRaw(n->Plugin(1), longName.c_str(), "ok");  // a plug-in name past the bound
  EmitRaw(n->Plugin(1), "Beta", nullptr);
  queue_.Pump();
  EXPECT_EQ(n->KeysDropped(), 1u + 1u);
  EXPECT_FALSE(n->Plugin(1).Enabled);
  EXPECT_TRUE(n->Plugin(1).Failed);
  EXPECT_FALSE(HasCallback(n->Plugin(1)));  // stopped
  // The other plug-in goes on.
  EmitRaw(n->Plugin(0), "Alpha", "bad\x01key");  // a control character: garbage too
  Emit(n->Plugin(0), "Alpha", "good", 1);
  queue_.Pump();
  EXPECT_FALSE(n->Plugin(0).Enabled);
  ASSERT_EQ(received_.size(), 0u);  // the good key came after the plug-in was stopped
  EXPECT_EQ(n->KeysDropped(), 4u);
}

TEST_F(RemoteNotifierTest, KeysOfAStoppedPluginAreDropped) {
  Install("tp_alpha", "a_alpha.so");
  auto n = Make();
  n->Start();
  Emit(n->Plugin(0), "Alpha", "before", 1);
  n->Stop();  // the key is queued but the plug-in no longer has a say
  queue_.Pump();
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(n->KeysDropped(), 1u);
}

TEST_F(RemoteNotifierTest, ShowSettingsOnlyWhenExported) {
  Install("tp_alpha", "a_alpha.so");
  Install("tp_beta", "b_beta.so");
  auto n = Make();
  EXPECT_TRUE(n->ShowSettings(0, 99));
  EXPECT_EQ(Helper<int (*)()>(n->Plugin(0), "TestShowSettingsCalls")(), 1);
  EXPECT_FALSE(n->ShowSettings(1, 99));
}

TEST_F(RemoteNotifierTest, AKeyWithoutAListeningNotifierIsCounted) {
  const uint64_t before = TRemoteNotifier::KeysWithoutListener();
  TRemoteNotifier::HostKeyCallback("Alpha", "1");
  EXPECT_EQ(TRemoteNotifier::KeysWithoutListener(), before + 1);
}

}  // namespace
}  // namespace orvane::input
