/*
 * Implements the component tree, the control layer (focus, pointer routing and drawing), the
 * display root and the fading panel. Components own their children through unique_ptr and set each
 * child's parent pointer. Controls add a display pointer passed down the subtree, a focused-child
 * index kept in step with insertions and removals, and rectangles relative to the parent. Pointer
 * events descend through RoutePointer, with coordinates made local at each level. Drawing descends
 * through DrawChild, which translates the canvas and takes the child's and the scene's locks,
 * while panels compute their fade from the display clock each time opacity is read.
 */
#include "osd/osd_control.h"

#include <algorithm>

namespace orvane {

// ---- TOSDComponent ----

TOSDComponent::~TOSDComponent() {
  children_.clear();
  if (link_) link_->Detached(this);
}

// Linear search by pointer; returns -1 when absent, including for nullptr, since AddChild never
// stores null.
int TOSDComponent::IndexOf(const TOSDComponent* child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return int(i);
  return -1;
}

TOSDComponent* TOSDComponent::AddChild(std::unique_ptr<TOSDComponent> child) {
  if (!child) return nullptr;
  TOSDComponent* raw = child.get();
  // Storing a child that is already in the list would give it two owners, so the incoming
  // unique_ptr gives up ownership and the existing entry keeps it.
  if (IndexOf(raw) >= 0) {
    child.release();  // already owned by this list
    return raw;
  }
  raw->parent_ = this;
  children_.push_back(std::move(child));
  return raw;
}

std::unique_ptr<TOSDComponent> TOSDComponent::RemoveChild(TOSDComponent* child) {
  const int i = IndexOf(child);
  if (i < 0) return nullptr;
  // The child is moved out before the erase so it survives it; its parent pointer is then cleared
  // for the caller, who now owns it.
  std::unique_ptr<TOSDComponent> out = std::move(children_[size_t(i)]);
  children_.erase(children_.begin() + i);
  out->parent_ = nullptr;
  return out;
}

void TOSDComponent::SetLink(IOSDLink* link) {
  // Setting the same link again does nothing, avoiding a Detached/Attached pair. Otherwise the old
  // link hears Detached before the new one hears Attached.
  if (link == link_) return;
  if (link_) link_->Detached(this);
  link_ = link;
  if (link_) link_->Attached(this);
}

void TOSDComponent::ClearChildren() {
  // Destroy outside the vector so that a child's destructor sees a consistent list.
  auto old = std::move(children_);
  // A moved-from vector is only guaranteed valid, so clear() makes children_ surely empty while
  // the old children are destroyed.
  children_.clear();
  old.clear();
}

// ---- TOSDControl ----

TOSDControl* TOSDControl::FocusedChild() const {
  // Goes through ChildControl, so an index past the end or on a non-control child yields nullptr.
  return focusedIndex_ >= 0 ? ChildControl(size_t(focusedIndex_)) : nullptr;
}

TOSDControl* TOSDControl::ChildControl(size_t i) const {
  return i < children_.size() ? children_[i]->AsControl() : nullptr;
}

void TOSDControl::SetRect(const TOSDRect& rect) {
  if (rect == rect_) return;
  rect_ = rect;
  Realign();
}

TOSDComponent* TOSDControl::AddChild(std::unique_ptr<TOSDComponent> child) {
  TOSDComponent* raw = child.get();
  // Whether the child was present must be checked before the base call, since afterwards it always
  // is. A re-added or non-control child gets no display, focus or StateChanged.
  const bool present = IndexOf(raw) >= 0;
  TOSDComponent::AddChild(std::move(child));
  TOSDControl* control = raw ? raw->AsControl() : nullptr;
  if (!control || present) return raw;
  control->SetDisplay(display_);
  // The first focusable, enabled control added while nothing is focused becomes the focused child.
  // focused_ is set directly, and the StateChanged call below reports it along with the new
  // display.
  if (focusedIndex_ < 0 && control->Focusable() && control->Enabled()) {
    focusedIndex_ = IndexOf(raw);
    control->focused_ = true;
  }
  control->StateChanged();
  return raw;
}

std::unique_ptr<TOSDComponent> TOSDControl::RemoveChild(TOSDComponent* child) {
  const int i = IndexOf(child);
  if (i < 0) return nullptr;
  // The focus index is fixed before the erase: losing the focused child clears focus, and removing
  // an earlier child shifts the index down. Example: focus 3, remove index 1, focus becomes 2.
  if (i == focusedIndex_) {
    focusedIndex_ = -1;
    if (TOSDControl* c = child->AsControl()) c->SetFocused(false);
  } else if (focusedIndex_ > i) {
    --focusedIndex_;
  }
  auto out = TOSDComponent::RemoveChild(child);
  // The removed control and, through SetDisplay, its whole subtree lose their display pointer.
  if (TOSDControl* c = out ? out->AsControl() : nullptr) c->SetDisplay(nullptr);
  return out;
}

void TOSDControl::ClearChildren() {
  // Focus is reset first, so no index points into the emptied list.
  focusedIndex_ = -1;
  TOSDComponent::ClearChildren();
}

void TOSDControl::DrawChild(TOSDCanvas& canvas, TOSDControl& child, float opacity) {
  const TOSDRect r = child.Rect();
  // Empty or invisible children are skipped before any lock is taken.
  if (r.IsEmpty() || !child.Visible()) return;
  // Both locks are recursive, so DrawFrame, which already holds the scene lock, can take it again
  // here.
  std::lock_guard childLock(child.Lock());
  std::unique_lock<std::recursive_mutex> sceneLock;
  if (display_) sceneLock = std::unique_lock(display_->SceneLock());
  // The child draws in its own coordinates; the translation is pushed and popped around its Draw.
  canvas.PushTranslate(r.left, r.top);
  child.Draw(canvas, opacity);
  canvas.PopTransform();
}

void TOSDControl::SetDisplay(TOSDDisplay* display) {
  display_ = display;
  for (auto& c : children_)
    if (TOSDControl* control = c->AsControl()) control->SetDisplay(display);
}

// Unlike SetEnabled, this calls StateChanged even when the value is unchanged.
void TOSDControl::SetVisible(bool on) {
  visible_ = on;
  StateChanged();
}

void TOSDControl::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  StateChanged();
}

void TOSDControl::SetFocused(bool on) {
  focused_ = on;
  StateChanged();
}

void TOSDControl::FocusChild(TOSDControl* child) {
  const int i = IndexOf(child);
  if (i >= 0) FocusIndex(i);
}

void TOSDControl::FocusIndex(int index) {
  // For -1, the index is reset before the old child is told, so its StateChanged already sees its
  // parent without focus.
  if (index == -1) {
    TOSDControl* current = FocusedChild();
    focusedIndex_ = -1;
    if (current) current->SetFocused(false);
    return;
  }
  // Out-of-range, already focused and non-control indices are ignored. Otherwise the old child is
  // unfocused before the new one is focused.
  if (index < 0 || index >= int(children_.size()) || index == focusedIndex_) return;
  TOSDControl* next = ChildControl(size_t(index));
  if (!next) return;
  if (TOSDControl* current = FocusedChild()) current->SetFocused(false);
  focusedIndex_ = index;
  next->SetFocused(true);
}

bool TOSDControl::RoutePointer(TPointer op, float x, float y, int delta) {
  // For every kind of operation, a point outside the focused child first drops focus.
  if (TOSDControl* f = FocusedChild(); f && !f->Rect().Contains(x, y)) FocusIndex(-1);
  // Children are tried from last to first, matching Draw's order, so the topmost child gets the
  // event first; the first one that handles it ends the search.
  for (int i = int(children_.size()) - 1; i >= 0; --i) {
    TOSDControl* c = ChildControl(size_t(i));
    if (!c || !c->Enabled() || !c->Rect().Contains(x, y)) continue;
    // Activate reaches enabled children even when they are invisible; the other operations need
    // visible ones.
    if (op != TPointer::Activate && !c->Visible()) continue;
    // Example: point (50,40) over a child whose rect starts at (30,10) arrives at the child as
    // (20,30).
    const float lx = x - c->Rect().left, ly = y - c->Rect().top;
    bool handled = false;
    switch (op) {
      case TPointer::Move: handled = c->MouseMove(lx, ly); break;
      case TPointer::Down: handled = c->MouseDown(lx, ly); break;
      case TPointer::Up: handled = c->MouseUp(lx, ly); break;
      case TPointer::Wheel: handled = c->MouseWheel(lx, ly, delta); break;
      case TPointer::Activate: handled = c->PointerActivate(lx, ly); break;
    }
    if (handled) {
      // The child may have been removed by its own handler.
      if (ChildControl(size_t(i)) == c && c->Focusable() && !c->Focused()) FocusIndex(i);
      return true;
    }
  }
  return false;
}

bool TOSDControl::MouseMove(float x, float y) {
  // A move is reported as handled at this level whether or not a child took it.
  RoutePointer(TPointer::Move, x, y, 0);
  return true;
}
bool TOSDControl::MouseDown(float x, float y) { return RoutePointer(TPointer::Down, x, y, 0); }
bool TOSDControl::MouseUp(float x, float y) { return RoutePointer(TPointer::Up, x, y, 0); }
bool TOSDControl::MouseWheel(float x, float y, int delta) { return RoutePointer(TPointer::Wheel, x, y, delta); }
bool TOSDControl::PointerActivate(float x, float y) { return RoutePointer(TPointer::Activate, x, y, 0); }

void TOSDControl::SetSize(float width, float height) {
  // Keeps the top-left corner. Realign runs even when the size is unchanged, unlike SetRect.
  rect_.right = rect_.left + width;
  rect_.bottom = rect_.top + height;
  Realign();
}

void TOSDControl::Realign() {
  for (auto& c : children_)
    if (TOSDControl* control = c->AsControl()) control->Realign();
}

// Later children draw over earlier ones, which is why RoutePointer searches in reverse.
void TOSDControl::Draw(TOSDCanvas& canvas, float opacity) {
  for (size_t i = 0; i < children_.size(); ++i)
    if (TOSDControl* c = ChildControl(i)) DrawChild(canvas, *c, opacity);
}

std::pair<float, float> TOSDControl::AbsolutePosition() const {
  float x = 0, y = 0;
  // Adds the origins of this control and every control ancestor; non-control components contribute
  // nothing.
  for (const TOSDComponent* c = this; c; c = c->Parent()) {
    if (const TOSDControl* control = const_cast<TOSDComponent*>(c)->AsControl()) {
      x += control->rect_.left;
      y += control->rect_.top;
    }
  }
  return {x, y};
}

float TOSDControl::Scale() const { return display_ ? display_->UIScale() : 1.0f; }

int64_t TOSDControl::Now() const { return display_ ? display_->Clock().NowMs() : DefaultOSDClock().NowMs(); }

// ---- TOSDDisplay ----

TOSDDisplay::TOSDDisplay(IOSDClock* clock) : clock_(clock ? clock : &DefaultOSDClock()) { SetDisplay(this); }

TOSDDisplay::~TOSDDisplay() {
  // Children go first, while the display they point to still exists.
  ClearChildren();
}

void TOSDDisplay::SetDisplaySize(float width, float height) {
  // Holding the scene lock means a frame is never built halfway through a resize. Negative sizes
  // are clamped to zero.
  std::lock_guard guard(sceneLock_);
  uiScale_ = UIScaleForHeight(height);
  const TOSDRect r{0, 0, std::max(0.f, width), std::max(0.f, height)};
  if (r == Rect()) {
    Realign();  // the scale may have changed with an equal rectangle
  } else {
    SetRect(r);
  }
}

void TOSDDisplay::DrawFrame(TOSDDrawList& list) {
  std::lock_guard guard(sceneLock_);
  // The list size is the display size rounded to the nearest pixel, for example 1279.6 becomes
  // 1280.
  list.Reset(int(Width() + 0.5f), int(Height() + 0.5f));
  TOSDCanvas canvas(list);
  std::lock_guard own(Lock());
  Draw(canvas, 1.0f);
}

void TOSDDisplay::Draw(TOSDCanvas& canvas, float opacity) { TOSDControl::Draw(canvas, opacity); }

// ---- TOSDPanel ----

TOSDPanel::TOSDPanel() { SetEnabled(false); }

// Fades last 400 ms; the stable states use 1 so duration_ is never zero in the divisions.
int TOSDPanel::TransitionTime(int state) const { return (state == FadingIn || state == FadingOut) ? 400 : 1; }

void TOSDPanel::Enter(int state, float progress) {
  state_ = state;
  duration_ = std::max(1, TransitionTime(state));
  // progress backdates start_ so a fade resumes part way. With 400 ms and progress 0.25, start_ is
  // Now() - 100.
  start_ = Now() - int64_t(progress * float(duration_) + 0.5f);
}

void TOSDPanel::SetPanelState(int target) {
  // Input is switched on at once on Show and off at once on Hide, before any fade finishes.
  SetEnabled(target == FadingIn || target == Shown);
  const int64_t now = Now();
  // t is the current fade's progress, used to reverse it mid-way. Fading out at t 0.3 (drawn at
  // 0.7) becomes fading in with progress 0.7, still drawn at 0.7. Showing a panel that is Shown or
  // FadingIn, or hiding one that is Hidden or FadingOut, keeps its state.
  const float t = std::clamp(float(now - start_) / float(duration_), 0.f, 1.f);
  if (target == Shown) {
    if (state_ == Hidden) Enter(FadingIn, 0.f);
    else if (state_ == FadingOut) Enter(FadingIn, 1.f - t);  // same visual opacity
  } else if (target == Hidden) {
    if (state_ == FadingIn) Enter(FadingOut, 1.f - t);
    else if (state_ == Shown) Enter(FadingOut, 0.f);
  }
}

float TOSDPanel::Opacity() {
  if (state_ != FadingIn && state_ != FadingOut) return 1.f;
  // Completion happens only here, when a read finds t of 1 or more. The panel then enters the
  // stable state and sets Enabled to match. A clock that reads earlier than start_ gives 0.
  const float t = float(Now() - start_) / float(duration_);
  if (t < 1.f) return std::max(0.f, t);
  if (state_ == FadingIn) {
    Enter(Shown, 0.f);
    SetEnabled(true);
  } else {
    Enter(Hidden, 0.f);
    SetEnabled(false);
  }
  return 1.f;
}

float TOSDPanel::DrawOpacity() {
  // Opacity may change state_ first, so the switch sees the new state. A fade-out that just
  // completed returns 1 with state Hidden, which gives 0.
  const float o = Opacity();
  switch (state_) {
    case Hidden: return 0.f;
    case FadingOut: return 1.f - o;
    default: return o;
  }
}

// Pointer input passes to children only while fully Shown; the wheel also passes while fading in.
bool TOSDPanel::MouseMove(float x, float y) { return state_ == Shown && TOSDControl::MouseMove(x, y); }
bool TOSDPanel::MouseDown(float x, float y) { return state_ == Shown && TOSDControl::MouseDown(x, y); }
bool TOSDPanel::MouseUp(float x, float y) { return state_ == Shown && TOSDControl::MouseUp(x, y); }
bool TOSDPanel::MouseWheel(float x, float y, int delta) {
  return (state_ == Shown || state_ == FadingIn) && TOSDControl::MouseWheel(x, y, delta);
}
bool TOSDPanel::PointerActivate(float x, float y) { return state_ == Shown && TOSDControl::PointerActivate(x, y); }

void TOSDPanel::Draw(TOSDCanvas& canvas, float opacity) {
  // A hidden panel draws nothing, including the frame in which its fade-out ends.
  const float o = DrawOpacity();
  if (state_ == Hidden || o <= 0.f) return;
  TOSDControl::Draw(canvas, opacity * o);
}

// ---- TOSDLinkAssociation ----

const TOSDLinkAssociation::TEntry* TOSDLinkAssociation::Find(const TOSDControl* control) const {
  // The returned pointer stays valid until that entry is erased or the map is cleared.
  auto it = entries_.find(control);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace orvane
