#pragma once
// The teletext renderers: they turn a stored page into drawing calls, one per
// character cell, after the level 1 rules of ETS 300 706 (spacing attributes
// set-at and set-after, colours, block mosaics contiguous and separated, hold
// mosaics, double height, width and size, boxes, conceal, flash, two G0 sets
// switched by ESC) with the X/26 characters of level 1.5, and find the links
// a reader can follow: page numbers, web addresses and the FLOF row 24.
//
//   TVTRenderer       the page copy, options, SavePage (raw rows), the calls
//   TVTBaseRenderer   decodes the page into DrawChar / AddPageLink / AddUrlLink
//   TVTTextRenderer   the page as 25 rows of Unicode text (the CLI, tests)
//   TVTImageRenderer  draws into a TTeletextTarget (the window's bitmap)
//
// Threads: a renderer belongs to one thread (the main thread in the program);
// RenderPage(key) copies the page from the parser under the parser's lock.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "teletext/tele_page.h"
#include "teletext/tele_parser.h"

namespace orvane::teletext {

// Attributes of a drawn cell.
inline constexpr uint32_t kAttrMosaic = 1 << 0;         // the character is the six sextant bits of a block mosaic
inline constexpr uint32_t kAttrSeparated = 1 << 1;      // separated mosaic
inline constexpr uint32_t kAttrDoubleHeight = 1 << 2;   // the character spans this row and the next
inline constexpr uint32_t kAttrDoubleWidth = 1 << 3;    // the character spans this column and the next
inline constexpr uint32_t kAttrFlash = 1 << 4;
inline constexpr uint32_t kAttrConceal = 1 << 5;
inline constexpr uint32_t kAttrBoxed = 1 << 6;
inline constexpr uint32_t kAttrTallBackground = 1 << 7; // a row with double height: the background spans two rows

// The eight colours: black, red, green, yellow, blue, magenta, cyan, white.
inline constexpr uint32_t kTeletextPalette[8] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

struct TRenderOptions {
  bool BoxedOnly = false;  // draw only boxed characters of newsflash and subtitle pages
};

class TVTRenderer {
 public:
  explicit TVTRenderer(const TTeleParser* parser = nullptr) : parser_(parser) {}
  virtual ~TVTRenderer() = default;

  // Copies the page with that key from the parser and draws it; false when
  // the parser has no page with exactly that key (nothing is drawn).
  virtual bool RenderPage(uint32_t key, bool boxedOnly);
  // Draws a page the caller holds.
  virtual void RenderPage(const TPageClass& page, bool boxedOnly);
  // Appends the 1000 row bytes of the page to a file.
  virtual bool SavePage(const std::string& file);
  virtual void DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                        uint8_t background) {}
  virtual void AddPageLink(int row, int column, uint32_t attributes, int page, int length) {}
  virtual void AddUrlLink(int row, int column, uint32_t attributes, const std::string& address, int length) {}
  virtual void BeginDraw() {}
  virtual void EndDraw() {}

  const TPageClass& Page() const { return page_; }
  // 24, or 25 when the page has a FLOF row.
  int RowCount() const { return rows_; }
  bool Boxed() const { return boxed_; }
  // The page number being typed, shown in the header's first columns.
  void SetPageEntry(std::string text) { entry_ = std::move(text); }
  const std::string& PageEntry() const { return entry_; }
  // Conceal option: conceal again whenever another page is shown.
  void SetConcealOption(bool on) { concealOption_ = on; }
  // Concealed characters are blank while this is on (the reveal key turns it off).
  void SetConcealed(bool on) { concealed_ = on; }
  bool Concealed() const { return concealed_; }
  // Flashing characters are blank while the flash phase is off.
  void SetFlashPhase(bool shown) { flashShown_ = shown; }

 protected:
  virtual void Draw() {}

  const TTeleParser* parser_;
  TPageClass page_;
  int rows_ = 24;
  bool boxed_ = false;
  std::string entry_;
  bool concealOption_ = true;
  bool concealed_ = true;
  bool flashShown_ = true;
  uint32_t lastKey_ = 0;
  bool haveKey_ = false;
};

class TVTBaseRenderer : public TVTRenderer {
 public:
  using TVTRenderer::TVTRenderer;

 protected:
  void Draw() override;

 private:
  void DrawRow(int row, bool tall);
  void FindLinks(int row);
  void FindFlofLinks();
  // Per column of the row being drawn: the character shown (0 for a mosaic
  // or a blank control cell) and its attributes.
  std::array<char32_t, kColumns> shown_{};
  std::array<uint32_t, kColumns> attrs_{};
};

// The page as text: 25 rows of 40 Unicode characters (spacing attributes and
// hidden cells as blanks, mosaics as block sextants), and its links.
class TVTTextRenderer : public TVTBaseRenderer {
 public:
  using TVTBaseRenderer::TVTBaseRenderer;
  struct TLink {
    int Row = 0, Column = 0, Length = 0;
    int Page = -1;        // page link
    std::string Address;  // web address
  };
  void BeginDraw() override;
  void DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                uint8_t background) override;
  void AddPageLink(int row, int column, uint32_t attributes, int page, int length) override;
  void AddUrlLink(int row, int column, uint32_t attributes, const std::string& address, int length) override;

  const std::array<std::array<char32_t, kColumns>, kRows>& Cells() const { return cells_; }
  // Row as UTF-8.
  std::string RowText(int row) const;
  const std::vector<TLink>& Links() const { return links_; }
  // Foreground and background of a cell as drawn (7 and 0 when not drawn).
  uint8_t Foreground(int row, int column) const { return fg_[row][column]; }
  uint8_t Background(int row, int column) const { return bg_[row][column]; }
  uint32_t Attributes(int row, int column) const { return at_[row][column]; }

 private:
  std::array<std::array<char32_t, kColumns>, kRows> cells_{};
  std::array<std::array<uint8_t, kColumns>, kRows> fg_{}, bg_{};
  std::array<std::array<uint32_t, kColumns>, kRows> at_{};
  std::vector<TLink> links_;
};

// The drawing target of the image renderer: a bitmap of cells with its link
// rectangles. The geometry, the links and the hit test live here; a concrete
// target (TGDITeletext in the display) paints the pixels.
class TTeletextTarget {
 public:
  static constexpr size_t kMaxLinks = 51;
  struct TRect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool Contains(int x, int y) const { return x >= X && y >= Y && x < X + W && y < Y + H; }
  };
  struct TLink {
    TRect Rect;
    int Page = -1;        // page link
    std::string Address;  // web address (http or https only)
  };

  TTeletextTarget(int width = 400, int height = 240) : width_(width), height_(height) {}
  virtual ~TTeletextTarget() = default;

  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Sizes the grid for `rows` rows and clears the links; boxed mode starts
  // from the transparent colour instead of black.
  virtual void BeginDraw(int rows, bool boxed);
  virtual void DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                        uint8_t background) = 0;
  // Calls the drawing-finished handler.
  virtual void EndDraw();
  virtual bool Save(const std::string& file) { return false; }

  void AddLink(int row, int column, uint32_t attributes, int length, int page, const std::string& address);
  const std::vector<TLink>& Links() const { return links_; }
  // Index of the link under a point, or -1.
  int HitTest(int x, int y) const;
  // Follows the link under a point: the page-link handler gets the page
  // number, the address handler the web address. False when none is there.
  bool Click(int x, int y);

  std::function<void(int page)> OnPageLink;
  std::function<void(const std::string& address)> OnUrlLink;
  std::function<void()> OnDrawn;

  int CellWidth() const { return cellW_; }
  int CellHeight() const { return cellH_; }
  int OriginX() const { return originX_; }
  int OriginY() const { return originY_; }
  int Rows() const { return rows_; }
  bool BoxedMode() const { return boxed_; }

 protected:
  int width_, height_;
  int rows_ = 24;
  bool boxed_ = false;
  int cellW_ = 10, cellH_ = 10, originX_ = 0, originY_ = 0;
  std::vector<TLink> links_;
};

class TVTImageRenderer : public TVTBaseRenderer {
 public:
  TVTImageRenderer(const TTeleParser* parser, TTeletextTarget& target) : TVTBaseRenderer(parser), target_(target) {}
  bool SavePage(const std::string& file) override { return target_.Save(file); }
  void BeginDraw() override { target_.BeginDraw(RowCount(), Boxed()); }
  void EndDraw() override { target_.EndDraw(); }
  void DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                uint8_t background) override {
    target_.DrawChar(c, foreground, attributes, column, row, background);
  }
  void AddPageLink(int row, int column, uint32_t attributes, int page, int length) override {
    target_.AddLink(row, column, attributes, length, page, {});
  }
  void AddUrlLink(int row, int column, uint32_t attributes, const std::string& address, int length) override {
    target_.AddLink(row, column, attributes, length, -1, address);
  }
  TTeletextTarget& Target() { return target_; }

 private:
  TTeletextTarget& target_;
};

// Whether an address may be opened: http:// or https:// and nothing but the
// characters a URL is made of.
bool IsWebAddress(const std::string& address);

}  // namespace orvane::teletext
