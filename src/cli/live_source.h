#pragma once
// Where a live command (play --live, record) gets its channel and devices,
// as the program would have them: with FILE, a device pool of one file device
// that plays FILE as its transponder and the channel a scan of the file would
// have found; with a stream address (udp://, rtp://, rtsp://) an IPTV or RTSP
// device made for the run; without either, the configuration folder's
// "channels.dat" and "hardware.ini" (out of the box the demo multiplex).
//
// Threads: the thread that pumps `queue`, which the pool's devices post to.
#include <cstdint>
#include <memory>
#include <string>

#include "channels/base_channel.h"
#include "channels/channel_list.h"
#include "cli/cli_commands.h"
#include "common/main_queue.h"
#include "devices/dvb_device.h"

namespace orvane::cli {

class TLiveSource {
 public:
  explicit TLiveSource(TPumpedMainQueue& queue);
  ~TLiveSource();
  TLiveSource(const TLiveSource&) = delete;
  TLiveSource& operator=(const TLiveSource&) = delete;

  // Picks the channel: by service id, by name (a channel or track of the
  // list, or a service of FILE; case does not matter), or else the first with
  // video or audio. False with a one-line reason; problems of "hardware.ini"
  // that do not stop it are printed as warnings for `command`.
  // interfaceName: where the multicast join of an address goes ("" = the
  // kernel's choice).
  bool Open(const std::string& file, uint16_t serviceId, const std::string& channelName, const char* command,
            std::string& error, const std::string& interfaceName = "");

  TDVBDevice& Pool() { return pool_; }
  const TBaseChannel* Channel() const { return channel_; }
  // The configured channel list (empty with FILE or an address).
  const TChannelList& List() const { return list_; }
  // A private scratch folder, removed at the end (empty when none could be made).
  const std::string& ScratchPath() const { return scratch_.Path(); }

 private:
  class TOwnMapStreamClass;
  TPumpedMainQueue& queue_;
  TScratchFolder scratch_;
  std::unique_ptr<TOwnMapStreamClass> ownClass_;
  TDVBDevice pool_;  // after the class it may use: freed first
  std::unique_ptr<TBaseChannel> fileChannel_;
  TChannelList list_;
  const TBaseChannel* channel_ = nullptr;
};

// Compares two names without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace orvane::cli
