/*
 * Paints teletext pages into a QImage with QPainter, acting as the TTeletextTarget that a
 * TVTImageRenderer draws through. BeginDraw sizes and clears the image, fits the font to the cell
 * size and opens a painter. DrawChar then fills each cell's background and paints either mosaic
 * blocks or one glyph, and EndDraw closes the painter. The free functions at the end start an
 * offscreen Qt GUI application when none is running, render one page, and return it as pixels, as
 * a PNG file or as PNG bytes.
 */
#include "osd/gdi_teletext.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>

#include "osd/osd_font.h"
#include "osd/teletext_image.h"

namespace orvane {

using namespace teletext;

TGDITeletext::TGDITeletext(int width, int height, const QString& fontName)
    : TTeletextTarget(width, height), fontName_(fontName) {}

TGDITeletext::~TGDITeletext() = default;

void TGDITeletext::SetFontName(const QString& name) {
  fontName_ = name;
  // Zeroing the fitted size makes the next FitFont rebuild the font.
  fittedW_ = fittedH_ = 0;
}

QColor TGDITeletext::PaletteColor(int index) const {
  // Masking with 7 keeps any index inside the eight palette entries; the alpha is forced opaque.
  return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | kTeletextPalette[index & 7]));
}

void TGDITeletext::FitFont() {
  // The font is refitted only when the cell size has changed.
  if (fittedW_ == cellW_ && fittedH_ == cellH_) return;
  font_ = QFont(TOSDFont::FamilyForFace(fontName_));
  font_.setStyleStrategy(QFont::PreferAntialias);
  font_.setKerning(false);
  // From 64 pixels, halve the step each time: down when "Wj" is taller than
  // a cell or "W" wider, else up.
  int size = 64;
  // A binary search with halving steps from 64, able to reach sizes 1 to 127. For a cell that fits
  // at most size 20: 64, 32, 16, 24, 20, 22, ending on 21.
  for (int step : {32, 16, 8, 4, 2, 1}) {
    font_.setPixelSize(size);
    QFontMetrics fm(font_);
    const bool tooBig = fm.boundingRect(QStringLiteral("Wj")).height() > cellH_ ||
                        fm.horizontalAdvance(QLatin1Char('W')) > cellW_;
    // Never below 1.
    size = std::max(1, tooBig ? size - step : size + step);
  }
  font_.setPixelSize(size);
  QFontMetrics fm(font_);
  // The search can end one size above the largest that fits, as the 21 above does, so one final
  // check steps back once.
  if (fm.boundingRect(QStringLiteral("Wj")).height() > cellH_ || fm.horizontalAdvance(QLatin1Char('W')) > cellW_)
    font_.setPixelSize(std::max(1, size - 1));
  fontSize_ = font_.pixelSize();
  fittedW_ = cellW_;
  fittedH_ = cellH_;
}

void TGDITeletext::BeginDraw(int rows, bool boxed) {
  // The old painter is closed before the image may be reallocated below.
  painter_.reset();
  TTeletextTarget::BeginDraw(rows, boxed);
  if (image_.width() != width_ || image_.height() != height_)
    image_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
  // Boxed pages start transparent and others start black, which is why DrawChar can skip blank
  // spaces on unboxed pages.
  image_.fill(boxed ? transparent_ : QColor(Qt::black));
  FitFont();
  painter_ = std::make_unique<QPainter>(&image_);
  painter_->setFont(font_);
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  // Source mode makes a fill with a transparent colour replace the pixels instead of blending over
  // them.
  painter_->setCompositionMode(QPainter::CompositionMode_Source);
}

QRect TGDITeletext::CellRect(int column, int row, int columns, int rows) const {
  return QRect(originX_ + column * cellW_, originY_ + row * cellH_, columns * cellW_, rows * cellH_);
}

void TGDITeletext::DrawChar(char32_t c, uint8_t foreground, uint32_t attributes, int column, int row,
                            uint8_t background) {
  // Calls outside a draw, or with a cell outside the page, are ignored.
  if (!painter_ || column < 0 || column >= kColumns || row < 0 || row >= rows_) return;
  const bool mosaic = attributes & kAttrMosaic;
  if (!boxed_ && !mosaic && c == U' ' && background == 0) return;  // already black
  const int cols = (attributes & kAttrDoubleWidth) ? 2 : 1;
  // A tall background or double height covers two rows, clipped on the last row so the fill stays
  // inside the page.
  const int tall = (attributes & (kAttrDoubleHeight | kAttrTallBackground)) ? 2 : 1;
  const QRect back = CellRect(column, row, cols, std::min(tall, rows_ - row));
  painter_->fillRect(back, PaletteColor(background));
  const QColor fg = PaletteColor(foreground);
  // Only double height doubles the glyph, so a tall background alone keeps a single-height glyph
  // over a double-height fill.
  const QRect glyph = CellRect(column, row, cols, (attributes & kAttrDoubleHeight) ? 2 : 1);
  if (mosaic) {
    // The low six bits pick blocks of a 2x3 grid, with bit i at column i&1 and row i/2; 0b000101
    // fills the top two blocks on the left.
    const int bits = static_cast<int>(c) & 0x3F;
    const int w = glyph.width() / 2, h = glyph.height() / 3;
    const bool separated = attributes & kAttrSeparated;
    for (int i = 0; i < 6; ++i) {
      if (!(bits & (1 << i))) continue;
      const int x = glyph.x() + (i & 1) * w, y = glyph.y() + (i / 2) * h;
      if (separated) {
        // Separated blocks leave a gap on their left and below them.
        const int gx = std::max(1, w / 4), gy = std::max(1, h / 4);
        painter_->fillRect(QRect(x + gx, y, w - gx, h - gy), fg);
      } else {
        // Each block one pixel larger than its share, so contiguous blocks meet.
        painter_->fillRect(QRect(x, y, w + 1, h + 1), fg);
      }
    }
    return;
  }
  // A space has nothing more to draw once its background is filled.
  if (c == U' ') return;
  painter_->setPen(fg);
  const QString text = QString::fromUcs4(&c, 1);
  // The normal size is drawn directly into the cell.
  if (cols == 1 && glyph.height() == cellH_) {
    painter_->drawText(glyph, Qt::AlignHCenter | Qt::AlignVCenter, text);
    return;
  }
  // Double width or height: the cell-sized glyph stretched over the cells.
  painter_->save();
  painter_->translate(glyph.x(), glyph.y());
  // The factors are 2 along each doubled direction and 1 otherwise.
  painter_->scale(double(glyph.width()) / cellW_, double(glyph.height()) / cellH_);
  painter_->drawText(QRect(0, 0, cellW_, cellH_), Qt::AlignHCenter | Qt::AlignVCenter, text);
  painter_->restore();
}

void TGDITeletext::EndDraw() {
  painter_.reset();
  TTeletextTarget::EndDraw();
}

bool TGDITeletext::Save(const std::string& file) {
  if (image_.isNull()) return false;
  return image_.save(QString::fromStdString(file));
}

// ---- the entry points without Qt types ----

namespace {

bool EnsureGuiApplication(std::string& error) {
  // An existing GUI application is reused; a plain QCoreApplication cannot provide fonts, so
  // rendering fails with an error.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) {
    error = "the running Qt application has no fonts (not a GUI application)";
    return false;
  }
  // These are static because QGuiApplication keeps referring to argc and argv for as long as it
  // lives.
  static int argc = 1;
  static char name[] = "orvane";
  static char* argv[] = {name, nullptr};
  // The offscreen platform needs no display; it has to be set before the application is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The static is created once, on the first call, and lives until the program exits.
  static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
  return app != nullptr;
}

// The page drawn as the window draws it, at width x height; a null image
// with `error` set when the size is out of range or Qt cannot start.
QImage RenderPage(const TPageClass& page, bool boxedOnly, int width, int height, std::string& error) {
  // Each side must give at least one pixel per teletext cell and be at most 8192.
  if (width < kColumns || height < kRows || width > 8192 || height > 8192) {
    error = "image size out of range";
    return {};
  }
  if (!EnsureGuiApplication(error)) return {};
  TGDITeletext target(width, height, QStringLiteral("Lucida Console"));
  TVTImageRenderer renderer(nullptr, target);
  renderer.RenderPage(page, boxedOnly);
  return target.Image();
}

}  // namespace

bool RenderTeletextImage(const TPageClass& page, bool boxedOnly, int width, int height, TTeletextImage& out,
                         std::string& error) {
  const QImage drawn = RenderPage(page, boxedOnly, width, height, error);
  if (drawn.isNull()) return false;
  // Converted to non-premultiplied ARGB32, then copied one scan line at a time into a packed
  // Width*Height vector.
  const QImage img = drawn.convertToFormat(QImage::Format_ARGB32);
  out.Width = img.width();
  out.Height = img.height();
  out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);
  for (int y = 0; y < out.Height; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
    std::copy(line, line + out.Width, out.Pixels.begin() + static_cast<long>(y) * out.Width);
  }
  return true;
}

bool RenderTeletextPng(const TPageClass& page, bool boxedOnly, int width, int height, const std::string& file,
                       std::string& error) {
  const QImage drawn = RenderPage(page, boxedOnly, width, height, error);
  if (drawn.isNull()) return false;
  // Written as PNG whatever extension the file name has.
  if (!drawn.save(QString::fromStdString(file), "PNG")) {
    error = "cannot write " + file;
    return false;
  }
  return true;
}

bool EncodeTeletextPng(const TPageClass& page, bool boxedOnly, int width, int height, std::vector<uint8_t>& png,
                       std::string& error) {
  // The same size checks as RenderPage, but the page is encoded into memory through a QBuffer
  // instead of being returned as an image.
  if (width < kColumns || height < kRows || width > 8192 || height > 8192) {
    error = "image size out of range";
    return false;
  }
  if (!EnsureGuiApplication(error)) return false;
  TGDITeletext target(width, height, QStringLiteral("Lucida Console"));
  TVTImageRenderer renderer(nullptr, target);
  renderer.RenderPage(page, boxedOnly);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!target.Image().save(&buffer, "PNG")) {
    error = "the page could not be encoded as PNG";
    return false;
  }
  // The encoded bytes replace whatever png held before.
  png.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace orvane
