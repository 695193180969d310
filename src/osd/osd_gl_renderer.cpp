/*
 * Turns a draw list into OpenGL draws. Every quad becomes two triangles in one streamed vertex
 * buffer, and each batch is one glDrawArrays over its range, using a program chosen by what it
 * samples: flat colour, RGBA texture, alpha texture, three-plane I420 video or two-plane video.
 * Textures are cached by texture id and uploaded again only when their version changes, while
 * video planes upload only when a different frame object arrives. Initialize and Release need a
 * current context. TOSDGLOffscreen supplies its own context, surface and framebuffer so a draw
 * list can become a QImage without a window.
 */
#include "osd/osd_gl_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include "osd/osd_software_renderer.h"

#ifndef GL_RED
// Enum values are defined here only where the platform's GL headers lack them.
#define GL_RED 0x1903
#endif
#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace orvane {

namespace {

// Positions are display pixels with y pointing down; they map to clip space with y pointing up.
// Example: in an 800 x 600 viewport, the point (400, 0) lands at (0, 1), the top centre.
const char* kVertexShader = R"(
attribute vec2 aPos;
attribute vec2 aUV;
attribute vec4 aColor;
uniform vec2 uViewport;
varying vec2 vUV;
varying vec4 vColor;
void main() {
  vUV = aUV;
  vColor = aColor;
  gl_Position = vec4(aPos.x / uViewport.x * 2.0 - 1.0, 1.0 - aPos.y / uViewport.y * 2.0, 0.0, 1.0);
}
)";

// One program per mode (MODE is defined in front of the source): a uniform
// branch would make software renderers run every path for every pixel.
const char* kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 vUV;
varying vec4 vColor;
uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform sampler2D uTex2;
uniform mat3 uYuv;
uniform vec3 uOffset;
void main() {
#if MODE == 0
  gl_FragColor = vColor;
#elif MODE == 1
  gl_FragColor = texture2D(uTex0, vUV) * vColor;
#elif MODE == 2
  gl_FragColor = texture2D(uTex0, vUV).r * vColor;
#else
  float y = texture2D(uTex0, vUV).r;
#if MODE == 3
  vec2 c = vec2(texture2D(uTex1, vUV).r, texture2D(uTex2, vUV).r);
#else
  vec2 c = texture2D(uTex1, vUV).rg;
#endif
  vec3 rgb = clamp(uYuv * (vec3(y, c) - uOffset), 0.0, 1.0);
  gl_FragColor = vec4(rgb, 1.0) * vColor;
#endif
}
)";

// Two position, two texture and four colour floats per vertex, matching the attribute offsets set
// in Render.
constexpr int kFloatsPerVertex = 8;

}  // namespace

TOSDGLRenderer::~TOSDGLRenderer() {
  // GL objects need the context; the owner calls Release() while it is
  // current. Anything left is reclaimed with the context itself.
}

// Programs for all modes are built into locals and moved in only when every one links. A failure
// therefore leaves no program, and Render then only clears.
bool TOSDGLRenderer::Initialize() {
  if (program_) return true;
  if (!QOpenGLContext::currentContext()) return false;
  initializeOpenGLFunctions();
  std::unique_ptr<QOpenGLShaderProgram> programs[kModes];
  for (int mode = 0; mode < kModes; ++mode) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    const QByteArray fragment = "#define MODE " + QByteArray::number(mode) + "\n" + kFragmentShader;
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment))
      return false;
    // Attribute locations are fixed before linking, so the kPos, kUV and kColor indices passed to
    // glVertexAttribPointer hold for every program.
    program->bindAttributeLocation("aPos", kPos);
    program->bindAttributeLocation("aUV", kUV);
    program->bindAttributeLocation("aColor", kColor);
    if (!program->link()) return false;
    programs[mode] = std::move(program);
  }
  for (int mode = 0; mode < kModes; ++mode) programs_[mode] = std::move(programs[mode]);
  program_ = programs_[0].get();
  glGenBuffers(1, &vbo_);
  return true;
}

// Without a current context nothing is freed. Dropping videoFrame_ forces the next video batch to
// upload again, and a null program_ makes Render only clear until Initialize runs again.
void TOSDGLRenderer::Release() {
  if (!QOpenGLContext::currentContext()) return;
  for (auto& [id, t] : textures_) glDeleteTextures(1, &t.id);
  textures_.clear();
  for (GLuint& t : videoTex_)
    if (t) glDeleteTextures(1, &t), t = 0;
  if (vbo_) glDeleteBuffers(1, &vbo_), vbo_ = 0;
  videoFrame_.reset();
  program_ = nullptr;
  for (auto& p : programs_) p.reset();
}

GLuint TOSDGLRenderer::Bind(const TOSDTexture& texture) {
  // One cache entry per texture id, created on first use; the frame stamp protects it from
  // eviction at the end of Render.
  TCached& c = textures_[texture.Id()];
  c.lastFrame = frameNumber_;
  const uint32_t version = texture.Version();
  if (!c.id) {
    glGenTextures(1, &c.id);
    glBindTexture(GL_TEXTURE_2D, c.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    glBindTexture(GL_TEXTURE_2D, c.id);
  }
  // Uploads only when the version differs from the cached one, so an unchanged atlas costs just a
  // bind.
  if (c.version != version) {
    const QImage& img = texture.Image();
    const bool alpha = texture.IsAlpha();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row length in pixels (bytes per line over 1 for alpha or 4 for 32-bit images) lets padded
    // QImage rows upload directly. It is reset afterwards so later uploads are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, int(img.bytesPerLine() / (alpha ? 1 : 4)));
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_R8 : GL_RGBA8, img.width(), img.height(), 0, alpha ? GL_RED : GL_BGRA,
                 GL_UNSIGNED_BYTE, img.constBits());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    c.version = version;
  }
  return c.id;
}

void TOSDGLRenderer::UploadPlane(GLuint& tex, GLenum internal, GLenum format, int width, int height, int bpp,
                                 const uint8_t* data, int stride) {
  if (!tex) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    glBindTexture(GL_TEXTURE_2D, tex);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Stride in pixels: e.g. a two-channel chroma plane with a 640-byte stride has rows of 320
  // pixels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / bpp);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void TOSDGLRenderer::UploadVideo(const TVideoFrame& f) {
  UploadPlane(videoTex_[0], GL_R8, GL_RED, f.width, f.height, 1, f.planes[0].data, f.planes[0].stride);
  // I420 puts Y, U and V in three one-channel textures for mode 3; otherwise chroma is one
  // interleaved two-channel texture that mode 4 reads as .rg.
  if (f.format == TVideoPixelFormat::I420) {
    UploadPlane(videoTex_[1], GL_R8, GL_RED, f.ChromaWidth(), f.ChromaHeight(), 1, f.planes[1].data, f.planes[1].stride);
    UploadPlane(videoTex_[2], GL_R8, GL_RED, f.ChromaWidth(), f.ChromaHeight(), 1, f.planes[2].data, f.planes[2].stride);
  } else {
    UploadPlane(videoTex_[1], GL_RG8, GL_RG, f.ChromaWidth(), f.ChromaHeight(), 2, f.planes[1].data, f.planes[1].stride);
  }
}

void TOSDGLRenderer::Render(const TOSDDrawList& list, int viewportWidth, int viewportHeight) {
  drawCalls_ = 0;
  ++frameNumber_;
  glViewport(0, 0, viewportWidth, viewportHeight);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  // The target is cleared to opaque black even when nothing is drawn.
  glClear(GL_COLOR_BUFFER_BIT);
  if (!program_ || list.quads.empty() || list.width <= 0 || list.height <= 0) return;

  // Six vertices per quad, as two triangles sharing the (x0, y0)-(x1, y1) diagonal. Batch ranges
  // count quads, so they are scaled by 6 at the draw; e.g. first 3, count 2 draws vertices 18 to
  // 29.
  vertices_.resize(list.quads.size() * 6 * kFloatsPerVertex);
  float* v = vertices_.data();
  for (const TOSDQuad& q : list.quads) {
    const float corners[6][4] = {{q.x0, q.y0, q.u0, q.v0}, {q.x1, q.y0, q.u1, q.v0}, {q.x1, q.y1, q.u1, q.v1},
                                 {q.x0, q.y0, q.u0, q.v0}, {q.x1, q.y1, q.u1, q.v1}, {q.x0, q.y1, q.u0, q.v1}};
    for (const auto& c : corners) {
      *v++ = c[0], *v++ = c[1], *v++ = c[2], *v++ = c[3];
      *v++ = q.r, *v++ = q.g, *v++ = q.b, *v++ = q.a;
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(float)), vertices_.data(), GL_STREAM_DRAW);
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  glEnableVertexAttribArray(kPos);
  glEnableVertexAttribArray(kUV);
  glEnableVertexAttribArray(kColor);
  glVertexAttribPointer(kPos, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  glVertexAttribPointer(kUV, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(2 * sizeof(float)));
  glVertexAttribPointer(kColor, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(4 * sizeof(float)));
  glEnable(GL_BLEND);
  // Source colour is added unscaled, so colours and textures are expected premultiplied by alpha.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

  // Uniforms are set once per program per frame, and a program is rebound only when the mode
  // changes between batches.
  bool prepared[kModes] = {};
  QOpenGLShaderProgram* bound = nullptr;
  for (const TOSDBatch& b : list.batches) {
    int mode = 0;
    if (b.kind == TOSDBatchKind::Texture) {
      if (!b.texture || b.texture->Image().isNull()) continue;
      glActiveTexture(GL_TEXTURE0);
      Bind(*b.texture);
      mode = b.texture->IsAlpha() ? 2 : 1;
    } else if (b.kind == TOSDBatchKind::Video) {
      if (!b.video || !b.video->IsValid()) continue;
      glActiveTexture(GL_TEXTURE0);
      // Compares frame pointers, so the same frame object is uploaded once however many batches or
      // frames show it.
      if (b.video != videoFrame_) {
        UploadVideo(*b.video);
        videoFrame_ = b.video;
      }
      const bool i420 = b.video->format == TVideoPixelFormat::I420;
      for (int i = 0; i < (i420 ? 3 : 2); ++i) {
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, videoTex_[i]);
      }
      glActiveTexture(GL_TEXTURE0);
      mode = i420 ? 3 : 4;
    }
    QOpenGLShaderProgram* program = programs_[mode].get();
    if (program != bound) {
      program->bind();
      bound = program;
    }
    if (!prepared[mode]) {
      program->setUniformValue("uViewport", float(list.width), float(list.height));
      program->setUniformValue("uTex0", 0);
      program->setUniformValue("uTex1", 1);
      program->setUniformValue("uTex2", 2);
      prepared[mode] = true;
    }
    // The colour matrix is set for every video batch because YuvMatrixFor chooses it by picture
    // height.
    if (mode >= 3) {
      const TYuvMatrix m = YuvMatrixFor(b.video->height);
      // QMatrix3x3 takes row-major values and uploads them for GLSL's column vectors.
      program->setUniformValue("uYuv", QMatrix3x3(m.m));
      program->setUniformValue("uOffset", m.offset[0], m.offset[1], m.offset[2]);
    }
    glDrawArrays(GL_TRIANGLES, GLint(b.first * 6), GLsizei(b.count * 6));
    ++drawCalls_;
  }
  glDisableVertexAttribArray(kPos);
  glDisableVertexAttribArray(kUV);
  glDisableVertexAttribArray(kColor);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (bound) bound->release();

  // Textures unused for a while (freed controls, old atlases) leave the cache.
  for (auto it = textures_.begin(); it != textures_.end();) {
    // Textures not bound for more than 300 frames are deleted; e.g. one last bound in frame 100
    // goes in frame 401.
    if (frameNumber_ - it->second.lastFrame > 300) {
      glDeleteTextures(1, &it->second.id);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- offscreen ----

struct TOSDGLOffscreen::TImpl {
  QOpenGLContext context;
  QOffscreenSurface surface;
  std::unique_ptr<QOpenGLFramebufferObject> fbo;
  TOSDGLRenderer renderer;
};

// Each failing step records error_ and returns with valid_ false; the other methods then do
// nothing.
TOSDGLOffscreen::TOSDGLOffscreen() : impl_(std::make_unique<TImpl>()) {
  impl_->context.setFormat(QSurfaceFormat::defaultFormat());
  if (!impl_->context.create()) {
    error_ = QStringLiteral("no OpenGL context can be created");
    return;
  }
  impl_->surface.setFormat(impl_->context.format());
  impl_->surface.create();
  if (!impl_->surface.isValid() || !impl_->context.makeCurrent(&impl_->surface)) {
    error_ = QStringLiteral("the OpenGL context cannot be made current");
    return;
  }
  const char* name = reinterpret_cast<const char*>(impl_->context.functions()->glGetString(GL_RENDERER));
  rendererName_ = QString::fromLatin1(name ? name : "");
  if (!impl_->renderer.Initialize()) {
    error_ = QStringLiteral("the OSD shaders do not compile on ") + rendererName_;
    return;
  }
  valid_ = true;
}

TOSDGLOffscreen::~TOSDGLOffscreen() {
  // GL objects are freed while the context is current, the renderer's before the framebuffer.
  if (valid_ && impl_->context.makeCurrent(&impl_->surface)) {
    impl_->renderer.Release();
    impl_->fbo.reset();
    impl_->context.doneCurrent();
  }
}

void TOSDGLOffscreen::RenderOnly(const TOSDDrawList& list) {
  if (!valid_ || !impl_->context.makeCurrent(&impl_->surface)) return;
  // The size is at least 1 x 1, and the framebuffer is recreated only when the list's size
  // changes.
  const QSize size(std::max(1, list.width), std::max(1, list.height));
  if (!impl_->fbo || impl_->fbo->size() != size) impl_->fbo = std::make_unique<QOpenGLFramebufferObject>(size);
  impl_->fbo->bind();
  impl_->renderer.Render(list, size.width(), size.height());
  // glFinish blocks until the drawing has completed, so the frame is finished on return.
  impl_->context.functions()->glFinish();
  impl_->fbo->release();
}

QImage TOSDGLOffscreen::Render(const TOSDDrawList& list) {
  RenderOnly(list);
  if (!valid_ || !impl_->fbo) return {};
  // Reading the framebuffer back needs the context current again.
  impl_->context.makeCurrent(&impl_->surface);
  QImage out = impl_->fbo->toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return out;
}

}  // namespace orvane
