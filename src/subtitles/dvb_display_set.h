#pragma once
// DVB subtitles (EN 300 743): the segment classes and the display set that
// keeps page, region, CLUT and display definition objects across PES packets,
// paints object data into its regions as it arrives and presents the page on
// the canvas at the end of a display set.
//
// Sizes from the broadcast are capped: a display definition at 4096 x 2160,
// a region's pixel buffer at the display's size; object data is painted only
// inside its region, whatever its position and run lengths say.
#include <array>
#include <cstdint>
#include <vector>

#include "subtitles/display_set.h"

namespace orvane {

namespace dvbsub {
inline constexpr uint8_t kPageComposition = 0x10;
inline constexpr uint8_t kRegionComposition = 0x11;
inline constexpr uint8_t kClutDefinition = 0x12;
inline constexpr uint8_t kObjectData = 0x13;
inline constexpr uint8_t kDisplayDefinition = 0x14;
inline constexpr uint8_t kEndOfDisplaySet = 0x80;
inline constexpr uint8_t kStuffing = 0xFF;
inline constexpr uint8_t kSyncByte = 0x0F;
inline constexpr uint8_t kDataIdentifier = 0x20;
}  // namespace dvbsub

// Y, Cr, Cb, T of a CLUT entry -> 0xAARRGGBB (ITU-R BT.601, studio range);
// Y = 0 or T = 255 is fully transparent (0).
uint32_t DvbClutColour(uint8_t y, uint8_t cr, uint8_t cb, uint8_t t);

// The default CLUTs of EN 300 743.
struct TDvbCluts {
  std::array<uint32_t, 4> Clut2;
  std::array<uint32_t, 16> Clut4;
  std::array<uint32_t, 256> Clut8;
};
const TDvbCluts& DefaultDvbCluts();

class TDVBDisplaySet;

class TDVBSubBaseSegment : public TSubBaseObject {
 public:
  explicit TDVBSubBaseSegment(TDVBDisplaySet& set) : displaySet_(set) {}
  uint8_t SegmentType() const { return segmentType_; }
  uint16_t Key() const { return key_; }
  uint16_t PageId() const { return pageId_; }
  uint16_t SegmentLength() const { return segmentLength_; }
  uint8_t Version() const { return version_; }
  // Reads the 6-byte header, the key and the version byte. False when the
  // rest is not to be parsed (malformed, or the version did not change).
  void Parse(const uint8_t* data, size_t size) final;

  // The segment type and key of a segment's bytes (at least 8 bytes for a
  // key; 0 otherwise).
  static uint16_t KeyOf(const uint8_t* segment, size_t size);

 protected:
  // Number of bytes between the header and the version byte.
  virtual size_t VersionOffset() const = 0;
  // Parses the fields after the version byte (cur_ is just past it).
  virtual void ParseBody(uint8_t versionByte) = 0;
  TDVBDisplaySet& displaySet_;

 private:
  uint8_t segmentType_ = 0;
  uint16_t key_ = 0, pageId_ = 0, segmentLength_ = 0;
  uint8_t version_ = 255;
};

class TPageCompositionSegment : public TDVBSubBaseSegment {
 public:
  using TDVBSubBaseSegment::TDVBSubBaseSegment;
  struct TPageRegion {
    uint8_t RegionId = 0;
    uint16_t X = 0, Y = 0;
  };
  uint8_t PageTimeOut() const { return pageTimeOut_; }
  uint8_t PageState() const { return pageState_; }
  const std::vector<TPageRegion>& Regions() const { return regions_; }

 protected:
  size_t VersionOffset() const override { return 1; }
  void ParseBody(uint8_t versionByte) override;

 private:
  uint8_t pageTimeOut_ = 0, pageState_ = 0;
  std::vector<TPageRegion> regions_;
};

// A region's pixel codes: Height rows of Width bytes.
struct TPixelBuffer {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Codes;
  uint8_t* Row(int y) { return Codes.data() + size_t(y) * size_t(Width); }
  const uint8_t* Row(int y) const { return Codes.data() + size_t(y) * size_t(Width); }
};

class TRegionCompositionSegment : public TDVBSubBaseSegment {
 public:
  using TDVBSubBaseSegment::TDVBSubBaseSegment;
  struct TRegionObject {
    uint16_t ObjectId = 0;
    uint8_t ObjectType = 0, Provider = 0;
    uint16_t X = 0, Y = 0;
    uint8_t Foreground = 0, Background = 0;
  };
  uint8_t RegionId() const { return uint8_t(Key()); }
  bool FillFlag() const { return fill_; }
  uint16_t Width() const { return width_; }    // as transmitted
  uint16_t Height() const { return height_; }  // as transmitted
  uint8_t CompatibilityLevel() const { return level_; }
  uint8_t Depth() const { return depth_; }  // 1 2-bit, 2 4-bit, 3 8-bit
  uint8_t ClutId() const { return clutId_; }
  uint8_t FillCode() const;
  const std::vector<TRegionObject>& Objects() const { return objects_; }
  // Capped at the display's size; painting never leaves it.
  TPixelBuffer& Pixels() { return pixels_; }
  const TPixelBuffer& Pixels() const { return pixels_; }

 protected:
  size_t VersionOffset() const override { return 1; }
  void ParseBody(uint8_t versionByte) override;

 private:
  bool fill_ = false;
  uint16_t width_ = 0, height_ = 0;
  uint8_t level_ = 0, depth_ = 0, clutId_ = 0;
  uint8_t code8_ = 0, code4_ = 0, code2_ = 0;
  std::vector<TRegionObject> objects_;
  TPixelBuffer pixels_;
};

class TCLUTDefinitionSegment : public TDVBSubBaseSegment {
 public:
  using TDVBSubBaseSegment::TDVBSubBaseSegment;
  uint8_t ClutId() const { return uint8_t(Key()); }
  const TDvbCluts& Cluts() const { return cluts_; }

 protected:
  size_t VersionOffset() const override { return 1; }
  void ParseBody(uint8_t versionByte) override;

 private:
  TDvbCluts cluts_ = DefaultDvbCluts();
};

class TObjectDataSegment : public TDVBSubBaseSegment {
 public:
  explicit TObjectDataSegment(TDVBDisplaySet& set);
  uint16_t ObjectId() const { return Key(); }
  uint8_t CodingMethod() const { return codingMethod_; }
  bool NonModifyingColour() const { return nonModifying_; }
  uint16_t TopLength() const { return topLength_; }
  uint16_t BottomLength() const { return bottomLength_; }
  uint8_t CharacterCodes() const { return codes_; }
  // Paints the object (coding method 0, not malformed) into the region at (x, y).
  void PaintInto(TPixelBuffer& region, uint8_t depth, int x, int y);

 protected:
  size_t VersionOffset() const override { return 2; }
  void ParseBody(uint8_t versionByte) override;

 private:
  void PaintField(const uint8_t* data, size_t size, TPixelBuffer& region, uint8_t depth, int x, int y);
  uint8_t codingMethod_ = 0;
  bool nonModifying_ = false;
  uint16_t topLength_ = 0, bottomLength_ = 0;
  uint8_t codes_ = 0;
  const uint8_t* pixelData_ = nullptr;  // valid while the segment's bytes are
  std::array<uint8_t, 4> map2to4_{}, map2to8_{};
  std::array<uint8_t, 16> map4to8_{};
};

class TDisplayDefinitionSegment : public TDVBSubBaseSegment {
 public:
  using TDVBSubBaseSegment::TDVBSubBaseSegment;
  bool WindowFlag() const { return window_; }
  int DisplayWidth() const { return width_; }    // transmitted + 1
  int DisplayHeight() const { return height_; }  // transmitted + 1

 protected:
  size_t VersionOffset() const override { return 0; }
  void ParseBody(uint8_t versionByte) override;

 private:
  bool window_ = false;
  int width_ = kSubDefaultWidth, height_ = kSubDefaultHeight;
  uint16_t hMin_ = 0, hMax_ = 0, vMin_ = 0, vMax_ = 0;
};

// What a display set passed over, by reason.
struct TDvbSubStats {
  uint64_t Items = 0;             // items decoded
  uint64_t NotDvb = 0;            // data_identifier other than 0x20
  uint64_t Segments = 0;          // segments handled
  uint64_t OtherPage = 0;         // segments of another page, skipped
  uint64_t UnknownType = 0;       // segment types not decoded here, skipped
  uint64_t Truncated = 0;         // a segment ran past the PES: the walk ended
  uint64_t Malformed = 0;         // segments parsed with the malformed flag
  uint64_t CappedSizes = 0;       // a display or region larger than allowed was capped
  uint64_t Presented = 0;         // pages presented
};

// What the last presentation showed (for listeners such as orvane-cli).
struct TDvbPresentation {
  uint8_t PageState = 0;
  uint8_t PageTimeOut = 0;
  struct TRegion {
    uint8_t Id = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    uint8_t Depth = 0;
  };
  std::vector<TRegion> Regions;  // the regions painted
};

class TDVBDisplaySet : public TDisplaySet {
 public:
  explicit TDVBDisplaySet(TSubCanvas& canvas) : TDisplaySet(canvas) {}
  bool DecodeItem(const TSubQueueItem& item) override;

  const TDvbSubStats& Stats() const { return stats_; }
  const TDvbPresentation& LastPresentation() const { return last_; }
  // The display's size: the display definition's, else 720 x 576.
  int DisplayWidth() const;
  int DisplayHeight() const;

  template <typename T>
  T* Find(uint8_t type, uint16_t key) const {
    for (const auto& o : objects_) {
      auto* s = static_cast<TDVBSubBaseSegment*>(o.get());
      if (s->SegmentType() == type && s->Key() == key) return static_cast<T*>(s);
    }
    return nullptr;
  }
  void CountCapped() { ++stats_.CappedSizes; }

 private:
  bool PageMatches(uint16_t pageId) const;
  void PaintObject(TObjectDataSegment& object);
  bool Present();
  bool PaintRegion(const TPageCompositionSegment::TPageRegion& where, TSubRect& painted);
  TDvbSubStats stats_;
  TDvbPresentation last_;
};

}  // namespace orvane
