/*
 * Implements the concrete on-screen controls, each drawing into a TOSDCanvas in its own
 * coordinates from (0,0) to (Width,Height). Some controls also override pointer handlers. Text
 * controls rebuild a TOSDString layout under the control lock whenever their text or font changes,
 * and Draw scales that layout to the control's height. Buttons keep a current state, a previous
 * state and a transition start time, so Draw can cross-fade between frames of a texture strip.
 * Tabs and the memo hold their content as child controls and position them in Realign, while
 * FitAspect serves the fitted images.
 */
#include "osd/osd_controls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

// Letterboxes or pillarboxes inside outer. Example: outer 200x100 (r = 2) and aspect 4 give nh =
// 100*2/4 = 50 and top offset 25, a full-width band. Aspect 1 gives nw = 200*1/2 = 100 and left
// offset 50, a full-height band.
TOSDRect FitAspect(const TOSDRect& outer, float aspect) {
  const float w = outer.Width(), h = outer.Height();
  // The negated comparisons also catch NaN, so an unusable aspect or an empty rectangle returns
  // outer unchanged instead of dividing by zero.
  if (!(aspect > 0) || !(w > 0) || !(h > 0)) return outer;
  const float r = w / h;
  if (aspect > r) {
    const float nh = h * r / aspect;
    const float top = outer.top + (h - nh) / 2;
    return {outer.left, top, outer.right, top + nh};
  }
  const float nw = w * aspect / r;
  const float left = outer.left + (w - nw) / 2;
  return {left, outer.top, left + nw, outer.bottom};
}

// ---- images ----

void TOSDImage::Draw(TOSDCanvas& canvas, float opacity) {
  if (!texture_) return;
  // FrameV gives the vertical texture range of one frame in the strip; horizontally the whole
  // texture width is used.
  auto [v0, v1] = texture_->FrameV(frame_);
  canvas.DrawQuad(texture_, {0, 0, Width(), Height()}, {0, v0, 1, v1}, color_, opacity);
}

void TOSDImage::DrawFitted(TOSDCanvas& canvas, float opacity) {
  if (!texture_ || texture_->FrameHeight() <= 0) return;
  // The aspect uses a single frame's height rather than the whole strip, so a multi-frame texture
  // is fitted as one picture.
  const float aspect = float(texture_->Width()) / float(texture_->FrameHeight());
  auto [v0, v1] = texture_->FrameV(frame_);
  canvas.DrawQuad(texture_, FitAspect({0, 0, Width(), Height()}, aspect), {0, v0, 1, v1}, color_, opacity);
}

void TOSDTileImage::Draw(TOSDCanvas& canvas, float opacity) {
  canvas.DrawNineSlice(texture_, frame_, {0, 0, Width(), Height()}, mLeft_, mTop_, mRight_, mBottom_, color_, opacity);
}

// ---- seek bar ----

void TOSDSeekbar::SetPosition(float fraction) {
  // NaN becomes 0 and every other value is clamped into [0,1].
  position_ = std::isnan(fraction) ? 0.f : std::clamp(fraction, 0.f, 1.f);
}

bool TOSDSeekbar::MouseDown(float x, float y) {
  const float w = Width();
  // Turns the click's x into a fraction, with 0 for zero width. The bar's own position is not
  // changed here; the display gets the fraction with the control's tag. The click is consumed even
  // when there is no display.
  const float fraction = w > 0 ? std::clamp(x / w, 0.f, 1.f) : 0.f;
  if (Display()) Display()->ValueChanged(Tag(), fraction);
  return true;
}

void TOSDSeekbar::Draw(TOSDCanvas& canvas, float opacity) {
  const TOSDRect all{0, 0, Width(), Height()};
  if (background_) canvas.DrawQuad(background_, all, {0, 0, 1, 1}, 0xFFFFFFFF, opacity);
  else canvas.FillRect(all, backColor_, opacity);
  // The filled width and the texture's u range both scale by position_, so the bar texture is
  // cropped rather than squeezed. Example: width 200 and position 0.35 give 70 px using u 0..0.35.
  const TOSDRect done{0, 0, Width() * position_, Height()};
  if (bar_) canvas.DrawQuad(bar_, done, {0, 0, position_, 1}, 0xFFFFFFFF, opacity);
  else canvas.FillRect(done, barColor_, opacity);
}

// ---- video ----

void TOSDVideo::Draw(TOSDCanvas& canvas, float opacity) {
  if (!source_) return;
  canvas.DrawVideo(source_->Current(), {0, 0, Width(), Height()}, opacity);
}

// ---- label ----

void TOSDLabel::SetText(const QString& text) {
  std::lock_guard guard(Lock());
  // Relayout is skipped only if the text is unchanged and the layout already uses the current
  // font; SetFont always relays out.
  if (text == text_ && string_.Font() == font_) return;
  text_ = text;
  string_.Layout(font_, text_);
}

void TOSDLabel::SetFont(TOSDFont* font) {
  std::lock_guard guard(Lock());
  font_ = font;
  string_.Layout(font_, text_);
}

float TOSDLabel::NaturalWidth() const {
  if (string_.Height() <= 0) return 0;
  // The string size is scaled by Height/string height, and one extra string height is added for
  // Draw's half-height padding on each side. Example: string 100x20 and label height 40 give
  // (100+20)*2 = 240.
  return (string_.Width() + string_.Height()) * Height() / string_.Height();
}

void TOSDLabel::Draw(TOSDCanvas& canvas, float opacity) {
  // A missing font or empty text leaves nothing to draw and avoids dividing by a zero height.
  if (string_.Height() <= 0 || string_.LetterCount() == 0) return;
  const float scale = Height() / string_.Height();
  const float textWidth = string_.Width() * scale;
  const float pad = Height() / 2;
  float x = pad;
  // Center ignores the padding; Left and Right keep half the control height between the text and
  // their edge.
  if (align_ == TOSDAlign::Center) x = (Width() - textWidth) / 2;
  else if (align_ == TOSDAlign::Right) x = Width() - pad - textWidth;
  // Clipping keeps text wider than the control from spilling past its rectangle.
  canvas.PushClip({0, 0, Width(), Height()});
  string_.Draw(canvas, x, 0, scale, color_, opacity);
  canvas.PopClip();
}

// ---- memo ----

TOSDMemoLine::TOSDMemoLine(TOSDFont* font, const QString& text, TOSDColor color) : string_(font, text), color_(color) {
  SetFocusable(false);
}

void TOSDMemoLine::Draw(TOSDCanvas& canvas, float opacity) {
  if (string_.Height() <= 0) return;
  const float scale = Height() / string_.Height();
  canvas.PushClip({0, 0, Width(), Height()});
  string_.Draw(canvas, 0, 0, scale, color_, opacity);
  canvas.PopClip();
}

void TOSDMemo::SetText(const QString& text) {
  std::lock_guard guard(Lock());
  text_ = text;
  Realign();
}

void TOSDMemo::SetFont(TOSDFont* font) {
  std::lock_guard guard(Lock());
  font_ = font;
  Realign();
}

void TOSDMemo::SetColor(TOSDColor color) {
  std::lock_guard guard(Lock());
  color_ = color;
  // Existing lines are recoloured in place, so a colour change needs no rewrap.
  for (size_t i = 0; i < ChildCount(); ++i)
    if (auto* line = dynamic_cast<TOSDMemoLine*>(Child(i))) line->SetColor(color);
}

void TOSDMemo::SetLineHeight(float height) {
  std::lock_guard guard(Lock());
  lineHeight_ = std::max(1.f, height);
  Realign();
}

// Returns the line texts as last produced by Realign, not the raw text.
std::vector<QString> TOSDMemo::Lines() const {
  std::lock_guard guard(Lock());
  std::vector<QString> out;
  for (size_t i = 0; i < ChildCount(); ++i)
    if (auto* line = dynamic_cast<TOSDMemoLine*>(Child(i))) out.push_back(line->Text());
  return out;
}

void TOSDMemo::Realign() {
  // The setters call Realign while already holding Lock(), so that lock must allow re-entry by the
  // same thread.
  std::lock_guard guard(Lock());
  // All lines are rebuilt from scratch each time. With no font or zero width, the memo is left
  // with no lines.
  ClearChildren();
  if (!font_ || Width() <= 0) return;
  const float lineHeight = lineHeight_ * Scale();
  const float wjHeight = float(font_->CellHeight());  // height of "Wj" in atlas pixels
  if (wjHeight <= 0 || lineHeight <= 0) return;
  // Width available on a line, in atlas pixels of the font.
  const float limit = Width() / (lineHeight / wjHeight);
  std::vector<QString> lines;
  QString normalized = text_;
  // Only '\r' splits paragraphs; a '\n' is deleted, so CRLF breaks once and a lone '\n' joins its
  // neighbours.
  normalized.remove(QChar('\n'));
  for (const QString& paragraph : normalized.split(QChar('\r'))) {
    QString line;
    // Empty parts are skipped, so runs of spaces collapse to one.
    for (const QString& word : paragraph.split(QChar(' '), Qt::SkipEmptyParts)) {
      const QString candidate = line.isEmpty() ? word : line + QChar(' ') + word;
      // The first word of a line is always taken, even if wider than the limit, so an overlong
      // word gets a line of its own and is clipped when drawn. With strict <, text exactly at the
      // limit wraps.
      if (line.isEmpty() || font_->TextWidth(candidate) < limit) {
        line = candidate;
      } else {
        lines.push_back(line.trimmed());
        line = word;
      }
    }
    // Every paragraph pushes a line, even an empty one, so blank paragraphs keep their vertical
    // space.
    lines.push_back(line.trimmed());
  }
  float y = 0;
  // Lines stack downward at lineHeight each; the memo's own height is not changed, so lines below
  // its bottom are still created.
  for (const QString& text : lines) {
    auto* line = Create<TOSDMemoLine>(font_, text, color_);
    line->SetRect({0, y, Width(), y + lineHeight});
    y += lineHeight;
  }
}

// ---- buttons ----

TOSDButton::TOSDButton() = default;

// Fade length depends on the target state: 100 into Hot, 50 into Pressed and 200 otherwise, all in
// Now() units.
int TOSDButton::TransitionDuration(int toState) {
  switch (toState) {
    case Hot: return 100;
    case Pressed: return 50;
    default: return 200;
  }
}

void TOSDButton::SetButtonState(int state) {
  // Ignoring an unchanged state keeps repeated StateChanged calls from restarting the fade.
  if (state == state_) return;
  previous_ = state_;
  state_ = state;
  transitionStart_ = Now();
  transitionDuration_ = TransitionDuration(state);
}

void TOSDButton::StateChanged() {
  int s;
  // Disabled wins over everything. In push mode a down button shows Pressed whether or not it is
  // focused; otherwise focus alone picks Hot or Normal.
  if (!Enabled()) s = Disabled;
  else if (pushMode_) s = Focused() ? (down_ ? Pressed : Hot) : (down_ ? Pressed : Normal);
  else s = Focused() ? Hot : Normal;
  SetButtonState(s);
}

void TOSDButton::SetDown(bool down) {
  down_ = down;
  StateChanged();
}

int TOSDButton::FrameFor(int state) const {
  if (!texture_) return 0;
  // The state is clamped to the strip's frame range, so a one-frame texture uses frame 0 for every
  // state.
  return std::clamp(state, 0, texture_->Frames() - 1);
}

bool TOSDButton::HitTest(float x, float y) const {
  // Without a texture or with an empty size the whole rectangle counts as a hit. Otherwise the
  // current frame's alpha at the normalised point decides, so transparent corners of a rounded
  // button miss.
  if (!texture_ || Width() <= 0 || Height() <= 0) return true;
  return texture_->AlphaAt(FrameFor(state_), x / Width(), y / Height()) > 0;
}

int TOSDButton::BlendWeight() const {
  const int64_t elapsed = Now() - transitionStart_;
  // During the fade the weight rises linearly from 0 to 255; max(1, …) guards against a zero
  // duration. Example: duration 100 and elapsed 40 give 40*255/100 = 102.
  if (elapsed < transitionDuration_) return int(std::clamp(elapsed * 255 / std::max(1, transitionDuration_), int64_t(0), int64_t(255)));
  // Once a fade into Hot ends, the weight follows a cosine with a period of 20 durations. For Hot
  // (100) it reaches 0 at elapsed 1000 and 255 again at 2000. Draw then blends with the previous
  // frame, so the hot button pulses.
  if (state_ == Hot) {
    const double c = std::cos(double(elapsed) * std::numbers::pi / (double(transitionDuration_) * 10.0));
    return int(std::lround((c * 0.5 + 0.5) * 255.0));
  }
  return 255;
}

void TOSDButton::Press() {
  SetButtonState(Pressed);
  // The first auto-repeat comes 400 after the press; Draw sends the following ones every 150.
  nextRepeat_ = Now() + 400;
  if (TOSDDisplay* d = Display()) {
    // The absolute position is stored before Command so the command handler can read where the
    // press happened.
    d->SetPressPosition(AbsolutePosition().first, AbsolutePosition().second);
    d->Command(Tag());
  }
}

bool TOSDButton::MouseMove(float x, float y) { return HitTest(x, y); }

bool TOSDButton::MouseDown(float x, float y) {
  if (!HitTest(x, y)) return false;
  // A hit on a button that is disabled, unfocused or hidden is still consumed, but it is not
  // pressed.
  if (Enabled() && Focused() && Visible()) {
    if (pushMode_) down_ = !down_;
    Press();
  }
  return true;
}

bool TOSDButton::MouseUp(float x, float y) {
  if (!HitTest(x, y)) return false;
  // Release re-derives the state, leaving Pressed unless push mode keeps the button down.
  StateChanged();
  return true;
}

// Unlike MouseDown, this needs no focus or visibility. It presses and then releases in one call,
// ending at Hot or Normal, or at Pressed if a push button is now down.
bool TOSDButton::PointerActivate(float x, float y) {
  if (!Enabled() || !HitTest(x, y)) return false;
  if (pushMode_) down_ = !down_;
  Press();
  StateChanged();
  return true;
}

void TOSDButton::Draw(TOSDCanvas& canvas, float opacity) {
  const int64_t now = Now();
  // Auto-repeat is driven from Draw, so repeats happen only while frames are drawn. It runs before
  // the texture check, so a repeat button without a texture still repeats.
  if (repeat_ && state_ == Pressed && now >= nextRepeat_) {
    nextRepeat_ += 150;
    if (nextRepeat_ <= now) nextRepeat_ = now + 150;  // a late frame sends once, not a burst
    if (TOSDDisplay* d = Display()) d->Command(Tag());
  }
  if (!texture_) return;
  const TOSDRect all{0, 0, Width(), Height()};
  const float weight = float(BlendWeight()) / 255.f;
  const int cur = FrameFor(state_), prev = FrameFor(previous_);
  // The previous frame is drawn at full opacity and the current frame over it at opacity times
  // weight.
  if (weight < 1.f && prev != cur) {
    auto [p0, p1] = texture_->FrameV(prev);
    canvas.DrawQuad(texture_, all, {0, p0, 1, p1}, 0xFFFFFFFF, opacity);
    auto [c0, c1] = texture_->FrameV(cur);
    canvas.DrawQuad(texture_, all, {0, c0, 1, c1}, 0xFFFFFFFF, opacity * weight);
  } else {
    auto [c0, c1] = texture_->FrameV(cur);
    canvas.DrawQuad(texture_, all, {0, c0, 1, c1}, 0xFFFFFFFF, opacity);
  }
}

void TOSDTextButton::SetCaption(const QString& caption) {
  std::lock_guard guard(Lock());
  caption_ = caption;
  string_.Layout(font_, caption_);
}

void TOSDTextButton::SetFont(TOSDFont* font) {
  std::lock_guard guard(Lock());
  font_ = font;
  string_.Layout(font_, caption_);
}

void TOSDTextButton::Draw(TOSDCanvas& canvas, float opacity) {
  TOSDButton::Draw(canvas, opacity);
  if (string_.Height() <= 0 || string_.LetterCount() == 0) return;
  // The caption follows the UI scale but never exceeds 80% of the button height. It is centred
  // both ways.
  const float scale = std::min(Scale(), Height() * 0.8f / string_.Height());
  const float w = string_.Width() * scale, h = string_.Height() * scale;
  canvas.PushClip({0, 0, Width(), Height()});
  string_.Draw(canvas, (Width() - w) / 2, (Height() - h) / 2, scale, captionColor_, opacity);
  canvas.PopClip();
}

// ---- tabs ----

void TOSDTabs::SetStyles(std::vector<TOSDTexturePtr> styles) {
  // Styles beyond the fourth are dropped.
  if (styles.size() > 4) styles.resize(4);
  styles_ = std::move(styles);
}

TOSDPushTextButton* TOSDTabs::AddTab(const QString& caption, int32_t tag) {
  const size_t n = TabCount();
  auto* tab = Create<TOSDPushTextButton>();
  tab->SetTag(tag);
  // The style is chosen by the tab's index, counted before the new tab is added. Example: with two
  // styles, the third tab (n = 2) takes style 1.
  if (!styles_.empty()) tab->SetTexture(styles_[std::min(n, styles_.size() - 1)]);
  tab->SetFont(font_);
  tab->SetCaption(caption);
  tab->SetCaptionColor(0xFF000000);
  // Every tab is laid out again, so all tabs keep equal widths.
  Realign();
  return tab;
}

size_t TOSDTabs::TabCount() const {
  size_t n = 0;
  for (size_t i = 0; i < ChildCount(); ++i)
    if (dynamic_cast<TOSDPushTextButton*>(Child(i))) ++n;
  return n;
}

TOSDPushTextButton* TOSDTabs::Tab(size_t n) const {
  for (size_t i = 0; i < ChildCount(); ++i)
    if (auto* tab = dynamic_cast<TOSDPushTextButton*>(Child(i)); tab && n-- == 0) return tab;
  return nullptr;
}

void TOSDTabs::SelectTab(size_t n) {
  // This counts every push-mode button child, while TabCount and Tab count only
  // TOSDPushTextButton; the indexes agree when all children come from AddTab. An out-of-range n
  // leaves every tab up.
  for (size_t i = 0, k = 0; i < ChildCount(); ++i)
    if (auto* tab = dynamic_cast<TOSDButton*>(Child(i)); tab && tab->PushMode()) tab->SetDown(k++ == n);
}

int TOSDTabs::SelectedTab() const {
  for (size_t i = 0, k = 0; i < ChildCount(); ++i)
    if (auto* tab = dynamic_cast<TOSDButton*>(Child(i)); tab && tab->PushMode()) {
      if (tab->Down()) return int(k);
      ++k;
    }
  return -1;
}

bool TOSDTabs::MouseDown(float x, float y) {
  // The base handler must accept the click first. Children are searched last to first, so the
  // latest-created tab wins on overlap, using child rectangles in this control's coordinates.
  // Other push buttons are released before the hit one goes down, keeping exactly one down.
  if (!TOSDControl::MouseDown(x, y)) return false;
  for (size_t i = ChildCount(); i-- > 0;) {
    auto* tab = dynamic_cast<TOSDButton*>(Child(i));
    if (!tab || !tab->PushMode() || !tab->Rect().Contains(x, y)) continue;
    for (size_t j = 0; j < ChildCount(); ++j)
      if (auto* other = dynamic_cast<TOSDButton*>(Child(j)); other && other->PushMode() && other != tab)
        other->SetDown(false);
    FocusChild(tab);
    tab->SetDown(true);
    break;
  }
  return true;
}

void TOSDTabs::Realign() {
  const size_t n = TabCount();
  if (n == 0) return;
  // Tabs get equal widths with spacing_ between them. Example: width 400, three tabs and spacing 4
  // give (400-8)/3 ≈ 130.67 each, with lefts at 0, 134.67 and 269.33.
  const float w = (Width() - spacing_ * float(n - 1)) / float(n);
  for (size_t i = 0; i < n; ++i) {
    const float left = float(i) * (w + spacing_);
    Tab(i)->SetRect({left, 0, left + w, Height()});
  }
}

// ---- header ----

void TOSDHeader::SetItems(std::vector<TOSDHeaderItem> items) {
  std::lock_guard guard(Lock());
  items_ = std::move(items);
  Relayout();
}

void TOSDHeader::SetFont(TOSDFont* font) {
  std::lock_guard guard(Lock());
  font_ = font;
  Relayout();
}

void TOSDHeader::Relayout() {
  // One layout is built per item; Draw stops at the shorter of the two vectors.
  strings_.clear();
  for (const auto& item : items_) strings_.emplace_back(font_, item.text);
}

void TOSDHeader::Draw(TOSDCanvas& canvas, float opacity) {
  const float s = Scale();
  float x = 0;
  for (size_t i = 0; i < items_.size() && i < strings_.size(); ++i) {
    const float w = items_[i].width * s;
    const TOSDString& str = strings_[i];
    if (str.Height() > 0 && w > 0) {
      // Text uses the UI scale, capped so it fits the height, and is centred vertically; each
      // column is clipped to its width.
      const float scale = std::min(s, Height() / str.Height());
      const float tw = str.Width() * scale, th = str.Height() * scale;
      float tx = x;
      if (items_[i].align == TOSDAlign::Center) tx = x + (w - tw) / 2;
      else if (items_[i].align == TOSDAlign::Right) tx = x + w - tw;
      canvas.PushClip({x, 0, x + w, Height()});
      str.Draw(canvas, tx, (Height() - th) / 2, scale, color_, opacity);
      canvas.PopClip();
    }
    // x advances even for empty or zero-height items, so later columns keep their places.
    x += w;
  }
}

// ---- volume ----

void TOSDVolumeBar::SetVolume(float fraction) { volume_ = std::isnan(fraction) ? 0.f : std::clamp(fraction, 0.f, 1.f); }

void TOSDVolumeBar::Draw(TOSDCanvas& canvas, float opacity) {
  const TOSDRect all{0, 0, Width(), Height()};
  if (background_) canvas.DrawQuad(background_, all, {0, 0, 1, 1}, 0xFFFFFFFF, opacity);
  else canvas.FillRect(all, backColor_, opacity);
  // The fill grows from the bottom, and the texture's v range matches, so the bottom part of the
  // texture shows. Example: volume 0.25 and height 100 put the fill's top at 75 with v 0.75..1.
  const TOSDRect filled{0, Height() * (1 - volume_), Width(), Height()};
  if (fill_) canvas.DrawQuad(fill_, filled, {0, 1 - volume_, 1, 1}, 0xFFFFFFFF, opacity);
  else canvas.FillRect(filled, fillColor_, opacity);
}

// ---- custom ----

void TOSDCustomDrawControl::Draw(TOSDCanvas& canvas, float opacity) {
  // The handler draws first, then the base class draw, so anything the base class paints lands
  // over the handler's drawing.
  if (onDraw_) onDraw_(canvas, *this, opacity);
  TOSDControl::Draw(canvas, opacity);
}

}  // namespace orvane
