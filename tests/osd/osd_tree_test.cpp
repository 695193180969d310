// The control tree: ownership, focus, rectangles, pointer routing, scale.
#include <gtest/gtest.h>

#include "osd/osd_control.h"

namespace orvane {
namespace {

// A control that logs what reaches it.
class TProbe : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;
  // When null, the probe records nothing; each entry is the name, the event and, for a press, the
  // coordinates truncated to int.
  std::vector<std::string>* log = nullptr;
  std::string name;
  // Returned from every pointer override, so a test can make the probe decline an event and check
  // what the display then reports.
  bool handles = true;
  int realigns = 0, draws = 0;
  bool MouseDown(float x, float y) override {
    if (log) log->push_back(name + " down " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return handles;
  }
  bool MouseWheel(float x, float y, int d) override {
    if (log) log->push_back(name + " wheel");
    return handles;
  }
  bool PointerActivate(float x, float y) override {
    if (log) log->push_back(name + " activate");
    return handles;
  }
  void Realign() override { ++realigns; }
  void Draw(TOSDCanvas& c, float opacity) override {
    ++draws;
    // Fills its own rectangle from the local origin, so the single quad produced shows the offset
    // the parents applied.
    c.FillRect({0, 0, Width(), Height()}, 0xFFFFFFFF, opacity);
  }
};

class TLinkProbe : public IOSDLink {
 public:
  int attached = 0, detached = 0;
  void Attached(TOSDComponent*) override { ++attached; }
  void Detached(TOSDComponent*) override { ++detached; }
};

TEST(OSDTree, AddChildSetsDisplayAndFocusesFirstFocusableEnabledChild) {
  TOSDDisplay display;
  auto* panel = display.Create<TOSDControl>(TOSDRect{0, 0, 100, 100});
  auto owned = std::make_unique<TProbe>(TOSDRect{0, 0, 10, 10});
  owned->SetFocusable(false);
  auto* a = owned.get();
  // The panel takes ownership; `a` stays usable as a raw pointer only while the panel holds it.
  panel->AddChild(std::move(owned));
  auto* b = panel->Create<TProbe>(TOSDRect{10, 0, 20, 10});
  b->SetEnabled(false);  // already added: focus stays where it is
  auto* c = panel->Create<TProbe>(TOSDRect{20, 0, 30, 10});
  EXPECT_EQ(panel->Display(), &display);
  EXPECT_EQ(c->Display(), &display);
  // a was not focusable, so b (enabled when added) took the focus.
  EXPECT_EQ(panel->FocusedIndex(), 1);
  EXPECT_TRUE(b->Focused());
  EXPECT_FALSE(c->Focused());

  // Moving the focus clears the flag on the previously focused child.
  panel->FocusIndex(2);
  EXPECT_FALSE(b->Focused());
  EXPECT_TRUE(c->Focused());
  panel->FocusIndex(7);  // invalid: nothing changes
  EXPECT_EQ(panel->FocusedIndex(), 2);
  panel->FocusIndex(-1);
  EXPECT_EQ(panel->FocusedIndex(), -1);
  EXPECT_FALSE(c->Focused());

  // Removing hands the child back, detached.
  auto removed = panel->RemoveChild(a);
  ASSERT_TRUE(removed);
  EXPECT_EQ(static_cast<TOSDControl*>(removed->AsControl())->Display(), nullptr);
  EXPECT_EQ(panel->ChildCount(), 2u);
  // `a` is no longer a child, so a second removal finds nothing and returns null.
  EXPECT_EQ(panel->RemoveChild(a), nullptr);
}

TEST(OSDTree, LinkIsToldOfAttachAndDetachIncludingDestruction) {
  TLinkProbe link, other;
  {
    TOSDControl c;
    c.SetLink(&link);
    EXPECT_EQ(link.attached, 1);
    // Replacing the link tells the old one Detached and the new one Attached.
    c.SetLink(&other);
    EXPECT_EQ(link.detached, 1);
    EXPECT_EQ(other.attached, 1);
  }
  // Destroying the control notifies only the link it holds at that moment; `link` keeps its single
  // detach.
  EXPECT_EQ(other.detached, 1);
}

TEST(OSDTree, SetRectRealignsOnlyOnChange) {
  TProbe p;
  // Differs from the default rectangle, so this counts as a change.
  p.SetRect({1, 2, 3, 4});
  EXPECT_EQ(p.realigns, 1);
  p.SetRect({1, 2, 3, 4});
  EXPECT_EQ(p.realigns, 1);
  // Keeps left and top at 1, 2 and sets right and bottom from them: 1 + 10 = 11, 2 + 20 = 22.
  p.SetSize(10, 20);
  EXPECT_EQ(p.realigns, 2);
  EXPECT_EQ(p.Rect(), (TOSDRect{1, 2, 11, 22}));
}

TEST(OSDTree, PointerGoesToTopmostEnabledVisibleChildInLocalCoordinates) {
  std::vector<std::string> log;
  TOSDDisplay display;
  display.SetDisplaySize(200, 200);
  auto make = [&](const char* name, TOSDRect r) {
    auto* p = display.Create<TProbe>(r);
    p->log = &log;
    p->name = name;
    return p;
  };
  auto* bottom = make("bottom", {0, 0, 100, 100});
  auto* middle = make("middle", {10, 10, 60, 60});
  auto* top = make("top", {20, 20, 40, 40});

  // Created last, `top` is topmost; (25, 30) minus its origin (20, 20) gives the local point 5,
  // 10.
  EXPECT_TRUE(display.MouseDown(25, 30));
  EXPECT_EQ(log.back(), "top down 5,10");
  EXPECT_TRUE(top->Focused());

  top->SetVisible(false);  // invisible: skipped for down, still reached by activate
  EXPECT_TRUE(display.MouseDown(25, 30));
  // `middle`'s origin is (10, 10), so the local point is 15, 20.
  EXPECT_EQ(log.back(), "middle down 15,20");
  EXPECT_TRUE(display.PointerActivate(25, 30));
  EXPECT_EQ(log.back(), "top activate");

  middle->SetEnabled(false);
  top->SetEnabled(false);
  EXPECT_TRUE(display.MouseDown(25, 30));
  // `bottom` sits at the origin, so its local point equals the display point.
  EXPECT_EQ(log.back(), "bottom down 25,30");

  bottom->handles = false;  // nobody handles it
  log.clear();
  // The only enabled child declines, so the display reports the press as unhandled.
  EXPECT_FALSE(display.MouseDown(25, 30));
  EXPECT_EQ(log, (std::vector<std::string>{"bottom down 25,30"}));

  // A point outside the focused child removes the focus first.
  display.FocusChild(bottom);
  EXPECT_TRUE(bottom->Focused());
  // (150, 150) lies outside `bottom` (0, 0, 100, 100).
  display.MouseDown(150, 150);
  EXPECT_FALSE(bottom->Focused());
  EXPECT_EQ(display.FocusedIndex(), -1);
}

TEST(OSDTree, UIScaleFollowsDisplayHeight) {
  struct {
    float height, scale;
  } cases[] = {{100, 0.4f}, {199, 0.4f}, {200, 0.4f}, {450, 0.7f}, {576, 0.8512f}, {699, 0.9988f}, {700, 1.0f}, {1080, 1.0f}};
  for (auto c : cases) {
    EXPECT_NEAR(UIScaleForHeight(c.height), c.scale, 1e-4) << c.height;
    TOSDDisplay d;
    d.SetDisplaySize(800, c.height);
    EXPECT_NEAR(d.UIScale(), c.scale, 1e-4);
  }
}

TEST(OSDTree, DrawSkipsEmptyAndInvisibleChildrenAndNestsTransforms) {
  TOSDDisplay display;
  display.SetDisplaySize(100, 100);
  auto* outer = display.Create<TOSDControl>(TOSDRect{10, 20, 90, 90});
  auto* inner = outer->Create<TProbe>(TOSDRect{5, 5, 15, 25});
  // Left equals right, so this child has zero width.
  auto* empty = outer->Create<TProbe>(TOSDRect{5, 5, 5, 25});
  auto* hidden = outer->Create<TProbe>(TOSDRect{0, 0, 10, 10});
  hidden->SetVisible(false);
  TOSDDrawList list;
  display.DrawFrame(list);
  EXPECT_EQ(inner->draws, 1);
  EXPECT_EQ(empty->draws, 0);
  EXPECT_EQ(hidden->draws, 0);
  ASSERT_EQ(list.quads.size(), 1u);
  // `inner` (5, 5, 15, 25) shifted by `outer`'s origin (10, 20) gives (15, 25, 25, 45).
  EXPECT_FLOAT_EQ(list.quads[0].x0, 15);
  EXPECT_FLOAT_EQ(list.quads[0].y0, 25);
  EXPECT_FLOAT_EQ(list.quads[0].x1, 25);
  EXPECT_FLOAT_EQ(list.quads[0].y1, 45);
}

TEST(OSDTree, LinkAssociationReplacesAndLooksUp) {
  TOSDControl a, b, c;
  TOSDLinkAssociation links;
  links.Add(&a, {nullptr, nullptr, &b, nullptr, 1, 2});
  // A second Add for the same key replaces the whole entry rather than merging it: `right`, set by
  // the first Add, reads null afterwards.
  links.Add(&a, {nullptr, &c, nullptr, nullptr, 3, 4});
  ASSERT_NE(links.Find(&a), nullptr);
  EXPECT_EQ(links.Count(), 1u);
  EXPECT_EQ(links.Find(&a)->up, &c);
  EXPECT_EQ(links.Find(&a)->right, nullptr);
  EXPECT_EQ(links.Find(&a)->value1, 3);
  // `b` was only a value inside an entry, never a key.
  EXPECT_EQ(links.Find(&b), nullptr);
}

}  // namespace
}  // namespace orvane
