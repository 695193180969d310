// The timers file: the read rules of each field, whole lines, the save and
// load round trip, and a save killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "recording/vcr.h"
#include "recording_support.h"
#include "support/test_support.h"
#include "vcr_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Dates are read as dd.mm.yyyy or yyyy-mm-dd, with exactly two digits for day and month. Leap
// years count, so 29.02.2028 is read but 29.02.2027 is not. Years run from 2001 to 9999, and any
// trailing character, a space included, rejects the text.
TEST(VCRFile, DateForms) {
  struct {
    const char* Text;
    std::optional<TVCRDate> Want;
  } cases[] = {
      {"01.02.2027", TVCRDate{2027, 2, 1}},
      {"31.12.9999", TVCRDate{9999, 12, 31}},
      {"2027-03-28", TVCRDate{2027, 3, 28}},  // the system's form
      {"29.02.2028", TVCRDate{2028, 2, 29}},
      {"29.02.2027", std::nullopt},            // no such day
      {"31.04.2027", std::nullopt},
      {"00.01.2027", std::nullopt},
      {"01.13.2027", std::nullopt},
      {"01.01.2000", std::nullopt},            // before 2001
      {"1.1.2027", std::nullopt},
      {"01-01.2027", std::nullopt},
      {"0a.01.2027", std::nullopt},
      {"", std::nullopt},
      {"01.01.2027 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVCRDate(c.Text), c.Want) << c.Text;
}

// The result is the number of seconds since midnight. For 20:15:30 that is 20·3600 + 15·60 + 30 =
// 72930. Seconds may be left out, but the hour needs two digits and must be below 24.
TEST(VCRFile, TimeForms) {
  struct {
    const char* Text;
    std::optional<int> Want;
  } cases[] = {
      {"00:00:00", 0},       {"23:59:59", 86399},   {"20:15:30", 72930},     {"20:15", 72900},
      {"24:00:00", std::nullopt}, {"12:60:00", std::nullopt}, {"12:00:60", std::nullopt},
      {"12.00.00", std::nullopt}, {"1:00:00", std::nullopt},  {"", std::nullopt}, {"-1:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVCRTime(c.Text), c.Want) << c.Text;
}

// Case does not matter ("True", "FALSE"). An empty text gives the default.
TEST(VCRFile, BooleanFields) {
  struct {
    const char* Text;
    bool Default;
    std::optional<bool> Want;
  } cases[] = {
      {"True", false, true},  {"FALSE", true, false}, {"", true, true},   {"", false, false},
      {"yes", false, false},  {"1", true, true},      {"0", true, true},  // not within "true,false": the default
      {"tru", true, std::nullopt}, {"e,f", false, std::nullopt},  // within it but no Boolean: the line goes
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVCRBool(c.Text, c.Default), c.Want) << c.Text;
}

// The fields are name;channel;date;start;end;enabled;shutdown;days. Fields missing at the end take
// the defaults enabled True, shutdown False and days "-------", and a days text of the wrong
// length such as "TT" also falls back to "-------". A line with an unreadable date or time is kept
// but has nothing to schedule. Only a broken Boolean rejects the whole line.
TEST(VCRFile, Lines) {
  struct {
    const char* Value;
    bool Kept;
    const char* Name;
    const char* Channel;
    bool Enabled, Shutdown;
    const char* Days;
    bool Readable;  // date and times
  } cases[] = {
      {"News;1|One;01.02.2027;20:00:00;21:00:00;True;False;T------", true, "News", "1|One", true, false, "T------", true},
      {"News;1|One;01.02.2027;20:00:00;21:00:00", true, "News", "1|One", true, false, "-------", true},  // missing fields
      {"News;1|One;01.02.2027;20:00:00;21:00:00;False;True;TT", true, "News", "1|One", false, true, "-------", true},
      {"News;1|One;31.02.2027;20:00:00;21:00:00;True;False;-------", true, "News", "1|One", true, false, "-------", false},
      {"News;1|One;01.02.2027;25:00:00;21:00:00", true, "News", "1|One", true, false, "-------", false},
      {"News;1|One", true, "News", "1|One", true, false, "-------", false},
      {"News;1|One;01.02.2027;20:00:00;21:00:00;tru;False;-------", false, "", "", true, false, "", false},
      // A ";" in the channel's name stays in the channel id.
      {"News;7|A;B;01.02.2027;20:00:00;21:00:00;True;True;-T-----", true, "News", "7|A;B", true, true, "-T-----", true},
  };
  for (const auto& c : cases) {
    const auto line = ParseVCRLine(c.Value);
    ASSERT_EQ(line.has_value(), c.Kept) << c.Value;
    if (!line) continue;
    EXPECT_EQ(line->Name, c.Name) << c.Value;
    EXPECT_EQ(line->ChannelId, c.Channel) << c.Value;
    EXPECT_EQ(line->Enabled, c.Enabled) << c.Value;
    EXPECT_EQ(line->Shutdown, c.Shutdown) << c.Value;
    EXPECT_EQ(line->Days, c.Days) << c.Value;
    // A line counts as readable when the date, the start and the end were all read.
    EXPECT_EQ(line->Date && line->StartSecond && line->EndSecond, c.Readable) << c.Value;
  }
}

class VCRFileTest : public test::TVCRTest {};

// Two timers are saved with every field, and a fresh rig loads them back.
TEST_F(VCRFileTest, SaveAndLoadKeepEveryField) {
  TTempDir dir;
  const std::string path = (dir / "recordings.ini").string();
  Clock.SetWallTime(At(2027, 2, 1, 12, 0));
  test::TVCRRig rig(Clock, 1);
  TVCR& vcr = rig.Vcr;
  tVCREntry e{"Late; news\r\nand more", rig.IdOf(0), At(2027, 2, 1, 23, 30), At(2027, 2, 2, 0, 30), true, true,
              "T-T-T--"};
  const int32_t a = vcr.AddEntry(e);
  e.Shutdown = false;
  e.Enabled = false;
  e.Name = "Film";
  e.Start = At(2027, 2, 3, 20, 15);
  e.End = At(2027, 2, 3, 22, 0);
  const int32_t b = vcr.AddEntry(e);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(vcr.RecordCurrentChannel(*rig.Channel(0)));  // instant timers are not saved
  ASSERT_EQ(vcr.Save(path), TVCRSaveResult::Ok);
  const std::string text = test::ReadFile(path);
  // The saved name has lost its ";" and its CR and LF, but the space after ";" stays. Each line
  // stores only the start date, and the end is written as 00:30:00.
  EXPECT_NE(text.find("0=Late newsand more;" + rig.IdOf(0) + ";01.02.2027;23:30:00;00:30:00;True;True;T-T-T--"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1=Film;" + rig.IdOf(0) + ";03.02.2027;20:15:00;22:00:00;False;False;T-T-T--"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("2="), std::string::npos) << text;

  // A new rig on the same clock reads the file back.
  test::TVCRRig again(Clock, 1);
  const TVCRLoadStats st = again.Vcr.Load(path);
  EXPECT_EQ(st.Loaded, 2);
  ASSERT_EQ(again.Vcr.Count(), 2);
  const TVCRTimer* t = again.Vcr.Get(0);
  EXPECT_EQ(t->Name(), "Late newsand more");
  EXPECT_EQ(t->Start(), At(2027, 2, 1, 23, 30));
  EXPECT_EQ(t->End(), At(2027, 2, 2, 0, 30));  // past midnight
  EXPECT_TRUE(t->Shutdown);
  EXPECT_FALSE(again.Vcr.Get(1)->Shutdown);
  EXPECT_FALSE(again.Vcr.Get(1)->Enabled);
  // A second save keeps the first file as ".bak".
  ASSERT_EQ(again.Vcr.Save(path), TVCRSaveResult::Ok);
  // The ".bak" holds exactly the text of the first save.
  EXPECT_EQ(test::ReadFile(path + ".bak"), text);
}

// The clock stands at noon on 01.02.2027.
TEST_F(VCRFileTest, LoadDropsEndedUnreadableAndBrokenLines) {
  TTempDir dir;
  const fs::path path = dir / "recordings.ini";
  Clock.SetWallTime(At(2027, 2, 1, 12, 0));
  test::TVCRRig rig(Clock, 1);
  const std::string id = rig.IdOf(0);
  test::WriteFile(path, "[Other]\nx=1\n[VCR]\n"
                        "0=Ended;" + id + ";31.01.2027;20:00:00;21:00:00;True;False;-------\n"
                        "1=Bad date;" + id + ";xx.01.2027;20:00:00;21:00:00;True;False;-------\n"
                        "2=Bad bool;" + id + ";01.02.2027;20:00:00;21:00:00;tr;False;-------\n"
                        "3=Kept;" + id + ";01.02.2027;20:00:00;21:00:00;True;False;-------\n"
                        "5=After a gap;" + id + ";01.02.2027;20:00:00;21:00:00;True;False;-------\n");
  const TVCRLoadStats st = rig.Vcr.Load(path.string());
  // Only keys 0 to 3 are read. The test expects the "5=" line after the gap at 4 to be neither
  // counted nor loaded.
  EXPECT_EQ(st.Lines, 4);
  // The skipped line is the one with a broken Boolean.
  EXPECT_EQ(st.Skipped, 1);
  // The expired ones are the timer that ended on 31.01 and the one whose date cannot be read.
  EXPECT_EQ(st.Expired, 2);
  EXPECT_EQ(st.Loaded, 1);
  ASSERT_EQ(rig.Vcr.Count(), 1);
  EXPECT_EQ(rig.Vcr.Get(0)->Name(), "Kept");
  // Other sections of the file survive a save.
  ASSERT_EQ(rig.Vcr.Save(path.string()), TVCRSaveResult::Ok);
  EXPECT_NE(test::ReadFile(path).find("[Other]"), std::string::npos);
}

// The recording is running inside its window when StopRecording halts it.
TEST_F(VCRFileTest, AHaltedTimerStaysHaltedAfterARestart) {
  TTempDir dir;
  const std::string path = (dir / "recordings.ini").string();
  Clock.SetWallTime(At(2027, 2, 1, 20, 0));
  test::TVCRRig rig(Clock, 1);
  rig.Vcr.SetRecordFolder(dir.Path().string());
  const int32_t id = rig.Vcr.AddEntry({"Film", rig.IdOf(0), At(2027, 2, 1, 20, 0), At(2027, 2, 1, 22, 0)});
  ASSERT_TRUE(rig.Vcr.Tick());
  ASSERT_TRUE(rig.Vcr.Find(id)->Running());
  rig.Vcr.StopRecording(id);
  ASSERT_TRUE(rig.Vcr.Find(id)->Halted);
  ASSERT_EQ(rig.Vcr.Save(path), TVCRSaveResult::Ok);

  test::TVCRRig again(Clock, 1);
  again.Vcr.SetRecordFolder(dir.Path().string());
  again.Vcr.Load(path);
  ASSERT_EQ(again.Vcr.Count(), 1);
  // After the reload the timer is still inside its window at 20:00, yet Tick does not start it
  // again. Only SetEnabled makes it eligible.
  EXPECT_FALSE(again.Vcr.Tick());
  EXPECT_FALSE(again.Vcr.Get(0)->Running());
  again.Vcr.SetEnabled(again.Vcr.Get(0)->Id, true);
  EXPECT_TRUE(again.Vcr.Tick());
}

TEST_F(VCRFileTest, AReadOnlyFileIsNotWritten) {
  TTempDir dir;
  const fs::path path = dir / "recordings.ini";
  test::WriteFile(path, "[VCR]\n");
  fs::permissions(path, fs::perms::owner_read);
  Clock.SetWallTime(At(2027, 2, 1, 12, 0));
  test::TVCRRig rig(Clock, 1);
  rig.Vcr.AddEntry({"Film", rig.IdOf(0), At(2027, 2, 1, 20, 0), At(2027, 2, 1, 22, 0)});
  std::string why;
  // The file allows its owner only to read it. The save is refused with this message and leaves
  // the content as it was.
  EXPECT_EQ(rig.Vcr.Save(path.string(), &why), TVCRSaveResult::ReadOnly);
  EXPECT_EQ(why, "Timer file readonly!");
  EXPECT_EQ(test::ReadFile(path), "[VCR]\n");
}

// A save killed at any moment leaves the old file or the new one, never a
// half-written one and never none.
TEST_F(VCRFileTest, KillDuringSaveLeavesTheOldOrTheNewFile) {
  TTempDir dir;
  const std::string path = (dir / "recordings.ini").string();
  Clock.SetWallTime(At(2027, 2, 1, 12, 0));
  // The texts of a 200-timer save and a 400-timer save. The file must match one of them after any
  // kill.
  std::string texts[2];
  {
    test::TVCRRig rig(Clock, 1);
    for (int i = 0; i < 2; ++i) {
      rig.Vcr.Clear();
      // 200·(i+1) gives 200 timers and then 400, so the two texts differ.
      for (int k = 0; k < 200 * (i + 1); ++k)
        rig.Vcr.AddEntry({"Timer " + std::to_string(k), rig.IdOf(0), At(2027, 2, 2, 20, 0), At(2027, 2, 2, 21, 0)});
      ASSERT_EQ(rig.Vcr.Save(path), TVCRSaveResult::Ok);
      texts[i] = test::ReadFile(path);
    }
  }
  // Each round forks a new child to be killed.
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::TVCRRig rig(Clock, 1);
      for (int i = 0;; ++i) {
        rig.Vcr.Load(path);
        rig.Vcr.Clear();
        // 1 + i % 2 switches between 200 and 400 timers, so each save replaces one reference text
        // with the other. The load before Clear reads whatever the last save left.
        for (int k = 0; k < 200 * (1 + i % 2); ++k)
          rig.Vcr.AddEntry({"Timer " + std::to_string(k), rig.IdOf(0), At(2027, 2, 2, 20, 0), At(2027, 2, 2, 21, 0)});
        rig.Vcr.Save(path);
        // The child signals after its fourth save and then keeps saving until it is killed, so
        // SIGKILL can land at any point of a save.
        if (i == 3) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    // The parent closed its own write end first. If the child dies before writing, read returns 0
    // and the assertion fails instead of blocking.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // several saves have run
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The file is read only after waitpid, so no save can still be writing to it.
    const std::string now = test::ReadFile(path);
    EXPECT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace orvane
