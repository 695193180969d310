#pragma once
// OpenGL back end: draws a frame's draw list as batched textured quads with
// premultiplied alpha into the bound framebuffer. Textures are uploaded on
// first use and again when their version changes; the video picture is
// uploaded as its Y/U/V (or Y/UV) planes and converted in the shader.
// All calls need the renderer's context to be current.
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <memory>
#include <unordered_map>
#include <vector>

#include "osd/osd_canvas.h"

namespace orvane {

class TOSDGLRenderer : protected QOpenGLFunctions {
 public:
  TOSDGLRenderer() = default;
  ~TOSDGLRenderer();
  // Compiles the shaders; false when the context cannot run them.
  bool Initialize();
  bool IsInitialized() const { return program_ != nullptr; }
  // Clears the viewport (framebuffer pixels) to opaque black and draws.
  void Render(const TOSDDrawList& list, int viewportWidth, int viewportHeight);
  // Frees every GL object (context current).
  void Release();
  size_t CachedTextureCount() const { return textures_.size(); }
  size_t LastDrawCalls() const { return drawCalls_; }

 private:
  struct TCached {
    GLuint id = 0;
    uint32_t version = 0;
    uint64_t lastFrame = 0;
  };
  GLuint Bind(const TOSDTexture& texture);
  void UploadVideo(const TVideoFrame& frame);
  void UploadPlane(GLuint& tex, GLenum internal, GLenum format, int width, int height, int bpp, const uint8_t* data,
                   int stride);

  static constexpr int kModes = 5;  // solid, colour texture, alpha texture, I420, NV12
  static constexpr GLuint kPos = 0, kUV = 1, kColor = 2;
  std::unique_ptr<QOpenGLShaderProgram> programs_[kModes];
  QOpenGLShaderProgram* program_ = nullptr;
  GLuint vbo_ = 0;
  std::unordered_map<uint64_t, TCached> textures_;
  GLuint videoTex_[3] = {0, 0, 0};
  std::shared_ptr<const TVideoFrame> videoFrame_;
  uint64_t frameNumber_ = 0;
  size_t drawCalls_ = 0;
  std::vector<float> vertices_;
};

// Renders draw lists into an image through an offscreen OpenGL context
// (screenshots, tests and benchmarks). Unusable when no context can be made.
class TOSDGLOffscreen {
 public:
  TOSDGLOffscreen();
  ~TOSDGLOffscreen();
  bool IsValid() const { return valid_; }
  const QString& Error() const { return error_; }
  QString RendererName() const { return rendererName_; }
  // Draws the list at its size and reads the pixels back.
  QImage Render(const TOSDDrawList& list);
  // Draws without reading back (waits for the GPU to finish).
  void RenderOnly(const TOSDDrawList& list);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  bool valid_ = false;
  QString error_, rendererName_;
};

}  // namespace orvane
