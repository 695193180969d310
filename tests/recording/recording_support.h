#pragma once
// Shared pieces of the recorder tests: packets of a file, PID filters, the
// in-order check of a recording against its source, the ffmpeg-made
// two-programme source and a device pool over the scripted tuner.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "channels/base_channel.h"
#include "common/main_queue.h"
#include "devices/dvb_device.h"
#include "devices/fake_device.h"
#include "si/ts_packet.h"
#include "support/test_support.h"

namespace orvane::test {

using TPacket = std::array<uint8_t, kTsPacketSize>;

inline std::vector<TPacket> PacketsOf(const std::vector<uint8_t>& bytes) {
  std::vector<TPacket> out(bytes.size() / kTsPacketSize);
  for (size_t i = 0; i < out.size(); ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kTsPacketSize), kTsPacketSize, out[i].begin());
  return out;
}

inline std::vector<TPacket> WithPids(const std::vector<TPacket>& packets, const std::set<uint16_t>& pids) {
  std::vector<TPacket> out;
  for (const TPacket& p : packets)
    if (pids.count(TsPid(p.data()))) out.push_back(p);
  return out;
}

// Whether every packet of `recording` is a packet of `source`, in the same
// order (byte for byte).
inline bool InOrderWithin(const std::vector<TPacket>& recording, const std::vector<TPacket>& source) {
  size_t j = 0;
  for (const TPacket& p : recording) {
    while (j < source.size() && source[j] != p) ++j;
    if (j == source.size()) return false;
    ++j;
  }
  return true;
}

// Two programmes made by ffmpeg: 1 (MPEG-2 video 0x100, MP2 0x101) and 2
// (MPEG-2 video 0x200, MP2 0x201), PMTs on 0x1000 and 0x1001, the PCR on the
// video PID.
inline std::filesystem::path TwoProgrammeSource() {
  return FfmpegFixture(
      "rec_two_programmes_v1.ts",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
      "-f lavfi -i smptebars=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=880:duration=4 "
      "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -g 12 -b:v 800k -c:a mp2 -b:a 128k "
      "-program title=One:program_num=1:st=0:st=1 -program title=Two:program_num=2:st=2:st=3 "
      "-streamid 0:0x100 -streamid 1:0x101 -streamid 2:0x200 -streamid 3:0x201 -f mpegts");
}

// The channel of programme `n` of TwoProgrammeSource on a satellite transponder.
inline TTuningRecord TwoProgrammeRecord(int n, uint32_t mhz = 11000) {
  TTuningRecord r = SatRecord(mhz, 0, static_cast<uint16_t>(n));
  r.VPID = static_cast<uint16_t>(0x100 * n);
  r.APID = static_cast<uint16_t>(0x100 * n + 1);
  r.PCRPID = r.VPID;
  r.PMTPID = static_cast<uint16_t>(0x1000 + n - 1);
  r.AC3 = 0;
  return r;
}

inline std::unique_ptr<TBaseChannel> MakeChannel(const TTuningRecord& r, const std::string& name) {
  return std::make_unique<TBaseChannel>(r, "Test", "Standard", name, nullptr);
}

// A pool of scripted tuners ("dev0", "dev1", ...) on a pumped queue.
struct TFakePool {
  explicit TFakePool(int devices = 1) : Class(Script), Pool(nullptr, &Queue) {
    Pool.SetDeviceClass(1, &Class);
    for (int i = 0; i < devices; ++i) Pool.Add(FakeEntry(Class, "dev" + std::to_string(i), kTunerDVBS, {}, i));
  }
  TFakeTunerBackend& Tuner(TDVBHardware* hw) { return static_cast<TFakeHardware*>(hw)->Tuner(); }
  // Delivers bytes as the device's data thread would, in chunks.
  void Deliver(TDVBHardware* hw, const std::vector<uint8_t>& bytes, size_t chunk = 188 * 7 + 100) {
    for (size_t off = 0; off < bytes.size(); off += chunk)
      Tuner(hw).Push(std::span<const uint8_t>(bytes.data() + off, std::min(chunk, bytes.size() - off)));
  }
  long Tunes() const {
    return std::count_if(Script.Calls.begin(), Script.Calls.end(), [](const std::string& c) { return c.rfind("tune", 0) == 0; });
  }

  TPumpedMainQueue Queue;
  TFakeScript Script;
  TFakeClass Class;
  TDVBDevice Pool;
};

}  // namespace orvane::test
