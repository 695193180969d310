/*
 * Rasterises a draw list on the CPU. Render clears the target to opaque black and walks the
 * batches in order. Solid fills and white-tinted colour textures go through a QPainter;
 * white-tinted alpha textures go through a cached white premultiplied copy; other tinted textures
 * go through DrawQuads, which samples and blends each pixel itself. The painter is ended around
 * DrawQuads because both write the same image. A video batch converts its YUV frame to RGB only
 * when the frame changes and reuses the cached picture otherwise.
 */
#include "osd/osd_software_renderer.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace orvane {

TYuvMatrix YuvMatrixFor(int height) {
  // Limited range: luma is stretched by 255/219 and chroma by 255/224. A height above 576 lines
  // selects BT.709.
  const float k = 255.f / 219.f, kc = 255.f / 224.f;
  TYuvMatrix y{};
  if (height > 576) {  // BT.709
    const float m[9] = {k, 0, 1.5748f * kc, k, -0.1873f * kc, -0.4681f * kc, k, 1.8556f * kc, 0};
    std::copy(m, m + 9, y.m);
  } else {  // BT.601
    const float m[9] = {k, 0, 1.402f * kc, k, -0.344136f * kc, -0.714136f * kc, k, 1.772f * kc, 0};
    std::copy(m, m + 9, y.m);
  }
  // These offsets are subtracted from the normalised Y, U and V samples before the matrix is
  // applied.
  y.offset[0] = 16.f / 255.f;
  y.offset[1] = 128.f / 255.f;
  y.offset[2] = 128.f / 255.f;
  return y;
}

QImage ConvertVideoFrame(const TVideoFrame& f) {
  if (!f.IsValid()) return {};
  QImage out(f.width, f.height, QImage::Format_RGB32);
  // A failed allocation yields a null image.
  if (out.isNull()) return {};
  const TYuvMatrix mx = YuvMatrixFor(f.height);
  // Turns a 0..1 value into a rounded, clamped byte.
  auto clamp8 = [](float v) { return uint8_t(std::clamp(v * 255.f + 0.5f, 0.f, 255.f)); };
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* yl = f.planes[0].data + size_t(y) * f.planes[0].stride;
    // The chroma planes are half size in both directions, so chroma row y/2 and column x/2 serve a
    // 2x2 block of luma.
    const int cy = y / 2;
    QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < f.width; ++x) {
      uint8_t u, v;
      if (f.format == TVideoPixelFormat::I420) {
        u = f.planes[1].data[size_t(cy) * f.planes[1].stride + x / 2];
        v = f.planes[2].data[size_t(cy) * f.planes[2].stride + x / 2];
      } else {
        // NV12 keeps U and V interleaved in one plane, two bytes per chroma sample.
        const uint8_t* uv = f.planes[1].data + size_t(cy) * f.planes[1].stride + (x / 2) * 2;
        u = uv[0];
        v = uv[1];
      }
      // Example: Y 235 with U and V at 128 gives Y' = 219/255 and U' = V' = 0, so each channel is
      // k × 219/255 = 1, which is white.
      const float Y = yl[x] / 255.f - mx.offset[0], U = u / 255.f - mx.offset[1], V = v / 255.f - mx.offset[2];
      dst[x] = qRgb(clamp8(mx.m[0] * Y + mx.m[1] * U + mx.m[2] * V), clamp8(mx.m[3] * Y + mx.m[4] * U + mx.m[5] * V),
                    clamp8(mx.m[6] * Y + mx.m[7] * U + mx.m[8] * V));
    }
  }
  return out;
}

namespace {

struct TTexel {
  float r, g, b, a;
};

// Bilinear sample at texture coordinates (u, v) with edges clamped.
// A texture's pixels, looked up once per batch rather than once per texel.
struct TTexView {
  const uchar* bits;
  qsizetype stride;
  int w, h;
  bool alphaOnly;
};

inline TTexel Sample(const TTexView& img, float u, float v) {
  const int w = img.w, h = img.h;
  // Texel centres sit at half-integers, and the clamp repeats the edge texels. Example: width 4
  // with u = 0 gives fx = -0.5, clamped to 0.
  float fx = u * w - 0.5f, fy = v * h - 0.5f;
  fx = std::clamp(fx, 0.f, float(w - 1));
  fy = std::clamp(fy, 0.f, float(h - 1));
  const int x0 = int(fx), y0 = int(fy);
  // The last row and column blend with themselves.
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float ax = fx - x0, ay = fy - y0;
  const uchar* row0 = img.bits + y0 * img.stride;
  const uchar* row1 = img.bits + y1 * img.stride;
  auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
  if (img.alphaOnly) {
    // An alpha texel comes back as white premultiplied by its alpha.
    const float a = lerp(lerp(row0[x0], row0[x1], ax), lerp(row1[x0], row1[x1], ax), ay) / 255.f;
    return {a, a, a, a};
  }
  auto at = [](const uchar* row, int x) -> TTexel {
    // The texture is premultiplied ARGB32, so the channels are used as stored.
    const QRgb p = reinterpret_cast<const QRgb*>(row)[x];
    return {qRed(p) / 255.f, qGreen(p) / 255.f, qBlue(p) / 255.f, qAlpha(p) / 255.f};
  };
  const TTexel a = at(row0, x0), b = at(row0, x1), c = at(row1, x0), d = at(row1, x1);
  return {lerp(lerp(a.r, b.r, ax), lerp(c.r, d.r, ax), ay), lerp(lerp(a.g, b.g, ax), lerp(c.g, d.g, ax), ay),
          lerp(lerp(a.b, b.b, ax), lerp(c.b, d.b, ax), ay), lerp(lerp(a.a, b.a, ax), lerp(c.a, d.a, ax), ay)};
}

void DrawQuads(QImage& target, const TOSDDrawList& list, const TOSDBatch& batch, const QImage* texture,
               bool alphaOnly) {
  const int tw = target.width(), th = target.height();
  const TTexView view = texture ? TTexView{texture->constBits(), texture->bytesPerLine(), texture->width(),
                                           texture->height(), alphaOnly}
                                : TTexView{nullptr, 0, 0, 0, alphaOnly};
  uchar* targetBits = target.bits();
  const qsizetype targetStride = target.bytesPerLine();
  for (uint32_t qi = batch.first; qi < batch.first + batch.count && qi < list.quads.size(); ++qi) {
    const TOSDQuad& q = list.quads[qi];
    // Pixels whose centres lie inside the quad.
    const int px0 = std::max(0, int(std::ceil(q.x0 - 0.5f))), px1 = std::min(tw, int(std::ceil(q.x1 - 0.5f)));
    const int py0 = std::max(0, int(std::ceil(q.y0 - 0.5f))), py1 = std::min(th, int(std::ceil(q.y1 - 0.5f)));
    if (px0 >= px1 || py0 >= py1) continue;
    const float du = (q.u1 - q.u0) / (q.x1 - q.x0), dv = (q.v1 - q.v0) / (q.y1 - q.y0);
    for (int py = py0; py < py1; ++py) {
      QRgb* line = reinterpret_cast<QRgb*>(targetBits + py * targetStride);
      const float v = q.v0 + (py + 0.5f - q.y0) * dv;
      for (int px = px0; px < px1; ++px) {
        // The quad colour is a premultiplied tint, multiplied into each texel.
        TTexel s{q.r, q.g, q.b, q.a};
        if (texture) {
          const TTexel t = Sample(view, q.u0 + (px + 0.5f - q.x0) * du, v);
          s = {s.r * t.r, s.g * t.g, s.b * t.b, s.a * t.a};
        }
        // A fully transparent source leaves the pixel untouched.
        if (s.a <= 0.f && s.r <= 0.f && s.g <= 0.f && s.b <= 0.f) continue;
        const QRgb d = line[px];
        const float k = 1.f - s.a;
        // Premultiplied "over": out = src + dst × (1 - src alpha). Example: src (0.5, 0.5, 0.5,
        // 0.5) over opaque black gives RGB about 128 with alpha 255.
        auto mix = [&](float src, int dst) { return int(std::clamp((src + dst / 255.f * k) * 255.f + 0.5f, 0.f, 255.f)); };
        line[px] = qRgba(mix(s.r, qRed(d)), mix(s.g, qGreen(d)), mix(s.b, qBlue(d)), mix(s.a, qAlpha(d)));
      }
    }
  }
}

}  // namespace

namespace {

// Quads whose colour is a plain opacity (white tint) of a colour texture, and
// solid fills, go through QPainter's optimised paths; tinted alpha textures
// (glyphs) through DrawQuads.
void PaintQuads(QPainter& p, const TOSDDrawList& list, const TOSDBatch& batch, const QImage* image) {
  for (uint32_t qi = batch.first; qi < batch.first + batch.count && qi < list.quads.size(); ++qi) {
    const TOSDQuad& q = list.quads[qi];
    const QRectF dst(q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0);
    if (!image) {
      // The quad colour is premultiplied, so the colour channels are divided by alpha to get the
      // straight colour that QColor expects.
      const float a = std::clamp(q.a, 0.f, 1.f);
      if (a <= 0.f) continue;
      // Resets the opacity that an earlier textured quad may have set.
      p.setOpacity(1.0);
      p.fillRect(dst, QColor::fromRgbF(std::min(1.f, q.r / a), std::min(1.f, q.g / a), std::min(1.f, q.b / a), a));
      continue;
    }
    // The quad's alpha becomes the painter opacity. This is correct only for white tints, which
    // PlainOpacity checks.
    p.setOpacity(std::clamp(q.a, 0.f, 1.f));
    // Converts the texture coordinates to a source rectangle in pixels.
    const QRectF src(q.u0 * image->width(), q.v0 * image->height(), (q.u1 - q.u0) * image->width(),
                     (q.v1 - q.v0) * image->height());
    p.drawImage(dst, *image, src);
  }
}

bool PlainOpacity(const TOSDDrawList& list, const TOSDBatch& batch) {
  for (uint32_t qi = batch.first; qi < batch.first + batch.count && qi < list.quads.size(); ++qi) {
    const TOSDQuad& q = list.quads[qi];
    // Equal channels mean white at opacity a. The comparison is exact, so any other tint takes the
    // DrawQuads path.
    if (q.r != q.a || q.g != q.a || q.b != q.a) return false;
  }
  return true;
}

}  // namespace

const QImage& TOSDSoftwareRenderer::WhiteOf(const TOSDTexture& texture) {
  // Cached by texture id. The entry is rebuilt when the texture's version changes or the cached
  // image is empty.
  TWhite& w = white_[texture.Id()];
  if (w.version != texture.Version() || w.image.isNull()) {
    const QImage& a = texture.Image();
    w.image = QImage(a.width(), a.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
      const uchar* src = a.constScanLine(y);
      QRgb* dst = reinterpret_cast<QRgb*>(w.image.scanLine(y));
      // Each alpha byte becomes white premultiplied by that alpha.
      for (int x = 0; x < a.width(); ++x) dst[x] = qRgba(src[x], src[x], src[x], src[x]);
    }
    w.version = texture.Version();
  }
  return w.image;
}

void TOSDSoftwareRenderer::Render(const TOSDDrawList& list, QImage& target) {
  // The target is at least 1×1, and it is reallocated only when its size or format differs, so it
  // is reused from frame to frame.
  const int w = std::max(1, list.width), h = std::max(1, list.height);
  if (target.width() != w || target.height() != h || target.format() != QImage::Format_ARGB32_Premultiplied)
    target = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  if (target.isNull()) return;
  target.fill(qRgba(0, 0, 0, 255));
  QPainter painter(&target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const TOSDBatch& b : list.batches) {
    switch (b.kind) {
      case TOSDBatchKind::Solid: PaintQuads(painter, list, b, nullptr); break;
      case TOSDBatchKind::Texture:
        // A batch with no texture or an empty image draws nothing.
        if (!b.texture || b.texture->Image().isNull()) break;
        if (!b.texture->IsAlpha() && PlainOpacity(list, b)) {
          PaintQuads(painter, list, b, &b.texture->Image());
        } else if (b.texture->IsAlpha() && PlainOpacity(list, b)) {
          PaintQuads(painter, list, b, &WhiteOf(*b.texture));
        } else {
          // The painter must be inactive while DrawQuads writes the target's bits. begin() resets
          // the painter's settings, so the render hint is set again afterwards.
          painter.end();
          DrawQuads(target, list, b, &b.texture->Image(), b.texture->IsAlpha());
          painter.begin(&target);
          painter.setRenderHint(QPainter::SmoothPixmapTransform);
        }
        break;
      case TOSDBatchKind::Video:
        if (!b.video) break;
        // Compares frame pointers, so the same shared frame is converted only once. Holding
        // lastFrame_ keeps that frame alive.
        if (b.video != lastFrame_) {
          lastFrame_ = b.video;
          lastPicture_ = ConvertVideoFrame(*b.video);
        }
        if (!lastPicture_.isNull()) PaintQuads(painter, list, b, &lastPicture_);
        break;
    }
  }
}

}  // namespace orvane
