/*
 * Implements the list controls' layout, selection and paging. Items fill rows left to right in
 * grid mode and fill columns top to bottom otherwise, and top_ is the index of the first visible
 * item. The key, pointer and wheel handlers take the control's lock, change selected_ or top_, and
 * keep top_ within 0..MaxTop so the view never runs past the last page. Draw walks the visible
 * items and passes each one's rectangle to the subclass's DrawItem. The list box and the check
 * list box draw their texts and report the chosen item to the display.
 */
#include "osd/osd_list.h"

#include <algorithm>
#include <cmath>

namespace orvane {

void TOSDControlList::AddItem(std::unique_ptr<TOSDListItem> item) {
  // A null item is ignored.
  if (!item) return;
  std::lock_guard guard(Lock());
  items_.push_back(std::move(item));
  // The first item added becomes the selection; later additions leave it where it is.
  if (selected_ < 0) selected_ = 0;
}

void TOSDControlList::ClearItems() {
  std::lock_guard guard(Lock());
  items_.clear();
  // -1 means no selection; every path that chooses an item checks the index against the items
  // first.
  selected_ = -1;
  top_ = 0;
}

void TOSDControlList::SetColumns(int columns) {
  columns_ = std::max(1, columns);
  // Example: top 7 with 3 columns becomes 6, so the view starts at the beginning of a row.
  top_ -= top_ % columns_;
}

void TOSDControlList::SetTopIndex(int top) { top_ = std::clamp(top, 0, MaxTop()); }

void TOSDControlList::SetSelected(int index) {
  if (items_.empty()) {
    selected_ = -1;
    return;
  }
  selected_ = std::clamp(index, 0, int(items_.size()) - 1);
  ScrollToSelection();
}

int TOSDControlList::VisibleRows() const {
  const float s = Scale();
  // Subtracts the margin once in list mode and twice (top and bottom) in grid mode. Example:
  // height 200, margin 20, scale 1, row height 34 in grid mode gives (200 - 40) / 34 = 4.7, so 4
  // rows. A negative result gives 0.
  const float rows = (Height() - margin_ * s * (grid_ ? 2.f : 1.f)) / (rowHeight_ * s);
  return rows > 0 ? int(std::floor(rows)) : 0;
}

int TOSDControlList::MaxTop() const {
  // Example: 10 items with 4 rows of 2 columns (8 cells) gives a largest top of 2.
  return std::max(0, int(items_.size()) - VisibleRows() * columns_);
}

void TOSDControlList::ScrollToSelection() {
  if (selected_ < 0) return;
  // With at least one row assumed, a control too short for any row still moves top_ onto the
  // selection.
  const int rows = std::max(1, VisibleRows()), c = columns_;
  if (selected_ < top_) {
    top_ = selected_;
  } else if (selected_ >= top_ + rows * c) {
    // In grid mode this puts the selection on the last visible row: rows 4, 3 columns, selected 20
    // gives top 11, showing 11..22. In list mode it puts the selection in the last column: rows 4,
    // 2 columns, selected 9 gives top 5.
    top_ = grid_ ? selected_ - (rows - 1) * c : selected_ - (c - 1) * rows;
  }
  // Keys clamp like the wheel: never past the last page.
  top_ = std::clamp(top_, 0, MaxTop());
}

bool TOSDControlList::KeyPress(TOSDKey key) {
  std::lock_guard guard(Lock());
  // An empty list consumes no key, not even Enter, so the caller can handle it.
  if (items_.empty()) return false;
  const int rows = VisibleRows(), c = columns_;
  int delta = 0;
  switch (key) {
    // In grid mode Up and Down move one row (columns_ items) and Left and Right move one item. In
    // list mode Up and Down move one item and Left and Right move a whole column of visible rows.
    case TOSDKey::Up: delta = grid_ ? -c : -1; break;
    case TOSDKey::Down: delta = grid_ ? c : 1; break;
    case TOSDKey::Left: delta = grid_ ? -1 : -rows; break;
    case TOSDKey::Right: delta = grid_ ? 1 : rows; break;
    case TOSDKey::Enter:
      // Enter counts as handled even when there is no valid selection to choose.
      if (selected_ >= 0 && selected_ < int(items_.size())) ItemChosen(selected_);
      return true;
    case TOSDKey::Other: return false;
  }
  // Moves stop at the first and last item instead of wrapping.
  selected_ = std::clamp(selected_ + delta, 0, int(items_.size()) - 1);
  ScrollToSelection();
  return true;
}

int TOSDControlList::ItemAt(float x, float y) const {
  const int rows = VisibleRows(), c = columns_;
  const float s = Scale(), y0 = margin_ * s, rh = rowHeight_ * s;
  // A point left, right or above the top margin hits nothing. The width test also guards the
  // division below.
  if (rows <= 0 || x < 0 || x >= Width() || y < y0 || Width() <= 0) return -1;
  const int row = int(std::floor((y - y0) / rh));
  // The column comes from the fraction of the width; the clamp keeps a point on the right edge in
  // the last column.
  const int col = std::clamp(int(std::floor(x / Width() * float(c))), 0, c - 1);
  if (row < 0 || row >= rows) return -1;
  // Example: grid mode, 3 columns, top 6, row 1, column 2 gives 6 + 5 = 11. In list mode with 4
  // rows, column 1 and row 2 give top + 6.
  const int index = top_ + (grid_ ? row * c + col : col * rows + row);
  // Empty cells after the last item hit nothing.
  return index < int(items_.size()) ? index : -1;
}

TOSDRect TOSDControlList::ItemRect(int index) const {
  const int rows = VisibleRows(), c = columns_;
  const int k = index - top_;
  // Inverse of ItemAt. Items outside the view get an empty rectangle, which Draw skips.
  if (rows <= 0 || k < 0 || k >= rows * c || index >= int(items_.size())) return {};
  // Example: grid mode, 3 columns, k = 5 gives row 1 and column 2.
  const int row = grid_ ? k / c : k % rows;
  const int col = grid_ ? k % c : k / rows;
  const float s = Scale(), rh = rowHeight_ * s, cw = Width() / float(c);
  const float top = margin_ * s + float(row) * rh;
  // Columns split the width evenly, and rows start below the top margin.
  return {float(col) * cw, top, float(col + 1) * cw, top + rh};
}

bool TOSDControlList::MouseMove(float x, float y) {
  std::lock_guard guard(Lock());
  const int i = ItemAt(x, y);
  // Hovering moves the selection. A point over no item leaves the selection unchanged.
  if (i >= 0) selected_ = i;
  return true;
}

bool TOSDControlList::MouseDown(float x, float y) {
  std::lock_guard guard(Lock());
  const int i = ItemAt(x, y);
  if (i >= 0) selected_ = i;
  // The current selection is chosen even when the click lands off the items, as long as there is a
  // selection.
  if (selected_ >= 0 && selected_ < int(items_.size())) ItemChosen(selected_);
  return true;
}

bool TOSDControlList::MouseWheel(float x, float y, int delta) {
  std::lock_guard guard(Lock());
  // The wheel delta counts in 120-unit notches, and a delta below one notch truncates to no
  // scrolling. A positive delta moves up. Each notch moves one row in grid mode or one column of
  // visible rows in list mode. Example: delta -240 with 3 columns in grid mode adds 6 to top.
  const int notches = delta / 120;
  const int step = grid_ ? columns_ : VisibleRows();
  if (notches != 0) top_ = std::clamp(top_ - notches * step, 0, MaxTop());
  // The item under the pointer is looked up after scrolling, so the selection follows the pointer.
  const int i = ItemAt(x, y);  // the item now under the pointer
  if (i >= 0) selected_ = i;
  return true;
}

void TOSDControlList::Draw(TOSDCanvas& canvas, float opacity) {
  const int rows = VisibleRows();
  // last is one past the final visible item, capped at the item count.
  const int last = std::min(int(items_.size()), top_ + rows * columns_);
  for (int i = top_; i < last; ++i) {
    const TOSDRect r = ItemRect(i);
    if (!r.IsEmpty()) DrawItem(canvas, i, r, i == selected_, opacity);
  }
  // The base control is drawn after the items, so it paints over them.
  TOSDControl::Draw(canvas, opacity);
}

void TOSDControlList::DrawHighlight(TOSDCanvas& canvas, const TOSDRect& rect, float opacity) {
  // With a highlight texture, draws a nine-slice with fixed borders; without one, draws a plain
  // translucent fill.
  if (highlight_) canvas.DrawNineSlice(highlight_, 0, rect, 7, 7, 6, 6, 0xFFFFFFFF, opacity);
  else canvas.FillRect(rect, 0x80FFFFFF, opacity);
}

// ---- list box ----

TOSDListBoxItem* TOSDListBox::Add(const QString& left, const QString& right, int32_t value1, int32_t value2) {
  auto item = std::make_unique<TOSDListBoxItem>(left, right, value1, value2);
  // The list takes ownership; the returned pointer stays valid until ClearItems.
  auto* raw = item.get();
  AddItem(std::move(item));
  return raw;
}

void TOSDListBox::DrawItem(TOSDCanvas& canvas, int index, const TOSDRect& r, bool selected, float opacity) {
  TOSDListBoxItem* item = ListItem(size_t(index));
  if (selected) DrawHighlight(canvas, r, opacity);
  if (!Font()) return;
  // Lays the text out again only when the font or the text has changed, so edits to left and right
  // show on the next draw.
  if (item->leftLayout.Font() != Font() || item->leftLayout.Text() != item->left) item->leftLayout.Layout(Font(), item->left);
  if (item->rightLayout.Font() != Font() || item->rightLayout.Text() != item->right)
    item->rightLayout.Layout(Font(), item->right);
  const float h = item->leftLayout.Height();
  if (h <= 0) return;
  // Text uses the control's scale, shrunk to fit the row. Example: row 34 and text height 40 at
  // scale 1 gives 0.85.
  const float scale = std::min(Scale(), r.Height() / h);
  const float ty = r.top + (r.Height() - h * scale) / 2, pad = 8 * Scale();
  canvas.PushClip(r);
  const float rightWidth = item->rightLayout.Width() * scale;
  // The right text is aligned to the right edge, inside the padding.
  item->rightLayout.Draw(canvas, r.right - pad - rightWidth, ty, scale, TextColor(), opacity);
  canvas.PopClip();
  // Clips the left text to end one pad before the right text; with no right text, the clip ends at
  // the padding.
  canvas.PushClip({r.left, r.top, r.right - pad - rightWidth - (rightWidth > 0 ? pad : 0), r.bottom});
  item->leftLayout.Draw(canvas, r.left + pad, ty, scale, TextColor(), opacity);
  canvas.PopClip();
}

void TOSDListBox::ItemChosen(int index) {
  TOSDListBoxItem* item = ListItem(size_t(index));
  // Reports the control's tag with the item's two values.
  if (item && Display()) Display()->ListItemChosen(Tag(), item->value1, item->value2);
}

// ---- check list box ----

TOSDCheckListBoxItem* TOSDCheckListBox::Add(const QString& text, int32_t id, int32_t value1, int32_t value2,
                                            bool checked) {
  auto item = std::make_unique<TOSDCheckListBoxItem>(text, id, value1, value2, checked);
  auto* raw = item.get();
  AddItem(std::move(item));
  return raw;
}

int TOSDCheckListBox::CheckedIndex() const {
  // Returns the first checked item, or -1 when none is checked.
  for (size_t i = 0; i < Count(); ++i)
    if (CheckItem(i)->checked) return int(i);
  return -1;
}

void TOSDCheckListBox::DrawItem(TOSDCanvas& canvas, int index, const TOSDRect& r, bool selected, float opacity) {
  TOSDCheckListBoxItem* item = CheckItem(size_t(index));
  if (selected) DrawHighlight(canvas, r, opacity);
  // The check box is 40% of the row height and centred vertically.
  const float box = r.Height() * 0.4f, pad = 8 * Scale();
  const TOSDRect mark{r.left + pad, r.top + (r.Height() - box) / 2, r.left + pad + box, r.top + (r.Height() + box) / 2};
  // The box uses the text colour's RGB with its alpha replaced; a checked item adds an inner
  // square inset by 20% of the box on each side.
  canvas.FillRect(mark, 0x80000000 | (TextColor().argb & 0xFFFFFF), opacity);
  if (item->checked)
    canvas.FillRect({mark.left + box * 0.2f, mark.top + box * 0.2f, mark.right - box * 0.2f, mark.bottom - box * 0.2f},
                    TextColor(), opacity);
  if (!Font()) return;
  if (item->layout.Font() != Font() || item->layout.Text() != item->text) item->layout.Layout(Font(), item->text);
  const float h = item->layout.Height();
  if (h <= 0) return;
  const float scale = std::min(Scale(), r.Height() / h);
  canvas.PushClip(r);
  item->layout.Draw(canvas, mark.right + pad, r.top + (r.Height() - h * scale) / 2, scale, TextColor(), opacity);
  canvas.PopClip();
}

void TOSDCheckListBox::ItemChosen(int index) {
  // An index out of range changes nothing and reports nothing.
  if (index < 0 || size_t(index) >= Count()) return;
  // Radio behaviour: after this line only the chosen item is checked.
  for (size_t i = 0; i < Count(); ++i) CheckItem(i)->checked = (int(i) == index);
  TOSDCheckListBoxItem* item = CheckItem(size_t(index));
  if (Display()) Display()->CheckItemChosen(item->id, item->value1, item->value2);
}

}  // namespace orvane
