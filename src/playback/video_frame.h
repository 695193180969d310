#pragma once
// A decoded picture handed from the playback pipeline's video sink to the
// video widget: planar I420 or semi-planar NV12, 8 bits per sample. The plane
// pointers stay valid while `owner` lives (the sink keeps its buffer mapped
// inside the owner); frames are shared read-only between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane {

enum class TVideoPixelFormat : uint8_t {
  I420,  // Y plane, then U and V planes at half width and half height
  NV12,  // Y plane, then one plane of interleaved U,V pairs at half height
};

struct TVideoPlane {
  const uint8_t* data = nullptr;
  int stride = 0;  // bytes from one row to the next
};

struct TVideoFrame {
  TVideoPixelFormat format = TVideoPixelFormat::I420;
  int width = 0;   // luma samples
  int height = 0;  // luma rows
  // Pixel aspect ratio (width of one pixel / its height); 1:1 for square pixels.
  int parNum = 1;
  int parDen = 1;
  // Presentation time in 100 ns units, or the most negative value when unknown.
  int64_t timestamp = INT64_MIN;
  // Running time of the graph's clock when the sink handed the frame over
  // (100 ns), or the most negative value when it presents on no clock. A
  // still may be handed over before the restarted graph's base time is set:
  // its value is then not comparable with the timestamp.
  int64_t clockTime = INT64_MIN;
  // Handed over at once, ahead of its presentation time: the first picture
  // of a new stream shown as a still while the clock catches up with it.
  bool still = false;
  // Y, then U and V (I420) or UV (NV12; plane 2 unused).
  TVideoPlane planes[3];
  std::shared_ptr<const void> owner;

  int ChromaWidth() const { return (width + 1) / 2; }
  int ChromaHeight() const { return (height + 1) / 2; }
  int PlaneCount() const { return format == TVideoPixelFormat::I420 ? 3 : 2; }

  // True when the sizes, strides and planes describe readable memory of a
  // plausible picture (every consumer checks this before reading planes).
  bool IsValid() const {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    if (!planes[0].data || planes[0].stride < width) return false;
    if (format == TVideoPixelFormat::I420) {
      return planes[1].data && planes[2].data && planes[1].stride >= ChromaWidth() &&
             planes[2].stride >= ChromaWidth();
    }
    return planes[1].data && planes[1].stride >= ChromaWidth() * 2;
  }

  // Display aspect ratio of the whole picture.
  double DisplayAspect() const {
    if (width <= 0 || height <= 0) return 0.0;
    double par = (parNum > 0 && parDen > 0) ? double(parNum) / double(parDen) : 1.0;
    return double(width) * par / double(height);
  }

  // A frame whose planes live in one freshly allocated, tightly packed block
  // (test pictures, converted frames). Contents are zero.
  static std::shared_ptr<TVideoFrame> Allocate(TVideoPixelFormat format, int width, int height) {
    auto frame = std::make_shared<TVideoFrame>();
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return frame;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    const size_t cw = size_t(frame->ChromaWidth());
    const size_t ch = size_t(frame->ChromaHeight());
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = format == TVideoPixelFormat::I420 ? 2 * cw * ch : 2 * cw * ch;
    auto block = std::make_shared<std::vector<uint8_t>>(luma + chroma);
    uint8_t* base = block->data();
    frame->planes[0] = {base, width};
    if (format == TVideoPixelFormat::I420) {
      frame->planes[1] = {base + luma, int(cw)};
      frame->planes[2] = {base + luma + cw * ch, int(cw)};
    } else {
      frame->planes[1] = {base + luma, int(cw * 2)};
    }
    frame->owner = block;
    return frame;
  }
};

}  // namespace orvane
