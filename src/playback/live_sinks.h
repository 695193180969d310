#pragma once
// The consumers a live or file renderer feeds from its packet path. The
// teletext and subtitle subsystems implement them; the renderer only routes
// packets to them. All OnPacket calls run on the device data thread (or the
// timeshift reader thread), one whole 188-byte packet at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// The process-wide teletext decoder: every packet of the channel's teletext PID.
class ITeletextSink {
 public:
  virtual ~ITeletextSink() = default;
  virtual void OnTeletextPacket(const uint8_t* packet) = 0;
};

// A subtitle decoder: every packet of its subtitle PID.
class ISubtitleSink {
 public:
  virtual ~ISubtitleSink() = default;
  virtual void OnSubtitlePacket(const uint8_t* packet) = 0;
};

// Subtitle kinds of the finder's list.
inline constexpr uint32_t kSubtitleKindClosedCaption = 5;  // ATSC closed captions

struct TSubtitleEntry {
  uint32_t Kind = 0;
  std::string Language;                 // three letters, lower case
  uint16_t Pid = 0;
  std::vector<uint8_t> Composition;     // the kind's composition/ancillary data
  uint8_t SubType = 0;                  // DVB subtitling_type; ISDB display mode
  uint32_t Key = 0;                     // DVB: ancillary page << 16 | composition page
};

// The subtitle finder: sees every packet of the channel and lists its
// subtitle streams. Entries is called from the owner's thread.
class ISubtitleFinder : public ISubtitleSink {
 public:
  virtual std::vector<TSubtitleEntry> Entries() const = 0;
};

// Makes the decoder for one entry of the finder (shows its pictures on the
// on-screen display and hides them again when destroyed).
class ISubtitleDecoderFactory {
 public:
  virtual ~ISubtitleDecoderFactory() = default;
  virtual std::unique_ptr<ISubtitleSink> Create(const TSubtitleEntry& entry) = 0;
};

}  // namespace orvane
