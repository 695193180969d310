#pragma once
// The retained control tree of the on-screen display: components own their
// children, controls have float rectangles relative to their parent and route
// pointer input to the topmost child, the display is the root that draws the
// tree into a draw list and receives the controls' outlets, and panels fade
// in and out.
//
// Threads: the tree is built and changed on the main thread and drawn on the
// scene's thread (the main thread too with the OpenGL widget). Each control's
// lock and the display's scene lock serialise the two; code that refills a
// list or relabels a control while the scene may draw holds the scene lock.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "osd/osd_canvas.h"
#include "osd/osd_types.h"

namespace orvane {

class TOSDComponent;
class TOSDControl;
class TOSDDisplay;

// An object attached to a component; told when it is attached and detached.
class IOSDLink {
 public:
  virtual ~IOSDLink() = default;
  virtual void Attached(TOSDComponent* component) = 0;
  virtual void Detached(TOSDComponent* component) = 0;
};

class TOSDComponent {
 public:
  TOSDComponent() = default;
  virtual ~TOSDComponent();
  TOSDComponent(const TOSDComponent&) = delete;
  TOSDComponent& operator=(const TOSDComponent&) = delete;

  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }
  TOSDComponent* Parent() const { return parent_; }
  size_t ChildCount() const { return children_.size(); }
  TOSDComponent* Child(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
  int IndexOf(const TOSDComponent* child) const;
  IOSDLink* Link() const { return link_; }
  virtual TOSDControl* AsControl() { return nullptr; }

  // Appends the child (unless present) and takes ownership; returns it.
  virtual TOSDComponent* AddChild(std::unique_ptr<TOSDComponent> child);
  // Removes the child and hands it back (nullptr when it is not a child).
  virtual std::unique_ptr<TOSDComponent> RemoveChild(TOSDComponent* child);
  virtual void SetLink(IOSDLink* link);
  virtual void ClearChildren();

  // Creates a child of type T owned by this component.
  template <class T, class... A>
  T* Create(A&&... args) {
    auto child = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = child.get();
    AddChild(std::move(child));
    return raw;
  }

 protected:
  std::vector<std::unique_ptr<TOSDComponent>> children_;

 private:
  int32_t tag_ = 0;
  TOSDComponent* parent_ = nullptr;
  IOSDLink* link_ = nullptr;
};

class TOSDControl : public TOSDComponent {
 public:
  TOSDControl() = default;
  explicit TOSDControl(const TOSDRect& rect) : rect_(rect) {}
  TOSDControl* AsControl() override { return this; }

  TOSDDisplay* Display() const { return display_; }
  const TOSDRect& Rect() const { return rect_; }
  // Stores the rectangle and realigns, unless all four values are unchanged.
  void SetRect(const TOSDRect& rect);
  void SetBounds(float left, float top, float right, float bottom) { SetRect({left, top, right, bottom}); }
  float Width() const { return rect_.Width(); }
  float Height() const { return rect_.Height(); }
  bool Enabled() const { return enabled_; }
  bool Visible() const { return visible_; }
  bool Focused() const { return focused_; }
  bool Focusable() const { return focusable_; }
  void SetFocusable(bool on) { focusable_ = on; }
  int FocusedIndex() const { return focusedIndex_; }
  TOSDControl* FocusedChild() const;
  TOSDControl* ChildControl(size_t i) const;
  std::recursive_mutex& Lock() const { return lock_; }

  TOSDComponent* AddChild(std::unique_ptr<TOSDComponent> child) override;
  std::unique_ptr<TOSDComponent> RemoveChild(TOSDComponent* child) override;
  void ClearChildren() override;

  virtual void DrawChild(TOSDCanvas& canvas, TOSDControl& child, float opacity);
  virtual void SetDisplay(TOSDDisplay* display);
  virtual void SetVisible(bool on);
  virtual void SetEnabled(bool on);
  virtual void SetFocused(bool on);
  virtual void StateChanged() {}
  virtual void FocusChild(TOSDControl* child);
  virtual void FocusIndex(int index);
  // Pointer input at a point relative to this control; true when handled.
  virtual bool MouseMove(float x, float y);
  virtual bool MouseDown(float x, float y);
  virtual bool MouseUp(float x, float y);
  virtual bool MouseWheel(float x, float y, int delta);
  virtual bool PointerActivate(float x, float y);
  virtual void SetSize(float width, float height);
  virtual void Realign();
  virtual void Draw(TOSDCanvas& canvas, float opacity);

  // Position of the top-left corner in display pixels (sum of the origins).
  std::pair<float, float> AbsolutePosition() const;
  // UI scale of the display (1 while detached).
  float Scale() const;
  // Milliseconds from the display's clock (the default clock while detached).
  int64_t Now() const;

 protected:
  enum class TPointer { Move, Down, Up, Wheel, Activate };
  // Routes to the topmost child under the point; true when a child handled it.
  bool RoutePointer(TPointer op, float x, float y, int delta);

 private:
  TOSDDisplay* display_ = nullptr;
  TOSDRect rect_;
  bool enabled_ = true, visible_ = true, focused_ = false, focusable_ = true;
  int focusedIndex_ = -1;
  mutable std::recursive_mutex lock_;
};

// The root of a tree. The base outlets do nothing; the program's display
// overrides them to forward events to the main window.
class TOSDDisplay : public TOSDControl {
 public:
  explicit TOSDDisplay(IOSDClock* clock = nullptr);
  ~TOSDDisplay() override;

  // Sets the rectangle to the whole surface and the UI scale from the height.
  void SetDisplaySize(float width, float height);
  float UIScale() const { return uiScale_; }
  IOSDClock& Clock() const { return *clock_; }
  void SetClock(IOSDClock* clock) { clock_ = clock ? clock : &DefaultOSDClock(); }
  std::recursive_mutex& SceneLock() const { return sceneLock_; }

  // Builds one frame: under the scene lock, resets the list to the display
  // size and draws the tree into it.
  void DrawFrame(TOSDDrawList& list);
  void Draw(TOSDCanvas& canvas, float opacity) override;

  // Where the last button press happened, in display pixels.
  std::pair<float, float> PressPosition() const { return pressPosition_; }
  void SetPressPosition(float x, float y) { pressPosition_ = {x, y}; }

  // Outlets.
  virtual void Command(int32_t tag) {}
  virtual void ValueChanged(int32_t tag, float fraction) {}
  virtual void ItemSelected(const std::any& programme) {}
  virtual void CheckItemChosen(int32_t tag, int32_t value1, int32_t value2) {}
  virtual void ListItemChosen(int32_t tag, int32_t value1, int32_t value2) {}
  virtual void GuideChannelClicked(int64_t channelId) {}
  virtual void GuideProgrammeClicked(const std::any& programme, int button) {}
  virtual void TeletextPointer(float fx, float fy, bool click) {}
  virtual void NumberEntryChanged(int number) {}

 private:
  IOSDClock* clock_;
  float uiScale_ = 1.0f;
  std::pair<float, float> pressPosition_{0, 0};
  mutable std::recursive_mutex sceneLock_;
};

// A control that fades: state 0 hidden, 1 fading in, 2 shown, 3 fading out.
class TOSDPanel : public TOSDControl {
 public:
  enum TState { Hidden = 0, FadingIn = 1, Shown = 2, FadingOut = 3 };
  TOSDPanel();
  explicit TOSDPanel(const TOSDRect& rect) : TOSDPanel() { SetRect(rect); }

  int State() const { return state_; }
  // Evaluates the transition at the current tick (may complete it): the
  // progress t of a fade (the panel draws with t fading in, 1 - t fading out),
  // or 1 in the stable states.
  virtual float Opacity();
  // Opacity the panel's children are drawn with right now.
  float DrawOpacity();
  virtual int TransitionTime(int state) const;
  virtual void SetPanelState(int target);
  void Show() { SetPanelState(Shown); }
  void Hide() { SetPanelState(Hidden); }
  bool Showing() const { return state_ == FadingIn || state_ == Shown; }

  bool MouseMove(float x, float y) override;
  bool MouseDown(float x, float y) override;
  bool MouseUp(float x, float y) override;
  bool MouseWheel(float x, float y, int delta) override;
  bool PointerActivate(float x, float y) override;
  void Draw(TOSDCanvas& canvas, float opacity) override;

 private:
  void Enter(int state, float progress);
  int state_ = Hidden;
  int64_t start_ = 0;
  int duration_ = 1;
};

// Directional focus links: for a control, its neighbours and two values.
class TOSDLinkAssociation {
 public:
  struct TEntry {
    TOSDControl* left = nullptr;
    TOSDControl* up = nullptr;
    TOSDControl* right = nullptr;
    TOSDControl* down = nullptr;
    int32_t value1 = 0, value2 = 0;
  };
  // Adding an entry for a control that has one replaces it.
  void Add(TOSDControl* control, const TEntry& entry) { entries_[control] = entry; }
  const TEntry* Find(const TOSDControl* control) const;
  void Remove(const TOSDControl* control) { entries_.erase(control); }
  void Clear() { entries_.clear(); }
  size_t Count() const { return entries_.size(); }

 private:
  std::map<const TOSDControl*, TEntry> entries_;
};

}  // namespace orvane
