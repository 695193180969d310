/*
 * Turns a stream address into a network device in the pool plus a probe of the stream, and reports
 * the receiver counters of such devices. PrepareAddress parses the address, builds an RTSP or IPTV
 * device entry and adds it to the pool, then allocates and tunes the device as a scanner owner. It
 * then pumps the main queue while a TProbeFeed gathers packets on the device's data thread, until
 * the probe is complete or the time is up. The feed's mutex is shared by that callback and the
 * main thread, which polls completion and takes the result. NetworkStatistics copies
 * TReceiverStats into JSON.
 */
#include "cli/cli_network.h"

#include <chrono>
#include <mutex>

#include "network/iptv_device.h"
#include "network/net_text.h"
#include "network/network_config.h"
#include "network/rtsp_device.h"
#include "network/stream_address.h"
#include "si/ts_packet.h"

namespace orvane::cli {

bool IsStreamAddress(const std::string& text) {
  return StartsWithNoCase(text, "udp://") || StartsWithNoCase(text, "rtp://") || StartsWithNoCase(text, "rtsp://");
}

namespace {

// Feeds the probe on the device's data thread.
struct TProbeFeed {
  // Guards Probe: PushPacket runs on the device's data thread, while Complete and the final Result
  // are called on the main thread.
  std::mutex Lock;
  TTsProbe Probe;
  // The length argument is unused; PushPacket receives only the start of the packet.
  static void OnPacket(void* ctx, const uint8_t* packet, size_t) {
    auto* self = static_cast<TProbeFeed*>(ctx);
    std::lock_guard<std::mutex> g(self->Lock);
    self->Probe.PushPacket(packet);
  }
  bool Complete() {
    std::lock_guard<std::mutex> g(Lock);
    return Probe.Complete();
  }
};

}  // namespace

bool PrepareAddress(TDVBDevice& pool, TPumpedMainQueue& queue, const std::string& address,
                    const std::string& interfaceName, double probeSeconds, TAddressSource& out, std::string& error) {
  auto a = ParseStreamAddress(address, &error);
  if (!a) return false;
  RegisterNetworkDeviceClasses(pool);
  TDeviceEntry entry;
  if (a->Kind == TStreamAddress::TKind::Rtsp) {
    // An interface chooses where a multicast join goes, so it is refused for RTSP.
    if (!interfaceName.empty()) {
      error = "--interface goes with a udp:// or rtp:// address";
      return false;
    }
    // The tuning record comes from the query part of the address; a bad query fails here with its
    // own error.
    if (!TuningRecordFromSatIpQuery(a->Query, out.Record, &error)) return false;
    RTSPNetworkClass().InitEntry(entry);
    TRTSPConfig c = RTSPConfigOf(entry);
    // The host and port from the address overwrite the defaults set by InitEntry.
    c.ServerIP = a->Host;
    c.ServerPort = a->Port;
    StoreRTSPConfig(entry, c);
    entry.TunerType = out.Record.TunerType;
    entry.Selectable = 1;
    // The whole stream ("pids=all"): the probe needs every table before the
    // channel's PIDs are known.
    entry.Options.Set(THardwareOption::UseHardwareFilter, true);
    entry.SectionName = entry.InstID = "RTSP";
  } else {
    out.Record = IPTVRecord(a->Iptv);
    IPTVNetworkClass().InitEntry(entry);
    TIPTVConfig c = IPTVConfigOf(entry);
    // An empty interface leaves the configured multicast interface as it is.
    if (!interfaceName.empty()) c.MulticastNIC = interfaceName;
    StoreIPTVConfig(entry, c);
    entry.SectionName = entry.InstID = "IPTV";
  }
  entry.Status = 1;
  // The entry is moved into the pool, so it must be complete before this call.
  pool.Add(std::move(entry));

  // Reads PAT, PMT and SDT through the device, as a scan would.
  TDeviceOwner owner;
  owner.Name = "Probe";
  owner.Kind = kOwnerScanner;
  // The owner lives on this stack frame, so every path after a successful allocation releases the
  // device before returning.
  TDVBHardware* hw = pool.Allocate(out.Record, &owner);
  if (!hw) {
    error = "cannot open a device for " + address;
    return false;
  }
  // The reason is extended with the IPTV stream's own error only when the device is an IPTV stream
  // and that error is set; for RTSP the cast gives null.
  if (!hw->SetTuner(out.Record, true)) {
    const auto* iptv = dynamic_cast<const TIPTVStream2*>(hw);
    error = "cannot tune to " + address + (iptv && !iptv->Iptv().Error().empty() ? ": " + iptv->Iptv().Error() : "");
    pool.Release(hw, &owner);
    return false;
  }
  TProbeFeed feed;
  // The callback holds a pointer to feed, so it is removed before the device is released and
  // before feed goes out of scope.
  hw->AddPacketReceiver(TProbeFeed::OnPacket, &feed);
  // Example: probeSeconds 2.5 gives 2500 ms; any fraction of a millisecond is cut off.
  queue.PumpUntil([&] { return feed.Complete(); },
                  std::chrono::milliseconds(static_cast<int64_t>(probeSeconds * 1000)));
  hw->RemovePacketReceiver(TProbeFeed::OnPacket, &feed);
  // Read before release and used to tell silence (0 packets) apart from a stream without a PAT.
  const uint64_t packets = hw->PacketCount();
  pool.Release(hw, &owner);
  {
    std::lock_guard<std::mutex> g(feed.Lock);
    // The result is stored even when the PAT check below fails.
    out.Probe = feed.Probe.Result();
    if (!feed.Probe.HavePat()) {
      error = packets == 0 ? "nothing was received from " + address
                           : "no PAT in " + std::to_string(packets) + " packets from " + address;
      return false;
    }
  }
  return true;
}

// Field names are the JSON ones and do not always match the member names (Resets becomes
// "restarts", Truncated becomes "too_large"). They come out in the order they are set.
TJson NetworkStatistics(const TDVBHardware* device) {
  const auto* net = dynamic_cast<const TNetworkStream*>(device);
  if (!net) return nullptr;
  const TReceiverStats s = net->Statistics();
  TJson j;
  j["datagrams"] = s.Datagrams;
  j["plain_ts"] = s.PlainTs;
  j["rtp"] = s.Rtp;
  j["bytes"] = s.Bytes;
  j["reordered"] = s.Reordered;
  j["lost"] = s.Lost;
  j["late"] = s.Late;
  j["duplicates"] = s.Duplicates;
  j["restarts"] = s.Resets;
  j["restart_drops"] = s.ResetDrops;
  j["bad_padding"] = s.BadPadding;
  j["too_short"] = s.TooShort;
  j["overflow"] = s.Overflow;
  j["too_large"] = s.Truncated;
  j["idle"] = s.Idle;
  j["read_errors"] = s.ReadErrors;
  return j;
}

}  // namespace orvane::cli
