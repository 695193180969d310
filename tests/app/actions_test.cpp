#include "app/actions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "app/display_models.h"

namespace orvane {
namespace {

TEST(ActionTable, CommandNumbersMapToTheirActions) {
  struct TCase {
    int number;
    const char* action;  // nullptr: no action
  };
  const TCase cases[] = {
      {0, "actPause"},          {6, "actExit"},
      {8, "actChDown"},         {9, "actChUp"},
      {10, "actNextAudioTrack"}, {11, "actPreviousAudioTrack"},
      {12, "actNextSubtitle"},  {13, "actPreviousSubtitle"},
      {14, "actRemoteVolumeUp"}, {15, "actRemoteVolumeDown"},
      {16, "actPlayPause"},     {17, "actFastForward"},
      {18, "actRewind"},        {25, "actMute"},
      {34, "actRecord"},        {63, "actLastChannel"},
      {92, "actPlay"},          {93, "actStop"},
      {111, "actUrl"},          {11000, "actFileopen"},
      {11001, "actScanner"},    {11002, "actRemoteEPG"},
      {11003, "actVCR"},        {11004, "actAbout"},
      {11005, "actRemoteMiniEPG"}, {11006, "actOptions"},
      {11007, "actCam"},        {11008, "actTeletext"},
      {14000, "actFullscreen"}, {5, nullptr},
      {-1, nullptr},            {1, nullptr},
      {14001, nullptr},
  };
  for (const TCase& c : cases) {
    const TActionDef* a = ActionForCommand(c.number);
    if (!c.action) {
      EXPECT_EQ(a, nullptr) << c.number;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.number;
    EXPECT_STREQ(a->Name, c.action) << c.number;
  }
}

TEST(ActionTable, NamesAreUniqueAndAnEmptyNameMatchesNothing) {
  std::set<std::string> names;
  for (const TActionDef& a : ActionTable()) EXPECT_TRUE(names.insert(a.Name).second) << a.Name;
  EXPECT_EQ(FindActionDef(""), nullptr);
  EXPECT_EQ(FindActionDef("actremote1"), nullptr);  // names compare exactly
  ASSERT_NE(FindActionDef("actRemote1"), nullptr);
  EXPECT_STREQ(FindActionDef("actRemote1")->Key, "1");
  // No remote key is delivered under an empty name either.
  for (const TActionDef& a : ActionTable())
    if (std::string(a.Category) == "Remote" && std::string(a.Name).rfind("actRemote", 0) == 0 &&
        std::string(a.Name) != "actRemoteScreenshot" && std::string(a.Name) != "actRemoteMiniEPG")
      EXPECT_STRNE(a.Key, "") << a.Name;
}

TEST(ActionTable, RemoteCategoryHasFortyThreeActionsInEditorOrder) {
  const auto remote = ActionsOfCategory("Remote");
  ASSERT_EQ(remote.size(), 43u);
  EXPECT_EQ(remote.front(), "actRemote1");
  EXPECT_EQ(remote[9], "actRemote0");
  EXPECT_EQ(remote[10], "actRemoteRed");
  EXPECT_EQ(remote[12], "actRemoteBlue");
  EXPECT_EQ(remote[13], "actRemoteYellow");
  EXPECT_EQ(remote.back(), "actOSDMenu");
  EXPECT_EQ(ActionsOfCategory("Aspect Ratio").size(), 7u);
  EXPECT_EQ(ActionsOfCategory("PiP").size(), 5u);
}

// Each row: a program state, then the expected (visible, enabled, checked) of
// a few actions in it.
TEST(ActionTable, UpdateRulesOverProgramStates) {
  TProgramState idle;
  idle.Features = ~0u;
  TProgramState live = idle;
  live.Renderer = live.Live = live.DeviceHeld = live.VideoRenderer = live.CurrentChannel = true;
  live.AudioTracks = 2;
  live.AspectMode = 4;
  TProgramState recording = live;
  recording.Recording = true;
  TProgramState file = idle;
  file.Renderer = true;
  file.Speaker = 2;
  TProgramState full = live;
  full.Fullscreen = true;
  full.WidgetMode = true;
  TProgramState bare = live;  // a program without the optional subsystems
  bare.Features = 0;
  TProgramState dialog = idle;
  dialog.DialogOpen = true;
  dialog.Switching = true;

  struct TCase {
    const char* what;
    const TProgramState* state;
    const char* action;
    TActionState expected;
  };
  const TCase cases[] = {
      {"idle", &idle, "actPlay", {true, false, false}},
      {"idle", &idle, "actChUp", {true, false, false}},
      {"idle", &idle, "actExit", {true, true, false}},
      {"idle", &idle, "actLeftSpeaker", {true, false, true}},  // left when nothing plays
      {"idle", &idle, "actNextSubtitle", {true, true, false}},
      {"idle", &idle, "actNextAudioTrack", {true, false, false}},
      {"idle", &idle, "actMulticast", {false, false, false}},
      {"idle", &idle, "actBosskey", {false, true, false}},
      {"idle", &idle, "actLastChannel", {true, false, false}},
      {"live", &live, "actChUp", {true, true, false}},
      {"live", &live, "actRecord", {true, true, false}},
      {"live", &live, "actSignal", {true, true, false}},
      {"live", &live, "act16_9", {true, true, true}},
      {"live", &live, "act4_3", {true, true, false}},
      {"live", &live, "actNextAudioTrack", {true, true, false}},
      {"live", &live, "actRemoteScreenshot", {true, true, false}},
      {"live", &live, "actShowPiP", {true, true, false}},
      {"recording", &recording, "actRecord", {true, true, true}},
      {"recording", &recording, "actExit", {true, false, false}},
      {"file", &file, "actChDown", {true, false, false}},
      {"file", &file, "actPlay", {true, true, false}},
      {"file", &file, "actRightSpeaker", {true, true, true}},
      {"file", &file, "actLeftSpeaker", {true, true, false}},
      {"file", &file, "actSignal", {true, false, false}},
      {"full", &full, "actWidgetMode", {true, false, true}},
      {"full", &full, "actFullscreen", {true, true, true}},
      {"bare", &bare, "actShowPiP", {false, false, false}},
      {"bare", &bare, "actCam", {false, false, false}},
      {"bare", &bare, "actEqualizer", {false, false, false}},
      {"bare", &bare, "actChUp", {true, true, false}},
      {"dialog", &dialog, "actOptions", {true, false, false}},
      {"dialog", &dialog, "actScanner", {true, false, false}},
      {"dialog", &dialog, "actFileopen", {true, false, false}},
  };
  for (const TCase& c : cases) {
    const TActionDef* a = FindActionDef(c.action);
    ASSERT_NE(a, nullptr) << c.action;
    const TActionState s = UpdateAction(*a, *c.state);
    EXPECT_EQ(s.Visible, c.expected.Visible) << c.what << " " << c.action;
    EXPECT_EQ(s.Enabled, c.expected.Enabled) << c.what << " " << c.action;
    EXPECT_EQ(s.Checked, c.expected.Checked) << c.what << " " << c.action;
  }
}

TEST(GuideTimer, DaysAndMarginsPerChoice) {
  TGuideProgramme p;
  p.Title = "News";
  p.Start = 1000000;
  p.End = 1003600;
  std::tm t{};
  struct TCase {
    int wday;  // 0 Sunday
    int choice;
    const char* days;
  };
  const TCase cases[] = {
      {3, kScheduleOnce, "-------"}, {3, kScheduleDaily, "TTTTTTT"}, {3, kScheduleWeekly, "--T----"},
      {0, kScheduleWeekly, "------T"}, {1, kScheduleWeekly, "T------"}, {6, kScheduleWeekly, "-----T-"},
  };
  for (const TCase& c : cases) {
    t.tm_wday = c.wday;
    const TTimerRequest r = GuideTimer(p, c.choice, 2, 5, t);
    EXPECT_EQ(r.Days, c.days) << c.wday << " " << c.choice;
    EXPECT_EQ(r.Name, "News");
    EXPECT_EQ(r.Start, p.Start - 120);
    EXPECT_EQ(r.End, p.End + 300);
  }
}

}  // namespace
}  // namespace orvane
