// orvane-cli teletext, run as a real child process on a transport stream made
// with the project's own writers (PAT, PMT with the teletext descriptor,
// PCR, the demo service's teletext pages and one late page).
#include <gtest/gtest.h>

#include <QImage>

#include <fstream>

#include "mkdemo/demo_teletext.h"
#include "si/mini_json.h"
#include "support/test_support.h"
#include "ttx_fixture.h"

namespace orvane::teletext::test {
namespace {

namespace fs = std::filesystem;
using orvane::test::TChild;
using orvane::test::TJson;
using orvane::test::TJsonParser;

// Builds an adaptation-only PCR packet for time ms: the 90 kHz base is ms * 90 with extension 0,
// so ms 40 gives base 3600.
tswriter::TPacket PcrPacket(uint16_t pid, int64_t ms, uint8_t& cc) {
  tswriter::TPacket p{};
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x20 | (cc & 0x0F);  // adaptation field only
  // 183 is 188 minus the four header bytes and this length byte, so the adaptation field fills the
  // packet.
  p[4] = 183;
  p[5] = 0x10;  // PCR flag
  const uint64_t base = static_cast<uint64_t>(ms) * 90;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
  p[11] = 0;
  return p;
}

// Four seconds: the demo pages from the start, page 555 only after three.
fs::path MakeStream(const fs::path& dir, bool withPmt = true) {
  using namespace tswriter;
  // Frames every 40 ms from 0 to 3960 ms, 100 in all, with PAT and PMT every fifth frame and a PCR
  // on 0x101 before each frame's text.
  std::vector<uint8_t> ts;
  auto put = [&](const TPacket& p) { ts.insert(ts.end(), p.begin(), p.end()); };
  TSectionPacketizer pat(0), pmt(0x100);
  ttx::TTeletextPacketizer text(kPid);
  TBytes d = demo::DemoTeletextDescriptor();
  const TBytes patSection = BuildPAT(1, 0, {{101, 0x100}});
  // Program 101 has PCR PID 0x101 and one private stream (type 0x06) on kPid carrying the demo
  // teletext descriptor; the CLI finds the teletext PID through it.
  const TBytes pmtSection = BuildPMT(101, 0, 0x101, {}, {{0x06, kPid, d}});
  uint8_t cc = 0;
  std::vector<ttx::TLine> lines;
  size_t next = 0;
  int cycle = 0;
  for (int64_t ms = 0; ms < 4000; ms += 40) {
    if (withPmt && ms % 200 == 0) {
      for (const auto& p : pat.Packetize(patSection)) put(p);
      for (const auto& p : pmt.Packetize(pmtSection)) put(p);
    }
    put(PcrPacket(0x101, ms, cc));
    ++cc;
    std::vector<ttx::TLine> frame;
    // The 3000 ms frame holds only page 555, so reading just two seconds misses it.
    if (ms == 3000) {
      auto late = Lines({Page(5, 0x55, {{1, "Late page"}})});
      frame.assign(late.begin(), late.end());
    } else {
      // Each other frame takes 16 lines from the demo pages, starting a new demo cycle when the
      // current one is used up.
      while (frame.size() < 16) {
        if (next >= lines.size()) {
          lines = demo::DemoTeletextLines(cycle++, 1767268800 + ms / 1000);
          next = 0;
        }
        frame.push_back(lines[next++]);
      }
    }
    // The PTS is one second ahead of this frame's PCR: at ms 3000 the PCR base is 270000 and the
    // PTS 360000.
    for (const auto& p : text.Packetize(frame, 90000 + ms * 90)) put(p);
  }
  const fs::path file = dir / (withPmt ? "ttx.ts" : "nopmt.ts");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), static_cast<long>(ts.size()));
  return file;
}

struct TRun {
  int Code = -1;
  std::string Out;
};

TRun Cli(std::vector<std::string> args) {
  const std::string cli = orvane::test::BuiltProgram("orvane-cli");
  EXPECT_TRUE(fs::exists(cli)) << "orvane-cli is built before the tests";
  // Prepends the program path and the teletext subcommand to the caller's arguments.
  args.insert(args.begin(), {cli, "teletext"});
  TChild child;
  EXPECT_TRUE(child.Start(args));
  TRun r;
  // Wait returns -1 after 60 s, which never matches an expected exit code; only stdout is
  // captured.
  r.Code = child.Wait(60000);
  r.Out = child.Output();
  return r;
}

TJson ParseJson(const std::string& text) {
  TJson j;
  EXPECT_TRUE(TJsonParser(text).Parse(j)) << text;
  return j;
}

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Köln" counts 4 though it
  // has 5 bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class CliTeletext : public ::testing::Test {
 protected:
  // Each test gets its own stream in its own temporary folder.
  void SetUp() override { file_ = MakeStream(dir_.Path()).string(); }
  orvane::test::TTempDir dir_;
  std::string file_;
};

TEST_F(CliTeletext, JsonListsEveryStoredPageWithRowsOfFortyCharacters) {
  const TRun r = Cli({file_, "--json"});
  ASSERT_EQ(r.Code, 0) << r.Out;
  const TJson j = ParseJson(r.Out);
  EXPECT_EQ(j["pid"].Int(), kPid);
  const TJson& pages = j["pages"];
  std::vector<std::string> names;
  for (const TJson& p : pages.items) {
    names.push_back(p["page"].str + "." + std::to_string(p["subpage"].Int()));
    ASSERT_EQ(p["rows"].items.size(), 25u);
    for (const TJson& row : p["rows"].items) EXPECT_EQ(Utf8Length(row.str), 40u) << row.str;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"100.0", "101.0", "102.1", "102.2", "102.3", "150.0", "555.0", "888.0"}));
  // By the order checked above, index 0 is page 100, 1 is 101 and 7 is 888.
  const TJson& news = pages[1];
  EXPECT_NE(news["rows"][4].str.find("Grüße aus Köln und Düsseldorf"), std::string::npos);  // German option bits
  EXPECT_TRUE(pages[7]["subtitle"].b);
  EXPECT_FALSE(pages[0]["subtitle"].b);
  EXPECT_NE(pages[0]["rows"][11].str.find("████"), std::string::npos);  // mosaics as block characters
  // Links: page numbers, the web address and the FLOF row.
  bool web = false, flof = false;
  for (const TJson& l : pages[0]["links"].items) {
    if (l["address"].str == "http://www.example.org") web = true;
    if (l["row"].Int() == 24 && l["page"].str == "888") flof = true;
  }
  EXPECT_TRUE(web);
  EXPECT_TRUE(flof);
}

TEST_F(CliTeletext, PageAndSecondsChooseWhatIsPrinted) {
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> Pages;  // page.subpage
  } cases[] = {
      {{"--page", "102"}, 0, {"102.1", "102.2", "102.3"}},
      {{"--page", "102.2"}, 0, {"102.2"}},
      {{"--page", "555"}, 0, {"555.0"}},
      {{"--page", "555", "--seconds", "2"}, 1, {}},  // sent after three seconds
      {{"--page", "777"}, 1, {}},
      {{"--pid", "300"}, 1, {}},                      // no teletext there
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {file_, "--json"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun r = Cli(args);
    // The first option names the case in failure output.
    EXPECT_EQ(r.Code, c.Code) << c.Args[1] << r.Out;
    // For failing runs only the exit code is checked.
    if (c.Code != 0) continue;
    std::vector<std::string> got;
    for (const TJson& p : ParseJson(r.Out)["pages"].items) got.push_back(p["page"].str + "." + std::to_string(p["subpage"].Int()));
    EXPECT_EQ(got, c.Pages) << c.Args[1];
  }
  // Plain text output.
  const TRun text = Cli({file_, "--page", "101"});
  EXPECT_EQ(text.Code, 0);
  EXPECT_NE(text.Out.find("page 101\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Straßen"), std::string::npos);
}

TEST_F(CliTeletext, ThePidComesFromThePmtUnlessGiven) {
  const std::string bare = MakeStream(dir_.Path(), false).string();
  // Exit code 1 here means no teletext was found, apart from 2 for wrong arguments.
  EXPECT_EQ(Cli({bare, "--json"}).Code, 1);  // no PMT: no teletext PID known
  const TRun r = Cli({bare, "--json", "--pid", std::to_string(kPid), "--page", "100"});
  ASSERT_EQ(r.Code, 0) << r.Out;
  EXPECT_EQ(ParseJson(r.Out)["pages"].items.size(), 1u);
}

TEST_F(CliTeletext, WrongArgumentsAndUnreadableInput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {file_, file_},
           {file_, "--page", "1000"},
           {file_, "--page", "099"},
           {file_, "--page", "100.80"},
           {file_, "--page", "1x0"},
           {file_, "--pid", "9000"},
           {file_, "--pid", "abc"},
           {file_, "--seconds", "0"},
           {file_, "--json", "--png", "x.png"},
       })
    EXPECT_EQ(Cli(args).Code, 2) << (args.size() > 1 ? args[1] : "");
  // Input problems exit 1: a missing file, and bytes that are not a transport stream.
  EXPECT_EQ(Cli({(dir_ / "missing.ts").string()}).Code, 1);
  orvane::test::WriteFile(dir_ / "garbage.ts", std::string(10000, 'x'));
  EXPECT_EQ(Cli({(dir_ / "garbage.ts").string(), "--pid", "260"}).Code, 1);
}

// The subtitle page as the window draws it: boxed-only, transparent outside
// the boxes; an ordinary page is opaque.
TEST_F(CliTeletext, PngRendersThePageAtFullSize) {
  const std::string sub = (dir_ / "888.png").string(), index = (dir_ / "100.png").string();
  ASSERT_EQ(Cli({file_, "--page", "888", "--png", sub}).Code, 0);
  ASSERT_EQ(Cli({file_, "--page", "100", "--png", index}).Code, 0);
  QImage s(QString::fromStdString(sub)), i(QString::fromStdString(index));
  // Pixel positions below use 18 px per column and 24 px per row: row 21, column 12 gives (217,
  // 505).
  ASSERT_EQ(s.size(), QSize(720, 576));
  ASSERT_EQ(i.size(), QSize(720, 576));
  EXPECT_EQ(qAlpha(s.pixel(10, 10)), 0);
  EXPECT_EQ(qAlpha(s.pixel(360, 100)), 0);
  // Row 21 from column 12 is boxed: opaque black behind yellow-free white text.
  EXPECT_EQ(qAlpha(s.pixel(12 * 18 + 1, 21 * 24 + 1)), 255);
  // QImage pixels are ARGB, so shifting by 24 leaves the alpha, 0xFF for opaque.
  EXPECT_EQ(i.pixel(10, 10) >> 24, 0xFFu);
  // Opaque pure blue in ARGB, at (90, 36) in row 1.
  EXPECT_EQ(i.pixel(5 * 18, 1 * 24 + 12), 0xFF0000FFu);  // the blue title bar
  EXPECT_EQ(Cli({file_, "--page", "777", "--png", (dir_ / "777.png").string()}).Code, 1);
  // A run that fails writes no image file.
  EXPECT_FALSE(fs::exists(dir_ / "777.png"));
  // "-" is standard output.
  const TRun out = Cli({file_, "--page", "150", "--png", "-"});
  EXPECT_EQ(out.Code, 0);
  // The PNG signature's first four bytes.
  EXPECT_EQ(out.Out.substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace orvane::teletext::test
