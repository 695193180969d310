#pragma once
// The frame's draw list: textured quads with premultiplied colour, grouped in
// batches of one texture (or one video picture), built by walking the control
// tree through a canvas that keeps the transform and clip stacks. Both back
// ends (OpenGL and CPU) consume the same list.
#include <memory>
#include <vector>

#include "osd/osd_texture.h"
#include "osd/osd_types.h"
#include "playback/video_frame.h"

namespace orvane {

struct TOSDQuad {
  float x0, y0, x1, y1;  // destination in display pixels
  float u0, v0, u1, v1;  // texture coordinates (0..1, top-left origin)
  float r, g, b, a;      // premultiplied colour multiplied into the texel
};

enum class TOSDBatchKind : uint8_t { Solid, Texture, Video };

struct TOSDBatch {
  TOSDBatchKind kind = TOSDBatchKind::Solid;
  TOSDTexturePtr texture;                   // Texture batches
  std::shared_ptr<const TVideoFrame> video;  // Video batches
  uint32_t first = 0;                       // index of the first quad
  uint32_t count = 0;
};

struct TOSDDrawList {
  int width = 0, height = 0;
  std::vector<TOSDQuad> quads;
  std::vector<TOSDBatch> batches;
  void Reset(int w, int h) {
    width = w;
    height = h;
    quads.clear();
    batches.clear();
  }
};

// Affine map without rotation: x' = sx * x + tx.
struct TOSDTransform {
  float sx = 1, sy = 1, tx = 0, ty = 0;
};

class TOSDCanvas {
 public:
  explicit TOSDCanvas(TOSDDrawList& list);

  // Maps the local rectangle (0,0)-(w,h) of a child onto `rect` of the
  // current coordinate system (translation, plus scale when sizes differ).
  void PushTransform(const TOSDRect& rect, float localWidth, float localHeight);
  void PushTranslate(float dx, float dy);
  void PopTransform();
  const TOSDTransform& Transform() const { return transforms_.back(); }
  size_t TransformDepth() const { return transforms_.size(); }

  // Clip rectangle in local coordinates, intersected with the current clip.
  void PushClip(const TOSDRect& local);
  void PopClip();

  // A quad over local rectangle dst, sampling uv of the texture (nullptr:
  // a solid colour). opacity multiplies the colour's alpha.
  void DrawQuad(const TOSDTexturePtr& texture, const TOSDRect& dst, const TOSDRect& uv, TOSDColor color,
                float opacity);
  void FillRect(const TOSDRect& dst, TOSDColor color, float opacity) { DrawQuad(nullptr, dst, {0, 0, 1, 1}, color, opacity); }
  void DrawVideo(std::shared_ptr<const TVideoFrame> frame, const TOSDRect& dst, float opacity);
  // Nine-slice drawing: margins in texture pixels; corners keep their size.
  void DrawNineSlice(const TOSDTexturePtr& texture, int frame, const TOSDRect& dst, float mLeft, float mTop,
                     float mRight, float mBottom, TOSDColor color, float opacity);

  TOSDDrawList& List() { return list_; }

 private:
  void Emit(TOSDBatchKind kind, const TOSDTexturePtr& texture, std::shared_ptr<const TVideoFrame> video,
            const TOSDRect& dst, TOSDRect uv, TOSDColor color, float opacity);

  TOSDDrawList& list_;
  std::vector<TOSDTransform> transforms_;
  std::vector<TOSDRect> clips_;  // in display pixels
};

}  // namespace orvane
