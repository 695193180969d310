/*
 * Tests TSettings, which loads one INI file, answers typed reads with the catalogue's defaults for
 * missing or unparsable values, and writes the file back on Save or at destruction. Most tests
 * build their own instance over a file in a temporary directory. They log to a TLog in the same
 * directory so that log lines can be checked. The later tests cover the process-wide store behind
 * Settings(), SaveSettingsNow() and DestroySettings(), which sits in the folder InitConfigFolder
 * chooses, and how DefaultRecordingFolder picks a folder from the XDG user directories.
 */
#include "common/settings.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/config_folder.h"
#include "common/log.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Builds options that never save at destruction, so a test's file changes only through an explicit
// Save or a test that switches SaveOnDestroy back on. The caller picks the decimal separator,
// which defaults to a point.
TSettings::TOptions Quiet(TLog& log, char sep = '.') {
  TSettings::TOptions o;
  o.DecimalSeparator = sep;
  o.SaveOnDestroy = false;
  o.Log = &log;
  return o;
}

TEST(Settings, AnEmptyFileGivesTheCatalogueDefaults) {
  TTempDir dir;
  WriteFile(dir / "dvboptions.ini", "");
  TLog log(dir.Path().string(), {});
  TSettings s((dir / "dvboptions.ini").string(), Quiet(log));
  // The catalogue's size is pinned, so adding or removing an entry means changing this count.
  EXPECT_EQ(settings::Catalogue().size(), 59u);
  // Each entry is read through a setting of its own kind, with the default parsed from
  // DefaultText, and the result is formatted back to text. The comparison passes only if the
  // default survives that round trip unchanged, for example "319" becomes 319 through stoi and
  // then "319" through to_string.
  for (const auto& e : settings::Catalogue()) {
    using K = settings::TCatalogueEntry::TKind;
    std::string got;
    switch (e.Kind) {
      // Only the text "1" gives true, so a Bool entry passes only if its DefaultText is exactly
      // "0" or "1".
      case K::Bool: got = s.Read(TBoolSetting{e.Section, e.Key, e.DefaultText == "1"}) ? "1" : "0"; break;
      case K::Int: got = std::to_string(s.Read(TIntSetting{e.Section, e.Key, std::stoi(e.DefaultText)})); break;
      case K::Float: got = FormatFloat(s.Read(TFloatSetting{e.Section, e.Key, std::stod(e.DefaultText)})); break;
      case K::Text: got = s.Read(TTextSetting{e.Section, e.Key, e.DefaultText.c_str()}); break;
    }
    EXPECT_EQ(got, e.DefaultText) << e.Section << "/" << e.Key;
  }
  // The defaults that matter most, spelt out.
  EXPECT_EQ(s.Read(settings::kLastAudio), 100.0);
  EXPECT_EQ(s.Read(settings::kLastChannel), "");
  EXPECT_EQ(s.Read(settings::kShader), "None");
  EXPECT_EQ(s.Read(settings::kLanguage), "English");
  EXPECT_EQ(s.Read(settings::kProcessMask), -1);
  EXPECT_EQ(s.Read(settings::kCity), 319);
  EXPECT_EQ(s.Read(settings::kEPGAfter), 2);
  EXPECT_EQ(s.Read(settings::kItemIndex), 2);
  EXPECT_TRUE(s.Read(settings::kRecDVBSub));
  EXPECT_TRUE(s.Read(settings::kIgnoreFilters));
  // The plugin setting takes its default from the caller, so an empty file returns whatever was
  // passed in.
  EXPECT_TRUE(s.Read(settings::InputPluginEnabled("YssPlugin", true)));
  EXPECT_FALSE(s.Read(settings::InputPluginEnabled("Other", false)));
}

TEST(Settings, WrittenAtDestructionKeepingUnknownKeys) {
  TTempDir dir;
  std::string path = (dir / "dvboptions.ini").string();
  WriteFile(path, "[general]\r\nfullscreen=1\r\nMyTweak=Keep Me\r\n[Equalizer]\r\nBand3=-4\r\n");
  TLog log(dir.Path().string(), {});
  {
    TSettings::TOptions o = Quiet(log);
    // With saving at destruction switched on, the file is rewritten when s leaves this block.
    o.SaveOnDestroy = true;
    TSettings s(path, o);
    EXPECT_TRUE(s.Read(settings::kFullscreen));
    EXPECT_EQ(s.Read(settings::EqualizerBand(3)), -4);
    s.Write(settings::kFullscreen, false);
    s.Write(settings::kLastChannel, "1234|News");
    s.Write(settings::kRatio, 3);
  }
  EXPECT_EQ(ReadFile(path),
            "[general]\nfullscreen=0\nMyTweak=Keep Me\nLastChannel=1234|News\nRatio=3\n[Equalizer]\nBand3=-4\n");
}

TEST(Settings, FloatsFollowTheSeparatorAndIntegersIgnoreIt) {
  TTempDir dir;
  std::string path = (dir / "dvboptions.ini").string();
  // The comma file holds a float with a decimal comma, an integer-looking value with a comma, and
  // a point-decimal float in another section.
  WriteFile(path, "[General]\nLastAudio=55,5\nProcessMask=1,000\nRatio=2\n[Other]\nPoint=12.25\n");
  TLog log(dir.Path().string(), {});
  TSettings comma(path, Quiet(log, ','));
  EXPECT_DOUBLE_EQ(comma.Read(settings::kLastAudio), 55.5);
  EXPECT_DOUBLE_EQ(comma.ReadFloat("Other", "Point", 0), 12.25);  // written under another locale
  // The integer reader accepts no separator at all, so the catalogue default is returned whatever
  // the setting.
  EXPECT_EQ(comma.Read(settings::kProcessMask), -1);              // "1,000" is not an integer
  EXPECT_EQ(comma.Read(settings::kRatio), 2);
  comma.Write(settings::kLastAudio, 75.25);
  comma.WriteInteger("Other", "Big", 1234567);
  // Floats are written with the configured separator and integers are written without one.
  EXPECT_EQ(comma.ReadString("General", "LastAudio"), "75,25");
  EXPECT_EQ(comma.ReadString("Other", "Big"), "1234567");

  // The first instance never saved, so this one reads the unchanged file, where "55,5" fails to
  // parse with a point separator.
  TSettings point(path, Quiet(log, '.'));
  EXPECT_DOUBLE_EQ(point.Read(settings::kLastAudio), 100.0);  // "55,5" is no number here
  point.Write(settings::kLastAudio, 75.25);
  EXPECT_EQ(point.ReadString("General", "LastAudio"), "75.25");
}

TEST(Settings, TheSeparatorComesFromTheEnvironmentsLocale) {
  const char* found = nullptr;
  // The test looks for any installed locale whose numeric radix is a comma, checked through
  // newlocale and nl_langinfo_l without touching the process locale.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8",
                           "es_ES.UTF-8", "it_IT.UTF-8", "pt_BR.UTF-8", "de_DE", "fr_FR"}) {
    if (locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr))) {
      bool comma = std::string(nl_langinfo_l(RADIXCHAR, l)) == ",";
      freelocale(l);
      if (comma) {
        found = name;
        break;
      }
    }
  }
  ASSERT_NE(found, nullptr) << "no locale with a decimal comma is installed (scripts/install-deps generates de_DE.UTF-8)";
  // The test keeps LC_ALL so that it can be restored. An unset variable is saved as empty and
  // unset again afterwards.
  std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  setenv("LC_ALL", found, 1);
  char sep = EnvironmentDecimalSeparator();
  TTempDir dir;
  TLog log(dir.Path().string(), {});
  // A separator of 0 is passed here, and the expected "42,5" shows that the separator then comes
  // from the environment's locale.
  TSettings::TOptions o = Quiet(log, 0);
  TSettings s((dir / "dvboptions.ini").string(), o);
  s.Write(settings::kLastAudio, 42.5);
  std::string written = s.ReadString("General", "LastAudio");
  // LC_ALL is restored before the checks so that later tests see the environment they started
  // with.
  if (saved.empty()) unsetenv("LC_ALL"); else setenv("LC_ALL", saved.c_str(), 1);
  EXPECT_EQ(sep, ',');
  EXPECT_EQ(written, "42,5");

  // The "C" locale's radix is a point.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(EnvironmentDecimalSeparator(), '.');
  if (saved.empty()) unsetenv("LC_ALL"); else setenv("LC_ALL", saved.c_str(), 1);
}

TEST(Settings, AFailedSaveIsLoggedAndLeavesTheOldFile) {
  TTempDir dir;
  std::string path = (dir / "dvboptions.ini").string();
  WriteFile(path, "[General]\nLanguage=Deutsch\n");
  TLog log(dir.Path().string(), {});
  TSettings s(path, Quiet(log));
  s.Write(settings::kLanguage, "English");
  // The 8000-byte value makes the saved file larger than the 4096-byte limit set below, so the
  // write must fail.
  s.WriteString("General", "Padding", std::string(8000, 'p'));
  {
    test::TFileSizeLimit limit(4096);  // the disk is "full" after 4 KiB
    EXPECT_FALSE(s.Save());
  }
  EXPECT_EQ(ReadFile(path), "[General]\nLanguage=Deutsch\n");
  // The directory holds only the INI file and the log, so a failed save must leave no further file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);  // no temporary file left
  std::string logged = ReadFile(dir / "Quenmarlo.log");
  // The spaces in the pattern match the log's fixed-width class and method columns.
  EXPECT_NE(logged.find(" TSettings            Save             cannot write"), std::string::npos) << logged;
  // The changes are still held in memory, so once the limit is gone the same Save succeeds.
  EXPECT_TRUE(s.Save());
  EXPECT_NE(ReadFile(path).find("Language=English"), std::string::npos);
}

TEST(Settings, AFileThatCouldNotBeReadIsNeverReplaced) {
  TTempDir dir;
  // A directory at the settings path makes loading fail while the path still exists.
  std::filesystem::create_directory(dir / "dvboptions.ini");  // exists, but cannot be read as a file
  TLog log(dir.Path().string(), {});
  {
    TSettings::TOptions o = Quiet(log);
    o.SaveOnDestroy = true;
    TSettings s((dir / "dvboptions.ini").string(), o);
    EXPECT_TRUE(s.LoadFailed());
    // After a failed load, reads fall back to the catalogue defaults.
    EXPECT_EQ(s.Read(settings::kLanguage), "English");
    s.Write(settings::kLanguage, "Deutsch");
  }
  // Even with SaveOnDestroy set, an instance whose load failed does not replace the path at
  // destruction; it logs "not replaced" instead.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "dvboptions.ini"));
  std::string logged = ReadFile(dir / "Quenmarlo.log");
  EXPECT_NE(logged.find("TSettings            Load"), std::string::npos) << logged;
  EXPECT_NE(logged.find("not replaced"), std::string::npos) << logged;
}

TEST(Settings, ReadersOnOtherThreadsSeeWholeValuesWhileTheMainThreadWrites) {
  TTempDir dir;
  TLog log(dir.Path().string(), {});
  TSettings s((dir / "dvboptions.ini").string(), Quiet(log));
  // The two values differ in length as well as content, so a torn or partly copied read matches
  // neither of them.
  const std::string a(200, 'a'), b(300, 'b');
  s.WriteString("General", "LastChannel", a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        std::string v = s.ReadString("General", "LastChannel");
        if (v != a && v != b) ++bad;
        s.ReadSectionValues("Recorder");
      }
    });
  for (int i = 0; i < 3000; ++i) {
    s.WriteString("General", "LastChannel", i % 2 ? a : b);
    // Fifty distinct keys are added to one section while the readers enumerate it.
    s.WriteInteger("Recorder", "Key" + std::to_string(i % 50), i);  // grows and rehashes the section
  }
  // The readers are stopped and joined before the counter is checked, so every read has been
  // counted.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

TEST(Settings, TheProcessStoreUsesTheConfigurationFolderAndItsDefaultCopy) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "prog");
  std::filesystem::create_directories(dir / "home");
  WriteFile(dir / "prog" / "UserMode.ini", "[Mode]\nUserMode=1\nRoot=Jorv\\Orvane Player\n");
  WriteFile(dir / "prog" / "dvboptions.ini", "[General]\nLanguage=Deutsch\n");
  InitConfigFolder({(dir / "prog").string() + "/", (dir / "home").string(), (dir / "common").string()});
  std::string cfg = ConfigFolder();
  ASSERT_EQ(cfg, (dir / "home").string() + "/Jorv/Orvane Player/");

  EXPECT_EQ(Settings().Read(settings::kLanguage), "Deutsch");  // the shipped default, copied
  Settings().Write(settings::kLastAudio, 30);
  EXPECT_TRUE(SaveSettingsNow());
  EXPECT_NE(ReadFile(cfg + "dvboptions.ini").find("LastAudio=30"), std::string::npos);
  Settings().Write(settings::kOnTop, true);
  // Destroying the store saves it, which is why OnTop=1 reaches the file without a further
  // SaveSettingsNow.
  DestroySettings();
  EXPECT_NE(ReadFile(cfg + "dvboptions.ini").find("OnTop=1"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "prog" / "dvboptions.ini"), "[General]\nLanguage=Deutsch\n");
  EXPECT_TRUE(SaveSettingsNow());  // nothing to save once destroyed

  Log().Log(0, "Test", "global");
  DestroyLog();
  // The process log writes to the same configuration folder, and its contents are checked after
  // DestroyLog.
  EXPECT_NE(ReadFile(cfg + "Quenmarlo.log").find(" Test                 global"), std::string::npos);
}

TEST(Settings, DefaultRecordingFolder) {
  TTempDir dir;
  std::string home = (dir / "home").string();
  std::string conf = home + "/.config";
  std::filesystem::create_directories(conf);
  std::filesystem::create_directories(home + "/Filme");
  std::filesystem::create_directories(home + "/Dokumente");
  std::string cfg = (dir / "cfg").string();
  // Each case gives the user-dirs.dirs contents and the folder expected, with $HOME expanded and a
  // trailing slash added.
  struct {
    const char* userDirs;  // nullptr: no user-dirs.dirs
    std::string want;
  } cases[] = {
      {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Filme/"},
      {"# disabled\nXDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente/"},
      {"XDG_VIDEOS_DIR=\"$HOME/Gone\"\nXDG_DOCUMENTS_DIR=\"/nowhere\"\n", cfg + "/Capture/"},
      {nullptr, cfg + "/Capture/"},  // ~/Videos and ~/Documents do not exist
  };
  for (auto& c : cases) {
    // The file is removed on every pass so that no case sees the one before it.
    std::filesystem::remove(conf + "/user-dirs.dirs");
    if (c.userDirs) WriteFile(conf + "/user-dirs.dirs", c.userDirs);
    EXPECT_EQ(DefaultRecordingFolder(home, conf, cfg), c.want) << (c.userDirs ? c.userDirs : "none");
  }
  // The fallback under the configuration folder is created, not just named.
  EXPECT_TRUE(std::filesystem::is_directory(cfg + "/Capture"));
  std::filesystem::create_directories(home + "/Videos");
  // With no user-dirs.dirs, an existing ~/Videos is used.
  EXPECT_EQ(DefaultRecordingFolder(home, conf, cfg), home + "/Videos/");
}

}  // namespace
}  // namespace orvane
