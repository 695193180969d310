#pragma once
// The application display's full panels: the radio background, the subtitle
// area, the channel list with its groups, the recordings list, the number
// entry, the menu, the audio/subtitle switcher, the list box (the scheduler's
// choices), the teletext page and the programme guide with its grid. Each
// lays out its own controls for the display's scale; the display creates,
// fills and places them.
//
// Threads: as the display: built and changed on the main thread under the
// scene lock, drawn on the scene's thread.
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osd/app_display.h"
#include "osd/osd_controls.h"
#include "osd/osd_font.h"
#include "osd/osd_list.h"
#include "osd/osd_texture.h"

namespace orvane {

// Registers the pictures of these panels that the texture manager does not
// hold yet (backgrounds, tabs, text buttons, list highlight).
void RegisterListTextures(TOSDTextureManager& textures);

// "logo_background" behind radio programmes, with the programme text.
class TBackgroundPanel : public TAppPanelBase {
 public:
  TBackgroundPanel();
  void SetLook(TOSDTexturePtr picture, TOSDFont* bold, TOSDFont* normal);
  void SetTexts(const std::string& title, const std::string& programme);
  std::string Title() const { return title_->Text().toStdString(); }
  std::string Programme() const { return text_->Text().toStdString(); }
  void Realign() override;

 private:
  TOSDRatioImage* picture_;
  TOSDLabel* title_;
  TOSDLabel* text_;
};

// A panel with a header (tabs and a close button) over a list.
class THeaderListPanel : public TAppPanelBase {
 public:
  // check: a check list box instead of a list box.
  THeaderListPanel(int closeCode, int listTag, bool check);
  void SetLook(TOSDTexturePtr back, TOSDTexturePtr tab, TOSDTexturePtr close, TOSDTexturePtr highlight,
               TOSDFont* font);
  TOSDTabs* Tabs() const { return tabs_; }
  TOSDButton* CloseButton() const { return close_; }
  TOSDControlList* List() const { return list_; }
  TOSDListBox* ListBox() const { return dynamic_cast<TOSDListBox*>(list_); }
  TOSDCheckListBox* CheckList() const { return dynamic_cast<TOSDCheckListBox*>(list_); }
  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDTabs* tabs_;
  TOSDButton* close_;
  TOSDControlList* list_;
};

// The number entry: the typed number and the matching channels.
class TTunePanel : public TAppPanelBase {
 public:
  TTunePanel();
  void SetLook(TOSDTexturePtr back, TOSDTexturePtr highlight, TOSDFont* bold, TOSDFont* normal);
  TOSDLabel* Number() const { return number_; }
  TOSDListBox* List() const { return list_; }
  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDLabel* number_;
  TOSDListBox* list_;
};

// Text buttons one below the other; Up and Down move the focus, Enter sends
// the focused button's command.
class TMenuPanel : public TAppPanelBase {
 public:
  TMenuPanel();
  void SetLook(TOSDTexturePtr back, TOSDTexturePtr button, TOSDFont* font);
  size_t Count() const { return buttons_.size(); }
  TOSDTextButton* Button(size_t i) const { return i < buttons_.size() ? buttons_[i] : nullptr; }
  int FocusedButton() const { return focus_; }
  // Up, Down, Enter; true when used.
  bool Key(TOSDKey key);
  void Realign() override;

 private:
  void SetFocus(int i);
  TOSDTileImage* back_;
  std::vector<TOSDTextButton*> buttons_;
  TOSDLinkAssociation links_;
  int focus_ = -1;
};

// The teletext page with its number, a clock and the page buttons.
class TTeletextPanel : public TAppPanelBase {
 public:
  TTeletextPanel();
  void SetLook(TOSDTexturePtr back, TOSDTexturePtr button, TOSDFont* bold, TOSDFont* normal);
  void SetPage(std::shared_ptr<const QImage> page);
  bool HasPage() const { return page_ != nullptr; }
  TOSDLabel* PageNumber() const { return pageNumber_; }
  TOSDLabel* Clock() const { return clock_; }
  TOSDButton* ButtonFor(int code) const;
  // Where the page is drawn, in panel pixels.
  TOSDRect PageRect() const { return pageArea_->Rect(); }
  void Realign() override;

 private:
  TOSDTileImage* back_;
  TOSDActiveCustomDrawControl* pageArea_;
  TOSDLabel* pageNumber_;
  TOSDLabel* clock_;
  TOSDTextButton* buttons_[4];
  TOSDTexturePtr page_;
};

// A row of the guide: a channel and its programmes in time order.
struct TGuideCell {
  int64_t Start = 0, End = 0;  // UTC seconds
  std::string Title, Genre, Description;
};
struct TGuideRow {
  std::string Name;
  int64_t ChannelId = 0;
  std::vector<TGuideCell> Cells;
};

// The guide grid: rows of 56 + 2 per channel, a channel column of 200, 250
// per 30 minutes (all times the UI scale). A cursor time and a selected row
// pick the programme the details show.
class TOSDProgramGuide : public TOSDControl {
 public:
  TOSDProgramGuide();
  void SetFonts(TOSDFont* bold, TOSDFont* normal) { bold_ = bold, normal_ = normal; }
  void SetHighlight(TOSDTexturePtr t) { highlight_ = std::move(t); }
  // Rows and the time at the left edge of the grid (UTC seconds).
  void SetRows(std::vector<TGuideRow> rows);
  const std::vector<TGuideRow>& Rows() const { return rows_; }
  void SetStart(int64_t start);
  int64_t Start() const { return start_; }
  void SetCursor(int64_t t) { cursor_ = t; }
  int64_t Cursor() const { return cursor_; }
  void SetNow(int64_t now) { now_ = now; }
  int SelectedRow() const { return row_; }
  // Clamped to the rows (-1 when there are none).
  void SelectRow(int row);
  int TopRow() const { return top_; }
  // The programme at the cursor in the selected row, or null.
  const TGuideCell* Selected() const;
  // Up, Down, Left, Right; Enter is the owner's. True when used.
  bool Key(TOSDKey key);
  int VisibleRows() const;
  float PixelsPerSecond() const;

  std::function<void(int64_t channelId)> OnChannel;
  std::function<void(int row, int cell, bool onAir)> OnProgramme;
  std::function<void()> OnSelectionChanged;

  bool MouseDown(float x, float y) override;
  bool MouseWheel(float x, float y, int delta) override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  int CellAt(int row, int64_t t) const;
  void Scroll();
  std::vector<TGuideRow> rows_;
  int64_t start_ = 0, cursor_ = 0, now_ = 0;
  int row_ = -1, top_ = 0;
  TOSDFont* bold_ = nullptr;
  TOSDFont* normal_ = nullptr;
  TOSDTexturePtr highlight_;
  std::vector<TOSDString> cache_;  // scratch layouts, rebuilt per frame
};

// The guide panel: header tabs (73, 71, 72) and close (65), time marks, the
// grid, the details of the selected programme and the scroll buttons.
class TOSDEPGPanel : public TAppPanelBase {
 public:
  TOSDEPGPanel();
  void SetLook(TOSDTexturePtr back, TOSDTexturePtr tab, TOSDTexturePtr button, TOSDTexturePtr close,
               TOSDTexturePtr highlight, TOSDFont* bold, TOSDFont* normal);
  TOSDTabs* Tabs() const { return tabs_; }
  TOSDProgramGuide* Grid() const { return grid_; }
  TOSDLabel* DateLabel() const { return date_; }
  TOSDButton* ButtonFor(int code) const;
  // Details of the selected programme: title, genre, info.
  void UpdateDetails();
  std::string DetailTitle() const { return details_[0]->Text().toStdString(); }
  void Realign() override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  TOSDTileImage* back_;
  TOSDTabs* tabs_;
  TOSDButton* close_;
  TOSDLabel* date_;
  TOSDLabel* marks_[10];
  TOSDProgramGuide* grid_;
  TOSDLabel* details_[3];
  TOSDTextButton* scroll_[5];
};

}  // namespace orvane
