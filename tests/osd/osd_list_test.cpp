// List and grid paging, wheel, pointer selection and the list outlets.
#include <gtest/gtest.h>

#include "osd/osd_demo.h"
#include "osd/osd_list.h"

namespace orvane {
namespace {

struct TListFixture : ::testing::Test {
  TManualOSDClock clock;
  TRecordingDisplay display{&clock};
  TOSDListBox* list = nullptr;
  void SetUp() override { display.SetDisplaySize(800, 700); }  // scale 1
  // A list with `count` items; `rows` visible rows.
  void Make(int count, int rows, bool grid, int columns) {
    const float height = 34.f * rows + 20.f * (grid ? 2 : 1);
    list = display.Create<TOSDListBox>(TOSDRect{0, 0, 300, height});
    list->SetGridMode(grid);
    list->SetColumns(columns);
    list->SetTag(11);
    for (int i = 0; i < count; ++i) list->Add(QString::number(i), QString(), i, 1000 + i);
    ASSERT_EQ(list->VisibleRows(), rows);
  }
  static TOSDKey Key(char k) {
    switch (k) {
      case 'U': return TOSDKey::Up;
      case 'D': return TOSDKey::Down;
      case 'L': return TOSDKey::Left;
      case 'R': return TOSDKey::Right;
      case 'E': return TOSDKey::Enter;
      default: return TOSDKey::Other;
    }
  }
};

TEST_F(TListFixture, SelectionStartsAtFirstItemAndEmptyListIgnoresKeys) {
  list = display.Create<TOSDListBox>(TOSDRect{0, 0, 300, 360});
  EXPECT_EQ(list->Selected(), -1);
  EXPECT_FALSE(list->KeyPress(TOSDKey::Down));
  EXPECT_FALSE(list->KeyPress(TOSDKey::Enter));
  list->Add("a", "", 1, 2);
  EXPECT_EQ(list->Selected(), 0);
  EXPECT_FALSE(list->KeyPress(TOSDKey::Other));
}

TEST_F(TListFixture, KeyPagingInAOneColumnList) {
  Make(25, 10, false, 1);
  struct {
    int startSel, startTop;
    char key;
    int sel, top;
  } cases[] = {
      {9, 0, 'D', 10, 10},   // past the last visible item: next page starts with it
      {10, 10, 'U', 9, 9},   // before the top: it becomes the first visible
      {0, 0, 'R', 10, 10},   // Right jumps a page of rows
      {12, 10, 'L', 2, 2},   // Left jumps back a page
      {0, 0, 'U', 0, 0},     // clamped at the start
      {19, 10, 'D', 20, 15}, // never scrolls past the last page (25 - 10)
      {20, 15, 'R', 24, 15}, // clamped at the end
      {24, 15, 'D', 24, 15},
      {5, 0, 'X', 5, 0},     // other keys are ignored
  };
  for (const auto& c : cases) {
    list->SetTopIndex(c.startTop);
    list->SetSelected(c.startSel);
    list->SetTopIndex(c.startTop);
    list->KeyPress(Key(c.key));
    EXPECT_EQ(list->Selected(), c.sel) << c.startSel << c.key;
    EXPECT_EQ(list->TopIndex(), c.top) << c.startSel << c.key;
  }
}

TEST_F(TListFixture, KeyPagingInAGrid) {
  Make(30, 4, true, 3);
  struct {
    int startSel, startTop;
    char key;
    int sel, top;
  } cases[] = {
      {10, 0, 'D', 13, 4},   // lands in the last visible row
      {13, 4, 'U', 10, 4},
      {4, 4, 'U', 1, 1},
      {5, 0, 'R', 6, 0},
      {6, 0, 'L', 5, 0},
      {27, 18, 'D', 29, 18}, // clamped to the last item; top at most 30 - 12
      {0, 0, 'L', 0, 0},
  };
  for (const auto& c : cases) {
    list->SetSelected(c.startSel);
    list->SetTopIndex(c.startTop);
    list->KeyPress(Key(c.key));
    EXPECT_EQ(list->Selected(), c.sel) << c.startSel << c.key;
    EXPECT_EQ(list->TopIndex(), c.top) << c.startSel << c.key;
  }
  list->SetTopIndex(7);
  list->SetColumns(3);  // rounds the top down to a multiple of the columns
  EXPECT_EQ(list->TopIndex(), 6);
}

TEST_F(TListFixture, ShortLastPageNeverScrollsPastCountMinusVisibleRows) {
  Make(13, 10, false, 1);
  for (int i = 0; i < 20; ++i) list->KeyPress(TOSDKey::Down);
  EXPECT_EQ(list->Selected(), 12);
  EXPECT_EQ(list->TopIndex(), 3);
  list->MouseWheel(10, 30, -120 * 5);
  EXPECT_EQ(list->TopIndex(), 3);
  // Fewer items than rows: the top stays 0.
  auto* small = display.Create<TOSDListBox>(TOSDRect{0, 0, 300, 360});
  small->SetGridMode(false);
  for (int i = 0; i < 4; ++i) small->Add("x", "", i, i);
  for (int i = 0; i < 6; ++i) small->KeyPress(TOSDKey::Right);
  EXPECT_EQ(small->TopIndex(), 0);
  EXPECT_EQ(small->Selected(), 3);
}

TEST_F(TListFixture, WheelScrollsWholeNotchesAndReselectsUnderPointer) {
  Make(25, 10, false, 1);
  struct {
    int delta, top;
  } cases[] = {{-119, 0}, {-120, 10}, {-120, 15}, {120, 5}, {240, 0}, {-100, 0}};
  for (auto c : cases) {
    list->MouseWheel(10, 20 + 34 * 2 + 5, c.delta);
    EXPECT_EQ(list->TopIndex(), c.top) << c.delta;
    EXPECT_EQ(list->Selected(), c.top + 2);  // the item under the pointer (third row)
  }
  // In a grid one notch is one row of columns.
  auto* grid = display.Create<TOSDListBox>(TOSDRect{0, 0, 300, 176});
  grid->SetColumns(3);
  for (int i = 0; i < 30; ++i) grid->Add("x", "", i, i);
  grid->MouseWheel(0, 0, -240);
  EXPECT_EQ(grid->TopIndex(), 6);
}

TEST_F(TListFixture, PointerSelectsAndChoosesWithColumnLayouts) {
  Make(25, 10, false, 2);  // two newspaper columns: items run down, then across
  list->MouseMove(200, 20 + 34 * 3 + 1);
  EXPECT_EQ(list->Selected(), 13);
  list->MouseMove(200, 5);  // inside the top margin: nothing changes
  EXPECT_EQ(list->Selected(), 13);
  list->MouseDown(10, 20 + 1);
  EXPECT_EQ(list->Selected(), 0);
  ASSERT_FALSE(display.events.empty());
  EXPECT_EQ(display.events.back().kind, "ListItemChosen");
  EXPECT_EQ(display.events.back().tag, 11);
  EXPECT_EQ(display.events.back().value1, 0);
  EXPECT_EQ(display.events.back().value2, 1000);
  list->SetSelected(7);
  list->KeyPress(TOSDKey::Enter);
  EXPECT_EQ(display.events.back().value1, 7);

  auto* grid = display.Create<TOSDListBox>(TOSDRect{0, 200, 300, 376});
  grid->SetColumns(3);
  for (int i = 0; i < 30; ++i) grid->Add("x", "", i, i);
  grid->MouseMove(250, 20 + 34 + 1);  // row 1, column 2
  EXPECT_EQ(grid->Selected(), 5);
}

TEST_F(TListFixture, CheckListBoxChecksOnlyTheChosenItem) {
  auto* checks = display.Create<TOSDCheckListBox>(TOSDRect{0, 0, 300, 200});
  checks->Add("Deutsch", 23, 1, 101, true);
  checks->Add("English", 23, 2, 102);
  checks->Add("Audio description", 23, 3, 103);
  EXPECT_EQ(checks->CheckedIndex(), 0);
  checks->SetSelected(2);
  checks->KeyPress(TOSDKey::Enter);
  EXPECT_EQ(checks->CheckedIndex(), 2);
  EXPECT_FALSE(checks->CheckItem(0)->checked);
  ASSERT_EQ(display.events.size(), 1u);
  EXPECT_EQ(display.events[0].kind, "CheckItemChosen");
  EXPECT_EQ(display.events[0].tag, 23);
  EXPECT_EQ(display.events[0].value1, 3);
  EXPECT_EQ(display.events[0].value2, 103);
}

TEST_F(TListFixture, RowsAndMarginsFollowTheUIScale) {
  display.SetDisplaySize(800, 450);  // scale 0.7
  list = display.Create<TOSDListBox>(TOSDRect{0, 0, 300, 253});
  list->SetGridMode(false);
  // (253 - 20 * 0.7) / (34 * 0.7) = 10.04
  EXPECT_EQ(list->VisibleRows(), 10);
  list->SetGridMode(true);
  EXPECT_EQ(list->VisibleRows(), 9);
}

}  // namespace
}  // namespace orvane
