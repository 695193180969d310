/*
 * Paints the display's built-in pictures with QPainter: translucent rounded panels, round buttons
 * with vector symbols, status icons, info bar tags, a default channel logo, the volume track and
 * the progress bar. A table pairs each texture name with its frame count and a function that
 * paints the picture, and DrawnTextures hands that table out. A picture with several frames stacks
 * them top to bottom in one image of equal-height cells. Every call paints a fresh image and keeps
 * no state, so the functions can be called again after a reset. DisplayFace separately picks the
 * font face from the installed families.
 */
#include "osd/app_display_art.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <iterator>

#include "osd/osd_font.h"

namespace orvane::app_display {

namespace {

// Frame order inside every button strip; ButtonStrip and the kDrawn entries both rely on this
// count.
constexpr int kButtonFrames = 5;  // disabled, normal, hot, pressed, pressed
constexpr int kButtonSize = 64;
constexpr uint32_t kAccent = 0xFF2E8BE6;  // the highlight colour of the drawn look

// Unpacks 0xAARRGGBB into QColor, whose argument order is red, green, blue, alpha; kAccent
// 0xFF2E8BE6 becomes (46, 139, 230, 255).
QColor Rgba(uint32_t argb) { return QColor(int((argb >> 16) & 255), int((argb >> 8) & 255), int(argb & 255), int(argb >> 24)); }

QImage NewImage(int w, int h) {
  // A new QImage's pixels are not initialised, so the fill to transparent keeps every pixel that
  // no later step paints see-through. Premultiplied ARGB is the format QPainter draws into
  // fastest.
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

// A rounded translucent panel with a soft vertical gradient and a thin rim.
QImage PanelImage(int w, int h, int radius, uint32_t top, uint32_t bottom) {
  QImage img = NewImage(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, Rgba(top));
  g.setColorAt(1, Rgba(bottom));
  QPainterPath path;
  // Insetting by half a pixel centres the 1-pixel rim on the outermost pixels, so the antialiased
  // stroke is not half cut off at the image edges.
  path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
  p.fillPath(path, g);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.drawPath(path);
  return img;
}

// Background of the status message and volume bar; at 64 x 64 with a 16-pixel corner radius it
// matches the size of the other panel backgrounds in kDrawn.
QImage PlateImage() { return PanelImage(64, 64, 16, 0xD0101622, 0xD0080C12); }

namespace {

QFont PainterFont(int pixels, bool bold) {
  QFont f(TOSDFont::FamilyForFace(QStringLiteral("Arial")));
  // A pixel size, not a point size, keeps the lettering the same size in these fixed-size images
  // whatever the screen's DPI.
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

using TSymbol = void (*)(QPainter&, const QRectF& box, const QColor& colour);

void SymbolMenu(QPainter& p, const QRectF& b, const QColor& c) {
  // Splits the box into nine bands and fills bands 1, 4 and 7, each 1.2 bands tall. For the
  // 25.6-pixel box ButtonStrip passes, h is about 2.84, so the bars start at about 2.8, 11.4 and
  // 19.9.
  const double h = b.height() / 9;
  for (int i = 0; i < 3; ++i)
    p.fillRect(QRectF(b.left(), b.top() + h + i * 3 * h, b.width(), h * 1.2), c);
}
void SymbolRecord(QPainter& p, const QRectF& b, const QColor&) {
  // Ignores the frame's ink, so the record dot stays red even in the disabled frame.
  p.setBrush(QColor(230, 40, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(b.adjusted(b.width() * 0.1, b.height() * 0.1, -b.width() * 0.1, -b.height() * 0.1));
}
void SymbolStop(QPainter& p, const QRectF& b, const QColor& c) {
  p.fillRect(b.adjusted(b.width() * 0.12, b.height() * 0.12, -b.width() * 0.12, -b.height() * 0.12), c);
}
void SymbolPlay(QPainter& p, const QRectF& b, const QColor& c) {
  QPainterPath path;
  path.moveTo(b.left() + b.width() * 0.15, b.top());
  path.lineTo(b.right(), b.center().y());
  path.lineTo(b.left() + b.width() * 0.15, b.bottom());
  path.closeSubpath();
  p.fillPath(path, c);
}
void SymbolPause(QPainter& p, const QRectF& b, const QColor& c) {
  const double w = b.width() * 0.3;
  p.fillRect(QRectF(b.left() + b.width() * 0.1, b.top(), w, b.height()), c);
  p.fillRect(QRectF(b.right() - b.width() * 0.1 - w, b.top(), w, b.height()), c);
}
void Chevron(QPainter& p, const QRectF& b, const QColor& c, bool up) {
  QPainterPath path;
  // For an up chevron the two ends sit 20% above the bottom and the tip sits 20% below the top;
  // for a down chevron the two are swapped.
  const double y0 = up ? b.bottom() - b.height() * 0.2 : b.top() + b.height() * 0.2;
  const double y1 = up ? b.top() + b.height() * 0.2 : b.bottom() - b.height() * 0.2;
  path.moveTo(b.left(), y0);
  path.lineTo(b.center().x(), y1);
  path.lineTo(b.right(), y0);
  p.setPen(QPen(c, b.width() * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}
void SymbolChannelUp(QPainter& p, const QRectF& b, const QColor& c) { Chevron(p, b, c, true); }
void SymbolChannelDown(QPainter& p, const QRectF& b, const QColor& c) { Chevron(p, b, c, false); }
void Speaker(QPainter& p, const QRectF& b, const QColor& c) {
  QPainterPath path;
  // The body takes the left 55% of the box, which leaves the right part free for the plus, minus
  // or cross that the volume and mute symbols add.
  const double w = b.width() * 0.55;
  path.moveTo(b.left(), b.top() + b.height() * 0.33);
  path.lineTo(b.left() + w * 0.4, b.top() + b.height() * 0.33);
  path.lineTo(b.left() + w, b.top());
  path.lineTo(b.left() + w, b.bottom());
  path.lineTo(b.left() + w * 0.4, b.top() + b.height() * 0.67);
  path.lineTo(b.left(), b.top() + b.height() * 0.67);
  path.closeSubpath();
  p.fillPath(path, c);
}
void SignMark(QPainter& p, const QRectF& b, const QColor& c, bool plus) {
  // The mark sits in the right 38% of the box; a plus adds a vertical bar as long as the
  // horizontal one, so both strokes are the same length.
  const QRectF r(b.left() + b.width() * 0.62, b.top() + b.height() * 0.3, b.width() * 0.38, b.height() * 0.4);
  const double t = b.width() * 0.1;
  p.fillRect(QRectF(r.left(), r.center().y() - t / 2, r.width(), t), c);
  if (plus) p.fillRect(QRectF(r.center().x() - t / 2, r.center().y() - r.width() / 2, t, r.width()), c);
}
void SymbolVolumeUp(QPainter& p, const QRectF& b, const QColor& c) {
  Speaker(p, b, c);
  SignMark(p, b, c, true);
}
void SymbolVolumeDown(QPainter& p, const QRectF& b, const QColor& c) {
  Speaker(p, b, c);
  SignMark(p, b, c, false);
}
void CrossMark(QPainter& p, const QRectF& r, const QColor& c, double width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}
void SymbolMute(QPainter& p, const QRectF& b, const QColor& c) {
  Speaker(p, b, c);
  CrossMark(p, QRectF(b.left() + b.width() * 0.66, b.top() + b.height() * 0.3, b.width() * 0.32, b.height() * 0.4),
            QColor(240, 70, 60), b.width() * 0.09);
}
// Insets by a fixed 4 pixels rather than a fraction of the box, so in the 25.6-pixel button box
// the cross spans about 17.6 pixels.
void SymbolClose(QPainter& p, const QRectF& b, const QColor& c) { CrossMark(p, b.adjusted(4, 4, -4, -4), c, b.width() * 0.12); }
void SymbolMinimize(QPainter& p, const QRectF& b, const QColor& c) {
  p.fillRect(QRectF(b.left(), b.bottom() - b.height() * 0.16, b.width(), b.height() * 0.16), c);
}
void SymbolMaximize(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, b.width() * 0.1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(b.adjusted(2, 2, -2, -2));
  p.fillRect(QRectF(b.left(), b.top(), b.width(), b.height() * 0.22), c);
}
void SymbolOnTop(QPainter& p, const QRectF& b, const QColor& c) {
  // A pin: head, needle.
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // The needle starts at 40% of the height, inside the head, which covers the top half, so the two
  // shapes join without a gap.
  p.drawEllipse(QRectF(b.left() + b.width() * 0.2, b.top(), b.width() * 0.6, b.height() * 0.5));
  p.fillRect(QRectF(b.center().x() - b.width() * 0.06, b.top() + b.height() * 0.4, b.width() * 0.12, b.height() * 0.6), c);
}

// Five frames of a round button: disabled, normal, hot, pressed, pressed.
QImage ButtonStrip(TSymbol symbol) {
  const int n = kButtonSize;
  // 64 pixels wide and 5 x 64 = 320 tall; frame f takes the cell from y = 64·f.
  QImage img = NewImage(n, n * kButtonFrames);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int f = 0; f < kButtonFrames; ++f) {
    const QRectF cell(0, f * n, n, n);
    const QRectF disc = cell.adjusted(2, 2, -2, -2);
    QColor back(20, 26, 38, 200), rim(255, 255, 255, 70), ink(235, 238, 242);
    // Frames 0, 2 and 3–4 override the default colours; frame 1 (normal) keeps them. The f >= 3
    // test gives both pressed frames the same filled accent look.
    if (f == 0) back = QColor(40, 40, 40, 140), rim = QColor(255, 255, 255, 30), ink = QColor(120, 120, 120);
    if (f == 2) back = QColor(40, 70, 110, 225), rim = Rgba(kAccent);
    if (f >= 3) back = Rgba(kAccent), rim = QColor(255, 255, 255, 160), ink = QColor(255, 255, 255);
    p.setPen(QPen(rim, 2));
    p.setBrush(back);
    p.drawEllipse(disc);
    // Symbols change the painter's pen and brush; save and restore keep those changes from
    // reaching the next frame's disc.
    p.save();
    // The symbol gets the middle 40% of the cell: 64 · 0.3 = 19.2 pixels off each side leaves a
    // 25.6-pixel square.
    symbol(p, cell.adjusted(n * 0.3, n * 0.3, -n * 0.3, -n * 0.3), ink);
    p.restore();
  }
  return img;
}

// A status icon: a rounded plate with a symbol and a short word.
QImage IconImage(TSymbol symbol, const QColor& ink, const char* word) {
  const int w = 144, h = 74;
  QImage img = PanelImage(w, h, 14, 0xD0141A26, 0xD00A0E16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Checks only the first character, so `word` must not be null; an empty word centres a 40-pixel
  // symbol at (52, 17) in the 144 x 74 plate.
  if (!*word) {  // a symbol alone sits in the middle
    symbol(p, QRectF((w - 40) / 2.0, (h - 40) / 2.0, 40, 40), ink);
    return img;
  }
  // The 36-pixel symbol box runs from y = 19 to 55, which centres it on the plate's height of 74;
  // the word fills the rest from x = 54.
  symbol(p, QRectF(12, 19, 36, 36), ink);
  p.setPen(ink);
  p.setFont(PainterFont(28, true));
  p.drawText(QRectF(54, 0, w - 60, h), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(word));
  return img;
}

void SymbolDot(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(b.adjusted(3, 3, -3, -3));
}
void SymbolClock(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(b.adjusted(2, 2, -2, -2));
  // The hands are set in fixed pixels from the edges, which suits the 36- and 40-pixel boxes
  // IconImage passes.
  p.drawLine(b.center(), QPointF(b.center().x(), b.top() + 9));
  p.drawLine(b.center(), QPointF(b.right() - 10, b.center().y()));
}
void SymbolLock(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, 4));
  p.setBrush(Qt::NoBrush);
  // drawArc angles are in sixteenths of a degree, so 0 to 180·16 draws the upper half-ellipse, the
  // lock's shackle, above the filled body in the lower 60%.
  p.drawArc(QRectF(b.left() + 8, b.top(), b.width() - 16, b.height() * 0.7), 0, 180 * 16);
  p.fillRect(QRectF(b.left() + 3, b.top() + b.height() * 0.4, b.width() - 6, b.height() * 0.6), c);
}
void SymbolNoSignal(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    // Bars sit 12 pixels apart and grow by 10 pixels: in a box with bottom b, bar i runs from b −
    // 2 up to b − 10, b − 20 and b − 30.
    const double x = b.left() + 4 + i * 12, top = b.bottom() - 10 - i * 10;
    p.drawLine(QPointF(x, b.bottom() - 2), QPointF(x, top));
  }
  // The red cross spans the whole box and lies over the bars.
  CrossMark(p, b.adjusted(2, 2, -2, -2), QColor(240, 70, 60), 4);
}

// A small tag for the info bar: a rounded outline with a word.
QImage TagImage(const char* word) {
  const int w = 96, h = 48;
  QImage img = NewImage(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(230, 235, 240, 220), 3));
  p.setBrush(QColor(255, 255, 255, 30));
  p.drawRoundedRect(QRectF(2, 2, w - 4, h - 4), 10, 10);
  p.setFont(PainterFont(26, true));
  // The text takes the pen set for the outline, so word and rim share one colour.
  p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, QString::fromLatin1(word));
  return img;
}

QImage DefaultLogoImage() {
  // A television with two antennas.
  const int w = 160, h = 120;
  QImage img = NewImage(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(220, 226, 234), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(80, 30), QPointF(55, 6));
  p.drawLine(QPointF(80, 30), QPointF(105, 6));
  p.setBrush(QColor(255, 255, 255, 40));
  // The body is outlined by the antenna pen still in effect; the screen drawn after it has no
  // outline because the pen is cleared first.
  p.drawRoundedRect(QRectF(20, 30, 120, 80), 14, 14);
  // The accent colour of kAccent with its alpha lowered to 0xC0, so the screen is partly
  // translucent.
  p.setBrush(Rgba(0xC02E8BE6));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(32, 42, 96, 56), 8, 8);
  return img;
}

QImage VolumeImage() {
  // Frame 0: the empty track; frame 1: the filled track.
  const int w = 36, h = 216;
  QImage img = NewImage(w, h * 2);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(6, 2, w - 12, h - 4), 8, 8);
  p.fillPath(track, QColor(255, 255, 255, 45));
  // Shifting the origin down one frame height reuses the same track path for frame 1. In these
  // coordinates the gradient runs from the bottom (green) at y = h to the top (red) at y = 0.
  p.translate(0, h);
  QLinearGradient g(0, h, 0, 0);
  g.setColorAt(0, QColor(40, 190, 90));
  g.setColorAt(0.7, QColor(220, 210, 50));
  g.setColorAt(1, QColor(235, 80, 50));
  p.fillPath(track, g);
  return img;
}

QImage ProgressImage() {
  const int w = 64, h = 8;
  QImage img = NewImage(w, h);
  QPainter p(&img);
  QLinearGradient g(0, 0, w, 0);
  g.setColorAt(0, QColor(46, 139, 230));
  g.setColorAt(1, QColor(90, 200, 250));
  p.fillRect(img.rect(), g);
  return img;
}

// Each entry names a texture, its frame count and the function that paints it. The count must
// equal the number of equal-height frames stacked in the painted image: 1 for plain pictures, 2
// for "volume", kButtonFrames for buttons.
const TDrawnTexture kDrawn[] = {
    {"info_bar", 1, [] { return PanelImage(64, 64, 14, 0xD0182030, 0xE00A0E16); }},
    {"controls_back", 1, [] { return PanelImage(64, 64, 18, 0xE0182030, 0xF00A0E16); }},
    {"channel_logo", 1, [] { return PanelImage(64, 64, 16, 0xD0182030, 0xE00A0E16); }},
    {"topControls_back", 1, [] { return PanelImage(64, 64, 14, 0xC0182030, 0xD00A0E16); }},
    {"default_logo", 1, DefaultLogoImage},
    {"progress", 1, ProgressImage},
    {"volume", 2, VolumeImage},
    {"icon_multiaudio", 1, [] { return TagImage("A+"); }},
    {"icon_teletext", 1, [] { return TagImage("TXT"); }},
    {"icon_subtitles", 1, [] { return TagImage("SUB"); }},
    {"rec_ico", 1, [] { return IconImage(SymbolDot, QColor(235, 50, 50), "REC"); }},
    {"timeshift_ico", 1, [] { return IconImage(SymbolClock, QColor(240, 200, 60), "TS"); }},
    {"scrambled_ico", 1, [] { return IconImage(SymbolLock, QColor(240, 200, 60), "CA"); }},
    {"muted_ico", 1, [] { return IconImage(SymbolMute, QColor(235, 238, 242), ""); }},
    {"nodata_ico", 1, [] { return IconImage(SymbolNoSignal, QColor(235, 238, 242), ""); }},
    {"menu_button", kButtonFrames, [] { return ButtonStrip(SymbolMenu); }},
    {"rec_button", kButtonFrames, [] { return ButtonStrip(SymbolRecord); }},
    {"stop_button", kButtonFrames, [] { return ButtonStrip(SymbolStop); }},
    {"play_button", kButtonFrames, [] { return ButtonStrip(SymbolPlay); }},
    {"pause_button", kButtonFrames, [] { return ButtonStrip(SymbolPause); }},
    {"channel_up", kButtonFrames, [] { return ButtonStrip(SymbolChannelUp); }},
    {"channel_down", kButtonFrames, [] { return ButtonStrip(SymbolChannelDown); }},
    {"volume_up", kButtonFrames, [] { return ButtonStrip(SymbolVolumeUp); }},
    {"volume_down", kButtonFrames, [] { return ButtonStrip(SymbolVolumeDown); }},
    {"mute_button", kButtonFrames, [] { return ButtonStrip(SymbolMute); }},
    {"always_on_top", kButtonFrames, [] { return ButtonStrip(SymbolOnTop); }},
    {"minimize", kButtonFrames, [] { return ButtonStrip(SymbolMinimize); }},
    {"maximize", kButtonFrames, [] { return ButtonStrip(SymbolMaximize); }},
    {"close", kButtonFrames, [] { return ButtonStrip(SymbolClose); }},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const TDrawnTexture> DrawnTextures() { return std::span<const TDrawnTexture>(std::begin(kDrawn), std::end(kDrawn)); }

// The face of the display's fonts: "Segoe UI", else "Tahoma", else "Arial"
// (which maps to Liberation Sans, DejaVu Sans behind it).
QString DisplayFace() {
  const QStringList families = QFontDatabase::families();
  // The first face found wins, in this order; the comparison ignores case, and the returned name
  // is always this literal spelling, not the database's.
  for (const char* face : {"Segoe UI", "Tahoma"})
    if (families.contains(QString::fromLatin1(face), Qt::CaseInsensitive)) return QString::fromLatin1(face);
  // Returned even when no family of that name is installed, leaving the substitution to Qt's font
  // matching.
  return QStringLiteral("Arial");
}

}  // namespace orvane::app_display
