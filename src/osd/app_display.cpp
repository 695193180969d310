#include "osd/app_display.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

// ---------------------------------------------------------------------------
// Drawn pictures, registered under the names a picture archive would use.

namespace {

constexpr int kButtonFrames = 5;  // disabled, normal, hot, pressed, pressed
constexpr int kButtonSize = 64;
constexpr uint32_t kAccent = 0xFF2E8BE6;  // the highlight colour of the drawn look

QColor Rgba(uint32_t argb) { return QColor(int((argb >> 16) & 255), int((argb >> 8) & 255), int(argb & 255), int(argb >> 24)); }

QImage NewImage(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A rounded translucent panel with a soft vertical gradient and a thin rim.
QImage PanelImage(int w, int h, int radius, uint32_t top, uint32_t bottom) {
  QImage img = NewImage(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, Rgba(top));
  g.setColorAt(1, Rgba(bottom));
  QPainterPath path;
  path.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
  p.fillPath(path, g);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.drawPath(path);
  return img;
}

QFont PainterFont(int pixels, bool bold) {
  QFont f(TOSDFont::FamilyForFace(QStringLiteral("Arial")));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

using TSymbol = void (*)(QPainter&, const QRectF& box, const QColor& colour);

void SymbolMenu(QPainter& p, const QRectF& b, const QColor& c) {
  const double h = b.height() / 9;
  for (int i = 0; i < 3; ++i)
    p.fillRect(QRectF(b.left(), b.top() + h + i * 3 * h, b.width(), h * 1.2), c);
}
void SymbolRecord(QPainter& p, const QRectF& b, const QColor&) {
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
  p.drawEllipse(QRectF(b.left() + b.width() * 0.2, b.top(), b.width() * 0.6, b.height() * 0.5));
  p.fillRect(QRectF(b.center().x() - b.width() * 0.06, b.top() + b.height() * 0.4, b.width() * 0.12, b.height() * 0.6), c);
}

// Five frames of a round button: disabled, normal, hot, pressed, pressed.
QImage ButtonStrip(TSymbol symbol) {
  const int n = kButtonSize;
  QImage img = NewImage(n, n * kButtonFrames);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int f = 0; f < kButtonFrames; ++f) {
    const QRectF cell(0, f * n, n, n);
    const QRectF disc = cell.adjusted(2, 2, -2, -2);
    QColor back(20, 26, 38, 200), rim(255, 255, 255, 70), ink(235, 238, 242);
    if (f == 0) back = QColor(40, 40, 40, 140), rim = QColor(255, 255, 255, 30), ink = QColor(120, 120, 120);
    if (f == 2) back = QColor(40, 70, 110, 225), rim = Rgba(kAccent);
    if (f >= 3) back = Rgba(kAccent), rim = QColor(255, 255, 255, 160), ink = QColor(255, 255, 255);
    p.setPen(QPen(rim, 2));
    p.setBrush(back);
    p.drawEllipse(disc);
    p.save();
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
  if (!*word) {  // a symbol alone sits in the middle
    symbol(p, QRectF((w - 40) / 2.0, (h - 40) / 2.0, 40, 40), ink);
    return img;
  }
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
  p.drawLine(b.center(), QPointF(b.center().x(), b.top() + 9));
  p.drawLine(b.center(), QPointF(b.right() - 10, b.center().y()));
}
void SymbolLock(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, 4));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(b.left() + 8, b.top(), b.width() - 16, b.height() * 0.7), 0, 180 * 16);
  p.fillRect(QRectF(b.left() + 3, b.top() + b.height() * 0.4, b.width() - 6, b.height() * 0.6), c);
}
void SymbolNoSignal(QPainter& p, const QRectF& b, const QColor& c) {
  p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    const double x = b.left() + 4 + i * 12, top = b.bottom() - 10 - i * 10;
    p.drawLine(QPointF(x, b.bottom() - 2), QPointF(x, top));
  }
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
  p.drawRoundedRect(QRectF(20, 30, 120, 80), 14, 14);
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

struct TDrawnTexture {
  const char* name;
  int frames;
  QImage (*make)();
};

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

// Nine-slice margins of the drawn panel backgrounds (texture pixels).
constexpr float kPanelMargin = 18;

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The face of the display's fonts: "Segoe UI", else "Tahoma", else "Arial"
// (which maps to Liberation Sans, DejaVu Sans behind it).
QString DisplayFace() {
  const QStringList families = QFontDatabase::families();
  for (const char* face : {"Segoe UI", "Tahoma"})
    if (families.contains(QString::fromLatin1(face), Qt::CaseInsensitive)) return QString::fromLatin1(face);
  return QStringLiteral("Arial");
}

// A non-interactive child: pointer input passes to the controls beside it.
template <class T>
T* Passive(T* control) {
  control->SetFocusable(false);
  return control;
}

}  // namespace

int TAppPanelBase::TransitionTime(int state) const {
  if (state == FadingIn) return fadeIn_;
  if (state == FadingOut) return fadeOut_;
  return 1;
}

// ---------------------------------------------------------------------------
// Panels.

// The status message: centred lines on a rounded plate, faded with an easing
// curve.
class TStatusMessagePanel : public TAppPanelBase {
 public:
  TStatusMessagePanel() : TAppPanelBase(300, 300) {
    memo_ = Passive(Create<TOSDMemo>());
    memo_->SetColor(0xFFFFFFFF);
  }
  void SetFont(TOSDFont* font) {
    font_ = font;
    memo_->SetFont(font);
  }
  void SetBackground(TOSDTexturePtr texture) { back_ = std::move(texture); }
  void SetText(const std::string& utf8) {
    text_ = utf8;
    // The memo breaks paragraphs at carriage returns.
    QString text = FromUtf8(utf8);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QChar('\n'), QChar('\r'));
    memo_->SetText(text);
    Realign();
  }
  const std::string& Text() const { return text_; }
  std::vector<QString> Lines() const { return memo_->Lines(); }

  void Realign() override {
    const float s = Scale(), pad = 8 * s;
    memo_->SetRect({pad, pad, std::max(pad, Width() - pad), std::max(pad, Height() - pad)});
    // Lines of 28 units; smaller when more lines would not fit the plate, so
    // that no line of a message is lost.
    float lineHeight = 28;
    for (int i = 0; i < 4; ++i) {
      memo_->SetLineHeight(lineHeight);
      const size_t n = std::max<size_t>(1, memo_->ChildCount());
      const float fit = memo_->Height() / (float(n) * s);
      if (float(n) * lineHeight * s <= memo_->Height() + 0.5f || fit < 10) break;
      lineHeight = std::max(10.f, fit);
    }
    // Centre the lines as a block, each line on its own.
    const size_t n = memo_->ChildCount();
    const float lh = memo_->LineHeight() * s;
    const float block = float(n) * lh;
    const float top = std::max(0.f, (memo_->Height() - block) / 2);
    TOSDFont* font = font_;
    textLeft_ = memo_->Width();
    textRight_ = 0;
    for (size_t i = 0; i < n; ++i) {
      TOSDControl* line = memo_->ChildControl(i);
      auto* memoLine = dynamic_cast<TOSDMemoLine*>(line);
      if (!line || !memoLine) continue;
      float width = memo_->Width();
      if (font && font->CellHeight() > 0)
        width = std::min(memo_->Width(), font->TextWidth(memoLine->Text()) * lh / float(font->CellHeight()) + 2);
      const float left = (memo_->Width() - width) / 2;
      line->SetRect({left, top + float(i) * lh, left + width, top + float(i + 1) * lh});
      textLeft_ = std::min(textLeft_, left);
      textRight_ = std::max(textRight_, left + width);
    }
    blockTop_ = top;
    blockHeight_ = block;
  }

  void Draw(TOSDCanvas& canvas, float opacity) override {
    if (State() == Hidden) return;
    const float o = DrawOpacity();
    if (State() == Hidden || o <= 0) return;
    const float eased = o * o * (3 - 2 * o);  // smoothstep
    if (back_ && textRight_ > textLeft_) {
      const float s = Scale(), padX = 18 * s, padY = 8 * s;
      const TOSDRect& m = memo_->Rect();
      const TOSDRect plate{std::max(0.f, m.left + textLeft_ - padX), std::max(0.f, m.top + blockTop_ - padY),
                           std::min(Width(), m.left + textRight_ + padX),
                           std::min(Height(), m.top + blockTop_ + blockHeight_ + padY)};
      canvas.DrawNineSlice(back_, 0, plate, kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin, 0xFFFFFFFF,
                           opacity * eased);
    }
    TOSDControl::Draw(canvas, opacity * eased);
  }

 private:
  TOSDMemo* memo_;
  TOSDFont* font_ = nullptr;
  TOSDTexturePtr back_;
  std::string text_;
  float textLeft_ = 0, textRight_ = 0, blockTop_ = 0, blockHeight_ = 0;
};

// The volume: a vertical track filled from the bottom and the value below it.
class TVolumePanel : public TAppPanelBase {
 public:
  TVolumePanel() : TAppPanelBase(300, 300) {
    back_ = Passive(Create<TOSDTileImage>());
    bar_ = Passive(Create<TOSDCustomDrawControl>());
    bar_->SetOnDraw([this](TOSDCanvas& canvas, TOSDControl& c, float opacity) { DrawBar(canvas, c, opacity); });
    label_ = Passive(Create<TOSDLabel>());
    label_->SetAlignment(TOSDAlign::Center);
  }
  void SetTextures(TOSDTexturePtr back, TOSDTexturePtr volume) {
    back_->SetTexture(std::move(back));
    back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    volume_ = std::move(volume);
  }
  void SetFont(TOSDFont* font) { label_->SetFont(font); }
  void SetValue(double value, bool muted) {
    value_ = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    muted_ = muted;
    label_->SetText(QString::number(int(std::lround(value_))));
    label_->SetColor(muted ? 0xFF909090 : 0xFFFFFFFF);
  }
  double Value() const { return value_; }
  void Realign() override {
    const float s = Scale(), w = Width(), h = Height();
    back_->SetRect({0, 0, w, h});
    const float labelH = std::min(22 * s, h / 6);
    bar_->SetRect({w * 0.2f, 8 * s, w * 0.8f, std::max(8 * s, h - labelH - 10 * s)});
    label_->SetRect({0, h - labelH - 6 * s, w, h - 6 * s});
    TOSDControl::Realign();
  }

 private:
  void DrawBar(TOSDCanvas& canvas, TOSDControl& c, float opacity) {
    const float w = c.Width(), h = c.Height();
    const float f = float(value_ / 100.0);
    const TOSDColor tint = muted_ ? 0xFF707070 : 0xFFFFFFFF;
    if (volume_ && volume_->Frames() >= 2) {
      auto [e0, e1] = volume_->FrameV(0);
      auto [f0, f1] = volume_->FrameV(1);
      canvas.DrawQuad(volume_, {0, 0, w, h}, {0, e0, 1, e1}, 0xFFFFFFFF, opacity);
      canvas.DrawQuad(volume_, {0, h * (1 - f), w, h}, {0, f1 - (f1 - f0) * f, 1, f1}, tint, opacity);
    } else {
      canvas.FillRect({0, 0, w, h}, 0x50FFFFFF, opacity);
      canvas.FillRect({0, h * (1 - f), w, h}, muted_ ? 0xFF707070 : 0xFF30C060, opacity);
    }
  }

  TOSDTileImage* back_;
  TOSDCustomDrawControl* bar_;
  TOSDLabel* label_;
  TOSDTexturePtr volume_;
  double value_ = 0;
  bool muted_ = false;
};

class TStatusIconPanel : public TAppPanelBase {
 public:
  TStatusIconPanel() : TAppPanelBase(300, 300) { image_ = Passive(Create<TOSDRatioImage>()); }
  void SetTexture(TOSDTexturePtr texture) { image_->SetTexture(std::move(texture)); }
  const TOSDTexturePtr& Texture() const { return image_->Texture(); }
  void Realign() override {
    image_->SetRect({0, 0, Width(), Height()});
    TOSDControl::Realign();
  }

 private:
  TOSDRatioImage* image_;
};

// The info bar: the current and next programme, the programme's progress
// and the stream tags. Its left part lies under the controls panel.
class TInfoPanel : public TAppPanelBase {
 public:
  TInfoPanel() : TAppPanelBase(600, 600) {
    back_ = Passive(Create<TOSDTileImage>());
    lines_[0] = Passive(Create<TOSDLabel>());
    lines_[1] = Passive(Create<TOSDLabel>());
    lines_[1]->SetColor(0xFFB8C4D0);
    seek_ = Create<TOSDSeekbar>();
    seek_->SetTag(osdcmd::kSeekBar);
    seek_->SetFocusable(false);
    seek_->SetColors(0x50FFFFFF, 0xFF2E8BE6);
    for (auto*& icon : icons_) {
      icon = Passive(Create<TOSDRatioImage>());
      icon->SetVisible(false);
    }
  }
  void SetFonts(TOSDFont* bold, TOSDFont* normal) {
    lines_[0]->SetFont(bold);
    lines_[1]->SetFont(normal);
  }
  void SetTextures(TOSDTexturePtr back, TOSDTexturePtr progress, TOSDTexturePtr audio, TOSDTexturePtr teletext,
                   TOSDTexturePtr subtitles) {
    back_->SetTexture(std::move(back));
    back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    seek_->SetTextures(nullptr, std::move(progress));
    icons_[0]->SetTexture(std::move(audio));
    icons_[1]->SetTexture(std::move(teletext));
    icons_[2]->SetTexture(std::move(subtitles));
  }
  TOSDLabel* Line(int i) const { return lines_[i == 0 ? 0 : 1]; }
  TOSDSeekbar* Seek() const { return seek_; }
  void SetIcons(bool audio, bool teletext, bool subtitles) {
    icons_[0]->SetVisible(audio);
    icons_[1]->SetVisible(teletext);
    icons_[2]->SetVisible(subtitles);
    Realign();
  }
  // Where the text starts (the controls panel covers the part before it).
  void SetTextLeft(float left) { textLeft_ = left; }

  void Realign() override {
    const float s = Scale(), w = Width(), h = Height();
    back_->SetRect({0, 0, w, h});
    // Tags at the right end of the second line, in the order audio,
    // teletext, subtitles (the channel logo panel overlaps the first line's
    // right end).
    float right = w - 14 * s;
    const float tagW = 42 * s, tagH = 21 * s;
    for (int i = 2; i >= 0; --i) {
      if (!icons_[i]->Visible()) continue;
      icons_[i]->SetRect({right - tagW, 35 * s, right, 35 * s + tagH});
      right -= tagW + 6 * s;
    }
    const float left = std::min(textLeft_, w * 0.5f);
    lines_[0]->SetRect({left, 5 * s, std::max(left, w - 14 * s), 33 * s});
    lines_[1]->SetRect({left, 34 * s, std::max(left, right), 56 * s});
    const float pad = 14 * s;  // the labels leave half their height before the text
    seek_->SetRect({left + pad, 61 * s, std::max(left + pad, w - 14 * s - pad), 67 * s});
    TOSDControl::Realign();
  }

 private:
  TOSDTileImage* back_;
  TOSDLabel* lines_[2];
  TOSDSeekbar* seek_;
  TOSDRatioImage* icons_[3];
  float textLeft_ = 0;
};

// The buttons of the playback controls.
class TControlsPanel : public TAppPanelBase {
 public:
  static constexpr int kCount = 8;
  TControlsPanel() : TAppPanelBase(600, 700) {
    back_ = Passive(Create<TOSDTileImage>());
    static const int kTags[kCount] = {osdcmd::kMenu,       osdcmd::kRecord,    osdcmd::kPlayPause,
                                      osdcmd::kChannelDown, osdcmd::kChannelUp, osdcmd::kVolumeDown,
                                      osdcmd::kVolumeUp,   osdcmd::kMute};
    for (int i = 0; i < kCount; ++i) {
      buttons_[i] = Create<TOSDButton>();
      buttons_[i]->SetTag(kTags[i]);
      if (kTags[i] == osdcmd::kVolumeUp || kTags[i] == osdcmd::kVolumeDown) buttons_[i]->SetRepeat(true);
    }
  }
  TOSDTileImage* Back() const { return back_; }
  TOSDButton* Button(int i) const { return buttons_[i]; }
  TOSDButton* ButtonFor(int code) const {
    for (auto* b : buttons_)
      if (b->Tag() == code) return b;
    return nullptr;
  }
  void Realign() override {
    const float s = Scale(), w = Width(), h = Height();
    back_->SetRect({0, 0, w, h});
    // One row, centred; the play/pause button a little larger.
    const float gap = 3 * s, small = std::min(38 * s, (w - 16 * s - 7 * gap) / 8.6f), large = small * 1.6f;
    float x = (w - (7 * small + large + 7 * gap)) / 2;
    for (int i = 0; i < kCount; ++i) {
      const float size = buttons_[i]->Tag() == osdcmd::kPlayPause ? large : small;
      const float top = (h - size) / 2;
      buttons_[i]->SetRect({x, top, x + size, top + size});
      x += size + gap;
    }
    TOSDControl::Realign();
  }

 private:
  TOSDTileImage* back_;
  TOSDButton* buttons_[kCount];
};

// The channel's logo and name.
class TChannelLogoPanel : public TAppPanelBase {
 public:
  TChannelLogoPanel() : TAppPanelBase(700, 400) {
    back_ = Passive(Create<TOSDTileImage>());
    logo_ = Passive(Create<TOSDChannelLogo>());
    name_ = Passive(Create<TOSDLabel>());
  }
  void SetBackground(TOSDTexturePtr texture) {
    back_->SetTexture(std::move(texture));
    back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  }
  TOSDChannelLogo* Logo() const { return logo_; }
  TOSDLabel* Name() const { return name_; }
  // Width of the name label at the height it is laid out with.
  float NameWidth(float scale) const {
    const TOSDString& text = name_->Layout();
    if (text.Height() <= 0 || text.LetterCount() == 0) return 0;
    return (text.Width() + text.Height()) * kNameHeight * scale / text.Height();
  }
  void Realign() override {
    const float s = Scale(), w = Width(), h = Height();
    back_->SetRect({0, 0, w, h});
    logo_->SetRect({14 * s, 14 * s, 160 * s, h - 14 * s});
    const float top = (h - kNameHeight * s) / 2;
    name_->SetRect({170 * s, top, std::max(170 * s, w - 8 * s), top + kNameHeight * s});
    TOSDControl::Realign();
  }

 private:
  static constexpr float kNameHeight = 44;
  TOSDTileImage* back_;
  TOSDChannelLogo* logo_;
  TOSDLabel* name_;
};

// On top (33), minimise (32), maximise (31), close (30).
class TTopPanel : public TAppPanelBase {
 public:
  TTopPanel() : TAppPanelBase(400, 400) {
    back_ = Passive(Create<TOSDTileImage>());
    static const int kTags[4] = {osdcmd::kOnTop, osdcmd::kMinimize, osdcmd::kMaximize, osdcmd::kClose};
    for (int i = 0; i < 4; ++i) {
      buttons_[i] = Create<TOSDButton>();
      buttons_[i]->SetTag(kTags[i]);
    }
  }
  TOSDTileImage* Back() const { return back_; }
  TOSDButton* Button(int i) const { return buttons_[i]; }
  TOSDButton* ButtonFor(int code) const {
    for (auto* b : buttons_)
      if (b->Tag() == code) return b;
    return nullptr;
  }
  void Realign() override {
    const float w = Width(), h = Height();
    back_->SetRect({0, 0, w, h});
    const float size = std::max(1.f, h - 4), gap = std::max(0.f, (w - 4 * size) / 5);
    for (int i = 0; i < 4; ++i) {
      const float left = gap + float(i) * (size + gap);
      buttons_[i]->SetRect({left, 2, left + size, 2 + size});
    }
    TOSDControl::Realign();
  }

 private:
  TOSDTileImage* back_;
  TOSDButton* buttons_[4];
};

// ---------------------------------------------------------------------------
// The display.

TApplicationDisplay::TApplicationDisplay(TFontManager* fonts, TOSDTextureManager* textures, IOSDClock* clock)
    : TOSDDisplay(clock), fonts_(fonts ? fonts : &FontManager()) {
  if (!textures) ownTextures_ = std::make_unique<TOSDTextureManager>();
  textures_ = textures ? textures : ownTextures_.get();
  Build();
  Reload();
}

TApplicationDisplay::~TApplicationDisplay() {
  // The panels point to this display; they go before its members.
  std::lock_guard guard(SceneLock());
  ClearChildren();
}

void TApplicationDisplay::Build() {
  video_ = Passive(Create<TOSDVideo>());
  message_ = Create<TStatusMessagePanel>();
  topBar_ = Create<TTopPanel>();
  volume_ = Create<TVolumePanel>();
  for (auto*& icon : icons_) icon = Create<TStatusIconPanel>();
  info_ = Create<TInfoPanel>();
  controls_ = Create<TControlsPanel>();
  logo_ = Create<TChannelLogoPanel>();
  // Pictures and text that only show: pointer input goes past them.
  message_->SetFocusable(false);
  volume_->SetFocusable(false);
  for (auto* icon : icons_) icon->SetFocusable(false);
  logo_->SetFocusable(false);
}

TOSDTexturePtr TApplicationDisplay::Texture(const char* name) const { return textures_->Find(QString::fromLatin1(name)); }

void TApplicationDisplay::RegisterTextures() {
  for (const TDrawnTexture& t : kDrawn) {
    const QString name = QString::fromLatin1(t.name);
    if (!textures_->Find(name)) textures_->Register(name, t.make(), t.frames);
  }
  if (!plate_) plate_ = std::make_shared<TOSDTexture>(PanelImage(64, 64, 16, 0xD0101622, 0xD0080C12));
}

void TApplicationDisplay::ApplyTextures() {
  message_->SetBackground(plate_);
  volume_->SetTextures(plate_, Texture("volume"));
  static const char* kIcons[4] = {nullptr, "scrambled_ico", "muted_ico", "nodata_ico"};
  icons_[0]->SetTexture(recordKind_ == 2 ? Texture("timeshift_ico") : Texture("rec_ico"));
  for (int i = 1; i < 4; ++i) icons_[i]->SetTexture(Texture(kIcons[i]));
  info_->SetTextures(Texture("info_bar"), Texture("progress"), Texture("icon_multiaudio"), Texture("icon_teletext"),
                     Texture("icon_subtitles"));
  controls_->Back()->SetTexture(Texture("controls_back"));
  controls_->Back()->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  controls_->ButtonFor(osdcmd::kMenu)->SetTexture(Texture("menu_button"));
  controls_->ButtonFor(osdcmd::kChannelUp)->SetTexture(Texture("channel_up"));
  controls_->ButtonFor(osdcmd::kChannelDown)->SetTexture(Texture("channel_down"));
  controls_->ButtonFor(osdcmd::kVolumeUp)->SetTexture(Texture("volume_up"));
  controls_->ButtonFor(osdcmd::kVolumeDown)->SetTexture(Texture("volume_down"));
  controls_->ButtonFor(osdcmd::kMute)->SetTexture(Texture("mute_button"));
  controls_->ButtonFor(osdcmd::kPlayPause)->SetTexture(Texture(playing_ ? "pause_button" : "play_button"));
  // One button records (live) or stops (files).
  TOSDButton* recStop = controls_->Button(1);
  recStop->SetTag(live_ ? osdcmd::kRecord : osdcmd::kStop);
  recStop->SetTexture(Texture(live_ ? "rec_button" : "stop_button"));
  topBar_->Back()->SetTexture(Texture("topControls_back"));
  topBar_->Back()->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  topBar_->ButtonFor(osdcmd::kOnTop)->SetTexture(Texture("always_on_top"));
  topBar_->ButtonFor(osdcmd::kMinimize)->SetTexture(Texture("minimize"));
  topBar_->ButtonFor(osdcmd::kMaximize)->SetTexture(Texture("maximize"));
  topBar_->ButtonFor(osdcmd::kClose)->SetTexture(Texture("close"));
  logo_->SetBackground(Texture("channel_logo"));
  ApplyLogo();
}

void TApplicationDisplay::Reload() {
  std::lock_guard guard(SceneLock());
  const QString face = DisplayFace();
  normal_ = fonts_->Create(QStringLiteral("normal"), face, 26, false);
  bold_ = fonts_->Create(QStringLiteral("bold"), face, 26, true);
  RegisterTextures();
  ApplyTextures();
  message_->SetFont(normal_);
  volume_->SetFont(bold_);
  info_->SetFonts(bold_, normal_);
  logo_->Name()->SetFont(bold_);
  Realign();
}

void TApplicationDisplay::ApplyLogo() { logo_->Logo()->SetLogo(customLogo_ ? customLogo_ : Texture("default_logo")); }

// ---- layout ----

void TApplicationDisplay::Layout() {
  const float s = UIScale(), W = Width(), H = Height();
  video_->SetRect(FitAspect({0, 0, W, H}, aspect_));
  message_->SetRect({W * 0.1f, 10, W * 0.9f, 10 + 100 * s});
  topBar_->SetRect({W - 169 * s, 8 * s, W - 8 * s, 40 * s});
  volume_->SetRect({W - 52 * s, (H - 240 * s) / 2, W - 16 * s, (H + 240 * s) / 2});
  for (int i = 0; i < 4; ++i) {
    const float top = 50 * s + float(i) * 45 * s;
    icons_[i]->SetRect({W - 8 * s - 72 * s, top, W - 8 * s, top + 37 * s});
  }
  info_->SetTextLeft(357 * s + 4 * s);
  info_->SetRect({0, H - 99 * s, W, H - 26 * s});
  controls_->SetRect({-1, H - 109 * s, 357 * s - 1, H - 16 * s});
  const float logoRight = W - 2 * s, logoBottom = H - 72 * s;
  const float logoWidth = std::min(logo_->NameWidth(s) + 180 * s, std::max(0.f, logoRight));
  logo_->SetRect({logoRight - logoWidth, logoBottom - 128 * s, logoRight, logoBottom});
}

void TApplicationDisplay::Realign() {
  std::lock_guard guard(SceneLock());
  Layout();
  TOSDControl::Realign();
}

TOSDRect TApplicationDisplay::PanelRect(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  return p ? p->Rect() : TOSDRect{};
}

// ---- video ----

void TApplicationDisplay::SetVideoSource(std::shared_ptr<TOSDVideoSource> source) {
  std::lock_guard guard(SceneLock());
  video_->SetSource(std::move(source));
}

void TApplicationDisplay::SetAspectRatio(float ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return;
  std::lock_guard guard(SceneLock());
  aspect_ = ratio;
  video_->SetRect(FitAspect({0, 0, Width(), Height()}, aspect_));
}

// ---- status message ----

void TApplicationDisplay::ShowStatusMessage(const std::string& utf8, int milliseconds) {
  std::lock_guard guard(SceneLock());
  message_->SetText(utf8);
  if (utf8.empty()) {
    message_->Hide();
    return;
  }
  messageTimer_ = {Clock().NowMs(), milliseconds};
  message_->Show();
}

void TApplicationDisplay::HideStatusMessage() {
  std::lock_guard guard(SceneLock());
  message_->Hide();
}

std::string TApplicationDisplay::StatusMessageText() const {
  std::lock_guard guard(SceneLock());
  return message_->Text();
}

std::vector<std::string> TApplicationDisplay::StatusMessageLines() const {
  std::lock_guard guard(SceneLock());
  std::vector<std::string> out;
  for (const QString& line : message_->Lines()) out.push_back(line.toStdString());
  return out;
}

// ---- volume ----

void TApplicationDisplay::ShowVolume(double value0to100, bool muted) {
  std::lock_guard guard(SceneLock());
  volume_->SetValue(value0to100, muted);
  volumeValue_ = volume_->Value();
  volumeMuted_ = muted;
  volumeTimer_ = {Clock().NowMs(), 3000};
  volume_->Show();
}

double TApplicationDisplay::VolumeValue() const { return volumeValue_; }

// ---- status icons ----

void TApplicationDisplay::SetRecordIndicator(int kind, int milliseconds) {
  std::lock_guard guard(SceneLock());
  if (kind != 1 && kind != 2) kind = 0;
  recordKind_ = kind;
  if (kind == 0) {
    icons_[0]->Hide();
    return;
  }
  icons_[0]->SetTexture(Texture(kind == 2 ? "timeshift_ico" : "rec_ico"));
  recordTimer_ = {Clock().NowMs(), milliseconds};
  icons_[0]->Show();
}

void TApplicationDisplay::SetScrambled(bool on) {
  std::lock_guard guard(SceneLock());
  on ? icons_[1]->Show() : icons_[1]->Hide();
}

void TApplicationDisplay::SetMutedIcon(bool on) {
  std::lock_guard guard(SceneLock());
  on ? icons_[2]->Show() : icons_[2]->Hide();
}

void TApplicationDisplay::SetNoData(bool on) {
  std::lock_guard guard(SceneLock());
  noData_ = on;
  (noData_ || noDevice_) ? icons_[3]->Show() : icons_[3]->Hide();
}

void TApplicationDisplay::SetNoDevice(bool on) {
  std::lock_guard guard(SceneLock());
  noDevice_ = on;
  (noData_ || noDevice_) ? icons_[3]->Show() : icons_[3]->Hide();
}

// ---- channel ----

void TApplicationDisplay::SetChannel(const std::string& nameUtf8) {
  std::lock_guard guard(SceneLock());
  logo_->Name()->SetText(FromUtf8(nameUtf8));
  if (nameUtf8.empty()) logo_->Hide();
  Layout();
}

std::string TApplicationDisplay::ChannelName() const {
  std::lock_guard guard(SceneLock());
  return logo_->Name()->Text().toStdString();
}

void TApplicationDisplay::SetLogo(std::shared_ptr<const QImage> logoOrNull) {
  if (!logoOrNull || logoOrNull->isNull()) {
    SetLogoTexture(nullptr);
    return;
  }
  SetLogoTexture(textures_->Register(QStringLiteral("customlogo"), QImage(*logoOrNull), 1));
}

void TApplicationDisplay::SetLogoName(const std::string& textureName) {
  SetLogoTexture(textureName.empty() ? nullptr : textures_->Find(FromUtf8(textureName)));
}

void TApplicationDisplay::SetLogoTexture(TOSDTexturePtr logoOrNull) {
  std::lock_guard guard(SceneLock());
  customLogo_ = std::move(logoOrNull);
  ApplyLogo();
}

void TApplicationDisplay::ShowChannelChange() {
  std::lock_guard guard(SceneLock());
  ShowInfoBar(true);
  autoHideArmed_ = true;
}

// ---- info bar ----

void TApplicationDisplay::SetProgramInfo(const std::string& current, const std::string& next, double progress0to1) {
  std::lock_guard guard(SceneLock());
  SetInfoLine(0, current);
  SetInfoLine(1, next);
  SetProgress(progress0to1);
}

void TApplicationDisplay::SetInfoLine(int line, const std::string& utf8) {
  std::lock_guard guard(SceneLock());
  info_->Line(line)->SetText(FromUtf8(utf8));
}

void TApplicationDisplay::SetProgress(double progress0to1) {
  std::lock_guard guard(SceneLock());
  info_->Seek()->SetPosition(std::isfinite(progress0to1) ? float(progress0to1) : 0.f);
}

std::string TApplicationDisplay::InfoLine(int line) const {
  std::lock_guard guard(SceneLock());
  return info_->Line(line)->Text().toStdString();
}

double TApplicationDisplay::Progress() const { return info_->Seek()->Position(); }

void TApplicationDisplay::SetInfoIcons(bool multipleAudio, bool teletext, bool subtitles) {
  std::lock_guard guard(SceneLock());
  info_->SetIcons(multipleAudio, teletext, subtitles);
}

void TApplicationDisplay::ShowInfoBar(bool on) {
  std::lock_guard guard(SceneLock());
  if (on) {
    info_->Show();
    controls_->Show();
    if (!logo_->Name()->Text().isEmpty()) logo_->Show();
    if (topBarsAllowed_) topBar_->Show();
    infoShownAt_ = Clock().NowMs();
  } else {
    info_->Hide();
    controls_->Hide();
    logo_->Hide();
    topBar_->Hide();
    autoHideArmed_ = false;
  }
}

// ---- controls ----

void TApplicationDisplay::SetPlaying(bool playing) {
  std::lock_guard guard(SceneLock());
  playing_ = playing;
  controls_->ButtonFor(osdcmd::kPlayPause)->SetTexture(Texture(playing_ ? "pause_button" : "play_button"));
}

void TApplicationDisplay::SetLivePlayback(bool live) {
  std::lock_guard guard(SceneLock());
  live_ = live;
  TOSDButton* recStop = controls_->Button(1);
  recStop->SetTag(live_ ? osdcmd::kRecord : osdcmd::kStop);
  recStop->SetTexture(Texture(live_ ? "rec_button" : "stop_button"));
}

void TApplicationDisplay::SetTopBarsAllowed(bool allowed) {
  std::lock_guard guard(SceneLock());
  topBarsAllowed_ = allowed;
  if (!allowed) topBar_->Hide();
  else if (info_->Showing()) topBar_->Show();
}

// ---- queries ----

TOSDPanel* TApplicationDisplay::Panel(TAppPanel panel) const {
  switch (panel) {
    case TAppPanel::StatusMessage: return message_;
    case TAppPanel::TopBar: return topBar_;
    case TAppPanel::Volume: return volume_;
    case TAppPanel::RecordIcon: return icons_[0];
    case TAppPanel::ScrambledIcon: return icons_[1];
    case TAppPanel::MutedIcon: return icons_[2];
    case TAppPanel::NoDataIcon: return icons_[3];
    case TAppPanel::InfoBar: return info_;
    case TAppPanel::Controls: return controls_;
    case TAppPanel::ChannelLogo: return logo_;
  }
  return nullptr;
}

bool TApplicationDisplay::PanelShowing(TAppPanel panel) const {
  const TOSDPanel* p = Panel(panel);
  return p && p->Showing();
}

void TApplicationDisplay::ShowPanel(TAppPanel panel, bool on) {
  std::lock_guard guard(SceneLock());
  if (panel == TAppPanel::InfoBar) {
    ShowInfoBar(on);
    return;
  }
  if (TOSDPanel* p = Panel(panel)) on ? p->Show() : p->Hide();
}

TOSDButton* TApplicationDisplay::ButtonFor(int code) const {
  if (TOSDButton* b = controls_->ButtonFor(code)) return b;
  return topBar_->ButtonFor(code);
}

// ---- timing, drawing and input ----

void TApplicationDisplay::Animate() {
  std::lock_guard guard(SceneLock());
  const int64_t now = Clock().NowMs();
  auto expired = [now](const TTimer& t) { return t.durationMs > 0 && now - t.shownAt >= t.durationMs; };
  if (message_->Showing() && expired(messageTimer_)) message_->Hide();
  if (volume_->Showing() && expired(volumeTimer_)) volume_->Hide();
  if (icons_[0]->Showing() && expired(recordTimer_)) icons_[0]->Hide();
  if (autoHideArmed_ && info_->Showing() && now - infoShownAt_ >= kInfoAutoHideMs) ShowInfoBar(false);
}

void TApplicationDisplay::Draw(TOSDCanvas& canvas, float opacity) {
  Animate();
  TOSDDisplay::Draw(canvas, opacity);
}

bool TApplicationDisplay::MouseMove(float x, float y) {
  std::lock_guard guard(SceneLock());
  if (x != lastPointerX_ || y != lastPointerY_) {
    lastPointerX_ = x;
    lastPointerY_ = y;
    const float band = 120 * UIScale();
    const bool inBottom = y >= Height() - band;
    const bool inTop = topBarsAllowed_ && y < band;
    if (!inBottom && !inTop) {
      // Leaving the bands starts the auto-hide from now.
      if (!autoHideArmed_) infoShownAt_ = Clock().NowMs();
      autoHideArmed_ = true;
    } else if (pointerShowsInfoBar_) {
      ShowInfoBar(true);
      autoHideArmed_ = false;
    }
  }
  return TOSDDisplay::MouseMove(x, y);
}

void TApplicationDisplay::Command(int32_t tag) {
  if (OnCommand) OnCommand(tag);
}

void TApplicationDisplay::ValueChanged(int32_t tag, float fraction) {
  if (OnValueChanged) OnValueChanged(tag, double(fraction));
}

}  // namespace orvane
