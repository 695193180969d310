#pragma once
// CPU-side textures of the on-screen display. A texture is a premultiplied
// 32-bit image or an 8-bit alpha image; a texture with n frames is a vertical
// strip of n equal frames. Back ends upload a texture again when its version
// changes (glyph atlases grow while text is drawn).
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "osd/osd_types.h"

namespace orvane {

class TOSDTexture {
 public:
  // image is converted to ARGB32_Premultiplied unless it is Format_Alpha8.
  explicit TOSDTexture(QImage image, int frames = 1);

  const QImage& Image() const { return image_; }
  QImage& MutableImage() { return image_; }
  bool IsAlpha() const { return image_.format() == QImage::Format_Alpha8; }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  int Frames() const { return frames_; }
  int FrameHeight() const { return frames_ > 0 ? image_.height() / frames_ : 0; }
  // Texture coordinates (top, bottom) of frame i, clamped to the strip.
  std::pair<float, float> FrameV(int frame) const;
  // Alpha (0..255) at a fraction of frame i; used for hit tests.
  int AlphaAt(int frame, float fx, float fy) const;

  uint64_t Id() const { return id_; }
  uint32_t Version() const { return version_.load(std::memory_order_acquire); }
  void MarkChanged() { version_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  QImage image_;
  int frames_ = 1;
  uint64_t id_;
  std::atomic<uint32_t> version_{1};
};

using TOSDTexturePtr = std::shared_ptr<TOSDTexture>;

// Textures registered by name (names compare without regard to case).
class TOSDTextureManager {
 public:
  // Decodes an image file's bytes (PNG, BMP, JPEG, ...). Returns nullptr and
  // registers nothing when the bytes are not a picture or frames does not
  // divide its height.
  TOSDTexturePtr Register(const QString& name, std::span<const uint8_t> bytes, int frames = 1);
  TOSDTexturePtr Register(const QString& name, QImage image, int frames = 1);
  TOSDTexturePtr Find(const QString& name) const;
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::map<QString, TOSDTexturePtr> textures_;
};

}  // namespace orvane
