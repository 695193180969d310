#pragma once
// The network side of orvane-cli: stream addresses given in place of a file
// ("udp://[SOURCE@]GROUP:PORT", "rtp://...", "rtsp://HOST[:PORT]/?src=..."),
// played on an IPTV or RTSP device made for the run, and the receiver
// counters of a network device for reports.
#include <cstdint>
#include <string>

#include "cli/cli_json.h"
#include "common/main_queue.h"
#include "devices/dvb_device.h"
#include "si/ts_probe.h"

namespace orvane::cli {

bool IsStreamAddress(const std::string& text);

// What a run on an address needs: the device entry added to pool (classes
// registered), the tuning record of the address, and a probe of the stream
// (PAT, PMT, SDT) taken through the device itself.
struct TAddressSource {
  TTuningRecord Record;
  TProbeResult Probe;
};
// False with a one-line reason (bad address, no device, no stream within
// probeSeconds). interfaceName: where a multicast join goes ("" = the kernel's choice).
bool PrepareAddress(TDVBDevice& pool, TPumpedMainQueue& queue, const std::string& address,
                    const std::string& interfaceName, double probeSeconds, TAddressSource& out, std::string& error);

// The receiver counters of a network device; null JSON for other devices.
TJson NetworkStatistics(const TDVBHardware* device);

}  // namespace orvane::cli
