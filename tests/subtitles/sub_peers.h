#pragma once
// Shared by the subtitle tests: PES packets out of a transport stream, the
// libavcodec DVB subtitle decoder as a canvas painter, and the DVB subtitle
// streams made by ffmpeg's encoder (from spumux subpictures and from our own
// writer's streams).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/sub_types.h"
#include "tswriter/dvbsub_writer.h"

namespace orvane::test {

struct TPesPacket {
  std::vector<uint8_t> Data;  // after the PES header
  int64_t Pts = 0;            // 90 kHz, -1 when none
  uint8_t StreamId = 0;
};
// Every complete PES of a PID in a packet-aligned stream.
std::vector<TPesPacket> ExtractPes(const std::vector<uint8_t>& ts, uint16_t pid);
// The PID of the first DVB subtitle stream (stream type 6 with a subtitling
// descriptor) of the first PMT, and its composition page; 0 when none.
uint16_t FindSubtitlePid(const std::vector<uint8_t>& ts, uint16_t* compositionPage = nullptr);

// libavcodec's DVB subtitle decoder (no computed CLUTs) painting each
// decoded subtitle onto a transparent canvas of the display's size.
class TLibavDvbSub {
 public:
  TLibavDvbSub();
  ~TLibavDvbSub();
  TLibavDvbSub(const TLibavDvbSub&) = delete;
  TLibavDvbSub& operator=(const TLibavDvbSub&) = delete;
  // One PES payload (starting with data_identifier 0x20). True when the
  // decoder produced a subtitle; Canvas() is then its picture.
  bool Decode(const std::vector<uint8_t>& pesData, int64_t pts);
  const TSubBitmap& Canvas() const { return canvas_; }
  uint32_t EndDisplayMs() const { return endMs_; }
  int Rects() const { return rects_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  TSubBitmap canvas_;
  uint32_t endMs_ = 0;
  int rects_ = 0;
};

// Pixels that differ (both fully transparent counts as equal), with the first
// difference described in `first`.
size_t CanvasDifferences(const TSubBitmap& a, const TSubBitmap& b, std::string* first = nullptr);

// A transport stream of our own: PAT, PMT (program 1, PMT PID 0x100) with a
// DVB subtitle stream on PID 0x120 (page 1, language "deu"), PCR on 0x120,
// one display set per entry at its PTS.
struct TTimedSet {
  int64_t Pts;
  tswriter::TSubDisplaySet Set;
};
std::vector<uint8_t> OwnSubtitleStream(const std::vector<TTimedSet>& sets);

// Display sets of the given depth (2, 4, 8) with semi-transparent colours.
std::vector<TTimedSet> ColourfulSets(int depth);

// ffmpeg's dvbsub encoder over DVD subpictures that spumux made from PNGs
// of our PNG writer (2-bit). Empty path when a tool failed.
std::filesystem::path SpumuxDvbFixture();
// ffmpeg's dvbsub encoder over our own stream of the given depth.
std::filesystem::path TranscodedFixture(int depth);

}  // namespace orvane::test
