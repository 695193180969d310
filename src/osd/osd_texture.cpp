/*
 * Holds CPU-side textures and a registry of them by name. Each texture takes a distinct id from a
 * process-wide atomic counter; the back ends cache uploads under that id together with the
 * texture's version. The manager decodes and validates images, then stores them under lower-cased
 * names behind a mutex.
 */
#include "osd/osd_texture.h"

#include <algorithm>

namespace orvane {

namespace {
std::atomic<uint64_t> gNextTextureId{1};
}

IOSDClock& DefaultOSDClock() {
  // A function-local static, constructed on first use.
  static TSteadyOSDClock clock;
  return clock;
}

TOSDTexture::TOSDTexture(QImage image, int frames) : id_(gNextTextureId.fetch_add(1)) {
  if (image.format() != QImage::Format_Alpha8 && image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  image_ = std::move(image);
  frames_ = std::max(1, frames);
  // A strip shorter than its frame count falls back to a single frame, so FrameHeight is not 0 for
  // a non-empty image.
  if (image_.height() < frames_) frames_ = 1;
}

std::pair<float, float> TOSDTexture::FrameV(int frame) const {
  frame = std::clamp(frame, 0, frames_ - 1);
  const float h = float(image_.height());
  if (h <= 0) return {0.f, 1.f};
  const float fh = float(FrameHeight());
  // Example: height 120 with 3 frames gives frame 1 the range (1/3, 2/3).
  return {frame * fh / h, (frame + 1) * fh / h};
}

int TOSDTexture::AlphaAt(int frame, float fx, float fy) const {
  if (image_.isNull()) return 0;
  frame = std::clamp(frame, 0, frames_ - 1);
  const int x = std::clamp(int(fx * image_.width()), 0, image_.width() - 1);
  const int fh = FrameHeight();
  // The frame's row offset plus the row within the frame, clamped to the image.
  const int y = std::clamp(frame * fh + std::clamp(int(fy * fh), 0, fh - 1), 0, image_.height() - 1);
  if (IsAlpha()) return image_.constScanLine(y)[x];
  return qAlpha(reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x]);
}

TOSDTexturePtr TOSDTextureManager::Register(const QString& name, std::span<const uint8_t> bytes, int frames) {
  // Empty data and data over 64 MiB are rejected before decoding.
  if (bytes.empty() || bytes.size() > (64u << 20)) return nullptr;
  QImage image;
  if (!image.loadFromData(bytes.data(), int(bytes.size()))) return nullptr;
  return Register(name, std::move(image), frames);
}

TOSDTexturePtr TOSDTextureManager::Register(const QString& name, QImage image, int frames) {
  if (image.isNull() || frames < 1 || image.height() % frames != 0) return nullptr;
  auto texture = std::make_shared<TOSDTexture>(std::move(image), frames);
  std::lock_guard guard(lock_);
  // A name that is already taken gets the new texture; holders of the old pointer keep the old
  // one.
  textures_[name.toLower()] = texture;
  return texture;
}

TOSDTexturePtr TOSDTextureManager::Find(const QString& name) const {
  std::lock_guard guard(lock_);
  auto it = textures_.find(name.toLower());
  return it == textures_.end() ? nullptr : it->second;
}

void TOSDTextureManager::Clear() {
  std::lock_guard guard(lock_);
  textures_.clear();
}

size_t TOSDTextureManager::Count() const {
  std::lock_guard guard(lock_);
  return textures_.size();
}

}  // namespace orvane
