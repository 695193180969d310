// orvane-cli epg as a child process: JSON, text, XMLTV checked by the XMLTV
// project's validator, the epg.dat round trip, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "epg/eit_builder.h"
#include "epg/epg_fixture.h"
#include "si/mini_json.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ShortEvent;
using test::TJson;
using test::Utc;

// Outcome of one CLI run. Code stays -1 unless Wait sets it, and Out holds the child's captured
// output.
struct TRun {
  int Code = -1;
  std::string Out;
};

// The built program's path and the "epg" subcommand are put before the given arguments. A missing
// program or failed start only records a test failure, so the run still returns whatever Wait and
// Output give.
TRun Cli(std::vector<std::string> args) {
  const std::string cli = test::BuiltProgram("orvane-cli");
  EXPECT_TRUE(fs::exists(cli)) << "orvane-cli is built before the tests";
  args.insert(args.begin(), {cli, "epg"});
  test::TChild child;
  EXPECT_TRUE(child.Start(args));
  TRun r;
  r.Code = child.Wait(60000);
  r.Out = child.Output();
  return r;
}

// On a parse failure the test fails with the raw text printed, and the partly filled value is
// still returned.
TJson Parse(const std::string& text) {
  TJson j;
  EXPECT_TRUE(test::TJsonParser(text).Parse(j)) << text;
  return j;
}

// The file is opened in binary mode and truncated, and the packets are written back to back.
void WritePackets(const fs::path& file, const std::vector<Bytes>& packets) {
  std::ofstream out(file, std::ios::binary);
  for (const Bytes& p : packets) out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
}

class CliEpg : public ::testing::Test {
 protected:
  // Three EIT sections are packed onto PID 0x12. Present and following are sections 0 and 1 of
  // table 0x4E for service 101, and the third is a table 0x50 section for service 102. The titles
  // start with character-table bytes, so decoding is checked too.
  void SetUp() override {
    const double t = Utc(2026, 12, 13, 20, 0);
    const Bytes ext = test::ExtendedEvent(0, 0, "deu", {{"Regie", "Jane Doe"}}, "Eine lange Beschreibung.");
    const Bytes present = test::OwnEit(
        0x4E, 101, 1, 0, 1,
        {{0x501, t, 90,
          {ShortEvent("deu", "\x15Gr\xC3\xBC\xC3\x9F" "e", "\x15Kurztext"), ShortEvent("eng", "Greetings", "Short"), ext,
           test::Descriptor(0x54, Bytes{0x14, 0x00, 0x23, 0x00}), test::Descriptor(0x55, Bytes{'D', 'E', 'U', 9}),
           test::Descriptor(0x50, Bytes{0xF1, 0x0B, 0x01, 'd', 'e', 'u', 'H', 'D'})}}});
    // The following event starts 90 minutes after the present one, which is exactly its duration,
    // so the two run back to back.
    const Bytes following =
        test::OwnEit(0x4E, 101, 1, 1, 1, {{0x502, t + 90 / 1440.0, 30, {ShortEvent("deu", "Danach", "")}}});
    const Bytes other =
        test::OwnEit(0x50, 102, 1, 0, 0, {{0x601, t, 60, {ShortEvent("rus", "\x01\xBD\xDE\xD2\xDE\xE1\xE2\xD8", "")}}});
    test::TPacketiser p(0x12);
    for (const Bytes& s : {present, following, other}) p.Add(s);
    file_ = dir_ / "guide.ts";
    WritePackets(file_, p.Packets());
  }
  test::TTempDir dir_;
  fs::path file_;
};

// onid 0x85 and tsid 0x3E9 come from the header bytes OwnEit writes. The 90-minute present event
// ends at 21:30 and lasts 90 × 60 = 5400 s.
TEST_F(CliEpg, JsonListsEveryServiceAndEventField) {
  const TRun r = Cli({file_.string(), "--json"});
  ASSERT_EQ(r.Code, 0) << r.Out;
  const TJson j = Parse(r.Out);
  ASSERT_EQ(j["services"].items.size(), 2u);
  const TJson& s = j["services"][0];
  EXPECT_EQ(s["sid"].Int(), 101);
  EXPECT_EQ(s["onid"].Int(), 0x85);
  EXPECT_EQ(s["tsid"].Int(), 0x3E9);
  EXPECT_EQ(s["present_event_id"].Int(), 0x501);
  EXPECT_EQ(s["following_event_id"].Int(), 0x502);
  const TJson& e = s["events"][0];
  EXPECT_EQ(e["event_id"].Int(), 0x501);
  EXPECT_EQ(e["start"].str, "2026-12-13T20:00:00Z");
  EXPECT_EQ(e["end"].str, "2026-12-13T21:30:00Z");
  EXPECT_EQ(e["duration_s"].Int(), 5400);
  EXPECT_EQ(e["running_status"].Int(), 4);
  EXPECT_EQ(e["tables"][0].str, "eit_pf_actual");
  EXPECT_EQ(e["language"].str, "deu");
  EXPECT_EQ(e["name"].str, "Grüße");
  EXPECT_EQ(e["short_text"].str, "Kurztext");
  EXPECT_EQ(e["other_languages"][0]["language"].str, "eng");
  EXPECT_EQ(e["other_languages"][0]["name"].str, "Greetings");
  EXPECT_EQ(e["other_languages"][0]["short_text"].str, "Short");
  EXPECT_NE(e["extended_text"].str.find("Regie: Jane Doe"), std::string::npos);
  EXPECT_EQ(e["extended_items"][0]["description"].str, "Regie");
  EXPECT_EQ(e["extended_items"][0]["item"].str, "Jane Doe");
  ASSERT_EQ(e["content"].items.size(), 2u);
  EXPECT_EQ(e["content"][0]["level1"].Int(), 1);
  EXPECT_EQ(e["content"][0]["level2"].Int(), 4);
  EXPECT_EQ(e["parental_ratings"][0]["country"].str, "deu");
  EXPECT_EQ(e["parental_ratings"][0]["min_age"].Int(), 12);
  EXPECT_EQ(e["components"][0]["stream_content"].Int(), 1);
  EXPECT_EQ(e["components"][0]["component_type"].Int(), 0x0B);
  EXPECT_EQ(e["components"][0]["tag"].Int(), 1);
  EXPECT_EQ(e["components"][0]["language"].str, "deu");
  EXPECT_EQ(e["components"][0]["text"].str, "HD");
  EXPECT_EQ(j["services"][1]["events"][0]["name"].str, "Новости");
  // The text form lists the same events.
  const TRun text = Cli({file_.string()});
  EXPECT_EQ(text.Code, 0);
  EXPECT_NE(text.Out.find("Grüße"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("service 102"), std::string::npos);
}

// Only the events arrays are compared, because present/following ids are not expected to survive
// the save.
TEST_F(CliEpg, SavedGuideLoadsBackWithEveryStoredField) {
  const fs::path saved = dir_ / "epg.dat";
  const TRun first = Cli({file_.string(), "--json", "--save", saved.string()});
  ASSERT_EQ(first.Code, 0) << first.Out;
  ASSERT_TRUE(fs::exists(saved));
  const TRun again = Cli({"--load", saved.string(), "--json"});
  ASSERT_EQ(again.Code, 0) << again.Out;
  const TJson a = Parse(first.Out), b = Parse(again.Out);
  ASSERT_EQ(a["services"].items.size(), b["services"].items.size());
  // Present/following ids come from the broadcast, not the file; the events
  // come back whole.
  for (size_t i = 0; i < a["services"].items.size(); ++i) {
    // The lambda steps to the (i+1)-th "sid" key, then takes the text from the next "events" key
    // up to the first "]}". The comparison is therefore on raw text, and it depends on events
    // following sid in the output.
    const auto events = [](const std::string& out, size_t i) {
      const size_t at = out.find("\"events\"", [&] {
        size_t p = 0;
        for (size_t k = 0; k <= i; ++k) p = out.find("\"sid\"", p + 1);
        return p;
      }());
      return out.substr(at, out.find("]}", at) - at);
    };
    EXPECT_EQ(events(first.Out, i), events(again.Out, i));
  }
}

TEST_F(CliEpg, XmltvPassesTheXmltvValidator) {
  ASSERT_EQ(test::MissingPrograms({"tv_validate_file"}), "");
  // The validator reads the DTD that xmltv-util installs, not the network.
  const TRun r = Cli({file_.string(), "--xmltv"});
  ASSERT_EQ(r.Code, 0);
  const fs::path xml = dir_ / "guide.xml";
  std::ofstream(xml) << r.Out;
  std::string out;
  EXPECT_EQ(test::RunShell("XMLTV_SUPPLEMENT=/usr/share/xmltv tv_validate_file '" + xml.string() + "' 2>&1", &out), 0) << out << r.Out;
  // The three-letter DVB code "deu" is expected as "de" in the XMLTV lang attribute.
  EXPECT_NE(r.Out.find("<title lang=\"de\">Grüße</title>"), std::string::npos);
}

// Exit code 2 is expected for bad usage: no arguments, two output formats, a stream together with
// --load, or an unknown flag. Code 1 is expected for input that yields no guide.
TEST_F(CliEpg, ExitCodes) {
  const fs::path zeros = dir_ / "zeros.ts";
  // Twenty packet-sized blocks of zero bytes, none of which starts with the TS sync byte.
  std::ofstream(zeros, std::ios::binary) << std::string(188 * 20, '\0');
  const fs::path noGuide = dir_ / "noguide.ts";
  WritePackets(noGuide, test::TPacketiser(0x00).Packets());
  {
    test::TPacketiser p(0x00);
    p.Add(test::MakePat(1, 0, {{1, 0x100}}));
    // The file ends up holding only a PAT that lists program 1 on PID 0x100: a readable stream
    // with no guide in it.
    WritePackets(noGuide, p.Packets());
  }
  const fs::path junkDat = dir_ / "junk.dat";
  std::ofstream(junkDat, std::ios::binary) << "not a guide";
  struct TCase {
    std::vector<std::string> Args;
    int Code;
  } cases[] = {
      {{}, 2},
      {{file_.string(), "--json", "--xmltv"}, 2},
      {{file_.string(), "--load", junkDat.string()}, 2},
      {{file_.string(), "--bogus"}, 2},
      {{zeros.string()}, 1},
      {{noGuide.string()}, 1},
      {{(dir_ / "missing.ts").string()}, 1},
      {{"--load", junkDat.string()}, 1},
  };
  // The arguments are printed with a failure, so the failing case can be told apart.
  for (const TCase& c : cases) EXPECT_EQ(Cli(c.Args).Code, c.Code) << ::testing::PrintToString(c.Args);
}

}  // namespace
}  // namespace orvane
