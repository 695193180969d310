/*
 * Checks the line log through its public calls: lines at level 0, and at levels 1 and 2 when their
 * switches are on, go to Quenmarlo.log; level 100 goes to svcrec.log; other levels are ignored.
 * Each line must carry a 21-character time stamp, a fixed column layout and a CR LF end. Further
 * checks cover concurrent writers, byte counting, rotation to a .bak file at the size limit, lines
 * dropped when a file cannot be opened or is full, switch parsing from the arguments and class
 * names without namespaces.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace orvane {

// A class in the program's namespace, for the object forms.
struct TBDADevice {
  virtual ~TBDADevice() = default;
};
struct TNetworkDevice : TBDADevice {};

namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Width of the stamp that Bodies cuts off each line; the format text gives the layout only.
constexpr size_t kStampLength = 21;  // "dd.mm.yy hh:nn:ss.zzz"

// The lines of a log file without their time stamps (each checked first).
std::vector<std::string> Bodies(const std::filesystem::path& file) {
  // Only the start of the line is matched, so a stamp followed by anything passes and the body is
  // checked by the caller.
  static const std::regex stamp(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d)");
  std::string all = ReadFile(file);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    // A trailing fragment without CR LF means a torn or unfinished write; it is reported and the
    // scan stops there.
    EXPECT_NE(end, std::string::npos) << "line without CR LF at " << pos;
    if (end == std::string::npos) break;
    std::string line = all.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The min keeps substr in range if a line shorter than a stamp slips through after the failed
    // expectation.
    out.push_back(line.substr(std::min(kStampLength, line.size())));
    pos = end + 2;
  }
  return out;
}

// Level 1 follows OsdDebug and level 2 follows Debug, as the expected titles in the four switch
// combinations show.
TEST(Log, LevelsGoToTheirFileOnlyWhenEnabled) {
  struct {
    TLogSwitches switches;
    std::vector<std::string> main;  // titles expected in file 0
  } cases[] = {
      {{false, false}, {"L0"}},
      {{true, false}, {"L0", "L2"}},
      {{false, true}, {"L0", "L1"}},
      {{true, true}, {"L0", "L1", "L2"}},
  };
  for (auto& c : cases) {
    TTempDir dir;
    TLog log(dir.Path().string(), c.switches);
    // Besides 0, 1, 2 and 100, the list holds neighbouring levels (-1, 3, 99, 101) that must be
    // written nowhere.
    for (int level : {0, 1, 2, 100, -1, 99, 3, 101}) log.Log(level, "L" + std::to_string(level), "x");
    std::vector<std::string> titles;
    // Bodies start with a space, so the title runs from index 1 to the next space: " L0 ..." gives
    // "L0".
    for (auto& b : Bodies(dir / "Quenmarlo.log")) titles.push_back(b.substr(1, b.find(' ', 1) - 1));
    EXPECT_EQ(titles, c.main) << c.switches.Debug << c.switches.OsdDebug;
    // Exactly the level 100 line, whatever the switches.
    EXPECT_EQ(Bodies(dir / "svcrec.log").size(), 1u);
  }
  // A disabled level creates no file at all.
  TTempDir dir;
  // Both switches off, so levels 2 and -1 are disabled and neither file may even be created.
  TLog log(dir.Path().string(), {});
  log.Log(2, "Tune", "nothing");
  log.Log(-1, "Trace", "nothing");
  EXPECT_FALSE(std::filesystem::exists(dir / "Quenmarlo.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "svcrec.log"));
}

TEST(Log, LineLayoutsOfEveryForm) {
  TTempDir dir;
  TLog log(dir.Path().string(), {});
  TNetworkDevice device;
  const TBDADevice* asBase = &device;
  const TBDADevice* none = nullptr;
  log.Log(0, "OpenDevice", "ok");
  log.Log(0, "AVeryLongTitleOfMoreThanTwenty", "shifted");
  log.Log(0, asBase, "SetTuner", "12345");
  log.Log(0, none, "SetTuner", "no object");
  log.Log(0, "TSlot", ".OnSlotStatus", "3");
  log.Log(0, std::string(), "NoLabel", "first form");
  log.LogNumber(0, &device, -42, "Count");
  log.LogNumber(0, nullptr, 7, "Count");
  log.LogException(0, &device, std::runtime_error("bad tune"), "Tune");
  log.LogLine(0, " own layout");
  log.Log(1, "Disabled", "not written");
  // The title takes a 20-column field after a leading space; a longer one pushes the text right by
  // its excess. The object forms put the class name in that field and the title in a 16-column
  // field; a null object falls back to the title-only layout. LogLine writes its text as given,
  // and the disabled level 1 line is absent.
  std::vector<std::string> want = {
      " OpenDevice           ok",
      " AVeryLongTitleOfMoreThanTwenty shifted",
      " TNetworkDevice       SetTuner         12345",
      " SetTuner             no object",
      " TSlot                .OnSlotStatus    3",
      " NoLabel              first form",
      " TNetworkDevice       Count            -42",
      " Count                7",
      " TNetworkDevice       Tune             runtime_error at 00000000: bad tune",
      " own layout",
  };
  EXPECT_EQ(Bodies(dir / "Quenmarlo.log"), want);
}

TEST(Log, HexDumpLayout) {
  std::vector<uint8_t> bytes(16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
  // The hex text starts each row of bytes on a new line indented by 37 spaces.
  const std::string indent = "\r\n" + std::string(37, ' ');
  struct {
    size_t count;
    std::string text;
  } cases[] = {
      {0, "count: 0" + indent},
      {2, "count: 2" + indent + "F0 F1 "},
      {15, "count: 15" + indent + "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE " + indent},
      {16, "count: 16" + indent + "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE " + indent + "FF "},
  };
  // Every byte is two upper-case hex digits and a space, 15 per row; after the 15th byte a new
  // indent follows even if no byte comes after it, and zero bytes give just the header and one
  // indent.
  for (auto& c : cases)
    EXPECT_EQ(TLog::HexText(std::span(bytes).first(c.count)), c.text) << c.count;

  TTempDir dir;
  TLog log(dir.Path().string(), {});
  log.LogHex(0, "CA PMT", std::span(bytes).first(16));
  std::string file = ReadFile(dir / "Quenmarlo.log");
  // LogHex puts the title in the usual 20-column field, then the hex text, then the line end.
  EXPECT_EQ(file.substr(kStampLength), " CA PMT               " + cases[3].text + "\r\n");
}

TEST(Log, EightThreadsLeaveOnlyWholeLines) {
  TTempDir dir;
  TLog log(dir.Path().string(), {true, true});
  constexpr int kThreads = 8, kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread's text has its own letter and length, so a line mixing two writers would fail
      // the regex or the length check.
      std::string text(40 + t * 7, static_cast<char>('a' + t));
      // Levels 0, 1 and 2 rotate, all enabled here, so every line lands in Quenmarlo.log.
      for (int i = 0; i < kLines; ++i) log.Log(i % 3, "Thread" + std::to_string(t), text + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  auto bodies = Bodies(dir / "Quenmarlo.log");
  ASSERT_EQ(bodies.size(), size_t(kThreads * kLines));
  // A whole line: one title, padding, one run of a single letter, then the counter.
  static const std::regex line(R"(^ Thread(\d) +([a-h]+)(\d+)$)");
  for (auto& b : bodies) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(b, m, line)) << b;
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(40 + t * 7, static_cast<char>('a' + t)));
    EXPECT_EQ(std::stoi(m[3]), next[t]++);  // in order per thread
  }
  // The byte counter must match the file exactly after concurrent writes, which shows it is
  // updated together with each write.
  EXPECT_EQ(log.ByteCount(0), std::filesystem::file_size(dir / "Quenmarlo.log"));
}

// The next line is 21 + 1 + 20 + 1 + 4 + 2 = 49 bytes long.
constexpr size_t kLineLength = 49;

// The limit is checked after a line is written: a file that reaches kMaxFileSize exactly stays,
// one byte more moves it to the .bak file.
TEST(Log, RotatesWhenALinePassesTheLimit) {
  struct {
    uint64_t after;  // file size the line brings about
    bool rotated;
  } cases[] = {{TLog::kMaxFileSize, false}, {TLog::kMaxFileSize + 1, true}};
  for (auto& c : cases) {
    TTempDir dir;
    // The pre-filled size is chosen so that one 49-byte line brings the file to exactly c.after.
    WriteFile(dir / "Quenmarlo.log", std::string(c.after - kLineLength, 'x'));
    WriteFile(dir / "Quenmarlo.bak", "older backup");
    TLog log(dir.Path().string(), {});
    log.Log(0, "Title", "text");
    if (!c.rotated) {
      EXPECT_EQ(std::filesystem::file_size(dir / "Quenmarlo.log"), c.after);
      EXPECT_EQ(ReadFile(dir / "Quenmarlo.bak"), "older backup");
      EXPECT_EQ(log.ByteCount(0), c.after);
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "Quenmarlo.bak"), c.after);  // the older one is replaced
    EXPECT_FALSE(std::filesystem::exists(dir / "Quenmarlo.log"));
    // After a rotation the count restarts at zero, and the next line opens a fresh file holding
    // only that line.
    EXPECT_EQ(log.ByteCount(0), 0u);
    log.Log(0, "Title", "next");
    EXPECT_EQ(std::filesystem::file_size(dir / "Quenmarlo.log"), kLineLength);
  }
}

// A file left over the limit is rotated when it is first opened, so the backup holds only the old
// bytes and the new file only the new line.
TEST(Log, AnOversizedFileFromAnEarlierRunIsRotatedBeforeTheFirstLine) {
  TTempDir dir;
  WriteFile(dir / "svcrec.log", std::string(TLog::kMaxFileSize + 10, 'x'));
  TLog log(dir.Path().string(), {});
  log.Log(100, "Title", "text");
  EXPECT_EQ(std::filesystem::file_size(dir / "svcrec.bak"), TLog::kMaxFileSize + 10);
  EXPECT_EQ(std::filesystem::file_size(dir / "svcrec.log"), kLineLength);
}

TEST(Log, AFailedRotationKeepsEveryLineAndIsTriedAgain) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "Quenmarlo.bak" / "in the way");  // rename cannot replace it
  WriteFile(dir / "Quenmarlo.log", std::string(TLog::kMaxFileSize + 1, 'x'));
  TLog log(dir.Path().string(), {});
  log.Log(0, "Title", "1111");
  log.Log(0, "Title", "2222");
  // Rotation fails because the non-empty directory blocks the rename; no line is lost and both are
  // appended to the oversized file.
  EXPECT_EQ(std::filesystem::file_size(dir / "Quenmarlo.log"), TLog::kMaxFileSize + 1 + 2 * kLineLength);
  std::filesystem::remove_all(dir / "Quenmarlo.bak");
  log.Log(0, "Title", "three");  // the size check at the next open rotates now
  // With the obstacle gone, the backup holds all earlier content and the new file only the third
  // line.
  EXPECT_EQ(std::filesystem::file_size(dir / "Quenmarlo.bak"), TLog::kMaxFileSize + 1 + 2 * kLineLength);
  EXPECT_EQ(Bodies(dir / "Quenmarlo.log"), std::vector<std::string>{" Title                three"});
}

TEST(Log, AFileThatCannotBeOpenedDropsTheLineAndTheNextOneTriesAgain) {
  TTempDir dir;
  // The directory does not exist yet, so opening the file fails.
  TLog log((dir / "later").string(), {});
  log.Log(0, "Title", "dropped");
  // Disabled lines are never attempted and so are not counted as dropped.
  log.Log(2, "Title", "not enabled: not a drop");
  EXPECT_EQ(log.DroppedLines(), 1u);
  std::filesystem::create_directory(dir / "later");
  log.Log(0, "Title", "kept");
  EXPECT_EQ(Bodies(dir / "later" / "Quenmarlo.log"), std::vector<std::string>{" Title                kept"});
  // The successful write after the directory appears adds no drop.
  EXPECT_EQ(log.DroppedLines(), 1u);
}

TEST(Log, ALineThatDoesNotFitOnTheDiskIsCountedAsDropped) {
  TTempDir dir;
  TLog log(dir.Path().string(), {});
  log.Log(0, "Title", "first");
  {
    test::TFileSizeLimit full(kLineLength + kLineLength / 2);  // the second line fits only in part
    log.Log(0, "Title", "second");
    log.Log(0, "Title", "third");
  }
  // The partly written second line and the third one both count as dropped; the first stays
  // intact.
  EXPECT_EQ(log.DroppedLines(), 2u);
  log.Log(0, "Title", "fourth");
  // Once the size limit object is gone, writing works again without further drops.
  EXPECT_EQ(log.DroppedLines(), 2u);
}

TEST(Log, SwitchesComeFromTheArguments) {
  struct {
    std::vector<const char*> argv;
    bool debug, osd;
  } cases[] = {
      {{"orvane", "-debug"}, true, false},
      {{"orvane", "/DEBUG", "-OsdDebug"}, true, true},
      {{"orvane", "--debug", "-debugx", "debug"}, false, false},
      {{"-debug"}, false, false},  // the program's own name is no switch
      {{"orvane", "-c5", "/osddebug"}, false, true},
  };
  for (auto& c : cases) {
    // A switch needs a leading '-' or '/' and the exact word in any case; argv[0] is never read as
    // a switch.
    auto s = ReadLogSwitches(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(s.Debug, c.debug) << c.argv.back();
    EXPECT_EQ(s.OsdDebug, c.osd) << c.argv.back();
  }
}

TEST(Log, ClassNamesLoseTheirNamespaces) {
  EXPECT_EQ(LogClassName(typeid(TBDADevice)), "TBDADevice");
  // Namespaces vanish inside template arguments as well, not only at the front.
  EXPECT_EQ(LogClassName(typeid(std::vector<TBDADevice>)), "vector<TBDADevice, allocator<TBDADevice> >");
  EXPECT_EQ(LogClassName(typeid(int)), "int");
}

}  // namespace
}  // namespace orvane
