// Button states, cross-fade weights, pulse, auto-repeat, hit tests and tabs.
#include <gtest/gtest.h>

#include <cmath>

#include "osd/osd_controls.h"
#include "osd/osd_demo.h"

namespace orvane {
namespace {

// Runs a recording display on a manual clock that starts at 5000 ms, with a 200 x 100 display.
// Commands counts the recorded "Command" events that carry the given tag.
struct TButtonFixture : ::testing::Test {
  TManualOSDClock clock{5000};
  TRecordingDisplay display{&clock};
  TOSDDrawList list;
  void SetUp() override { display.SetDisplaySize(200, 100); }
  int Commands(int tag) const {
    int n = 0;
    for (const auto& e : display.events) n += e.kind == "Command" && e.tag == tag;
    return n;
  }
};

// The press itself sends the first command. A held repeat button then sends again 400 ms after the
// press and every 150 ms after that. Frames every 10 ms up to 760 ms therefore catch 400, 550 and
// 700; the next repeat would fall at 850.
TEST_F(TButtonFixture, HeldRepeatButtonSendsAt0And400And550And700) {
  auto* b = display.Create<TOSDButton>(TOSDRect{10, 10, 60, 40});
  b->SetTag(7);
  b->SetRepeat(true);
  // The press acts on the hot button, so the pointer must hover it first.
  display.MouseMove(20, 20);  // hover focuses it
  ASSERT_TRUE(b->Focused());
  EXPECT_EQ(b->State(), TOSDButton::Hot);
  const int64_t t0 = clock.NowMs();
  display.MouseDown(20, 20);
  EXPECT_EQ(b->State(), TOSDButton::Pressed);
  // Draw every 10 ms for 760 ms and note when commands go out.
  std::vector<int64_t> sent = {0};
  int before = Commands(7);
  EXPECT_EQ(before, 1);
  for (int64_t t = 10; t <= 760; t += 10) {
    clock.Set(t0 + t);
    display.DrawFrame(list);
    // Notes the frame time at which the command count rises, then keeps the new count.
    if (Commands(7) != before) sent.push_back(t), before = Commands(7);
  }
  EXPECT_EQ(sent, (std::vector<int64_t>{0, 400, 550, 700}));
  // Releasing stops the repeat.
  display.MouseUp(20, 20);
  EXPECT_EQ(b->State(), TOSDButton::Hot);
  // After release, a whole second of frames adds nothing, so the total stays at the four sends at
  // 0, 400, 550 and 700.
  clock.Advance(1000);
  display.DrawFrame(list);
  EXPECT_EQ(Commands(7), 4);
}

// Without SetRepeat a held button sends only on the press, even after 2 s. With repeat, a frame
// 2000 ms late sends a single repeat. The next repeat is timed from that frame, not caught up:
// nothing at 149 ms, one at 150 ms.
TEST_F(TButtonFixture, NoRepeatWithoutTheSwitchAndLateFramesSendOnce) {
  auto* plain = display.Create<TOSDButton>(TOSDRect{0, 0, 50, 50});
  plain->SetTag(1);
  display.MouseMove(5, 5);
  display.MouseDown(5, 5);
  clock.Advance(2000);
  display.DrawFrame(list);
  EXPECT_EQ(Commands(1), 1);

  auto* rep = display.Create<TOSDButton>(TOSDRect{100, 0, 150, 50});
  rep->SetTag(2);
  rep->SetRepeat(true);
  display.MouseMove(105, 5);
  display.MouseDown(105, 5);
  clock.Advance(2000);  // one late frame: one repeat, not a burst
  display.DrawFrame(list);
  EXPECT_EQ(Commands(2), 2);
  clock.Advance(149);
  display.DrawFrame(list);
  EXPECT_EQ(Commands(2), 2);
  clock.Advance(1);
  display.DrawFrame(list);
  EXPECT_EQ(Commands(2), 3);
}

TEST_F(TButtonFixture, StateTransitionsCrossFadeAndPulse) {
  auto* b = display.Create<TOSDButton>(TOSDRect{0, 0, 50, 50});
  auto* other = display.Create<TOSDButton>(TOSDRect{100, 0, 150, 50});
  // The first button took the focus when added.
  EXPECT_EQ(b->State(), TOSDButton::Hot);
  EXPECT_EQ(other->State(), TOSDButton::Normal);
  display.FocusChild(other);
  EXPECT_EQ(b->State(), TOSDButton::Normal);
  EXPECT_EQ(b->PreviousState(), TOSDButton::Hot);
  struct {
    int64_t at;
    int weight;
  } toNormal[] = {{0, 0}, {100, 127}, {200, 255}, {1000, 255}};  // 200 ms towards 1
  const int64_t t0 = clock.NowMs();
  for (auto c : toNormal) {
    clock.Set(t0 + c.at);
    EXPECT_NEAR(b->BlendWeight(), c.weight, 1) << c.at;
  }
  // The move to hot takes 100 ms, so at 50 ms the weight is about 127.
  display.FocusChild(b);  // 100 ms towards hot, then the pulse
  const int64_t t1 = clock.NowMs();
  clock.Set(t1 + 50);
  EXPECT_NEAR(b->BlendWeight(), 127, 1);
  // Pulse: (cos(elapsed * pi / 1000) * 0.5 + 0.5) * 255.
  for (int64_t at : {100, 500, 1000, 1500, 2000}) {
    // Pulse examples: at 1000 ms, cos(pi) = -1 gives 0. At 500 ms it gives 127.5. At 2000 ms it is
    // back at 255.
    clock.Set(t1 + at);
    const double expected = (std::cos(double(at) * 3.14159265358979 / 1000.0) * 0.5 + 0.5) * 255.0;
    EXPECT_NEAR(b->BlendWeight(), expected, 1) << at;
  }
  b->SetEnabled(false);
  EXPECT_EQ(b->State(), TOSDButton::Disabled);
  struct {
    int to, ms;
  } durations[] = {{0, 200}, {1, 200}, {2, 100}, {3, 50}};
  // Durations by target state value: 0 and 1 take 200 ms, 2 takes 100 ms and 3 takes 50 ms.
  for (auto d : durations) EXPECT_EQ(TOSDButton::TransitionDuration(d.to), d.ms);
}

TEST_F(TButtonFixture, TexturedButtonHitsOnlyOpaquePixelsAndDisabledSendsNothing) {
  // Four 20x20 frames, opaque only in the left half.
  QImage strip(20, 80, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 10; ++x) strip.setPixel(x, y, qRgba(255, 0, 0, 255));
  auto* b = display.Create<TOSDButton>(TOSDRect{0, 0, 40, 40});
  b->SetTexture(std::make_shared<TOSDTexture>(strip, 4));
  b->SetTag(3);
  // The 40-wide button spans one 20-wide frame. Point x 5 lands in the opaque left half and x 35
  // in the transparent right half.
  EXPECT_TRUE(b->HitTest(5, 20));
  EXPECT_FALSE(b->HitTest(35, 20));
  EXPECT_FALSE(display.MouseDown(35, 20));
  EXPECT_TRUE(display.MouseDown(5, 20));
  EXPECT_EQ(Commands(3), 1);
  EXPECT_EQ(display.PressPosition(), (std::pair<float, float>{0, 0}));
  b->SetEnabled(false);
  // A disabled button takes the press but sends nothing, so the count stays at 1.
  display.MouseDown(5, 20);
  EXPECT_EQ(Commands(3), 1);
  // Without a texture every point hits.
  TOSDButton bare;
  bare.SetRect({0, 0, 10, 10});
  EXPECT_TRUE(bare.HitTest(9, 9));
}

TEST_F(TButtonFixture, PushButtonsAndTabs) {
  auto* tabs = display.Create<TOSDTabs>(TOSDRect{0, 0, 200, 30});
  // Five styles are given, but the test expects tabs 3 and 4 to share a texture while tabs 2 and 3
  // differ.
  tabs->SetStyles({MakeButtonStrip(20, 10), MakeButtonStrip(20, 10), MakeButtonStrip(20, 10), MakeButtonStrip(20, 10),
                   MakeButtonStrip(20, 10)});
  for (int i = 0; i < 5; ++i) tabs->AddTab(QString("Tab %1").arg(i), 100 + i);
  ASSERT_EQ(tabs->TabCount(), 5u);
  EXPECT_EQ(tabs->Tab(3)->Texture(), tabs->Tab(4)->Texture());  // at most four styles
  EXPECT_NE(tabs->Tab(2)->Texture(), tabs->Tab(3)->Texture());
  tabs->SelectTab(2);
  EXPECT_EQ(tabs->SelectedTab(), 2);
  EXPECT_EQ(tabs->Tab(2)->State(), TOSDButton::Pressed);
  // Clicking the first tab (x in 0..36.8) makes it the only one down.
  display.MouseMove(10, 10);
  display.MouseDown(10, 10);
  EXPECT_EQ(tabs->SelectedTab(), 0);
  EXPECT_FALSE(tabs->Tab(2)->Down());
  EXPECT_EQ(tabs->Tab(2)->State(), TOSDButton::Normal);
  EXPECT_EQ(Commands(100), 1);
  // A standalone push button toggles and stays down while not focused.
  auto* push = display.Create<TOSDPushButton>(TOSDRect{0, 50, 40, 90});
  display.MouseMove(5, 60);
  display.MouseDown(5, 60);
  EXPECT_TRUE(push->Down());
  display.MouseMove(150, 95);  // focus leaves
  EXPECT_EQ(push->State(), TOSDButton::Pressed);
}

// SetPosition clamps to 0..1, and NaN becomes 0. A press at x 50 on the 200-wide bar records a
// single ValueChanged event with fraction 0.25 and no Command event.
TEST_F(TButtonFixture, SeekBarSendsClampedFraction) {
  auto* bar = display.Create<TOSDSeekbar>(TOSDRect{0, 0, 200, 10});
  bar->SetTag(50);
  bar->SetPosition(1.7f);
  EXPECT_EQ(bar->Position(), 1.0f);
  bar->SetPosition(std::nanf(""));
  EXPECT_EQ(bar->Position(), 0.0f);
  display.MouseDown(50, 5);
  ASSERT_EQ(display.events.size(), 1u);
  EXPECT_EQ(display.events[0].kind, "ValueChanged");
  EXPECT_FLOAT_EQ(display.events[0].fraction, 0.25f);
  // Presses outside the bar clamp the reported fraction: x -20 gives 0 and x 500 gives 1.
  bar->MouseDown(-20, 5);
  EXPECT_FLOAT_EQ(display.events.back().fraction, 0.0f);
  bar->MouseDown(500, 5);
  EXPECT_FLOAT_EQ(display.events.back().fraction, 1.0f);
}

}  // namespace
}  // namespace orvane
