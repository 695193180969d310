#pragma once
// Glyph-atlas fonts of the on-screen display. Each font renders its glyphs
// once into 512 x 512 alpha atlases (Latin-1 at creation, any other UTF-16
// code unit on first use); text is then drawn as one textured quad per
// letter, grouped by atlas. `TOSDString` keeps the layout of one text.
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "osd/osd_canvas.h"
#include "osd/osd_texture.h"

namespace orvane {

struct TOSDGlyph {
  float left = 0, right = 0, top = 0, bottom = 0;  // texture coordinates
  uint16_t atlas = 0;
  uint16_t width = 0;  // advance in atlas pixels
};

class TOSDFont {
 public:
  static constexpr int kAtlasSize = 512;

  // face: a family name; common Windows names map to Liberation/DejaVu.
  TOSDFont(const QString& face, int points, bool bold, bool italic, int dpi = 96);

  const QString& Face() const { return face_; }
  const QString& Family() const { return family_; }
  int Points() const { return points_; }
  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }
  int PixelHeight() const { return pixelHeight_; }
  int CellHeight() const { return cellHeight_; }
  int Gap() const { return gap_; }

  // Renders the code unit into the atlas unless done before; returns its entry.
  TOSDGlyph Glyph(char16_t unit);
  bool IsRendered(char16_t unit) const;
  TOSDTexturePtr Atlas(size_t index) const;
  size_t AtlasCount() const;
  // Number of glyph renderings so far (first uses).
  size_t RenderCount() const;
  // Width in atlas pixels of a text (rendering what is missing).
  float TextWidth(const QString& text);

  // Maps a face name to the family asked from fontconfig.
  static QString FamilyForFace(const QString& face);

 private:
  void RenderLocked(char16_t unit);
  bool NewAtlasLocked();

  QString face_, family_;
  int points_, pixelHeight_, cellHeight_ = 0, ascent_ = 0, gap_ = 0;
  bool bold_, italic_;
  mutable std::mutex lock_;
  std::vector<TOSDTexturePtr> atlases_;
  std::vector<TOSDGlyph> glyphs_;  // one per UTF-16 code unit
  std::vector<bool> rendered_;
  int cursorX_ = 0, cursorY_ = 0;
  bool broken_ = false;  // an atlas could not be created: render nothing more
  size_t renderCount_ = 0;
  struct TRasterState;
  std::unique_ptr<TRasterState> raster_;

 public:
  ~TOSDFont();
};

// A text laid out for one font; redrawn from the layout until the text changes.
class TOSDString {
 public:
  struct TLetter {
    char16_t unit;
    float x, y, width, height;
  };
  TOSDString() = default;
  TOSDString(TOSDFont* font, const QString& text) { Layout(font, text); }
  void Layout(TOSDFont* font, const QString& text);

  const QString& Text() const { return text_; }
  TOSDFont* Font() const { return font_; }
  float Width() const { return width_; }
  float Height() const { return height_; }
  // Letters per atlas index.
  const std::vector<std::vector<TLetter>>& Groups() const { return groups_; }
  size_t LetterCount() const;

  // Draws at (x, y) of the canvas's local coordinates, scaled by `scale`.
  void Draw(TOSDCanvas& canvas, float x, float y, float scale, TOSDColor color, float opacity) const;

 private:
  TOSDFont* font_ = nullptr;
  QString text_;
  float width_ = 0, height_ = 0;
  std::vector<std::vector<TLetter>> groups_;
};

// Named registry of fonts; names compare without regard to case.
class TFontManager {
 public:
  explicit TFontManager(int dpi = 96) : dpi_(dpi) {}
  // Creates the font unless one of that name exists; returns the font under the name.
  TOSDFont* Create(const QString& name, const QString& face, int points, bool bold = false, bool italic = false);
  TOSDFont* Find(const QString& name) const;
  void Clear();
  size_t Count() const;
  void SetDpi(int dpi) { dpi_ = dpi; }
  int Dpi() const { return dpi_; }

 private:
  mutable std::mutex lock_;
  std::map<QString, std::unique_ptr<TOSDFont>> fonts_;
  int dpi_;
};

// The process-wide font manager.
TFontManager& FontManager();

// The 3 x 3 smoothing applied to every rendered glyph (in place, one channel):
// (4 x diagonal neighbours + 5 x edge neighbours + 28 x centre) / 64, with
// zero outside the image.
void SmoothGlyph(std::vector<uint8_t>& pixels, int width, int height);

}  // namespace orvane
