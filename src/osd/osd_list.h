#pragma once
// List controls: items in rows (and columns), a selection that the keys,
// the pointer and the wheel move, and paging that keeps the selection in view
// without ever scrolling past the last page.
#include <QString>

#include <memory>
#include <vector>

#include "osd/osd_control.h"
#include "osd/osd_font.h"

namespace orvane {

enum class TOSDKey : uint8_t { Up, Down, Left, Right, Enter, Other };

class TOSDListItem {
 public:
  virtual ~TOSDListItem() = default;
};

class TOSDControlList : public TOSDControl {
 public:
  using TOSDControl::TOSDControl;

  size_t Count() const { return items_.size(); }
  TOSDListItem* Item(size_t i) const { return i < items_.size() ? items_[i].get() : nullptr; }
  void AddItem(std::unique_ptr<TOSDListItem> item);
  void ClearItems();

  int Columns() const { return columns_; }
  // At least 1; rounds the top index down to a multiple of it.
  void SetColumns(int columns);
  int TopIndex() const { return top_; }
  void SetTopIndex(int top);
  int Selected() const { return selected_; }
  // Clamps to the items and scrolls the selection into view.
  void SetSelected(int index);
  bool GridMode() const { return grid_; }
  void SetGridMode(bool on) { grid_ = on; }
  float RowHeight() const { return rowHeight_; }
  void SetRowHeight(float h) { rowHeight_ = std::max(1.f, h); }
  float Margin() const { return margin_; }
  void SetMargin(float m) { margin_ = std::max(0.f, m); }
  void SetFont(TOSDFont* font) { font_ = font; }
  TOSDFont* Font() const { return font_; }
  void SetHighlight(TOSDTexturePtr texture) { highlight_ = std::move(texture); }
  void SetTextColor(TOSDColor color) { textColor_ = color; }

  int VisibleRows() const;
  // Largest top index: count - visible rows x columns (not below 0).
  int MaxTop() const;
  // Item under a point of the control, or -1.
  int ItemAt(float x, float y) const;
  // Rectangle of an item in the control, empty when it is not in view.
  TOSDRect ItemRect(int index) const;

  bool MouseMove(float x, float y) override;
  bool MouseDown(float x, float y) override;
  bool MouseWheel(float x, float y, int delta) override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

  virtual void DrawItem(TOSDCanvas& canvas, int index, const TOSDRect& rect, bool selected, float opacity) {}
  virtual void ItemChosen(int index) {}
  // Up, Down, Left, Right move the selection; Enter chooses it. True when used.
  virtual bool KeyPress(TOSDKey key);

 protected:
  void ScrollToSelection();
  void DrawHighlight(TOSDCanvas& canvas, const TOSDRect& rect, float opacity);
  TOSDColor TextColor() const { return textColor_; }

 private:
  std::vector<std::unique_ptr<TOSDListItem>> items_;
  int columns_ = 1, top_ = 0, selected_ = -1;
  float rowHeight_ = 34, margin_ = 20;
  bool grid_ = true;
  TOSDFont* font_ = nullptr;
  TOSDTexturePtr highlight_;
  TOSDColor textColor_ = 0xFFFFFFFF;
};

class TOSDListBoxItem : public TOSDListItem {
 public:
  TOSDListBoxItem(QString left, QString right, int32_t value1, int32_t value2)
      : left(std::move(left)), right(std::move(right)), value1(value1), value2(value2) {}
  QString left, right;
  int32_t value1, value2;
  TOSDString leftLayout, rightLayout;  // laid out on first draw
};

// Two texts per item; choosing sends ListItemChosen (tag, value1, value2).
class TOSDListBox : public TOSDControlList {
 public:
  using TOSDControlList::TOSDControlList;
  TOSDListBoxItem* Add(const QString& left, const QString& right, int32_t value1, int32_t value2);
  TOSDListBoxItem* ListItem(size_t i) const { return static_cast<TOSDListBoxItem*>(Item(i)); }
  void DrawItem(TOSDCanvas& canvas, int index, const TOSDRect& rect, bool selected, float opacity) override;
  void ItemChosen(int index) override;
};

class TOSDCheckListBoxItem : public TOSDListItem {
 public:
  TOSDCheckListBoxItem(QString text, int32_t id, int32_t value1, int32_t value2, bool checked)
      : text(std::move(text)), id(id), value1(value1), value2(value2), checked(checked) {}
  QString text;
  int32_t id, value1, value2;
  bool checked;
  TOSDString layout;
};

// One checked item (radio behaviour); choosing sends CheckItemChosen (id, value1, value2).
class TOSDCheckListBox : public TOSDControlList {
 public:
  using TOSDControlList::TOSDControlList;
  TOSDCheckListBoxItem* Add(const QString& text, int32_t id, int32_t value1, int32_t value2, bool checked = false);
  TOSDCheckListBoxItem* CheckItem(size_t i) const { return static_cast<TOSDCheckListBoxItem*>(Item(i)); }
  int CheckedIndex() const;
  void DrawItem(TOSDCanvas& canvas, int index, const TOSDRect& rect, bool selected, float opacity) override;
  void ItemChosen(int index) override;
};

}  // namespace orvane
