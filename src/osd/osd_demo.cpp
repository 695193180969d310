/*
 * Builds a demo scene for the on-screen display, together with synthetic inputs for it.
 * TTestPicture makes colour-bar YUV frames with a moving square, in either I420 or
 * interleaved-chroma layout. MakeButtonStrip and MakePanelTexture paint textures with QPainter.
 * The TOSDDemo constructor places a video control, a bottom info bar with labels, buttons and a
 * seek bar, a channel list and a message panel, all sized from the display's UI scale.
 * AddBusyPanel adds a full-screen stack of labels to load the renderer.
 */
#include "osd/osd_demo.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvane {

TTestPicture::TTestPicture(int width, int height, TVideoPixelFormat format)
    : width_(std::max(16, width & ~1)), height_(std::max(16, height & ~1)), format_(format) {}

int TTestPicture::SquareX(int64_t number) const {
  const int travel = std::max(1, width_ - SquareSize());
  // The square moves 4 px per frame and wraps within travel. Example: travel 256 and frame 70 give
  // 280 % 256 = 24.
  return int((number * 4) % travel);
}

std::shared_ptr<const TVideoFrame> TTestPicture::Frame(int64_t number) const {
  // Eight bars (white, yellow, cyan, green, magenta, red, blue, black) in YUV.
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  const int w = width_, h = height_, cw = w / 2, ch = h / 2;
  // One block holds the full-size luma plane, then two quarter-size chroma planes or one
  // interleaved plane of the same total size.
  auto block = std::make_shared<std::vector<uint8_t>>(size_t(w) * h + size_t(cw) * ch * 2);
  uint8_t* y = block->data();
  uint8_t* c = y + size_t(w) * h;
  const int sq = SquareSize(), sx = SquareX(number), sy = (h - sq) / 2;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const bool square = col >= sx && col < sx + sq && row >= sy && row < sy + sq;
      // col*8/w picks bar index 0 to 7 across the width.
      y[size_t(row) * w + col] = square ? 235 : kBars[col * 8 / w][0];
    }
  for (int row = 0; row < ch; ++row)
    for (int col = 0; col < cw; ++col) {
      // Each chroma sample takes the colour of the top-left luma pixel of its 2x2 block.
      const int px = col * 2, py = row * 2;
      const bool square = px >= sx && px < sx + sq && py >= sy && py < sy + sq;
      const uint8_t u = square ? 128 : kBars[px * 8 / w][1], v = square ? 128 : kBars[px * 8 / w][2];
      // I420 stores a U plane followed by a V plane; the other layout interleaves U and V in one
      // plane of cw*2 bytes per row.
      if (format_ == TVideoPixelFormat::I420) {
        c[size_t(row) * cw + col] = u;
        c[size_t(cw) * ch + size_t(row) * cw + col] = v;
      } else {
        c[size_t(row) * cw * 2 + col * 2] = u;
        c[size_t(row) * cw * 2 + col * 2 + 1] = v;
      }
    }
  auto frame = std::make_shared<TVideoFrame>();
  frame->format = format_;
  frame->width = w;
  frame->height = h;
  frame->timestamp = number * 400000;  // 25 pictures per second in 100 ns units
  frame->planes[0] = {y, w};
  if (format_ == TVideoPixelFormat::I420) {
    frame->planes[1] = {c, cw};
    frame->planes[2] = {c + size_t(cw) * ch, cw};
  } else {
    frame->planes[1] = {c, cw * 2};
  }
  // owner holds the block, so the plane pointers stay valid as long as the frame is alive.
  frame->owner = block;
  return frame;
}

TOSDTexturePtr MakeButtonStrip(int width, int height) {
  static const QColor kStates[4] = {QColor(90, 90, 90), QColor(30, 70, 160), QColor(70, 140, 230), QColor(230, 130, 20)};
  // Four frames stacked vertically, one per button state in the order of TOSDButton's state
  // numbers 0 to 3.
  QImage img(width, height * 4, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 4; ++i) {
    QPainterPath path;
    // Each frame is inset by 1 px, with a corner radius of a quarter of its height.
    path.addRoundedRect(QRectF(1, i * height + 1, width - 2, height - 2), height / 4.0, height / 4.0);
    p.fillPath(path, kStates[i]);
  }
  p.end();
  // The 4 is the frame count that FrameV and FrameFor divide the strip by.
  return std::make_shared<TOSDTexture>(std::move(img), 4);
}

TOSDTexturePtr MakePanelTexture(int width, int height, TOSDColor color) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width, height), 8, 8);
  p.fillPath(path, QColor(color.R(), color.G(), color.B(), color.A()));
  p.end();
  return std::make_shared<TOSDTexture>(std::move(img), 1);
}

TOSDDemo::TOSDDemo(int width, int height, IOSDClock* clock, int dpi)
    : display_(clock), fonts_(dpi), picture_(std::max(64, width / 2), std::max(48, height / 2)),
      video_(std::make_shared<TOSDVideoSource>()) {
  display_.SetDisplaySize(float(width), float(height));
  const float s = display_.UIScale(), W = float(width), H = float(height);
  TOSDFont* font = fonts_.Create("Normal", "Arial", 16, false);
  TOSDFont* bold = fonts_.Create("Bold", "Tahoma", 16, true);
  auto panelBack = MakePanelTexture(64, 64, 0xC0101830);
  auto buttonStrip = MakeButtonStrip(96, 32);

  // The video takes the largest 16:9 rectangle centred in the display.
  videoControl = display_.Create<TOSDVideo>(FitAspect({0, 0, W, H}, 16.f / 9.f));
  videoControl->SetSource(video_);
  videoControl->SetFocusable(false);

  // Info bar at the bottom.
  infoPanel = display_.Create<TOSDPanel>(TOSDRect{0, H - 99 * s, W, H - 10 * s});
  auto* back = infoPanel->Create<TOSDTileImage>(TOSDRect{0, 0, W, 89 * s});
  back->SetTexture(panelBack);
  back->SetMargins(10, 10, 10, 10);
  back->SetFocusable(false);
  channelLabel = infoPanel->Create<TOSDLabel>(TOSDRect{4 * s, 6 * s, W * 0.6f, 34 * s});
  channelLabel->SetFont(bold);
  channelLabel->SetText(QStringLiteral("1 Das Erste HD"));
  channelLabel->SetFocusable(false);
  timeLabel = infoPanel->Create<TOSDLabel>(TOSDRect{W * 0.6f, 6 * s, W - 4 * s, 34 * s});
  timeLabel->SetFont(font);
  timeLabel->SetAlignment(TOSDAlign::Right);
  timeLabel->SetColor(0xFFFFD040);
  timeLabel->SetText(QStringLiteral("20:15 Tagesschau"));
  timeLabel->SetFocusable(false);
  static const char* kCaptions[3] = {"Play", "Record", "Guide"};
  for (int i = 0; i < 3; ++i) {
    // Buttons are 92 scaled pixels wide and placed every 100, so the three end at 300 scaled
    // pixels, before the seek bar at 320.
    const float left = 8 * s + float(i) * 100 * s;
    buttons[i] = infoPanel->Create<TOSDTextButton>(TOSDRect{left, 44 * s, left + 92 * s, 76 * s});
    buttons[i]->SetTexture(buttonStrip);
    buttons[i]->SetFont(font);
    buttons[i]->SetCaption(QString::fromLatin1(kCaptions[i]));
    // Tags 10 to 12 are what Press sends through the display's Command.
    buttons[i]->SetTag(10 + i);
  }
  seekbar = infoPanel->Create<TOSDSeekbar>(TOSDRect{320 * s, 54 * s, W - 12 * s, 66 * s});
  seekbar->SetTag(50);
  seekbar->SetPosition(0.35f);

  // Channel list on the right.
  listPanel = display_.Create<TOSDPanel>(TOSDRect{W * 0.55f, 10 * s, W - 10 * s, H - 110 * s});
  auto* listBack = listPanel->Create<TOSDTileImage>(TOSDRect{0, 0, listPanel->Width(), listPanel->Height()});
  listBack->SetTexture(panelBack);
  listBack->SetMargins(10, 10, 10, 10);
  listBack->SetFocusable(false);
  list = listPanel->Create<TOSDListBox>(TOSDRect{0, 0, listPanel->Width(), listPanel->Height()});
  list->SetTag(11);
  list->SetGridMode(false);
  list->SetFont(font);
  list->SetHighlight(MakePanelTexture(32, 32, 0xFF3070D0));
  static const char* kChannels[] = {"Das Erste HD", "ZDF HD", "3sat", "arte", "KiKA", "phoenix", "ONE", "ZDFneo",
                                    "tagesschau24", "BR Fernsehen", "hr-fernsehen", "MDR", "NDR", "Radio Bremen TV",
                                    "rbb", "SR", "SWR", "WDR", "ORF 1", "SRF 1"};
  int number = 1;
  for (const char* name : kChannels) {
    list->Add(QString::fromUtf8(name), QString::number(number), number, 100 + number);
    ++number;
  }

  // A message that fades in over the picture.
  messagePanel = display_.Create<TOSDPanel>(TOSDRect{10 * s, 10 * s, W * 0.5f, 60 * s});
  auto* msgBack = messagePanel->Create<TOSDImage>(TOSDRect{0, 0, messagePanel->Width(), messagePanel->Height()});
  msgBack->SetTexture(MakePanelTexture(32, 32, 0xE0A02020));
  msgBack->SetFocusable(false);
  messageLabel = messagePanel->Create<TOSDLabel>(TOSDRect{0, 8 * s, messagePanel->Width(), messagePanel->Height() - 8 * s});
  messageLabel->SetFont(font);
  messageLabel->SetAlignment(TOSDAlign::Center);
  messageLabel->SetText(QStringLiteral("Recording started"));
  messageLabel->SetFocusable(false);
}

TOSDControl* TOSDDemo::AddBusyPanel(int lines, int perLine) {
  const float W = display_.Width(), H = display_.Height();
  auto* panel = display_.Create<TOSDControl>(TOSDRect{0, 0, W, H});
  TOSDFont* font = fonts_.Create("Normal", "Arial", 16, false);
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  // lines is clamped to at least 1 only for the division; zero or negative lines leave the panel
  // empty.
  const float lineHeight = H / float(std::max(1, lines));
  for (int l = 0; l < lines; ++l) {
    QString text;
    for (int i = 0; i < perLine; ++i) text += alphabet[(l * 7 + i) % alphabet.size()];
    auto* label = panel->Create<TOSDLabel>(TOSDRect{0, l * lineHeight, W, (l + 1) * lineHeight});
    label->SetFont(font);
    label->SetText(text);
  }
  return panel;
}

}  // namespace orvane
