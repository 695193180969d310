// The key map "Database.remote": the built-in defaults, a plug-in's own
// section, running actions by their case-sensitive names, and the editor's
// model (learning, moving and clearing keys, cancel restoring the section).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_manager.h"
#include "input/key_map_editor.h"
#include "support/test_support.h"

namespace orvane::input {
namespace {

TEST(InputManager, TheDefaultsServeAPluginWithoutASection) {
  test::TTempDir tmp;
  TInputManager m((tmp / "Database.remote").string());
  struct TCase {
    const char* Key;
    const char* Action;
  };
  // The lower-cased key is looked for inside the key words, first line first.
  const TCase cases[] = {
      {"1", "actRemote1"},           {"0", "actRemote0"},          {"Vol+", "actRemoteVolumeUp"},
      {"Vol-", "actRemoteVolumeDown"}, {"Forward", "actFastForward"}, {"Rewind", "actRewind"},
      {"OK", "actRemoteOK"},         {"Mute", "actMute"},          {"EPG", "actRemoteEPG"},
      {"Teletext", "actRemoteTeletext"}, {"Info", "actRemoteMiniEPG"}, {"Exit", "actExit"},
      {"Red", "actRemoteRed"},       {"Yellow", "actRemoteYellow"}, {"Up", "actRemoteUp"},
      {"Play", "actPlay"},           {"Pause", "actPause"},        {"Stop", "actStop"},
      {"Record", "actRecord"},       {"tv/radio", "actRemoteChannels"}, {"AB", "actLastChannel"},
      {"menu", "actOSDMenu"},        {"dvd_menu", "actShowPiP"},  {"e", "actRemoteRed"},
      {"CH+", ""},                   {"Screen shot", ""},          {"Last channel", ""},
      {"", ""},  // an empty key name matches nothing, though every text contains it
  };
  for (const TCase& c : cases) EXPECT_EQ(m.FindAction("YSSIr", c.Key), c.Action) << c.Key;
}

TEST(InputManager, APluginsOwnSectionReplacesTheDefaults) {
  test::TTempDir tmp;
  test::WriteFile(tmp / "Database.remote",
                  "[YSSIr]\nactMute=Vol+\nactRemoteOK=OK\nactRemoteRed=\nactExit=ok\n[Other]\nactStop=Vol+\n");
  TInputManager m((tmp / "Database.remote").string());
  struct TCase {
    const char* Plugin;
    const char* Key;
    const char* Action;
  };
  const TCase cases[] = {
      {"YSSIr", "Vol+", "actMute"},     // the user's assignment wins over the default
      {"yssir", "Vol+", "actMute"},     // sections compare without regard to case
      {"YSSIr", "OK", "actRemoteOK"},
      {"YSSIr", "ok", "actExit"},       // values compare exactly
      {"YSSIr", "Mute", ""},            // the section exists: no defaults for it
      {"YSSIr", "", ""},                // an emptied assignment does not match an empty key
      {"Other", "Vol+", "actStop"},
      {"Third", "Vol+", "actRemoteVolumeUp"},
  };
  for (const TCase& c : cases) EXPECT_EQ(m.FindAction(c.Plugin, c.Key), c.Action) << c.Plugin << " " << c.Key;
}

TEST(InputManager, ActionsRunByTheirExactNameAndTheEditorTakesKeysWhileOpen) {
  test::TTempDir tmp;
  test::WriteFile(tmp / "Database.remote", "[P]\nACTMUTE=m\nactMute=M\nactPipMoveWindow=w\n");
  TInputManager m((tmp / "Database.remote").string());
  std::vector<std::string> ran;
  m.SetActionRunner([&](const std::string& a) {
    const bool exists = a == "actMute" || a == "actPipMoveWindow";
    if (exists) ran.push_back(a);
    return exists;
  });
  EXPECT_FALSE(m.HandleKey("P", "m"));  // "ACTMUTE" names no action
  EXPECT_TRUE(m.HandleKey("P", "M")) << "actMute";
  EXPECT_FALSE(m.HandleKey("P", "unknown"));
  EXPECT_FALSE(m.HandleKey("Q", "actPiPMoveWindow"));  // the last default never matches
  EXPECT_EQ(ran, std::vector<std::string>{"actMute"});

  std::vector<std::string> edited;
  m.SetEditorSink([&](const std::string& p, const std::string& k) { edited.push_back(p + ":" + k); });
  EXPECT_FALSE(m.HandleKey("P", "M"));
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(edited, std::vector<std::string>{"P:M"});
  m.SetEditorSink({});
  EXPECT_TRUE(m.HandleKey("P", "M"));
}

TEST(InputManager, TheMapIsWrittenAtTheEndAndAnUnreadableOneIsKept) {
  test::TTempDir tmp;
  const auto path = tmp / "Database.remote";
  {
    TInputManager m(path.string());
    m.WriteAssignment("YSSIr", "actMute", "Mute");
    EXPECT_FALSE(std::filesystem::exists(path));  // held in memory until the end
  }
  EXPECT_EQ(test::ReadFile(path), "[YSSIr]\nactMute=Mute\n");
  // A key map that cannot be read is never replaced.
  std::filesystem::create_directory(tmp / "folder.remote");
  TInputManager bad((tmp / "folder.remote").string());
  EXPECT_TRUE(bad.LoadFailed());
  bad.WriteAssignment("YSSIr", "actMute", "Mute");
  EXPECT_FALSE(bad.Save());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "folder.remote"));
}

class KeyMapEditorTest : public ::testing::Test {
 protected:
  const std::vector<std::pair<std::string, std::string>> kActions = {
      {"actRemote1", "1"}, {"actMute", "&Mute"}, {"actRemoteOK", "OK"}, {"actExit", "E&xit"}};
  std::string Path() const { return (tmp_ / "Database.remote").string(); }
  std::vector<std::string> Keys(const TKeyMapEditor& e) const {
    std::vector<std::string> k;
    for (const auto& r : e.Rows()) k.push_back(r.Key);
    return k;
  }
  test::TTempDir tmp_;
};

TEST_F(KeyMapEditorTest, LearningMovesAndClearsKeys) {
  test::WriteFile(Path(), "[YSSIr]\nactMute=Mute\nactExit=Exit\n");
  TInputManager m(Path());
  TKeyMapEditor e(m, "YSSIr", kActions);
  EXPECT_EQ(e.Rows()[1].Caption, "Mute");
  EXPECT_EQ(e.Rows()[3].Caption, "Exit");
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"", "Mute", "", "Exit"}));

  EXPECT_FALSE(e.Learn("YSSIr", "1"));  // no row selected
  e.Select(0);
  EXPECT_TRUE(e.Learn("yssir", "1"));   // plug-in names compare without regard to case
  EXPECT_FALSE(e.Learn("LIRC", "Mute"));  // another plug-in's key is ignored
  e.Select(2);
  EXPECT_TRUE(e.Learn("YSSIr", "Mute"));  // taken from actMute
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"1", "", "Mute", "Exit"}));
  EXPECT_EQ(m.FindAction("YSSIr", "Mute"), "actRemoteOK");
  EXPECT_TRUE(e.Learn("YSSIr", "Mute"));  // the same key again clears it
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"1", "", "", "Exit"}));
  e.Select(3);
  e.DeleteSelected();
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"1", "", "", ""}));
  EXPECT_EQ(m.FindAction("YSSIr", "Exit"), "");
  e.Accept();
  // OK keeps the changes in memory; the file is written at the end.
  EXPECT_EQ(test::ReadFile(Path()), "[YSSIr]\nactMute=Mute\nactExit=Exit\n");
  EXPECT_TRUE(m.Save());
  EXPECT_EQ(m.ReadAssignment("YSSIr", "actRemote1"), "1");
}

TEST_F(KeyMapEditorTest, CancelRestoresTheSectionExactlyAndWritesAtOnce) {
  test::WriteFile(Path(), "[Other]\nactStop=s\n[YSSIr]\nactMute=Mute\nactExit=Exit\n");
  TInputManager m(Path());
  {
    TKeyMapEditor e(m, "YSSIr", kActions);
    e.Select(1);
    e.Learn("YSSIr", "Exit");
    e.Select(0);
    e.Learn("YSSIr", "9");
    ASSERT_TRUE(e.Cancel());
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"", "Mute", "", "Exit"}));
  }
  EXPECT_EQ(m.Section("YSSIr"), (std::vector<std::pair<std::string, std::string>>{{"actMute", "Mute"},
                                                                                  {"actExit", "Exit"}}));
  TInputManager reread(Path());
  EXPECT_EQ(reread.Section("YSSIr"), m.Section("YSSIr"));
  EXPECT_EQ(reread.Section("Other"), (std::vector<std::pair<std::string, std::string>>{{"actStop", "s"}}));

  // A plug-in without a section: learning creates one (the defaults stop
  // applying); cancelling takes it away again.
  TKeyMapEditor fresh(m, "LIRC", kActions);
  EXPECT_EQ(m.FindAction("LIRC", "Vol+"), "actRemoteVolumeUp");
  fresh.Select(1);
  fresh.Learn("LIRC", "Vol+");
  EXPECT_EQ(m.FindAction("LIRC", "Vol+"), "actMute");
  EXPECT_EQ(m.FindAction("LIRC", "1"), "");
  ASSERT_TRUE(fresh.Cancel());
  EXPECT_FALSE(m.SectionExists("LIRC"));
  EXPECT_EQ(m.FindAction("LIRC", "1"), "actRemote1");
}

}  // namespace
}  // namespace orvane::input
