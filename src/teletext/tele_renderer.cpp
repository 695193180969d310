/*
 * Draws a stored teletext page through drawing callbacks and finds the links on it. TVTRenderer
 * fetches the exact page from the parser, resets the conceal state on a new page and calls
 * BeginDraw, Draw and EndDraw in that order. Draw marks X/26 cells, overlays the typed page number
 * and walks the rows through DrawRow. DrawRow decodes spacing attributes into a character and
 * attributes per cell and fills shown_ and attrs_, which FindLinks and FindFlofLinks then scan for
 * page numbers, web addresses and FLOF colour links. TVTTextRenderer keeps the output as text
 * grids; TTeletextTarget turns links into pixel rectangles for hit tests and clicks.
 */
#include "teletext/tele_renderer.h"

#include <algorithm>
#include <cstdio>

#include "teletext/tele_charset.h"

namespace orvane::teletext {

namespace {

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Characters a web address is made of (RFC 3986: unreserved, reserved, '%').
bool UrlChar(char32_t c) {
  if (c >= U'a' && c <= U'z') return true;
  if (c >= U'A' && c <= U'Z') return true;
  if (c >= U'0' && c <= U'9') return true;
  // Only ASCII qualifies; the count 23 covers exactly the listed characters, so the terminating
  // NUL never matches.
  return c < 0x80 && std::char_traits<char>::find("-._~:/?#[]@!$&'()*+,;=%", 23, static_cast<char>(c)) != nullptr;
}

// Only s is lowercased, so prefix must be given in lowercase; a string shorter than prefix never
// matches.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::string& address) {
  size_t scheme = 0;
  if (StartsWithNoCase(address, "http://")) scheme = 7;
  else if (StartsWithNoCase(address, "https://")) scheme = 8;
  else return false;
  // A bare scheme with nothing after it is rejected.
  if (address.size() <= scheme) return false;
  // Every character, scheme included, must be a URL character; bytes above 0x7F fail.
  for (char c : address)
    if (!UrlChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// ---- TVTRenderer ----

bool TVTRenderer::RenderPage(uint32_t key, bool boxedOnly) {
  if (!parser_) return false;
  std::optional<TTeleParser::TFound> f = parser_->GetPage(key);
  // Only an exact key is drawn; when GetPage offers a nearby page instead, the display stays
  // unchanged.
  if (!f || !f->Exact) return false;
  RenderPage(f->Page, boxedOnly);
  return true;
}

void TVTRenderer::RenderPage(const TPageClass& page, bool boxedOnly) {
  // With the option on, concealed text is hidden again whenever a different page key is shown;
  // redrawing the same key keeps a reveal.
  if (concealOption_ && (!haveKey_ || page.Key != lastKey_)) concealed_ = true;
  lastKey_ = page.Key;
  haveKey_ = true;
  page_ = page;
  // Row 24 is drawn only when the page carries FLOF links.
  rows_ = page_.HasFlof() ? 25 : 24;
  // Boxed-only mode applies only to subtitle or newsflash pages; other pages are drawn in full.
  boxed_ = boxedOnly && (page_.Subtitle() || page_.Newsflash());
  BeginDraw();
  Draw();
  EndDraw();
}

bool TVTRenderer::SavePage(const std::string& file) {
  // Appends rather than overwrites: each call adds 25 rows of 40 raw bytes of page_ as last drawn,
  // including bit-7 marks and any typed page number.
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) return false;
  bool ok = true;
  for (const auto& row : page_.Rows) ok &= std::fwrite(row.data(), 1, row.size(), f) == row.size();
  // fclose runs even after a failed write, and a failed close also makes the result false.
  ok &= std::fclose(f) == 0;
  return ok;
}

// ---- TVTBaseRenderer ----

void TVTBaseRenderer::Draw() {
  // Cells named by an X/26 character are marked with bit 7.
  for (const TEnhancement& e : page_.Enhancements)
    if (e.Row < kRows && e.Column < kColumns) page_.Rows[e.Row][e.Column] |= 0x80;
  // Header: the page number being typed in columns 0..7 (yellow).
  if (!entry_.empty()) {
    // 0x03 sets yellow alphanumerics for the typed digits; columns up to 7 without a digit become
    // blanks.
    page_.Rows[0][0] = 0x03;
    for (int c = 1; c < 8; ++c)
      page_.Rows[0][c] = c - 1 < static_cast<int>(entry_.size()) ? static_cast<uint8_t>(entry_[c - 1] & 0x7F) : 0x20;
  }
  for (int row = 0; row < rows_; ++row) {
    bool tall = false;
    // Double height counts only on rows 1..22 and never on the last drawn row, because the row
    // below must exist to be covered.
    if (row >= 1 && row < rows_ - 1 && row < 23) {
      for (uint8_t c : page_.Rows[row])
        if (c == 0x0D || c == 0x0F) tall = true;
    }
    DrawRow(row, tall);
    // Links are searched on rows 1..23, after DrawRow has filled shown_ and attrs_ for that row.
    if (row >= 1 && row <= 23) FindLinks(row);
    // Skipping the covered row keeps its own cells from overdrawing the lower half of the tall
    // row.
    if (tall) ++row;  // the next row is covered
  }
  if (rows_ == 25) FindFlofLinks();
}

void TVTBaseRenderer::DrawRow(int row, bool tall) {
  uint8_t fg = 7, bg = 0;
  bool mosaic = false, separated = false, hold = false, flash = false, conceal = false, box = false;
  bool dh = false, dw = false, second = false;
  uint8_t held = 0x20;  // held mosaic code (0x20: blank)
  bool heldSeparated = false;
  bool covered = false;  // the column after a double-width character
  // The header row never gets double width, and double height only on a tall row, which Draw never
  // makes row 0.
  const bool sizesAllowed = tall || row != 0;
  shown_.fill(0);
  attrs_.fill(0);
  const auto& cells = page_.Rows[row];

  for (int col = 0; col < kColumns; ++col) {
    const uint8_t raw = cells[col];
    // A bit-7 cell always shows a character, even with a code below 0x20, and never acts as an
    // attribute.
    const bool enhanced = raw & 0x80;
    const uint8_t code = raw & 0x7F;
    const bool control = !enhanced && code < 0x20;

    // Set-at attributes take effect at their own cell.
    if (control) {
      switch (code) {
        case 0x09: flash = false; break;
        case 0x0C:
          // Any change of size releases the held mosaic, here and at 0x0D..0x0F below.
          if (dh || dw) held = 0x20;
          dh = dw = false;
          break;
        case 0x18: conceal = true; page_.Status |= kStatusConcealed; break;
        case 0x19: separated = false; break;
        case 0x1A: separated = true; break;
        case 0x1C: bg = 0; break;
        // The new background takes the current foreground colour.
        case 0x1D: bg = fg; break;
        case 0x1E: hold = true; break;
        default: break;
      }
    }

    char32_t ch = U' ';
    uint32_t attr = 0;
    if (enhanced) {
      const TEnhancement* e = nullptr;
      for (const TEnhancement& x : page_.Enhancements)
        if (x.Row == row && x.Column == col) e = &x;  // the last one wins
      // Draw marks a cell for any entry at it; if several match, the last one is used.
      const uint8_t set = second ? page_.SecondCharset : page_.Charset;
      // Mode 0x0F takes a G2 character; modes 0x10..0x1F compose the diacritic in Data with the G0
      // character in Extra.
      if (e && e->Mode == 0x0F) ch = G2Char(set, e->Data);
      else if (e) ch = Compose(G0Char(set, e->Extra), e->Data);
      else ch = G0Char(set, code);
    } else if (control) {
      // A control cell shows a blank or, with hold mosaics on, the last mosaic with the separation
      // it had.
      if (hold && mosaic && held != 0x20) {
        ch = SextantBits(held);
        attr |= kAttrMosaic | (heldSeparated ? kAttrSeparated : 0);
      }
    } else if (mosaic && (code & 0x20)) {
      ch = SextantBits(code);
      attr |= kAttrMosaic | (separated ? kAttrSeparated : 0);
      held = code;
      heldSeparated = separated;
    } else {
      ch = G0Char(second ? page_.SecondCharset : page_.Charset, code);
    }
    // Double height needs a tall row; double width is dropped in column 39, where there is no next
    // column to cover.
    if (dh && sizesAllowed && tall) attr |= kAttrDoubleHeight;
    if (dw && sizesAllowed && col < kColumns - 1) attr |= kAttrDoubleWidth;
    if (tall) attr |= kAttrTallBackground;
    if (flash) attr |= kAttrFlash;
    if (conceal) attr |= kAttrConceal;
    if (box) attr |= kAttrBoxed;

    if (!covered) {
      char32_t drawn = ch;
      uint32_t drawnAttr = attr;
      // Hidden concealed or flashing cells draw a blank, but shown_ below still records their
      // character, so links are found in them.
      if ((conceal && concealed_) || (flash && !flashShown_)) {
        drawn = U' ';
        drawnAttr &= ~(kAttrMosaic | kAttrSeparated);
      }
      // In boxed mode only cells inside a box are drawn.
      if (!boxed_ || box) DrawChar(drawn, fg, drawnAttr, col, row, bg);
      shown_[col] = (attr & kAttrMosaic) || control ? 0 : ch;
      attrs_[col] = attr;
    }
    // The cell after a double-width character is not drawn and keeps shown_ 0, but its control
    // code still takes effect.
    covered = !covered && (attr & kAttrDoubleWidth);

    // Set-after attributes take effect at the next cell.
    if (control) {
      // Alphanumeric colours 0x00..0x07 end mosaics and conceal; leaving mosaics releases the held
      // mosaic.
      if (code <= 0x07) {
        fg = code;
        if (mosaic) held = 0x20;
        mosaic = false;
        conceal = false;
      } else if (code >= 0x10 && code <= 0x17) {
        fg = code - 0x10;
        // The held mosaic is released only on entering mosaics, so a mosaic colour change within
        // mosaics keeps it.
        if (!mosaic) held = 0x20;
        mosaic = true;
        conceal = false;
      } else {
        switch (code) {
          case 0x08: flash = true; break;
          case 0x0A: box = false; break;
          case 0x0B: box = true; break;
          case 0x0D:
          case 0x0E:
          case 0x0F: {
            // 0x0D gives double height, 0x0E double width and 0x0F both.
            const bool ndh = code != 0x0E, ndw = code != 0x0D;
            if (ndh != dh || ndw != dw) held = 0x20;
            dh = ndh;
            dw = ndw;
            break;
          }
          // Each 0x1B switches the following cells between Charset and SecondCharset.
          case 0x1B: second = !second; break;
          case 0x1F: hold = false; break;
          default: break;
        }
      }
    }
  }
}

void TVTBaseRenderer::FindLinks(int row) {
  // Page numbers: three digits starting with 1..8, not part of a longer number.
  for (int c = 0; c + 2 < kColumns && c <= 37; ++c) {
    // The loop stops at column 37, which keeps all three digits inside the row.
    if (!IsDigit(shown_[c]) || !IsDigit(shown_[c + 1]) || !IsDigit(shown_[c + 2])) continue;
    if (shown_[c] < U'1' || shown_[c] > U'8') continue;
    if (c > 0 && IsDigit(shown_[c - 1])) continue;
    // A digit just before or after means a longer number, so 1234 gives no link.
    if (c + 3 < kColumns && IsDigit(shown_[c + 3])) continue;
    const int page = static_cast<int>((shown_[c] - U'0') * 100 + (shown_[c + 1] - U'0') * 10 + (shown_[c + 2] - U'0'));
    // In boxed mode only numbers whose first digit is in a boxed cell count.
    if (page > 0 && (!boxed_ || (attrs_[c] & kAttrBoxed))) AddPageLink(row, c, attrs_[c], page, 3);
  }
  // Web addresses: a word from "www." or "http" to the next blank.
  for (int c = 0; c < kColumns; ++c) {
    // A word starts only at column 0, after a blank, or after a cell whose shown_ is 0.
    if (c > 0 && shown_[c - 1] != 0 && shown_[c - 1] != U' ') continue;
    int end = c;
    std::string word;
    while (end < kColumns && shown_[end] != 0 && shown_[end] != U' ' && UrlChar(shown_[end])) {
      word += static_cast<char>(shown_[end]);
      ++end;
    }
    // Each prefix is matched in all lower case or all upper case only.
    const bool www = word.rfind("www.", 0) == 0 || word.rfind("WWW.", 0) == 0;
    const bool http = word.rfind("http", 0) == 0 || word.rfind("HTTP", 0) == 0;
    if (!www && !http) continue;
    while (!word.empty()) {
      const char last = word.back();
      // Trailing characters from '!' to '.' and from ':' to '?' are dropped, such as a closing
      // full stop, comma or bracket; '/' stays.
      if ((last >= 0x21 && last <= 0x2E) || (last >= 0x3A && last <= 0x3F)) word.pop_back();
      else break;
    }
    const int length = static_cast<int>(word.size());
    if (length < 9) continue;
    const std::string address = www ? "http://" + word : word;
    // A word from http without :// after it fails here.
    if (!IsWebAddress(address)) continue;
    if (!boxed_ || (attrs_[c] & kAttrBoxed)) AddUrlLink(row, c, attrs_[c], address, length);
    // Resumes after the word; the loop increment then also steps over the blank that ended it.
    c = end;
  }
}

void TVTBaseRenderer::FindFlofLinks() {
  const auto& cells = page_.Rows[24];
  for (int c = 0; c < kColumns; ++c) {
    const uint8_t code = cells[c] & 0x7F;
    // Links start only at plain alphanumeric colour codes 1..6; enhanced cells never start one.
    if ((cells[c] & 0x80) || code < 1 || code > 6) continue;
    // Codes 1, 2 and 3 choose links 0, 1 and 2; codes 4..6 all choose link 3.
    const int link = code <= 3 ? code - 1 : 3;
    // The link text runs until the next code 0..6, so each coloured run becomes one link.
    int end = c + 1;
    while (end < kColumns && ((cells[end] & 0x80) || (cells[end] & 0x7F) > 6)) ++end;
    const int page = page_.LinkPage(link);
    // A link needs a target page and at least one cell of text; no FLOF links are added in boxed
    // mode.
    if (page > 0 && end > c + 1 && !boxed_) AddPageLink(24, c + 1, 0, page, end - c - 1);
    // The next pass starts at the colour code that ended this run.
    c = end - 1;
  }
}

// ---- TVTTextRenderer ----

void TVTTextRenderer::BeginDraw() {
  // Each page starts from blank white-on-black cells with no links.
  for (auto& r : cells_) r.fill(U' ');
  for (auto& r : fg_) r.fill(7);
  for (auto& r : bg_) r.fill(0);
  for (auto& r : at_) r.fill(0);
  links_.clear();
}

void TVTTextRenderer::DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                               uint8_t background) {
  // Cells outside the 25 by 40 grid are ignored.
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
  // For mosaics, c carries sextant bits, which SextantChar turns into a displayable character.
  cells_[row][column] = (attributes & kAttrMosaic) ? SextantChar(static_cast<uint8_t>(c)) : c;
  fg_[row][column] = foreground;
  bg_[row][column] = background;
  at_[row][column] = attributes;
}

void TVTTextRenderer::AddPageLink(int row, int column, uint32_t, int page, int length) {
  links_.push_back({row, column, length, page, {}});
}

void TVTTextRenderer::AddUrlLink(int row, int column, uint32_t, const std::string& address, int length) {
  // Page -1 marks a web address link.
  links_.push_back({row, column, length, -1, address});
}

std::string TVTTextRenderer::RowText(int row) const {
  std::string s;
  if (row < 0 || row >= kRows) return s;
  for (char32_t c : cells_[row]) AppendUtf8(c, s);
  return s;
}

// ---- TTeletextTarget ----

void TTeletextTarget::SetSize(int width, int height) {
  // The drawing area is never smaller than one pixel per cell.
  width_ = std::max(width, kColumns);
  height_ = std::max(height, kRows);
}

void TTeletextTarget::BeginDraw(int rows, bool boxed) {
  rows_ = std::clamp(rows, 1, kRows);
  boxed_ = boxed;
  // Integer cell sizes leave a remainder that is split evenly around the page: a width of 1010
  // gives cells 25 wide and an origin of 5.
  cellW_ = std::max(1, width_ / kColumns);
  cellH_ = std::max(1, height_ / rows_);
  originX_ = (width_ - cellW_ * kColumns) / 2;
  originY_ = (height_ - cellH_ * rows_) / 2;
  links_.clear();
}

void TTeletextTarget::EndDraw() {
  if (OnDrawn) OnDrawn();
}

void TTeletextTarget::AddLink(int row, int column, uint32_t attributes, int length, int page,
                              const std::string& address) {
  // Links past kMaxLinks and links of zero length are dropped without notice.
  if (links_.size() >= kMaxLinks || length <= 0) return;
  if (page < 0 && !IsWebAddress(address)) return;
  TLink l;
  // Double-height text gets a link rectangle two cells tall.
  l.Rect = {column * cellW_ + originX_, row * cellH_ + originY_, length * cellW_,
            (attributes & kAttrDoubleHeight) ? 2 * cellH_ : cellH_};
  l.Page = page;
  l.Address = page < 0 ? address : std::string();
  links_.push_back(std::move(l));
}

// The first link that contains the point wins, in the order the links were added.
int TTeletextTarget::HitTest(int x, int y) const {
  for (size_t i = 0; i < links_.size(); ++i)
    if (links_[i].Rect.Contains(x, y)) return static_cast<int>(i);
  return -1;
}

bool TTeletextTarget::Click(int x, int y) {
  const int i = HitTest(x, y);
  if (i < 0) return false;
  const TLink& l = links_[i];
  if (l.Page >= 0) {
    if (OnPageLink) OnPageLink(l.Page);
    return true;
  }
  // The address is checked again before OnUrlLink runs; a failed check reports the click as not
  // handled.
  if (!IsWebAddress(l.Address)) return false;
  if (OnUrlLink) OnUrlLink(l.Address);
  return true;
}

}  // namespace orvane::teletext
