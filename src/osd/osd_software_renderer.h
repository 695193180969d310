#pragma once
// CPU back end: rasterises a frame's draw list into a QImage with the same
// rules as the OpenGL back end (pixel-centre coverage, bilinear sampling with
// clamped edges, premultiplied "over" blending, YUV converted per frame).
// Used by tests, screenshots and as a fallback where OpenGL is missing.
#include <QImage>

#include <cstdint>
#include <map>
#include <memory>

#include "osd/osd_canvas.h"
#include "playback/video_frame.h"

namespace orvane {

// BT.601 (up to 576 lines) or BT.709 (above), limited range, to opaque RGB32.
QImage ConvertVideoFrame(const TVideoFrame& frame);

// The YUV to RGB matrix (row-major, applied to Y-16/255, U-128/255, V-128/255
// scaled to 0..1) and offsets used by both back ends.
struct TYuvMatrix {
  float m[9];
  float offset[3];
};
TYuvMatrix YuvMatrixFor(int height);

class TOSDSoftwareRenderer {
 public:
  // Clears to opaque black and draws the list; the target is (re)allocated
  // to the list's size.
  void Render(const TOSDDrawList& list, QImage& target);

 private:
  // An alpha texture (the glyph atlas) as white premultiplied pixels, so
  // that untinted text goes through the painter's fast scaling.
  const QImage& WhiteOf(const TOSDTexture& texture);
  struct TWhite {
    uint32_t version = 0;
    QImage image;
  };
  std::map<uint64_t, TWhite> white_;
  std::shared_ptr<const TVideoFrame> lastFrame_;
  QImage lastPicture_;
};

}  // namespace orvane
