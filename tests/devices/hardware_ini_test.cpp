// "hardware.ini" files that are not readable INI files: what could not be
// used is named with its file and line, in the log and on orvane-cli's
// standard error, and the user's file is never replaced by the scanned list.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "devices/device_log.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const std::string kGood =
    "[Filedevice]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=Filedevice\r\nDeviceNr=0\r\nStatus=1\r\n";

// A section whose "Name" key holds a NUL byte (line 3).
std::string NulInKey() {
  return std::string("[Filedevice]\nDeviceType=8\nNa") + '\0' + "me=Tuner\nInstID=f\nDeviceNr=0\n";
}

std::string Utf16(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string RandomBytes(unsigned seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

struct TCase {
  const char* Name;
  std::string Text;
  size_t Entries;
  // Expected issues as "line: part of the text"; line -1: any line.
  std::vector<std::pair<int, std::string>> Issues;
};

std::vector<TCase> Cases() {
  return {
      {"UTF-16 with a byte order mark", Utf16(kGood, true), 0, {{0, "UTF-16"}}},
      {"UTF-16 without one", Utf16(kGood, false), 0, {{0, "UTF-16"}}},
      {"a NUL byte in a key",
       NulInKey(),
       0,
       {{3, "NUL byte"}, {1, "[Filedevice] no Name: section skipped"}}},
      {"an unknown DeviceType", "[Box]\nName=B\nInstID=b\nDeviceNr=0\nDeviceType=42\n" + kGood, 1,
       {{1, "[Box] unknown DeviceType \"42\": section skipped"}}},
      {"a DeviceType that is no number", "; mine\n\n[Box]\nDeviceType=eight\nName=B\nInstID=b\nDeviceNr=0\n", 0,
       {{3, "unknown DeviceType \"eight\""}}},
      {"a type without a class", "[Old]\nDeviceType=2\nName=O\nInstID=o\nDeviceNr=0\n", 0,
       {{1, "no device class for DeviceType 2"}}},
      {"keys before any section and a stray line", "Orphan=1\n" + kGood + "this is not ini\n", 1,
       {{1, "outside any section"}, {8, "neither a section, a key nor a comment"}}},
      {"a name in an 8-bit code page is used as it is",
       "[Filedevice]\nDeviceType=8\nName=Caf\xE9\nInstID=f\nDeviceNr=0\n", 1, {}},
      {"random bytes", RandomBytes(7, 3000), 0, {{-1, "line not used"}}},
  };
}

class HardwareIniTest : public ::testing::Test {
 protected:
  HardwareIniTest() : cls_(script_), pool_(nullptr, &queue_) { pool_.SetDeviceClass(1, &cls_); }
  ~HardwareIniTest() override { SetDeviceLogSink(nullptr); }
  TPumpedMainQueue queue_;
  test::TFakeScript script_;
  test::TFakeClass cls_;
  TDVBDevice pool_;
};

TEST_F(HardwareIniTest, WhatCannotBeUsedIsNamedWithItsLine) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    std::vector<THardwareIssue> issues;
    const auto entries = ReadHardwareText(c.Text, pool_, &issues);
    EXPECT_EQ(entries.size(), c.Entries);
    if (c.Issues.empty()) {
      EXPECT_TRUE(issues.empty()) << issues.front().Text;
    }
    for (const auto& [line, text] : c.Issues) {
      const bool found = std::any_of(issues.begin(), issues.end(), [&](const THardwareIssue& i) {
        return (line < 0 ? i.Line > 0 : i.Line == line) && i.Text.find(text) != std::string::npos;
      });
      EXPECT_TRUE(found) << "line " << line << ": " << text;
    }
    // Random input gives at most a screenful: the first lines and a count.
    EXPECT_LE(issues.size(), 22u);
  }
}

TEST_F(HardwareIniTest, LoadLogsEachIssueAndKeepsTheUsersFile) {
  test::TTempDir dir;
  for (const TCase& c : Cases()) {
    if (c.Entries != 0) continue;
    SCOPED_TRACE(c.Name);
    const fs::path path = dir / "hardware.ini";
    test::WriteFile(path, c.Text);
    std::vector<std::string> logged;
    SetDeviceLogSink([&](int level, std::string_view tag, const std::string& text) {
      if (level == 0 && tag == "InitDevice") logged.push_back(text);
    });
    cls_.Present.clear();
    cls_.Present.push_back(test::FakeEntry(cls_, "@detected"));
    pool_.Load(path.string());
    SetDeviceLogSink(nullptr);
    // The scanned device is used for now, but the file stays as the user left it.
    EXPECT_EQ(pool_.Count(), 1);
    EXPECT_EQ(test::ReadFile(path), c.Text);
    ASSERT_FALSE(pool_.LoadIssues().empty());
    EXPECT_EQ(logged, pool_.LoadIssues());
    for (const std::string& issue : pool_.LoadIssues()) EXPECT_EQ(issue.rfind(path.string(), 0), 0u) << issue;
  }
  // A list without a section is new: it is filled from the scan and saved.
  const fs::path fresh = dir / "fresh.ini";
  test::WriteFile(fresh, "; nothing yet\n");
  pool_.Load(fresh.string());
  EXPECT_TRUE(pool_.LoadIssues().empty());
  EXPECT_TRUE(TIniFile(fresh.string()).SectionExists("@detected"));
}

TEST_F(HardwareIniTest, OrvaneCliNamesTheFileAndLineOnStandardError) {
  test::TTempDir dir;
  const fs::path path = dir / "hardware.ini";
  test::WriteFile(path, NulInKey());
  // The child's standard error, where the lines go, read as its output.
  test::TChild child;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "exec \"$0\" devices --hardware \"$1\" 2>&1", test::BuiltProgram("orvane-cli"),
                           path.string()},
                          {"XDG_CONFIG_HOME=" + dir.Path().string()}));
  child.Wait(60000);
  EXPECT_NE(child.Output().find(path.string() + " line 3: NUL byte"), std::string::npos) << child.Output();
  EXPECT_NE(child.Output().find(path.string() + " line 1: [Filedevice] no Name"), std::string::npos)
      << child.Output();
}

}  // namespace
}  // namespace orvane
