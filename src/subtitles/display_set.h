#pragma once
// The decoding framework's display set: the decoded objects of one stream
// kind (owned, in arrival order) and the canvas they paint into. A display
// set decodes the items the decoder hands it at their due time and reports
// whether the canvas changed.
//
// Threads: a display set and its canvas are used by one thread, the one that
// runs the decoder's tick.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/sub_types.h"

namespace orvane {

// One complete PES of the subtitle stream, queued until its due time.
struct TSubQueueItem {
  std::vector<uint8_t> Data;  // the PES payload after the PES header
  uint8_t StreamId = 0;
  uint8_t Flags = 0;          // kSubItemLastOfTick
  uint32_t Due = 0;           // milliseconds on the decoder clock
  int64_t Pts = 0;            // 90 kHz; NoTime when the PES had none
};
inline constexpr uint8_t kSubItemLastOfTick = 0x02;

// The canvas the decoder owns and its display set paints.
struct TSubCanvas {
  TSubBitmap Bitmap;
  uint32_t BackgroundColor = 0;  // 0xAARRGGBB: erased areas and transparent pixels
};

// Base of every decoded object: a cursor over the object's bytes and the
// parse flags.
class TSubBaseObject {
 public:
  static constexpr uint8_t kNewVersion = 0x01;
  static constexpr uint8_t kMalformed = 0x02;

  virtual ~TSubBaseObject() = default;
  // Parses [data, data + size) in place of the object's previous content.
  virtual void Parse(const uint8_t* data, size_t size) = 0;
  uint8_t Flags() const { return flags_; }
  bool Malformed() const { return (flags_ & kMalformed) != 0; }
  void ClearFlags() { flags_ = 0; }

 protected:
  size_t Remaining() const { return size_t(end_ - cur_); }
  // False (and the malformed flag) when fewer than n bytes remain.
  bool Need(size_t n) {
    if (Remaining() >= n) return true;
    flags_ |= kMalformed;
    return false;
  }
  void SetMalformed() { flags_ |= kMalformed; }
  // Packed BCD of `digits` digits (two per byte, high nibble first); -1 when
  // short or not a decimal digit.
  int64_t ReadBcd(int digits);
  void Begin(const uint8_t* data, size_t size) {
    cur_ = data;
    end_ = data + size;
  }
  uint8_t U8() { return cur_ < end_ ? *cur_++ : 0; }
  uint16_t U16() {
    const uint16_t hi = U8();
    return uint16_t(hi << 8 | U8());
  }

  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint8_t flags_ = 0;
};

class TDisplaySet {
 public:
  explicit TDisplaySet(TSubCanvas& canvas) : canvas_(canvas) {}
  virtual ~TDisplaySet() = default;
  TDisplaySet(const TDisplaySet&) = delete;
  TDisplaySet& operator=(const TDisplaySet&) = delete;

  // Frees every owned object.
  virtual void Clear() { objects_.clear(); }
  // ClearDisplay, any page, no languages.
  virtual void Reset();
  // Erases the canvas, forgets the acquisition and every object. True when
  // something was erased (the owner then tells its listener).
  virtual bool ClearDisplay();
  // Decodes one due item; true when the canvas changed.
  virtual bool DecodeItem(const TSubQueueItem& item) { return false; }

  // eraseTime, compared unsigned so kNoErase never arrives.
  static constexpr uint32_t kNoErase = 0xFFFFFFFFu;
  uint32_t EraseTime() const { return eraseTime_; }
  // -1 any page; else composition page in the low 16 bits, ancillary in the high.
  void SetPageFilter(int64_t key) { pageFilter_ = key; }
  int64_t PageFilter() const { return pageFilter_; }
  bool Acquired() const { return acquired_; }
  TSubRect DirtyRect() const { return dirty_; }
  const std::vector<std::string>& Languages() const { return languages_; }

  // Canvas operations of the kinds.
  bool Erase();
  void SetCanvasSize(int width, int height);
  bool HasCanvas() const { return canvas_.Bitmap.Width() >= 1 && canvas_.Bitmap.Height() >= 1; }
  void AddDirty(const TSubRect& rect) { dirty_ = dirty_.Union(rect); }
  // After anti-aliased text: pixels equal (without alpha) to the foreground or
  // background take that colour; others get the mean alpha of the two. The
  // rectangle is clipped to the canvas.
  void FixTextAlpha(const TSubRect& rect, uint32_t foreground, uint32_t background);
  TSubCanvas& Canvas() { return canvas_; }

 protected:
  TSubCanvas& canvas_;
  std::vector<std::unique_ptr<TSubBaseObject>> objects_;
  uint32_t eraseTime_ = kNoErase;
  int64_t pageFilter_ = -1;
  std::vector<std::string> languages_;
  bool acquired_ = false;
  TSubRect dirty_;
};

}  // namespace orvane
