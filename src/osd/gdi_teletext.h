#pragma once
// TGDITeletext: the teletext page as a bitmap. The image renderer
// (teletext::TVTImageRenderer) draws a page into it cell by cell; the
// teletext panel shows the image and passes pointer positions to HitTest and
// Click. Boxed mode (subtitle and newsflash pages) starts from the
// transparent colour, so only the boxes cover the picture.
//
// Threads: the thread that owns it (the main thread in the program).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <array>
#include <memory>
#include <string>

#include "teletext/tele_renderer.h"

namespace orvane {

class TGDITeletext : public teletext::TTeletextTarget {
 public:
  // The window uses 720 x 576 and "Lucida Console".
  TGDITeletext(int width = 400, int height = 240, const QString& fontName = QStringLiteral("Tahoma"));
  ~TGDITeletext() override;

  void SetFontName(const QString& name);
  const QString& FontName() const { return fontName_; }
  // The colour of pixels outside the boxes in boxed mode (fully transparent by default).
  void SetTransparentColor(QColor c) { transparent_ = c; }
  QColor TransparentColor() const { return transparent_; }
  QColor PaletteColor(int index) const;

  void BeginDraw(int rows, bool boxed) override;
  void DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                uint8_t background) override;
  void EndDraw() override;
  // PNG (or any format Qt writes, by extension).
  bool Save(const std::string& file) override;

  const QImage& Image() const { return image_; }
  // The fitted font's pixel size.
  int FontPixelSize() const { return fontSize_; }

 private:
  void FitFont();
  QRect CellRect(int column, int row, int columns, int rows) const;

  QString fontName_;
  QColor transparent_{0, 0, 0, 0};
  QImage image_;
  std::unique_ptr<QPainter> painter_;
  QFont font_;
  int fontSize_ = 0;
  int fittedW_ = 0, fittedH_ = 0;
};

}  // namespace orvane
