/*
 * Turns drawing calls made in local coordinates into quads in display pixels, clipped and added to
 * a draw list. The canvas keeps two stacks. One holds transforms (scale and offset), each push
 * composed with the one below. The other holds clip rectangles in display pixels, each the
 * intersection with the one below. Every draw call ends in Emit, which maps the rectangle, trims
 * it and its texture coordinates to the current clip, premultiplies the colour, and either extends
 * the last batch or opens a new one. Pushes and pops must pair up.
 */
#include "osd/osd_canvas.h"

#include <algorithm>

namespace orvane {

// The bottom entries are the identity transform and a clip covering the whole list. The pop
// methods never remove them, so back() always has an entry.
TOSDCanvas::TOSDCanvas(TOSDDrawList& list) : list_(list) {
  transforms_.push_back({});
  clips_.push_back({0, 0, float(list.width), float(list.height)});
}

// Composes with the current transform: a child point p maps to rect.left + kx*p in parent space,
// then through t. Example: with t identity, rect (10,20)-(110,70) and local size 200x100, the
// result is sx 0.5, sy 0.5, tx 10, ty 20. A non-positive local size leaves that axis unscaled.
void TOSDCanvas::PushTransform(const TOSDRect& rect, float localWidth, float localHeight) {
  const TOSDTransform& t = transforms_.back();
  const float kx = localWidth > 0 ? rect.Width() / localWidth : 1.f;
  const float ky = localHeight > 0 ? rect.Height() / localHeight : 1.f;
  transforms_.push_back({t.sx * kx, t.sy * ky, t.tx + t.sx * rect.left, t.ty + t.sy * rect.top});
}

// The offset is in current local units, so it is scaled by the current sx and sy before being
// added.
void TOSDCanvas::PushTranslate(float dx, float dy) {
  const TOSDTransform& t = transforms_.back();
  transforms_.push_back({t.sx, t.sy, t.tx + t.sx * dx, t.ty + t.sy * dy});
}

void TOSDCanvas::PopTransform() {
  if (transforms_.size() > 1) transforms_.pop_back();
}

// The result may be empty (right below left). Emit then rejects every quad until this clip is
// popped, because clamping both edges leaves x1 <= x0.
void TOSDCanvas::PushClip(const TOSDRect& local) {
  const TOSDTransform& t = transforms_.back();
  const TOSDRect& c = clips_.back();
  TOSDRect r{t.tx + t.sx * local.left, t.ty + t.sy * local.top, t.tx + t.sx * local.right, t.ty + t.sy * local.bottom};
  clips_.push_back({std::max(r.left, c.left), std::max(r.top, c.top), std::min(r.right, c.right),
                    std::min(r.bottom, c.bottom)});
}

void TOSDCanvas::PopClip() {
  if (clips_.size() > 1) clips_.pop_back();
}

void TOSDCanvas::DrawQuad(const TOSDTexturePtr& texture, const TOSDRect& dst, const TOSDRect& uv, TOSDColor color,
                          float opacity) {
  Emit(texture ? TOSDBatchKind::Texture : TOSDBatchKind::Solid, texture, nullptr, dst, uv, color, opacity);
}

// Each video frame gets its own batch, sampling the full frame with colour 0xFFFFFFFF, so only
// opacity fades it.
void TOSDCanvas::DrawVideo(std::shared_ptr<const TVideoFrame> frame, const TOSDRect& dst, float opacity) {
  if (!frame || !frame->IsValid()) return;
  Emit(TOSDBatchKind::Video, nullptr, std::move(frame), dst, {0, 0, 1, 1}, 0xFFFFFFFF, opacity);
}

void TOSDCanvas::Emit(TOSDBatchKind kind, const TOSDTexturePtr& texture, std::shared_ptr<const TVideoFrame> video,
                      const TOSDRect& dst, TOSDRect uv, TOSDColor color, float opacity) {
  // Alpha combines the clamped opacity with the colour's own alpha. For example, opacity 0.5 with
  // alpha 128 gives about 0.25. Invisible or empty quads add nothing.
  const float alpha = std::clamp(opacity, 0.f, 1.f) * color.A() / 255.f;
  if (alpha <= 0.f || dst.IsEmpty()) return;
  const TOSDTransform& t = transforms_.back();
  float x0 = t.tx + t.sx * dst.left, x1 = t.tx + t.sx * dst.right;
  float y0 = t.ty + t.sy * dst.top, y1 = t.ty + t.sy * dst.bottom;
  const TOSDRect& c = clips_.back();
  // Clip, moving the texture coordinates by the same fraction.
  const float du = (uv.right - uv.left) / (x1 - x0), dv = (uv.bottom - uv.top) / (y1 - y0);
  // The uv step per pixel is taken before clipping, so trimming k pixels off an edge moves that uv
  // edge by k times the step. Example: dst x 0..100, uv 0..1, clip left 25 gives x0 25 and uv.left
  // 0.25.
  if (x0 < c.left) { uv.left += (c.left - x0) * du; x0 = c.left; }
  if (x1 > c.right) { uv.right -= (x1 - c.right) * du; x1 = c.right; }
  if (y0 < c.top) { uv.top += (c.top - y0) * dv; y0 = c.top; }
  if (y1 > c.bottom) { uv.bottom -= (y1 - c.bottom) * dv; y1 = c.bottom; }
  // The negated comparisons also drop quads whose edges became NaN.
  if (!(x1 > x0) || !(y1 > y0)) return;

  auto& batches = list_.batches;
  // A quad joins the last batch only when the kind matches. Texture batches also need the same
  // texture pointer, and Video batches never merge, since each holds one frame.
  const bool sameBatch = !batches.empty() && batches.back().kind == kind &&
                         (kind != TOSDBatchKind::Texture || batches.back().texture == texture) &&
                         kind != TOSDBatchKind::Video;
  if (!sameBatch) {
    TOSDBatch b;
    b.kind = kind;
    b.texture = texture;
    b.video = std::move(video);
    // first indexes the quad about to be pushed; count is incremented below for both new and
    // reused batches.
    b.first = uint32_t(list_.quads.size());
    batches.push_back(std::move(b));
  }
  batches.back().count++;
  // The colour channels are multiplied by alpha here, so the stored colour is premultiplied.
  list_.quads.push_back({x0, y0, x1, y1, uv.left, uv.top, uv.right, uv.bottom, alpha * color.R() / 255.f,
                         alpha * color.G() / 255.f, alpha * color.B() / 255.f, alpha});
}

void TOSDCanvas::DrawNineSlice(const TOSDTexturePtr& texture, int frame, const TOSDRect& dst, float mLeft, float mTop,
                               float mRight, float mBottom, TOSDColor color, float opacity) {
  // Rejecting zero-sized textures also keeps the divisions by tw and th below away from zero.
  if (!texture || texture->Width() <= 0 || texture->FrameHeight() <= 0) return;
  const float tw = float(texture->Width()), th = float(texture->FrameHeight());
  // Margins never overlap, neither in the texture nor on screen.
  mLeft = std::clamp(mLeft, 0.f, tw / 2);
  mRight = std::clamp(mRight, 0.f, tw / 2);
  mTop = std::clamp(mTop, 0.f, th / 2);
  mBottom = std::clamp(mBottom, 0.f, th / 2);
  // Screen margins are capped at half the destination, so a small box squeezes its corners instead
  // of overlapping them. The texture margins stay as clamped, so the corner image is scaled down.
  const float sl = std::min(mLeft, dst.Width() / 2), sr = std::min(mRight, dst.Width() / 2);
  const float st = std::min(mTop, dst.Height() / 2), sb = std::min(mBottom, dst.Height() / 2);
  // FrameV gives the vertical uv range of the chosen frame. The v margins are therefore scaled by
  // fv/th into that range, while u spans the full texture width.
  auto [v0, v1] = texture->FrameV(frame);
  const float fv = v1 - v0;
  const float xs[4] = {dst.left, dst.left + sl, dst.right - sr, dst.right};
  const float ys[4] = {dst.top, dst.top + st, dst.bottom - sb, dst.bottom};
  const float us[4] = {0, mLeft / tw, 1 - mRight / tw, 1};
  const float vs[4] = {v0, v0 + fv * mTop / th, v1 - fv * mBottom / th, v1};
  // Draws the nine cells row by row with the middle cells stretched; a cell with zero width or
  // height is dropped by Emit.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      DrawQuad(texture, {xs[i], ys[j], xs[i + 1], ys[j + 1]}, {us[i], vs[j], us[i + 1], vs[j + 1]}, color, opacity);
}

}  // namespace orvane
