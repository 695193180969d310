// Panel fades with the injected clock, including reversal with unequal
// fade-in and fade-out times, and which pointer events a panel passes on.
#include <gtest/gtest.h>

#include "osd/osd_control.h"

namespace orvane {
namespace {

class TUnequalPanel : public TOSDPanel {
 public:
  int TransitionTime(int state) const override {
    if (state == FadingIn) return 400;
    if (state == FadingOut) return 200;
    return 1;
  }
};

class TClick : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  int downs = 0, wheels = 0;
  bool MouseDown(float, float) override { return ++downs, true; }
  bool MouseWheel(float, float, int) override { return ++wheels, true; }
};

// Opacity the children get, and the state after evaluating it.
std::pair<float, int> Look(TOSDPanel& p) {
  const float o = p.DrawOpacity();
  return {o, p.State()};
}

TEST(OSDPanel, FadesInAndOutWithReversalKeepingOpacity) {
  TManualOSDClock clock(10000);
  TOSDDisplay display(&clock);
  auto* panel = display.Create<TUnequalPanel>();
  panel->SetRect({0, 0, 10, 10});
  EXPECT_FALSE(panel->Enabled());

  struct Step {
    int64_t advance;
    int request;  // -1: none
    float opacity;
    int state;
  };
  const Step steps[] = {
      {0, TOSDPanel::Shown, 0.0f, 1},    // fade in starts
      {100, -1, 0.25f, 1},               // 100 of 400 ms
      {0, TOSDPanel::Hidden, 0.25f, 3},  // reverse: no jump
      {25, -1, 0.125f, 3},               // 200 ms fade-out: 25 ms take 0.125
      {0, TOSDPanel::Shown, 0.125f, 1},  // reverse again, still no jump
      {200, -1, 0.625f, 1},              // 400 ms fade-in: 200 ms add 0.5
      {150, -1, 1.0f, 2},                // complete: shown
      {0, TOSDPanel::Hidden, 1.0f, 3},
      {100, -1, 0.5f, 3},
      {100, -1, 0.0f, 0},                // complete: hidden, not drawn
      {1000, -1, 0.0f, 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    clock.Advance(s.advance);
    if (s.request >= 0) panel->SetPanelState(s.request);
    auto [o, state] = Look(*panel);
    EXPECT_NEAR(o, s.opacity, 0.006f) << "step " << i;
    EXPECT_EQ(state, s.state) << "step " << i;
    ++i;
  }
  EXPECT_FALSE(panel->Enabled());
  EXPECT_FALSE(panel->Showing());
}

TEST(OSDPanel, OverlappingRequestsDoNothing) {
  TManualOSDClock clock;
  TOSDDisplay display(&clock);
  auto* panel = display.Create<TOSDPanel>();
  panel->SetPanelState(TOSDPanel::Hidden);  // hidden: nothing
  EXPECT_EQ(panel->State(), 0);
  panel->Show();
  clock.Advance(200);
  panel->Show();  // already fading in: keeps its progress
  EXPECT_NEAR(panel->DrawOpacity(), 0.5f, 1e-3);
  EXPECT_TRUE(panel->Showing());
  clock.Advance(400);
  EXPECT_EQ(panel->DrawOpacity(), 1.0f);
  EXPECT_EQ(panel->State(), 2);
  EXPECT_TRUE(panel->Enabled());
}

TEST(OSDPanel, HiddenPanelDrawsNothingEvenWhenItsFadeEndsInThatFrame) {
  TManualOSDClock clock;
  TOSDDisplay display(&clock);
  display.SetDisplaySize(100, 100);
  auto* panel = display.Create<TOSDPanel>(TOSDRect{0, 0, 50, 50});
  struct TFill : TOSDControl {
    using TOSDControl::TOSDControl;
    void Draw(TOSDCanvas& c, float o) override { c.FillRect({0, 0, Width(), Height()}, 0xFFFFFFFF, o); }
  };
  panel->Create<TFill>(TOSDRect{0, 0, 50, 50});
  TOSDDrawList list;
  display.DrawFrame(list);
  EXPECT_TRUE(list.quads.empty());  // state 0 from the start
  panel->Show();
  clock.Advance(500);
  display.DrawFrame(list);
  ASSERT_EQ(list.quads.size(), 1u);
  EXPECT_FLOAT_EQ(list.quads[0].a, 1.0f);
  panel->Hide();
  clock.Advance(500);  // the fade-out ends during the next draw
  display.DrawFrame(list);
  EXPECT_TRUE(list.quads.empty());
}

TEST(OSDPanel, PointerPassesOnlyWhenShownAndWheelAlsoWhileFadingIn) {
  TManualOSDClock clock;
  TOSDDisplay display(&clock);
  display.SetDisplaySize(100, 100);
  auto* panel = display.Create<TOSDPanel>(TOSDRect{0, 0, 100, 100});
  auto* child = panel->Create<TClick>(TOSDRect{0, 0, 100, 100});

  struct Case {
    const char* name;
    std::function<void()> setup;
    int downs, wheels;
  };
  panel->Show();  // state 1
  EXPECT_FALSE(display.MouseDown(5, 5));
  EXPECT_TRUE(display.MouseWheel(5, 5, 120));
  EXPECT_EQ(child->downs, 0);
  EXPECT_EQ(child->wheels, 1);

  clock.Advance(400);
  panel->DrawOpacity();  // state 2
  EXPECT_TRUE(display.MouseDown(5, 5));
  EXPECT_EQ(child->downs, 1);

  panel->Hide();  // state 3: disabled, nothing passes
  EXPECT_FALSE(display.MouseDown(5, 5));
  EXPECT_FALSE(display.MouseWheel(5, 5, 120));
  EXPECT_FALSE(panel->MouseDown(5, 5));  // even when called directly
  EXPECT_EQ(child->downs, 1);
  EXPECT_EQ(child->wheels, 1);
}

}  // namespace
}  // namespace orvane
