/*
 * Builds the list-style screens of the application display and registers the drawn fallback
 * pictures they use. RegisterListTextures adds each picture only under a name that is still free,
 * so pictures registered earlier take precedence. Each panel follows one pattern: the constructor
 * creates its child controls, SetLook hands them textures and fonts, and Realign places them in
 * scale-multiplied units before calling TOSDControl::Realign. TOSDProgramGuide lays programme
 * cells out along a time axis that starts at start_. TOSDEPGPanel wraps the guide, refreshes its
 * details and time header through the guide's OnSelectionChanged callback, and uses the same
 * column and half-hour constants so the header marks line up with the grid.
 */
#include "osd/app_display_lists.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "osd/app_display_art.h"
#include "osd/app_display_panels.h"

namespace orvane {

using app_display::FromUtf8;
using app_display::kPanelMargin;
using app_display::Passive;

namespace {

// Frames 3 and 4 are drawn identically with the pressed colour.
constexpr int kFrames = 5;  // disabled, normal, hot, pressed, pressed

// A strip of rounded rectangles, one per button state.
QImage BoxStrip(int w, int h, uint32_t normal, uint32_t hot, uint32_t down) {
  // Frames are stacked vertically, so a 128x40 button becomes a 128x200 strip, and frame f covers
  // rows f*h to (f+1)*h.
  QImage img(w, h * kFrames, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int f = 0; f < kFrames; ++f) {
    // Frame 0, the disabled state, always uses a translucent grey whatever colours are passed in.
    uint32_t c = f == 0 ? 0x60808080u : f == 1 ? normal : f == 2 ? hot : down;
    // Only the hot frame gets a strong white rim (alpha 200); the others get a faint one (alpha
    // 70).
    p.setPen(QPen(QColor(255, 255, 255, f == 2 ? 200 : 70), 2));
    // Unpacks ARGB: 0xF02E5A90 gives alpha 240, red 46, green 90, blue 144.
    p.setBrush(QColor(int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255), int(c >> 24)));
    // The 2-pixel inset keeps the antialiased rim and its pen width inside the frame, so
    // neighbouring frames do not bleed into each other.
    p.drawRoundedRect(QRectF(2, f * h + 2, w - 4, h - 4), 10, 10);
  }
  return img;
}

QImage RadioBackground() {
  // The image is not cleared first because the gradient below covers every pixel.
  QImage img(640, 360, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 360);
  g.setColorAt(0, QColor(18, 36, 66));
  g.setColorAt(1, QColor(6, 10, 20));
  p.fillRect(img.rect(), g);
  // A loudspeaker with sound waves.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(80, 150, 230));
  QPainterPath speaker;
  speaker.moveTo(250, 150);
  speaker.lineTo(280, 150);
  speaker.lineTo(320, 115);
  speaker.lineTo(320, 245);
  speaker.lineTo(280, 210);
  speaker.lineTo(250, 210);
  speaker.closeSubpath();
  p.drawPath(speaker);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    p.setPen(QPen(QColor(80, 150, 230, 220 - i * 60), 10, Qt::SolidLine, Qt::RoundCap));
    const int r = 40 + i * 30;
    // Qt arc angles are in sixteenths of a degree: a sweep from -45 to +45 degrees opens to the
    // right of the speaker. The radii are 40, 70 and 100 with alphas 220, 160 and 100, so the
    // outer waves fade out.
    p.drawArc(QRectF(330 - r, 180 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
  return img;
}

}  // namespace

// Any name that Find already knows is left untouched, and its make function is never called.
// Pictures registered earlier, for example from an archive, therefore replace these drawn ones.
void RegisterListTextures(TOSDTextureManager& textures) {
  struct TEntry {
    const char* name;
    int frames;
    QImage (*make)();
  };
  // The capture-less lambdas convert to plain function pointers, which is what lets them sit in
  // this static table.
  static const TEntry kEntries[] = {
      {"logo_background", 1, RadioBackground},
      {"menu_back", 1, [] { return app_display::PanelImage(64, 64, 14, 0xE0182030, 0xF00A0E16); }},
      {"epg\\epg_back", 1, [] { return app_display::PanelImage(64, 64, 14, 0xE8101826, 0xF8060A12); }},
      {"teletext\\block", 1, [] { return app_display::PanelImage(64, 64, 14, 0xF0000000, 0xF0000000); }},
      {"epg\\channel_selected", 1, [] { return app_display::PanelImage(32, 32, 8, 0xFF2E8BE6, 0xFF1E6BC0); }},
      {"button", kFrames, [] { return BoxStrip(128, 40, 0xC0283040, 0xF02E5A90, 0xFF2E8BE6); }},
      {"epg\\tab", kFrames, [] { return BoxStrip(128, 40, 0xFFC8D0DC, 0xFFE4ECF6, 0xFF8EC5FF); }},
  };
  for (const TEntry& e : kEntries) {
    const QString name = QString::fromLatin1(e.name);
    if (!textures.Find(name)) textures.Register(name, e.make(), e.frames);
  }
}

// ---- background ----

TBackgroundPanel::TBackgroundPanel() : TAppPanelBase(300, 300) {
  // The picture fills the whole panel; the two labels sit on top of it.
  picture_ = Passive(Create<TOSDRatioImage>());
  title_ = Passive(Create<TOSDLabel>());
  title_->SetAlignment(TOSDAlign::Center);
  text_ = Passive(Create<TOSDLabel>());
  text_->SetAlignment(TOSDAlign::Center);
  text_->SetColor(0xFFB8C4D0);
}

void TBackgroundPanel::SetLook(TOSDTexturePtr picture, TOSDFont* bold, TOSDFont* normal) {
  picture_->SetTexture(std::move(picture));
  title_->SetFont(bold);
  text_->SetFont(normal);
}

// Both strings arrive as UTF-8 and are converted before being shown.
void TBackgroundPanel::SetTexts(const std::string& title, const std::string& programme) {
  title_->SetText(FromUtf8(title));
  text_->SetText(FromUtf8(programme));
}

void TBackgroundPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  picture_->SetRect({0, 0, w, h});
  // The title band starts at 62% of the height and is 44 units tall, with the programme text 4
  // units below it. For h=300 and s=1 that gives a title at 186..230 and text at 234..266.
  title_->SetRect({0, h * 0.62f, w, h * 0.62f + 44 * s});
  text_->SetRect({0, h * 0.62f + 48 * s, w, h * 0.62f + 80 * s});
  TOSDControl::Realign();
}

// ---- header and list ----

THeaderListPanel::THeaderListPanel(int closeCode, int listTag, bool check) : TAppPanelBase(400, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  tabs_ = Create<TOSDTabs>();
  close_ = Create<TOSDButton>();
  close_->SetTag(closeCode);
  // The check argument fixes the list type at construction; it cannot be changed later.
  if (check) list_ = Create<TOSDCheckListBox>();
  else list_ = Create<TOSDListBox>();
  list_->SetTag(listTag);
  list_->SetGridMode(false);
  list_->SetRowHeight(40);
  list_->SetMargin(6);
}

void THeaderListPanel::SetLook(TOSDTexturePtr back, TOSDTexturePtr tab, TOSDTexturePtr close,
                               TOSDTexturePtr highlight, TOSDFont* font) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  tabs_->SetFont(font);
  tabs_->SetStyles({tab});
  // Only the tabs that already exist receive the texture and font, so tabs added after SetLook
  // keep their own look.
  for (size_t i = 0; i < tabs_->TabCount(); ++i) {
    tabs_->Tab(i)->SetTexture(tab);
    tabs_->Tab(i)->SetFont(font);
  }
  close_->SetTexture(std::move(close));
  list_->SetFont(font);
  list_->SetHighlight(std::move(highlight));
}

void THeaderListPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  const float head = 44 * s;
  tabs_->SetSpacing(4 * s);
  // Each tab gets 150 units, but the strip stops 64 units short of the right edge to leave room
  // for the close button. With 3 tabs, w=400 and s=1 this is min(336, 450) = 336.
  const float tabsWidth = std::min(w - 64 * s, float(tabs_->TabCount()) * 150 * s);
  // The max(0, ...) stops the tab strip from getting a negative width on panels narrower than 64
  // units.
  tabs_->SetRect({10 * s, 8 * s, 10 * s + std::max(0.f, tabsWidth), head});
  close_->SetRect({w - 46 * s, 6 * s, w - 8 * s, 44 * s});
  // The max() guards keep right >= left and bottom >= top on a very small panel.
  list_->SetRect({10 * s, head + 8 * s, std::max(10 * s, w - 10 * s), std::max(head + 8 * s, h - 10 * s)});
  TOSDControl::Realign();
}

// ---- number entry ----

TTunePanel::TTunePanel() : TAppPanelBase(300, 300) {
  back_ = Passive(Create<TOSDTileImage>());
  number_ = Passive(Create<TOSDLabel>());
  number_->SetAlignment(TOSDAlign::Center);
  number_->SetColor(0xFFFFD040);
  list_ = Create<TOSDListBox>();
  list_->SetTag(12);
  list_->SetGridMode(false);
  list_->SetRowHeight(40);
  list_->SetMargin(4);
}

void TTunePanel::SetLook(TOSDTexturePtr back, TOSDTexturePtr highlight, TOSDFont* bold, TOSDFont* normal) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  number_->SetFont(bold);
  list_->SetFont(normal);
  list_->SetHighlight(std::move(highlight));
}

void TTunePanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  number_->SetRect({0, 8 * s, w, 60 * s});
  // The list starts 66 units down, just below the 52-unit number band.
  list_->SetRect({10 * s, 66 * s, std::max(10 * s, w - 10 * s), std::max(66 * s, h - 10 * s)});
  TOSDControl::Realign();
}

// ---- menu ----

TMenuPanel::TMenuPanel() : TAppPanelBase(400, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  struct TEntry {
    const char* caption;
    int code;
  };
  // Each caption is paired with the command code that its button's tag carries.
  static const TEntry kButtons[] = {
      {"Channellist", 21}, {"Programguide", 24}, {"Recordings", 22}, {"Teletext", 20}, {"Language", 23}};
  for (const TEntry& e : kButtons) {
    auto* b = Create<TOSDTextButton>();
    b->SetTag(e.code);
    b->SetCaption(QString::fromLatin1(e.caption));
    buttons_.push_back(b);
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    TOSDLinkAssociation::TEntry link;
    // Wrap-around links: adding size-1 before the modulo avoids unsigned underflow at i=0. The
    // first button's up link is the last button, and the last button's down link is the first.
    link.up = buttons_[(i + buttons_.size() - 1) % buttons_.size()];
    link.down = buttons_[(i + 1) % buttons_.size()];
    links_.Add(buttons_[i], link);
  }
}

void TMenuPanel::SetLook(TOSDTexturePtr back, TOSDTexturePtr button, TOSDFont* font) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  for (auto* b : buttons_) {
    b->SetTexture(button);
    b->SetFont(font);
  }
}

void TMenuPanel::SetFocus(int i) {
  // Any out-of-range index, such as -1, clears the focus. The old button is reset to Normal before
  // the new one is set to Hot, so at most one button shows hot.
  if (focus_ >= 0 && focus_ < int(buttons_.size())) buttons_[size_t(focus_)]->SetButtonState(TOSDButton::Normal);
  focus_ = i;
  if (focus_ >= 0 && focus_ < int(buttons_.size())) buttons_[size_t(focus_)]->SetButtonState(TOSDButton::Hot);
}

bool TMenuPanel::Key(TOSDKey key) {
  if (buttons_.empty()) return false;
  // With nothing focused, the first Up or Down only focuses the first button; it does not move.
  if (focus_ < 0 && (key == TOSDKey::Up || key == TOSDKey::Down)) {
    SetFocus(0);
    return true;
  }
  if (key == TOSDKey::Up || key == TOSDKey::Down) {
    const TOSDLinkAssociation::TEntry* link = links_.Find(buttons_[size_t(focus_)]);
    // If the focused button has no link, next is null, focus stays where it is, and the key still
    // counts as handled.
    TOSDControl* next = link ? (key == TOSDKey::Up ? link->up : link->down) : nullptr;
    for (size_t i = 0; i < buttons_.size(); ++i)
      if (buttons_[i] == next) SetFocus(int(i));
    return true;
  }
  if (key == TOSDKey::Enter && focus_ >= 0) {
    // Enter sends the focused button's tag as a command. With no focus it falls through and
    // returns false. With no display it is handled but does nothing.
    if (TOSDDisplay* d = Display()) d->Command(buttons_[size_t(focus_)]->Tag());
    return true;
  }
  return false;
}

void TMenuPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  const float pad = 14 * s, gap = 6 * s;
  // The five buttons share the height left after padding and gaps. For h=400 and s=1 that is (400
  // - 28 - 24) / 5 = 69.6 units each; max(1, ...) keeps the height positive.
  const float bh = std::max(1.f, (h - 2 * pad - gap * float(buttons_.size() - 1)) / float(buttons_.size()));
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const float top = pad + float(i) * (bh + gap);
    buttons_[i]->SetRect({pad, top, std::max(pad, w - pad), top + bh});
  }
  TOSDControl::Realign();
}

// ---- teletext ----

TTeletextPanel::TTeletextPanel() : TAppPanelBase(400, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  pageArea_ = Create<TOSDActiveCustomDrawControl>();
  pageArea_->SetOnDraw([this](TOSDCanvas& canvas, TOSDControl& c, float opacity) {
    // The page texture is stretched over the whole area with full UV range. Nothing is drawn while
    // there is no page.
    if (page_) canvas.DrawQuad(page_, {0, 0, c.Width(), c.Height()}, {0, 0, 1, 1}, 0xFFFFFFFF, opacity);
  });
  pageArea_->SetOnPointer([this](TOSDActiveCustomDrawControl::TPointerKind kind, float x, float y, int) {
    using K = TOSDActiveCustomDrawControl::TPointerKind;
    // Only moves and presses are forwarded; other pointer kinds report unhandled.
    if (kind != K::Move && kind != K::Down) return false;
    const float w = pageArea_->Width(), h = pageArea_->Height();
    // Refuses to forward on a zero-sized area, which also prevents dividing by zero below.
    if (w <= 0 || h <= 0) return false;
    // Coordinates are passed as fractions of the page area (0..1), so the receiver does not depend
    // on the display scale.
    if (TOSDDisplay* d = Display()) d->TeletextPointer(x / w, y / h, kind == K::Down);
    return true;
  });
  pageNumber_ = Passive(Create<TOSDLabel>());
  pageNumber_->SetText(QStringLiteral("100"));
  pageNumber_->SetColor(0xFFFF4040);
  clock_ = Passive(Create<TOSDLabel>());
  clock_->SetAlignment(TOSDAlign::Right);
  // Codes and captions are paired by index: "Back" carries 53 and "X" carries 50.
  static const int kCodes[4] = {53, 52, 51, 50};
  static const char* kCaptions[4] = {"Back", "<", ">", "X"};
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = Create<TOSDTextButton>();
    buttons_[i]->SetTag(kCodes[i]);
    buttons_[i]->SetCaption(QString::fromLatin1(kCaptions[i]));
  }
}

void TTeletextPanel::SetLook(TOSDTexturePtr back, TOSDTexturePtr button, TOSDFont* bold, TOSDFont* normal) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(14, 13, 18, 18);
  pageNumber_->SetFont(bold);
  clock_->SetFont(normal);
  for (auto* b : buttons_) {
    b->SetTexture(button);
    b->SetFont(normal);
  }
}

void TTeletextPanel::SetPage(std::shared_ptr<const QImage> page) {
  // A new texture is built on each call. A null or empty image clears the page, and the area then
  // draws nothing.
  page_ = page && !page->isNull() ? std::make_shared<TOSDTexture>(QImage(*page)) : nullptr;
}

TOSDButton* TTeletextPanel::ButtonFor(int code) const {
  // A linear search that returns null when no button carries the code.
  for (auto* b : buttons_)
    if (b->Tag() == code) return b;
  return nullptr;
}

void TTeletextPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  const float bar = 48 * s;
  // The page keeps the 4:3 shape of a teletext screen, centred.
  const float availH = std::max(1.f, h - bar - 8 * s);
  // Example for w=800, h=600, s=1: availH = 544, pageW = min(784, 725.3) = 725.3, pageH = 544,
  // left = 37.3. The height limits the page there, and the width limits it on narrow panels.
  const float pageW = std::min(w - 16 * s, availH * 4 / 3), pageH = pageW * 3 / 4;
  const float left = (w - pageW) / 2;
  back_->SetRect({left - 8 * s, 0, left + pageW + 8 * s, h});
  pageNumber_->SetRect({left, 6 * s, left + 120 * s, bar - 6 * s});
  clock_->SetRect({left + pageW - 140 * s, 6 * s, left + pageW, bar - 6 * s});
  // The buttons start 130 units right of the page edge, just past the 120-unit page number.
  float x = left + 130 * s;
  for (auto* b : buttons_) {
    // The Back button (tag 53) is wider than the single-symbol buttons.
    const float bw = b->Tag() == 53 ? 80 * s : 48 * s;
    // On a very small display the buttons that do not fit go (the keys stay).
    const bool fits = x + bw <= w;
    b->SetRect(fits ? TOSDRect{x, 6 * s, x + bw, bar - 4 * s} : TOSDRect{});
    b->SetVisible(fits);
    // x advances even past hidden buttons, so once one button fails to fit, every later one is
    // hidden too.
    x += bw + 6 * s;
  }
  pageArea_->SetRect({left, bar, left + pageW, bar + pageH});
  TOSDControl::Realign();
}

// ---- guide grid ----

namespace {
// These are layout units that are multiplied by Scale(). One half hour takes 250 units
// horizontally.
constexpr float kRowHeight = 56, kRowGap = 2, kChannelColumn = 200, kHalfHourWidth = 250;
constexpr int64_t kHalfHour = 1800;
}  // namespace

TOSDProgramGuide::TOSDProgramGuide() = default;

void TOSDProgramGuide::SetRows(std::vector<TGuideRow> rows) {
  rows_ = std::move(rows);
  // The selection stays on the list, also when it shrank.
  SelectRow(row_ < 0 ? 0 : row_);
}

void TOSDProgramGuide::SetStart(int64_t start) { start_ = start; }

void TOSDProgramGuide::SelectRow(int row) {
  // An empty guide stores -1, meaning nothing is selected. Otherwise the row is clamped into
  // range.
  row_ = rows_.empty() ? -1 : std::clamp(row, 0, int(rows_.size()) - 1);
  Scroll();
}

int TOSDProgramGuide::VisibleRows() const {
  const float s = Scale();
  // For a height of 290 at s=1, 290 / 58 gives 5 rows. The result never drops below 1, so Scroll
  // always has a window to work with.
  return std::max(1, int(Height() / ((kRowHeight + kRowGap) * s)));
}

// Scrolls as little as needed to bring row_ into view, then clamps so the list never scrolls past
// its end. Example: with 5 visible rows, top_ 0 and row_ 7, top_ becomes 3. A row_ of -1 clamps
// top_ back to 0.
void TOSDProgramGuide::Scroll() {
  const int visible = VisibleRows();
  if (row_ < top_) top_ = row_;
  if (row_ >= top_ + visible) top_ = row_ - visible + 1;
  top_ = std::clamp(top_, 0, std::max(0, int(rows_.size()) - visible));
}

// At s=1 this is 250/1800, about 0.139 pixels per second, so one hour spans 500 pixels.
float TOSDProgramGuide::PixelsPerSecond() const { return kHalfHourWidth * Scale() / float(kHalfHour); }

int TOSDProgramGuide::CellAt(int row, int64_t t) const {
  if (row < 0 || row >= int(rows_.size())) return -1;
  const auto& cells = rows_[size_t(row)].Cells;
  // Cells are half-open [Start, End): a programme ending at t does not contain t. The first match
  // in stored order wins.
  for (size_t i = 0; i < cells.size(); ++i)
    if (cells[i].Start <= t && t < cells[i].End) return int(i);
  return -1;
}

const TGuideCell* TOSDProgramGuide::Selected() const {
  // The selected programme is the one on row_ that contains cursor_. It is null when the cursor
  // falls in a gap or nothing is selected.
  const int c = CellAt(row_, cursor_);
  return c < 0 ? nullptr : &rows_[size_t(row_)].Cells[size_t(c)];
}

bool TOSDProgramGuide::Key(TOSDKey key) {
  if (rows_.empty()) return false;
  const auto mid = [](const TGuideCell& c) { return c.Start + (c.End - c.Start) / 2; };
  switch (key) {
    case TOSDKey::Up:
    case TOSDKey::Down: {
      SelectRow(row_ + (key == TOSDKey::Up ? -1 : 1));
      // The cursor moves to the centre of the new row's cell only if a cell lies under it; in a
      // gap it keeps its time.
      if (const TGuideCell* c = Selected()) cursor_ = mid(*c);
      break;
    }
    case TOSDKey::Left:
    case TOSDKey::Right: {
      const auto& cells = rows_[size_t(row_)].Cells;
      if (key == TOSDKey::Right) {
        // Takes the first cell in stored order that starts after the cursor, which is the next
        // programme when the cells are kept in time order. At the end of a row the cursor stays
        // put.
        for (const TGuideCell& c : cells)
          if (c.Start > cursor_) {
            cursor_ = mid(c);
            break;
          }
      } else {
        // Walks backwards to the last cell that ends at or before the cursor.
        for (size_t i = cells.size(); i-- > 0;)
          if (cells[i].End <= cursor_) {
            cursor_ = mid(cells[i]);
            break;
          }
      }
      // Keep the cursor's programme in view.
      const float visible = (Width() - kChannelColumn * Scale()) / PixelsPerSecond();
      while (cursor_ < start_) start_ -= kHalfHour;
      while (float(cursor_ - start_) > visible && visible > kHalfHour) start_ += kHalfHour;
      break;
    }
    default: return false;
  }
  // Fired for every handled key, even when the selection did not actually change.
  if (OnSelectionChanged) OnSelectionChanged();
  return true;
}

bool TOSDProgramGuide::MouseDown(float x, float y) {
  const float s = Scale();
  // Clicks below the last row are swallowed without effect.
  const int row = top_ + int(y / ((kRowHeight + kRowGap) * s));
  if (row < 0 || row >= int(rows_.size())) return true;
  // A click in the channel column reports the channel id and leaves the selection alone.
  if (x < kChannelColumn * s) {
    if (OnChannel) OnChannel(rows_[size_t(row)].ChannelId);
    return true;
  }
  // Converts x back to a time. At s=1 a click at x=450 is 250 pixels into the timeline, which is
  // start_ + 1800 seconds.
  const int64_t t = start_ + int64_t((x - kChannelColumn * s) / PixelsPerSecond());
  const int cell = CellAt(row, t);
  // The row is selected even when the click lands in a gap, but the callbacks fire only when a
  // cell was hit.
  SelectRow(row);
  if (cell >= 0) {
    const TGuideCell& c = rows_[size_t(row)].Cells[size_t(cell)];
    cursor_ = c.Start + (c.End - c.Start) / 2;
    if (OnSelectionChanged) OnSelectionChanged();
    // The last argument says whether the clicked programme is on air at now_.
    if (OnProgramme) OnProgramme(row, cell, c.Start <= now_ && now_ < c.End);
  }
  return true;
}

bool TOSDProgramGuide::MouseWheel(float, float, int delta) {
  if (delta == 0) return true;
  // Moves one row per event whatever the wheel delta's size: positive moves up.
  SelectRow(row_ + (delta > 0 ? -1 : 1));
  if (OnSelectionChanged) OnSelectionChanged();
  return true;
}

void TOSDProgramGuide::Draw(TOSDCanvas& canvas, float opacity) {
  const float s = Scale(), w = Width(), h = Height(), rh = kRowHeight * s, step = (kRowHeight + kRowGap) * s;
  const float col = kChannelColumn * s, pps = PixelsPerSecond();
  const int last = std::min(int(rows_.size()), top_ + VisibleRows());
  TOSDString text;
  auto drawText = [&](TOSDFont* font, const QString& str, float x, float y, float maxW, float height, TOSDColor c) {
    if (!font || str.isEmpty() || maxW <= 4) return;
    text.Layout(font, str);
    if (text.Height() <= 0) return;
    // Text of at most 30 units in the 56-unit rows, centred.
    const float scale = std::min(s, std::min(height, 30 * s) / text.Height());
    canvas.PushClip({x, y, x + maxW, y + height});
    text.Draw(canvas, x, y + (height - text.Height() * scale) / 2, scale, c, opacity);
    canvas.PopClip();
  };
  for (int r = top_; r < last; ++r) {
    const float top = float(r - top_) * step;
    const TGuideRow& row = rows_[size_t(r)];
    const bool sel = r == row_;
    canvas.FillRect({0, top, col - 2 * s, top + rh}, sel ? 0xFF2E5A90 : 0xC0202838, opacity);
    drawText(bold_, FromUtf8(row.Name), 10 * s, top, col - 20 * s, rh, 0xFFFFFFFF);
    canvas.PushClip({col, top, w, top + rh});
    for (size_t i = 0; i < row.Cells.size(); ++i) {
      const TGuideCell& c = row.Cells[i];
      const float x0 = col + float(c.Start - start_) * pps, x1 = col + float(c.End - start_) * pps;
      // Skips cells lying wholly outside the timeline; partly visible ones are cut to the column
      // edge below.
      if (x1 < col || x0 > w) continue;
      const bool chosen = sel && c.Start <= cursor_ && cursor_ < c.End;
      const bool onAir = c.Start <= now_ && now_ < c.End;
      // The 2-unit trim at the right leaves a visible gap between adjacent programmes.
      const TOSDRect cell{std::max(col, x0), top, std::min(w, x1 - 2 * s), top + rh};
      // The nine-slice highlight is used only when one was set; otherwise the chosen cell falls
      // back to a flat blue fill.
      if (chosen && highlight_) canvas.DrawNineSlice(highlight_, 0, cell, 7, 7, 6, 6, 0xFFFFFFFF, opacity);
      else canvas.FillRect(cell, chosen ? 0xFF2E8BE6 : onAir ? 0xC0304060 : 0xB0182030, opacity);
      drawText(normal_, FromUtf8(c.Title), cell.left + 8 * s, top, cell.Width() - 12 * s, rh, 0xFFFFFFFF);
    }
    canvas.PopClip();
  }
  // The present time as a thin line.
  const float nx = col + float(now_ - start_) * pps;
  // The time line is drawn only within the timeline, and only as tall as the rows actually drawn.
  if (nx >= col && nx < w) canvas.FillRect({nx - 1 * s, 0, nx + 1 * s, std::min(h, float(last - top_) * step)}, 0xFFFF5050, opacity);
  TOSDControl::Draw(canvas, opacity);
}

// ---- guide panel ----

TOSDEPGPanel::TOSDEPGPanel() : TAppPanelBase(400, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  tabs_ = Create<TOSDTabs>();
  close_ = Create<TOSDButton>();
  close_->SetTag(65);
  date_ = Passive(Create<TOSDLabel>());
  for (auto*& m : marks_) {
    m = Passive(Create<TOSDLabel>());
    m->SetColor(0xFFB8C4D0);
  }
  grid_ = Create<TOSDProgramGuide>();
  // Every selection change in the grid refreshes the details and the time header.
  grid_->OnSelectionChanged = [this] { UpdateDetails(); };
  static const char* kLabels[3] = {"Title:", "Genre:", "Info:"};
  for (int i = 0; i < 3; ++i) {
    details_[i] = Passive(Create<TOSDLabel>());
    details_[i]->SetText(QString::fromLatin1(kLabels[i]));
  }
  // Codes and captions are paired by index; "Now" carries 64.
  static const int kCodes[5] = {60, 61, 62, 64, 63};
  static const char* kCaptions[5] = {"^", "v", "<", "Now", ">"};
  for (int i = 0; i < 5; ++i) {
    scroll_[i] = Create<TOSDTextButton>();
    scroll_[i]->SetTag(kCodes[i]);
    scroll_[i]->SetCaption(QString::fromLatin1(kCaptions[i]));
  }
}

void TOSDEPGPanel::SetLook(TOSDTexturePtr back, TOSDTexturePtr tab, TOSDTexturePtr button, TOSDTexturePtr close,
                           TOSDTexturePtr highlight, TOSDFont* bold, TOSDFont* normal) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  tabs_->SetFont(normal);
  tabs_->SetStyles({tab});
  for (size_t i = 0; i < tabs_->TabCount(); ++i) {
    tabs_->Tab(i)->SetTexture(tab);
    tabs_->Tab(i)->SetFont(normal);
  }
  close_->SetTexture(std::move(close));
  date_->SetFont(bold);
  for (auto* m : marks_) m->SetFont(normal);
  grid_->SetFonts(bold, normal);
  grid_->SetHighlight(std::move(highlight));
  details_[0]->SetFont(bold);
  details_[1]->SetFont(normal);
  details_[2]->SetFont(normal);
  for (auto* b : scroll_) {
    b->SetTexture(button);
    b->SetFont(normal);
  }
}

TOSDButton* TOSDEPGPanel::ButtonFor(int code) const {
  // The close button is matched first, then the five scroll buttons.
  if (code == 65) return close_;
  for (auto* b : scroll_)
    if (b->Tag() == code) return b;
  return nullptr;
}

void TOSDEPGPanel::UpdateDetails() {
  const TGuideCell* c = grid_->Selected();
  // With no selected programme, only the labels remain.
  details_[0]->SetText(QStringLiteral("Title: ") + (c ? FromUtf8(c->Title) : QString()));
  details_[1]->SetText(QStringLiteral("Genre: ") + (c ? FromUtf8(c->Genre) : QString()));
  details_[2]->SetText(QStringLiteral("Info: ") + (c ? FromUtf8(c->Description) : QString()));
  // The header: the date and ten marks at each half hour plus 15 minutes.
  const QDateTime start = QDateTime::fromSecsSinceEpoch(grid_->Start());
  // The header follows grid_->Start() only when UpdateDetails runs, so a new start value appears
  // after the next selection change.
  date_->SetText(start.toString(QStringLiteral("ddd dd.MM.")));
  for (int i = 0; i < 10; ++i)
    marks_[i]->SetText(QDateTime::fromSecsSinceEpoch(grid_->Start() + i * kHalfHour + 900).toString(QStringLiteral("hh:mm")));
}

void TOSDEPGPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  const float head = 44 * s;
  tabs_->SetSpacing(4 * s);
  tabs_->SetRect({10 * s, 8 * s, 10 * s + std::min(450 * s, std::max(0.f, w - 80 * s)), head});
  close_->SetRect({w - 46 * s, 6 * s, w - 8 * s, 44 * s});
  const float marksTop = head + 6 * s, marksBottom = marksTop + 30 * s;
  date_->SetRect({10 * s, marksTop, 10 * s + kChannelColumn * s - 14 * s, marksBottom});
  const float gridLeft = 10 * s, col = kChannelColumn * s, pps = kHalfHourWidth * s / float(kHalfHour);
  for (int i = 0; i < 10; ++i) {
    // Uses the grid's own pixels-per-second so each mark lines up with its time in the grid, and
    // subtracts 40 units to centre the 90-wide label. At s=1 the first mark's left edge is 10 +
    // 200 + 125 - 40 = 295.
    const float x = gridLeft + col + float(i * kHalfHour + 900) * pps - 40 * s;
    // Marks that would run past the right margin are hidden, not squeezed.
    const bool fits = x + 90 * s <= w - 10 * s;
    marks_[i]->SetRect(fits ? TOSDRect{x, marksTop, x + 90 * s, marksBottom} : TOSDRect{});
    marks_[i]->SetVisible(fits);
  }
  // 308 units fit the buttons exactly: four of 52 plus one of 80, each followed by a 4-unit gap.
  const float detailsH = 110 * s, scrollW = 4 * 56 * s + 84 * s;
  // Leaves 110 units for the details below, but the grid is never shorter than 10 units under the
  // marks.
  const float gridBottom = std::max(marksBottom + 10 * s, h - detailsH - 12 * s);
  grid_->SetRect({gridLeft, marksBottom + 4 * s, std::max(gridLeft, w - 10 * s), gridBottom});
  const float dTop = gridBottom + 8 * s;
  const float dRight = std::max(20 * s, w - scrollW - 20 * s);
  for (int i = 0; i < 3; ++i) details_[i]->SetRect({14 * s, dTop + float(i) * 34 * s, dRight, dTop + float(i + 1) * 34 * s});
  float x = w - scrollW - 10 * s;
  for (auto* b : scroll_) {
    const float bw = b->Tag() == 64 ? 80 * s : 52 * s;
    b->SetRect({x, dTop + 30 * s, x + bw, dTop + 76 * s});
    x += bw + 4 * s;
  }
  TOSDControl::Realign();
}

void TOSDEPGPanel::Draw(TOSDCanvas& canvas, float opacity) { TAppPanelBase::Draw(canvas, opacity); }

}  // namespace orvane
