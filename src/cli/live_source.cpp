/*
 * Finds the channel and device pool that a live command works from, and Open picks one of three
 * sources in order. A stream address is probed over the network. A file is probed and then played
 * by one file device, which reads a map that Open writes into the scratch folder. Otherwise the
 * channel list and hardware file of the configuration folder are used. For the first two sources,
 * ChannelFromProbe builds the channel a scan would have found, and fileChannel_ owns it. In every
 * case channel_ only points at a channel that the source owns.
 */
#include "cli/live_source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "cli/cli_json.h"
#include "cli/cli_network.h"
#include "common/config_folder.h"
#include "devices/file_device.h"
#include "network/iptv_device.h"
#include "si/ts_probe.h"

namespace orvane::cli {

namespace fs = std::filesystem;

// The file device class with a map of our own (the FILE).
class TLiveSource::TOwnMapStreamClass : public TDVBStreamClass {
 public:
  // Holds the path of the map file that every device made by this class reads, in place of the
  // file device's usual map.
  explicit TOwnMapStreamClass(std::string map) : map_(std::move(map)) {}
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override {
    return std::make_unique<TDVBStream>(entry, queue, map_);
  }

 private:
  std::string map_;
};

namespace {

// Both AC-3 and E-AC-3 map to kAudioAC3, and both AAC and LATM map to kAudioAAC. Any format
// without its own case, MPEG audio included, falls back to kAudioMPEG.
uint8_t AudioCodingOf(TAudioFormat f) {
  switch (f) {
    case TAudioFormat::Ac3:
    case TAudioFormat::Eac3: return kAudioAC3;
    case TAudioFormat::Aac:
    case TAudioFormat::Latm: return kAudioAAC;
    case TAudioFormat::Aes3: return kAudioSMPTE302M;
    default: return kAudioMPEG;
  }
}

// The channel a scan of the file would have found: the service's record on
// the file device's transponder 1, with its audio tracks. With tuning, the
// record's tuning part is that one (a network address).
std::unique_ptr<TBaseChannel> ChannelFromProbe(const TProbeResult& probe, const TProbeService& s,
                                               const TTuningRecord* tuning = nullptr, const std::string& root = "File") {
  // The defaults make the record point at transponder 1 of the file device, which is the one entry
  // of the map Open writes. When a tuning record is given it replaces these defaults whole, and
  // the service fields below then overwrite their part of it.
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 1;
  r.Symbolrate = 0;  // paced by the PCR, like a tuner
  if (tuning) r = *tuning;
  r.SID = s.ServiceId;
  r.PMTPID = s.PmtPid;
  r.PCRPID = s.PcrPid;
  r.VPID = s.VideoPid;
  r.TelePID = s.TeletextPid;
  r.StreamID = probe.Tsid;
  r.NetworkID = probe.Onid;
  // A service with no name is named after its id, so service 28106 becomes "Service 28106".
  const std::string name = s.Name.empty() ? "Service " + std::to_string(s.ServiceId) : s.Name;
  auto recordFor = [&](size_t a) {
    TTuningRecord t = r;
    // The high nibble of the video type shares the AC3 byte with the audio coding bits. A service
    // without a video PID contributes nothing to that byte.
    const uint8_t video = s.VideoPid ? static_cast<uint8_t>(s.VideoType & 0xF0) : 0;
    // Track 0 is built even for a service with no audio at all, so such a service still yields a
    // channel that carries only its video bits.
    if (a < s.Audio.size()) {
      t.APID = s.Audio[a].Pid;
      t.AC3 = static_cast<uint8_t>(video | AudioCodingOf(s.Audio[a].Format));
      t.Language = LanguageFromText(s.Audio[a].Language);
    } else {
      t.AC3 = video;
    }
    if (a > 0) t.Flags |= kFlagSubChannel;
    SetAVFlags(t);
    return t;
  };
  // Track 0 becomes the channel itself. Each further track becomes a sub-channel named with its
  // language, such as "Name (language)", with the channel as its parent.
  auto ch = std::make_unique<TBaseChannel>(recordFor(0), root, "Standard", name, nullptr);
  for (size_t a = 1; a < s.Audio.size(); ++a)
    ch->AddSubChannel(std::make_unique<TBaseChannel>(recordFor(a), root, "Standard",
                                                     name + " (" + LanguageText(s.Audio[a].Language) + ")", ch.get()));
  return ch;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads b only as far as a's length. The cast to
  // unsigned char is needed because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The pool is built with the queue, so its devices post to the queue the caller pumps.
TLiveSource::TLiveSource(TPumpedMainQueue& queue) : queue_(queue), pool_(nullptr, &queue) {}

TLiveSource::~TLiveSource() = default;

bool TLiveSource::Open(const std::string& file, uint16_t serviceId, const std::string& channelName,
                       const char* command, std::string& error, const std::string& interfaceName) {
  // The service a probe found: by id, by name, or the first with video or audio.
  auto pick = [&](const TProbeResult& probe, const std::string& where) -> const TProbeService* {
    for (const TProbeService& s : probe.Services) {
      // A nonzero service id takes priority over the name. The name takes priority over the
      // fallback, which is the first service with a PMT and with video or audio.
      const bool wanted = serviceId          ? s.ServiceId == serviceId
                          : !channelName.empty() ? SameName(s.Name, channelName)
                                                 : s.HavePmt && (s.VideoPid != 0 || !s.Audio.empty());
      if (wanted && s.HavePmt) return &s;
      // A match with no PMT ends the search, so a later service with the same id or name is never
      // tried and the error text below is returned.
      if (wanted) break;
    }
    error = serviceId              ? "service " + std::to_string(serviceId) + " not found " + where + " " + file
            : !channelName.empty() ? "no service named \"" + channelName + "\" " + where + " " + file
                                   : "no service with video or audio " + where + " " + file;
    return nullptr;
  };
  if (IsStreamAddress(file)) {
    TAddressSource source;
    if (!PrepareAddress(pool_, queue_, file, interfaceName, 10, source, error)) return false;
    const TProbeService* service = pick(source.Probe, "at");
    if (!service) return false;
    fileChannel_ = ChannelFromProbe(source.Probe, *service, &source.Record, "Network");
    channel_ = fileChannel_.get();
    return true;
  }
  if (!file.empty()) {
    TProbeResult probe;
    if (!CheckInputFile(file, error) || !ProbeTsFile(file, probe, error)) return false;
    const TProbeService* service = pick(probe, "in");
    if (!service) return false;
    std::error_code ec;
    const std::string abs = fs::absolute(file, ec).string();
    // With no scratch folder there is nowhere to write the map, and that case reports the same
    // error as a failed write.
    const std::string map = scratch_.Path().empty() ? std::string() : scratch_.Path() + "/Filedevice.dat";
    if (map.empty() || !SaveFileMap(map, {{1, abs}})) {
      error = "cannot write a file device map";
      return false;
    }
    ownClass_ = std::make_unique<TOwnMapStreamClass>(map);
    pool_.SetDeviceClass(8, ownClass_.get());
    TDeviceEntry entry;
    ownClass_->InitEntry(entry);
    entry.SectionName = "Filedevice";
    entry.InstID = "Filedevice";
    entry.Status = 1;  // in use (a fresh file device entry starts switched off)
    pool_.Add(std::move(entry));
    // No tuning record is passed, so the channel keeps the default transponder 1 that the map just
    // saved points at.
    fileChannel_ = ChannelFromProbe(probe, *service);
    channel_ = fileChannel_.get();
    return true;
  }
  // The configuration folder, with the defaults copied in on first use.
  if (!ConfigFolderUsable(error)) return false;
  const std::string channels = ConfigFilePath("channels.dat", true);
  const std::string hardware = ConfigFilePath("hardware.ini", true);
  // The returned path is unused, so the call is made only for its effect on the configuration
  // folder.
  ConfigFilePath("Filedevice.dat", true);
  list_.LoadFromFile(channels);
  // The network device classes are registered before Load, so that entries of those kinds in
  // hardware.ini can be made into devices.
  RegisterNetworkDeviceClasses(pool_);
  pool_.Load(hardware);
  for (const std::string& issue : pool_.LoadIssues())
    std::fprintf(stderr, "orvane-cli %s: %s\n", command, ValidUtf8(issue).c_str());
  if (pool_.Count() == 0) {
    error = "no device in " + hardware;
    return false;
  }
  // The loop stops at the first match in list order. Sub-channels are searched from index 1, and
  // only when a name was given.
  for (int i = 0; i < list_.Count() && !channel_; ++i) {
    const TBaseChannel* c = list_.Get(i);
    if (!channelName.empty()) {
      if (SameName(c->Name(), channelName)) channel_ = c;
      for (int t = 1; t < c->SubChannelCount() && !channel_; ++t)
        if (SameName(c->SubChannel(t)->Name(), channelName)) channel_ = c->SubChannel(t);
    } else if (serviceId ? c->Rec.SID == serviceId : IsValidPID(c->Rec.VPID) || IsValidPID(c->Rec.APID)) {
      channel_ = c;
    }
  }
  if (!channel_) {
    // The reason names the most specific cause: an empty list first, then the name, then the
    // service id, then the video-or-audio fallback.
    error = list_.Count() == 0         ? "no channels in " + channels
            : !channelName.empty()     ? "no channel named \"" + channelName + "\" in " + channels
            : serviceId                ? "no channel with service " + std::to_string(serviceId) + " in " + channels
                                       : "no channel with video or audio in " + channels;
    return false;
  }
  return true;
}

}  // namespace orvane::cli
