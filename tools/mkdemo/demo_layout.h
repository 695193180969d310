#pragma once
// The layout of the demo multiplex: services, PIDs, codecs and languages.
// mkdemo writes the stream and its channel list from it; tests check both
// against it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "channels/tuning_record.h"
#include "tswriter/ts_writer.h"

namespace orvane::demo {

inline constexpr const char* kDemoFileName = "orvane-demo.ts";
inline constexpr const char* kProvider = "Orvane";
inline constexpr const char* kNetworkName = "Orvane Demo Network";
inline constexpr const char* kRootName = "Orvane Demo";
inline constexpr const char* kCategory = "Standard";
inline constexpr uint16_t kTsid = 1;
inline constexpr uint16_t kOnid = 0x7FF0;
inline constexpr uint16_t kNetworkId = 0x7FF0;
// The file device plays the demo for records with this Frequency ("Filedevice.dat").
inline constexpr uint32_t kFrequencyMHz = 10744;
inline constexpr uint16_t kOrbitalPos = 192;  // 19.2 E
inline constexpr uint32_t kSymbolRate = 27500;
inline constexpr int64_t kMuxRate = 8000000;  // bit/s
inline constexpr uint16_t kFfmpegPmtPid = 0x1000;
inline constexpr time_t kDemoStartUtc = 1767268800;  // 2026-01-01 12:00:00 UTC

enum class TAudioCodec : uint8_t { MP2, AC3, AAC };

struct TDemoAudio {
  uint16_t Pid;
  TAudioCodec Codec;
  const char* Language;
};

struct TDemoService {
  uint16_t Sid;
  const char* Name;
  uint8_t ServiceType;  // SDT service type
  uint16_t PmtPid;
  uint16_t PcrPid;
  uint16_t VideoPid;    // 0 for radio
  uint8_t VideoType;    // kVideoMPEG2 / kVideoH264
  TDemoAudio Audio[2];
  size_t AudioCount;
  uint16_t TeletextPid = 0;  // 0: no teletext
};

inline constexpr TDemoService kServices[] = {
    {101, "Orvane Eins", 0x01, 0x100, 0x101, 0x101, kVideoMPEG2, {{0x102, TAudioCodec::MP2, "deu"}}, 1, 0x104},
    {102, "Orvane Two", 0x19, 0x200, 0x201, 0x201, kVideoH264,
     {{0x202, TAudioCodec::AC3, "eng"}, {0x203, TAudioCodec::MP2, "fra"}}, 2},
    {103, "Orvane Tres", 0x19, 0x300, 0x301, 0x301, kVideoH264, {{0x302, TAudioCodec::AAC, "spa"}}, 1},
    {104, "Orvane Radio", 0x02, 0x400, 0x401, 0, 0, {{0x401, TAudioCodec::MP2, "eng"}}, 1},
};

// The PMT stream loop of a service.
std::vector<tswriter::TPmtStream> PmtStreams(const TDemoService& s);
// The channel record of a service with audio track a.
TTuningRecord DemoRecord(const TDemoService& s, size_t a);

}  // namespace orvane::demo
