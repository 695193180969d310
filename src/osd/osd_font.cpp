/*
 * Renders each font's glyphs lazily into 512 x 512 alpha atlases and draws text as textured quads
 * from them. A font prerenders code units 32 to 254 when built and any other code unit on its
 * first Glyph call. Each rendering paints the letter white on black with Qt, keeps the grey level
 * as coverage, smooths it and copies it into the current atlas row. A new atlas opens when a row
 * would run off the bottom. TOSDString lays a text out once into per-atlas letter lists that Draw
 * replays, and TFontManager keeps fonts by lower-cased name.
 */
#include "osd/osd_font.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvane {

struct TOSDFont::TRasterState {
  QFont font;
};

// Lookup uses the trimmed, lower-cased face, so "Arial " gives Liberation Sans; an unknown face
// passes through trimmed with its case kept.
QString TOSDFont::FamilyForFace(const QString& face) {
  static const std::map<QString, QString> kFaces = {
      {"arial", "Liberation Sans"},          {"helvetica", "Liberation Sans"},
      {"microsoft sans serif", "Liberation Sans"}, {"ms sans serif", "Liberation Sans"},
      {"arial narrow", "Liberation Sans Narrow"}, {"times new roman", "Liberation Serif"},
      {"times", "Liberation Serif"},         {"courier new", "Liberation Mono"},
      {"courier", "Liberation Mono"},        {"lucida console", "DejaVu Sans Mono"},
      {"consolas", "DejaVu Sans Mono"},      {"tahoma", "DejaVu Sans"},
      {"verdana", "DejaVu Sans"},            {"segoe ui", "DejaVu Sans"},
      {"calibri", "DejaVu Sans"},            {"", "DejaVu Sans"},
  };
  auto it = kFaces.find(face.trimmed().toLower());
  return it == kFaces.end() ? face.trimmed() : it->second;
}

TOSDFont::TOSDFont(const QString& face, int points, bool bold, bool italic, int dpi)
    : face_(face), family_(FamilyForFace(face)), points_(points), bold_(bold), italic_(italic) {
  // Points become pixels at dpi / 72, rounded and clamped to 1..400, with a dpi below 1 counted as
  // 1. Example: 12 points at 96 dpi gives 16 pixels.
  pixelHeight_ = std::clamp(int(std::lround(double(points) * std::max(dpi, 1) / 72.0)), 1, 400);
  glyphs_.resize(65536);
  rendered_.assign(65536, false);
  raster_ = std::make_unique<TRasterState>();
  QFont& f = raster_->font;
  f.setFamily(family_);
  f.setPixelSize(pixelHeight_);
  f.setBold(bold);
  f.setItalic(italic);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setFixedPitch(false);
  f.setKerning(false);
  QFontMetricsF fm(f);
  cellHeight_ = std::clamp(int(std::ceil(fm.height())), 1, kAtlasSize - 8);
  ascent_ = int(std::ceil(fm.ascent()));
  // Margin around every glyph and between neighbours: a fifth of the height of an x, never
  // negative.
  gap_ = int(0.2 * fm.boundingRect(QStringLiteral("x")).height());
  if (gap_ < 0) gap_ = 0;
  // If the first atlas cannot be made, the font stays broken and every glyph keeps a zero width.
  std::lock_guard guard(lock_);
  if (!NewAtlasLocked()) return;
  cursorY_ = gap_;
  for (int unit = 32; unit <= 254; ++unit) RenderLocked(char16_t(unit));
}

TOSDFont::~TOSDFont() = default;

bool TOSDFont::NewAtlasLocked() {
  // Single-channel coverage cleared to zero, so unused atlas space draws nothing; a null image
  // marks the font broken.
  QImage image(kAtlasSize, kAtlasSize, QImage::Format_Alpha8);
  if (image.isNull()) {
    broken_ = true;
    return false;
  }
  image.fill(0);
  atlases_.push_back(std::make_shared<TOSDTexture>(std::move(image), 1));
  cursorX_ = gap_;
  cursorY_ = gap_;  // a new atlas starts at the top margin like the first one
  return true;
}

// The weights sum to 64 (4 x 4 + 4 x 5 + 28), so flat areas keep their value. The source is copied
// first, so every output reads unsmoothed neighbours. Example: a lone 255 pixel becomes 111 at its
// centre, 19 on its edge neighbours and 15 on its diagonals.
void SmoothGlyph(std::vector<uint8_t>& px, int w, int h) {
  if (w <= 0 || h <= 0 || px.size() < size_t(w) * size_t(h)) return;
  std::vector<uint8_t> src(px.begin(), px.begin() + size_t(w) * h);
  auto at = [&](int x, int y) -> int { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : src[size_t(y) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int diag = at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
      int edge = at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y);
      int v = (4 * diag + 5 * edge + 28 * at(x, y)) / 64;
      px[size_t(y) * w + x] = uint8_t(std::min(v, 255));
    }
}

void TOSDFont::RenderLocked(char16_t unit) {
  // The flag is set before any work, so a code unit that fails to render is never tried again.
  if (rendered_[unit] || broken_) return;
  rendered_[unit] = true;
  ++renderCount_;
  const char16_t drawn = unit == u'\t' ? u' ' : unit;
  QFontMetricsF fm(raster_->font);
  const int width = std::clamp(int(std::ceil(fm.horizontalAdvance(QChar(drawn)))), 0, kAtlasSize - 2 * gap_ - 1);
  // Wrap to a new row when the glyph plus its right margin would pass the atlas edge; rows are
  // spaced by the cell height plus 6 pixels.
  if (cursorX_ + width + gap_ > kAtlasSize) {
    cursorX_ = gap_;
    cursorY_ += cellHeight_ + 6;
  }
  // Rendering continues at the top of a fresh atlas; if that atlas cannot be made, the entry stays
  // empty with zero width.
  if (cursorY_ + cellHeight_ > kAtlasSize) {
    if (!NewAtlasLocked()) return;
  }
  TOSDGlyph& g = glyphs_[unit];
  g.atlas = uint16_t(atlases_.size() - 1);
  g.width = uint16_t(width);
  // Texture coordinates are fractions of the atlas size; e.g. cursorX_ 100 and width 10 give left
  // 0.195 and right 0.215.
  g.left = std::max(0.f, float(cursorX_) / kAtlasSize);
  g.right = std::min(1.f, float(cursorX_ + width) / kAtlasSize);
  g.top = float(cursorY_) / kAtlasSize;
  g.bottom = float(cursorY_ + cellHeight_) / kAtlasSize;
  // Blanks and zero-width glyphs get an entry and an advance but no pixels.
  if (width > 0 && drawn != u' ') {
    QImage cell(width, cellHeight_, QImage::Format_RGB32);
    cell.fill(Qt::black);
    {
      QPainter p(&cell);
      p.setFont(raster_->font);
      p.setPen(Qt::white);
      p.drawText(QPointF(0, ascent_), QString(QChar(drawn)));
    }
    std::vector<uint8_t> px(size_t(width) * cellHeight_);
    for (int y = 0; y < cellHeight_; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
      // White on black makes the grey level the glyph's coverage.
      for (int x = 0; x < width; ++x) px[size_t(y) * width + x] = uint8_t(qGray(line[x]));
    }
    SmoothGlyph(px, width, cellHeight_);
    QImage& atlas = atlases_.back()->MutableImage();
    for (int y = 0; y < cellHeight_; ++y)
      std::copy_n(px.data() + size_t(y) * width, width, atlas.scanLine(cursorY_ + y) + cursorX_);
    atlases_.back()->MarkChanged();
  }
  cursorX_ += width + gap_;
}

TOSDGlyph TOSDFont::Glyph(char16_t unit) {
  std::lock_guard guard(lock_);
  if (!rendered_[unit]) RenderLocked(unit);
  return glyphs_[unit];
}

bool TOSDFont::IsRendered(char16_t unit) const {
  std::lock_guard guard(lock_);
  return rendered_[unit];
}

TOSDTexturePtr TOSDFont::Atlas(size_t index) const {
  std::lock_guard guard(lock_);
  return index < atlases_.size() ? atlases_[index] : nullptr;
}

size_t TOSDFont::AtlasCount() const {
  std::lock_guard guard(lock_);
  return atlases_.size();
}

size_t TOSDFont::RenderCount() const {
  std::lock_guard guard(lock_);
  return renderCount_;
}

// Sums advances one code unit at a time; a character outside the BMP counts as its two surrogates,
// each rendered on its own.
float TOSDFont::TextWidth(const QString& text) {
  float w = 0;
  for (QChar c : text) w += Glyph(c.unicode()).width;
  return w;
}

void TOSDString::Layout(TOSDFont* font, const QString& text) {
  font_ = font;
  text_ = text;
  groups_.clear();
  width_ = 0;
  height_ = font ? float(font->CellHeight()) : 0.f;
  if (!font) return;
  for (QChar c : text) {
    const TOSDGlyph g = font->Glyph(c.unicode());
    // Zero-width glyphs, including code units that could not be rendered, neither draw nor
    // advance.
    if (g.width == 0) continue;
    if (c == QChar(' ') || c == QChar('\t')) {  // blanks only advance
      width_ += g.width;
      continue;
    }
    // Letters are bucketed by atlas index, so Draw fetches each atlas once and then walks its
    // letters.
    if (groups_.size() <= g.atlas) groups_.resize(g.atlas + 1);
    groups_[g.atlas].push_back({c.unicode(), width_, 0.f, float(g.width), height_});
    width_ += g.width;
  }
}

size_t TOSDString::LetterCount() const {
  size_t n = 0;
  for (const auto& g : groups_) n += g.size();
  return n;
}

void TOSDString::Draw(TOSDCanvas& canvas, float x, float y, float scale, TOSDColor color, float opacity) const {
  if (!font_) return;
  for (size_t a = 0; a < groups_.size(); ++a) {
    if (groups_[a].empty()) continue;
    TOSDTexturePtr atlas = font_->Atlas(a);
    if (!atlas) continue;
    for (const TLetter& l : groups_[a]) {
      const TOSDGlyph g = font_->Glyph(l.unit);
      canvas.DrawQuad(atlas, {x + l.x * scale, y + l.y * scale, x + (l.x + l.width) * scale, y + (l.y + l.height) * scale},
                      {g.left, g.top, g.right, g.bottom}, color, opacity);
    }
  }
}

TOSDFont* TFontManager::Create(const QString& name, const QString& face, int points, bool bold, bool italic) {
  std::lock_guard guard(lock_);
  // The name is lower-cased for the key. An existing font is returned as it is, even when face,
  // size or style differ, and the dpi is read only when a font is made.
  auto& slot = fonts_[name.toLower()];
  if (!slot) slot = std::make_unique<TOSDFont>(face, points, bold, italic, dpi_);
  return slot.get();
}

TOSDFont* TFontManager::Find(const QString& name) const {
  std::lock_guard guard(lock_);
  auto it = fonts_.find(name.toLower());
  return it == fonts_.end() ? nullptr : it->second.get();
}

void TFontManager::Clear() {
  std::lock_guard guard(lock_);
  fonts_.clear();
}

size_t TFontManager::Count() const {
  std::lock_guard guard(lock_);
  return fonts_.size();
}

TFontManager& FontManager() {
  static TFontManager manager;
  return manager;
}

}  // namespace orvane
