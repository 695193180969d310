/*
 * Lays out and draws the application display's smaller panels. Each is a TAppPanelBase that
 * creates its child controls in the constructor, takes textures and fonts through setters, and
 * places the children in Realign from Width(), Height() and Scale(). SetText and SetIcons change
 * what the layout depends on, so they call Realign themselves. Children wrapped in Passive are
 * made unfocusable, while the buttons and the seek bar are created without it. Only the status
 * message plate and the volume bar draw for themselves; everything else is drawn by
 * TOSDControl::Draw.
 */
#include "osd/app_display_panels.h"

#include <algorithm>
#include <cmath>

namespace orvane {

using app_display::FromUtf8;
using app_display::kPanelMargin;
using app_display::Passive;

// The fade states return the base's stored times, and every other state returns 1, never zero.
int TAppPanelBase::TransitionTime(int state) const {
  if (state == FadingIn) return fadeIn_;
  if (state == FadingOut) return fadeOut_;
  return 1;
}

TStatusMessagePanel::TStatusMessagePanel() : TAppPanelBase(300, 300) {
  memo_ = Passive(Create<TOSDMemo>());
  memo_->SetColor(0xFFFFFFFF);
}

void TStatusMessagePanel::SetFont(TOSDFont* font) {
  font_ = font;
  memo_->SetFont(font);
}

void TStatusMessagePanel::SetText(const std::string& utf8) {
  text_ = utf8;
  // The memo breaks paragraphs at carriage returns.
  QString text = FromUtf8(utf8);
  // The order matters: turning CRLF into CR first makes a Windows line end one break rather than
  // two, and only then are the lone LFs converted; "a\r\nb\nc" becomes "a\rb\rc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  text.replace(QChar('\n'), QChar('\r'));
  memo_->SetText(text);
  // The line rectangles and the plate depend on the text, so they are laid out again at once.
  Realign();
}

void TStatusMessagePanel::Realign() {
  const float s = Scale(), pad = 8 * s;
  // The right and bottom edges are kept at least at pad so the memo's rectangle never inverts on a
  // very small panel.
  memo_->SetRect({pad, pad, std::max(pad, Width() - pad), std::max(pad, Height() - pad)});
  // Lines of 28 units; smaller when more lines would not fit the plate, so
  // that no line of a message is lost.
  float lineHeight = 28;
  // Up to four passes, because the memo can re-wrap and change its line count when the height
  // changes. Each pass stops once n lines fit or the fitting height drops below 10. Example at s=1
  // with a memo 100 high and 5 lines: 140 > 100, so the height becomes 20; on the next pass 100 <=
  // 100.5 and the loop ends.
  for (int i = 0; i < 4; ++i) {
    memo_->SetLineHeight(lineHeight);
    // At least one line, so an empty memo does not divide by zero.
    const size_t n = std::max<size_t>(1, memo_->ChildCount());
    const float fit = memo_->Height() / (float(n) * s);
    // The 0.5 allows for float rounding when the lines exactly fill the memo.
    if (float(n) * lineHeight * s <= memo_->Height() + 0.5f || fit < 10) break;
    lineHeight = std::max(10.f, fit);
  }
  // Centre the lines as a block, each line on its own.
  const size_t n = memo_->ChildCount();
  const float lh = memo_->LineHeight() * s;
  const float block = float(n) * lh;
  // A block taller than the memo starts at the top instead of above it.
  const float top = std::max(0.f, (memo_->Height() - block) / 2);
  TOSDFont* font = font_;
  // The span starts inverted so the loop's min and max collect the lines' extent; if no line is
  // placed, right stays below left and Draw skips the plate.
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

void TStatusMessagePanel::Draw(TOSDCanvas& canvas, float opacity) {
  if (State() == Hidden) return;
  const float o = DrawOpacity();
  if (State() == Hidden || o <= 0) return;
  // Smoothstep slows both ends of the fade: o=0.25 gives about 0.156 and o=0.5 stays 0.5.
  const float eased = o * o * (3 - 2 * o);  // smoothstep
  if (back_ && textRight_ > textLeft_) {
    const float s = Scale(), padX = 18 * s, padY = 8 * s;
    const TOSDRect& m = memo_->Rect();
    // The plate wraps only the text span, padded by 18 units across and 8 down, and clipped to the
    // panel.
    const TOSDRect plate{std::max(0.f, m.left + textLeft_ - padX), std::max(0.f, m.top + blockTop_ - padY),
                         std::min(Width(), m.left + textRight_ + padX),
                         std::min(Height(), m.top + blockTop_ + blockHeight_ + padY)};
    canvas.DrawNineSlice(back_, 0, plate, kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin, 0xFFFFFFFF,
                         opacity * eased);
  }
  TOSDControl::Draw(canvas, opacity * eased);
}

TVolumePanel::TVolumePanel() : TAppPanelBase(300, 300) {
  back_ = Passive(Create<TOSDTileImage>());
  bar_ = Passive(Create<TOSDCustomDrawControl>());
  // The lambda captures this; the bar is a child created by this panel.
  bar_->SetOnDraw([this](TOSDCanvas& canvas, TOSDControl& c, float opacity) { DrawBar(canvas, c, opacity); });
  label_ = Passive(Create<TOSDLabel>());
  label_->SetAlignment(TOSDAlign::Center);
}

void TVolumePanel::SetTextures(TOSDTexturePtr back, TOSDTexturePtr volume) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  volume_ = std::move(volume);
}

void TVolumePanel::SetValue(double value, bool muted) {
  // Non-finite input becomes 0 and anything else is clamped to 0..100; the label shows the rounded
  // value, so 47.6 shows as 48.
  value_ = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
  muted_ = muted;
  label_->SetText(QString::number(int(std::lround(value_))));
  label_->SetColor(muted ? 0xFF909090 : 0xFFFFFFFF);
}

void TVolumePanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  // The label is 22 units high but never more than a sixth of the panel.
  const float labelH = std::min(22 * s, h / 6);
  // The bar takes the middle 60% of the width; its bottom is held at 8 units or more so the
  // rectangle cannot invert.
  bar_->SetRect({w * 0.2f, 8 * s, w * 0.8f, std::max(8 * s, h - labelH - 10 * s)});
  label_->SetRect({0, h - labelH - 6 * s, w, h - 6 * s});
  TOSDControl::Realign();
}

void TVolumePanel::DrawBar(TOSDCanvas& canvas, TOSDControl& c, float opacity) {
  const float w = c.Width(), h = c.Height();
  const float f = float(value_ / 100.0);
  const TOSDColor tint = muted_ ? 0xFF707070 : 0xFFFFFFFF;
  // Frame 0 is drawn as the full track and frame 1 as the fill. The fill's texture rows come from
  // the bottom of frame 1 in proportion to f, so the picture is cut rather than stretched. With
  // f=0.25 the quad starts at 0.75h and samples the lowest quarter of frame 1.
  if (volume_ && volume_->Frames() >= 2) {
    auto [e0, e1] = volume_->FrameV(0);
    auto [f0, f1] = volume_->FrameV(1);
    canvas.DrawQuad(volume_, {0, 0, w, h}, {0, e0, 1, e1}, 0xFFFFFFFF, opacity);
    canvas.DrawQuad(volume_, {0, h * (1 - f), w, h}, {0, f1 - (f1 - f0) * f, 1, f1}, tint, opacity);
  } else {
    // Without two frames, a translucent track and a solid fill stand in.
    canvas.FillRect({0, 0, w, h}, 0x50FFFFFF, opacity);
    canvas.FillRect({0, h * (1 - f), w, h}, muted_ ? 0xFF707070 : 0xFF30C060, opacity);
  }
}

TStatusIconPanel::TStatusIconPanel() : TAppPanelBase(300, 300) { image_ = Passive(Create<TOSDRatioImage>()); }

void TStatusIconPanel::Realign() {
  image_->SetRect({0, 0, Width(), Height()});
  TOSDControl::Realign();
}

TInfoPanel::TInfoPanel() : TAppPanelBase(600, 600) {
  back_ = Passive(Create<TOSDTileImage>());
  lines_[0] = Passive(Create<TOSDLabel>());
  lines_[1] = Passive(Create<TOSDLabel>());
  lines_[1]->SetColor(0xFFB8C4D0);
  // Created without Passive, but still set unfocusable.
  seek_ = Create<TOSDSeekbar>();
  seek_->SetTag(osdcmd::kSeekBar);
  seek_->SetFocusable(false);
  seek_->SetColors(0x50FFFFFF, 0xFF2E8BE6);
  // All three tags stay hidden until SetIcons chooses them.
  for (auto*& icon : icons_) {
    icon = Passive(Create<TOSDRatioImage>());
    icon->SetVisible(false);
  }
}

void TInfoPanel::SetFonts(TOSDFont* bold, TOSDFont* normal) {
  lines_[0]->SetFont(bold);
  lines_[1]->SetFont(normal);
}

void TInfoPanel::SetTextures(TOSDTexturePtr back, TOSDTexturePtr progress, TOSDTexturePtr audio,
                             TOSDTexturePtr teletext, TOSDTexturePtr subtitles) {
  back_->SetTexture(std::move(back));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  seek_->SetTextures(nullptr, std::move(progress));
  icons_[0]->SetTexture(std::move(audio));
  icons_[1]->SetTexture(std::move(teletext));
  icons_[2]->SetTexture(std::move(subtitles));
}

void TInfoPanel::SetIcons(bool audio, bool teletext, bool subtitles) {
  icons_[0]->SetVisible(audio);
  icons_[1]->SetVisible(teletext);
  icons_[2]->SetVisible(subtitles);
  // The tags' positions depend on which of them are visible.
  Realign();
}

void TInfoPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  // Tags at the right end of the second line, in the order audio,
  // teletext, subtitles (the channel logo panel overlaps the first line's
  // right end).
  float right = w - 14 * s;
  const float tagW = 42 * s, tagH = 21 * s;
  // The tags are placed right to left from subtitles, and hidden ones take no room; right ends up
  // bounding the second line. At s=1, w=600 with all three visible: 544..586, 496..538, 448..490,
  // and right=442.
  for (int i = 2; i >= 0; --i) {
    if (!icons_[i]->Visible()) continue;
    icons_[i]->SetRect({right - tagW, 35 * s, right, 35 * s + tagH});
    right -= tagW + 6 * s;
  }
  // The text starts where SetTextLeft says, but never past half the width.
  const float left = std::min(textLeft_, w * 0.5f);
  lines_[0]->SetRect({left, 5 * s, std::max(left, w - 14 * s), 33 * s});
  lines_[1]->SetRect({left, 34 * s, std::max(left, right), 56 * s});
  const float pad = 14 * s;  // the labels leave half their height before the text
  seek_->SetRect({left + pad, 61 * s, std::max(left + pad, w - 14 * s - pad), 67 * s});
  TOSDControl::Realign();
}

TControlsPanel::TControlsPanel() : TAppPanelBase(600, 700) {
  back_ = Passive(Create<TOSDTileImage>());
  // The order of kTags is the left-to-right order of the row.
  static const int kTags[kCount] = {osdcmd::kMenu,       osdcmd::kRecord,    osdcmd::kPlayPause,
                                    osdcmd::kChannelDown, osdcmd::kChannelUp, osdcmd::kVolumeDown,
                                    osdcmd::kVolumeUp,   osdcmd::kMute};
  for (int i = 0; i < kCount; ++i) {
    buttons_[i] = Create<TOSDButton>();
    buttons_[i]->SetTag(kTags[i]);
    if (kTags[i] == osdcmd::kVolumeUp || kTags[i] == osdcmd::kVolumeDown) buttons_[i]->SetRepeat(true);
  }
}

// Returns the first button carrying the code, or null when none does.
TOSDButton* TControlsPanel::ButtonFor(int code) const {
  for (auto* b : buttons_)
    if (b->Tag() == code) return b;
  return nullptr;
}

void TControlsPanel::Realign() {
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

TChannelLogoPanel::TChannelLogoPanel() : TAppPanelBase(700, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  logo_ = Passive(Create<TOSDChannelLogo>());
  name_ = Passive(Create<TOSDLabel>());
}

void TChannelLogoPanel::SetBackground(TOSDTexturePtr texture) {
  back_->SetTexture(std::move(texture));
  back_->SetMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
}

float TChannelLogoPanel::NameWidth(float scale) const {
  const TOSDString& text = name_->Layout();
  // An empty or zero-height layout measures 0.
  if (text.Height() <= 0 || text.LetterCount() == 0) return 0;
  // The layout's width plus one height is rescaled from the layout's height to kNameHeight; a
  // layout 300 by 30 at scale 1 gives 330*44/30 = 484.
  return (text.Width() + text.Height()) * kNameHeight * scale / text.Height();
}

void TChannelLogoPanel::Realign() {
  const float s = Scale(), w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  // The logo sits in a fixed column from 14 to 160 units, and the name starts at 170.
  logo_->SetRect({14 * s, 14 * s, 160 * s, h - 14 * s});
  const float top = (h - kNameHeight * s) / 2;
  name_->SetRect({170 * s, top, std::max(170 * s, w - 8 * s), top + kNameHeight * s});
  TOSDControl::Realign();
}

TTopPanel::TTopPanel() : TAppPanelBase(400, 400) {
  back_ = Passive(Create<TOSDTileImage>());
  static const int kTags[4] = {osdcmd::kOnTop, osdcmd::kMinimize, osdcmd::kMaximize, osdcmd::kClose};
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = Create<TOSDButton>();
    buttons_[i]->SetTag(kTags[i]);
  }
}

TOSDButton* TTopPanel::ButtonFor(int code) const {
  for (auto* b : buttons_)
    if (b->Tag() == code) return b;
  return nullptr;
}

void TTopPanel::Realign() {
  const float w = Width(), h = Height();
  back_->SetRect({0, 0, w, h});
  // Unscaled pixels: square buttons 4 less than the height, 2 from the top, with the leftover
  // width split into five equal gaps. At w=200, h=30: size 26, gap 19.2.
  const float size = std::max(1.f, h - 4), gap = std::max(0.f, (w - 4 * size) / 5);
  for (int i = 0; i < 4; ++i) {
    const float left = gap + float(i) * (size + gap);
    buttons_[i]->SetRect({left, 2, left + size, 2 + size});
  }
  TOSDControl::Realign();
}

}  // namespace orvane
