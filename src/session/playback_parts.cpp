/*
 * Builds the pieces the channel switcher plays through: live renderers fed from a pool device,
 * renderers for media files, and the adapter that takes devices from the pool for one owner.
 * TPlaybackFactory gives each new renderer the next generation number and a copy of the setup
 * whose Video callback drops pictures from any renderer that is no longer the newest.
 * TLivePlayback owns a TDVBSourceRenderer, registers its PIDs on the hardware device with a count
 * per PID, and passes each packet from the data thread through the atomic live_ pointer. When a
 * subtitle callback is set it also follows the PMT for subtitle tracks and draws the chosen DVB
 * track through TLiveSubtitleSink. Calls it posts to the main queue hold a weak_ptr to alive_, so
 * they do nothing once the playback is destroyed.
 */
#include "session/playback_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/config_folder.h"
#include "common/log.h"
#include "common/settings.h"
#include "playback/audio_fade.h"
#include "playback/timeshift.h"
#include "playback/video_sink.h"
#include "subtitles/sub_decoder.h"
#include "subtitles/sub_info.h"

namespace orvane {

namespace {

// Class name given to every log call in this file.
constexpr const char* kClass = "TfrmMain";

// A bin "volume ! audioconvert ! audioresample ! <sink>" with a ghost "sink"
// pad; the volume element is handed to the renderer.
GstElement* MakeAudioBin(GstElement** volumeOut) {
  GstElement* sink = MakeAudioOutput();
  GstElement* volume = gst_element_factory_make("volume", nullptr);
  // The sound of a new stream fades in over its first ms instead of clicking.
  GstElement* convert = CreateFadeInConverter();
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  if (!sink || !volume || !convert || !resample) {
    // The elements are not in a bin yet and still hold floating references: ref_sink takes each
    // one so the unref frees it.
    for (GstElement* e : {sink, volume, convert, resample})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), volume, convert, resample, sink, nullptr);
  // After gst_bin_add_many the bin owns all four elements, so unreffing the bin frees them when
  // linking fails.
  if (!gst_element_link_many(volume, convert, resample, sink, nullptr)) {
    gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  // gst_element_get_static_pad returns a new reference; the ghost pad keeps its own, so this one
  // is dropped right after.
  GstPad* target = gst_element_get_static_pad(volume, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
  gst_object_unref(target);
  *volumeOut = volume;
  return bin;
}

// The playback clock of a live renderer: its stream source's times.
class TSourceClock : public ISubTimeSource {
 public:
  explicit TSourceClock(TDVBSourceRenderer& renderer) : renderer_(renderer) {}
  // Empty until the renderer has a stream source.
  std::optional<int64_t> CurrentTime(int kind) override {
    TBCPushSource* source = renderer_.Source();
    return source ? source->CurrentTime(kind) : std::nullopt;
  }

 private:
  TDVBSourceRenderer& renderer_;
};

// The decoder of the chosen subtitle track: packets on the data thread, its
// canvas to the display on the main thread (the timer's tick), hidden again
// when the track is left.
class TLiveSubtitleSink : public ISubtitleSink {
 public:
  using TShow = std::function<void(std::shared_ptr<const TSubBitmap>)>;
  // The decoder only takes packets of the entry's PID and key, with times from the shared clock; a
  // canvas of zero height is not passed on.
  TLiveSubtitleSink(const TSubtitleEntry& entry, IMainQueue& queue, std::shared_ptr<ISubTimeSource> clock, TShow show)
      : show_(std::move(show)), decoder_(TSubKind(entry.Kind), std::make_unique<TSubTimer>(queue)) {
    decoder_.SetPageFilter(entry.Key);
    decoder_.Pid = entry.Pid;
    decoder_.SetTimeSource(std::move(clock));
    decoder_.OnChanged = [this](TSubDecoder& d) {
      if (d.Bitmap().Height() > 0) show_(std::make_shared<const TSubBitmap>(d.Bitmap()));
    };
  }
  // Passing null hides the canvas, so leaving a track clears what it showed.
  ~TLiveSubtitleSink() override { show_(nullptr); }
  void OnSubtitlePacket(const uint8_t* packet) override { decoder_.PushPacket(packet); }

 private:
  TShow show_;
  TSubStreamDecoder decoder_;
};

}  // namespace

// Empties the process-wide teletext parser and its buffers.
void ResetTeletextParser() {
  teletext::TeleParser().Clear();
  teletext::TeleParser().ResetBuffers();
}

namespace {

class TLivePlayback : public IPlayback, private ISubtitleDecoderFactory {
 public:
  TLivePlayback(const TBaseChannel& channel, THardwareDevice& device, const TPlaybackSetup& setup, uint64_t generation)
      : device_(device), setup_(setup), generation_(generation) {
    // ProgramOptions reads setup_ and generation_, which are already set here because they are
    // declared before renderer_.
    TLiveRendererOptions options = setup_.LiveOptions ? *setup_.LiveOptions : ProgramOptions();
    renderer_ = std::make_unique<TDVBSourceRenderer>(channel.Rec, setup_.Queue, setup_.Window, std::move(options));
    renderer_->SetPidRouting([this](uint16_t pid, bool on) { return Route(pid, on); });
    if (setup_.Teletext) renderer_->Path().SetTeletextSink(setup_.Teletext);
    channelName_ = channel.Name();
    rec_ = channel.Rec;
    // The subtitle finder needs a queue to post to, a canvas consumer and a valid PMT PID; without
    // any one of them no subtitles are followed.
    if (setup_.Queue && setup_.Subtitle && IsValidPID(rec_.PMTPID)) StartSubtitleFinder();
  }

  ~TLivePlayback() override {
    // Detaching first clears live_ and removes the receiver, so the data thread stops handing
    // packets to the renderer before it is torn down; the finder is unhooked from the path before
    // finder_ is freed.
    DetachFromDevice();
    if (renderer_) {
      SelectLocked(-1);
      renderer_->Path().SetSubtitleFinder(nullptr);
      renderer_->Stop();
    }
    renderer_.reset();
    finder_.reset();
  }

  int SubtitleCount() const override { return renderer_ ? renderer_->Path().SubtitleCount() : 0; }
  int CurrentSubtitle() const override { return renderer_ ? renderer_->Path().CurrentSubtitle() : -1; }
  bool SelectSubtitle(int index) override {
    // From now on ChooseSubtitle leaves the track alone, even when the track list changes.
    chosenByUser_ = true;
    return SelectLocked(index);
  }

  // Builds the graph and registers the channel's PIDs in one filter update;
  // the graph runs once detection completes it.
  bool Start() {
    std::weak_ptr<int> alive = alive_;
    // The callback may come after this playback is gone; the weak_ptr check drops it then. OnReady
    // gets this playback's generation so the session can ignore completions of renderers it
    // replaced.
    const bool created = renderer_->Create([this, alive](bool ok) {
      if (!alive.lock()) return;
      ready_ = ok;
      if (!ok) {
        Log().Log(0, kClass, "SwitchChannel", "the graph could not be built for " + channelName_);
      } else {
        Log().Log(2, kClass, "SwitchChannel", "graph ready for " + channelName_);
        renderer_->SetVolume(volume_);
        // A Run asked for before the graph was complete is carried out here.
        if (wantRun_) renderer_->Run();
      }
      if (setup_.OnReady) setup_.OnReady(generation_, ok);
    });
    if (!created) {
      Log().Log(0, kClass, "SwitchChannel", "the stream source could not be set up for " + channelName_);
      return false;
    }
    // Packets reach the renderer only from here on; until then Packet still counts the first one
    // but forwards nothing.
    live_ = renderer_.get();
    // A channel without video shows no picture: not the last one of the
    // channel before (the display shows its background instead).
    if (!IsValidPID(rec_.VPID) && setup_.Video) setup_.Video(nullptr);
    // All routes are made under one lock so the device sees a single filter update. The PAT is
    // always routed, other PIDs only when valid; a PID listed twice (say PCRPID equal to VPID)
    // gets two entries in pids_ but one device registration.
    device_.Lock();
    for (uint16_t pid : {kPatPid, rec_.PMTPID, rec_.VPID, rec_.APID, rec_.PCRPID, rec_.TelePID})
      if (pid == kPatPid || IsValidPID(pid)) Route(pid, true);
    device_.Unlock();
    return true;
  }

  bool IsLive() const override { return true; }
  int State() const override { return renderer_ ? renderer_->State() : 0; }
  void Run() override {
    wantRun_ = true;
    // Before the graph is ready only the wish is kept; the Create callback runs it later.
    if (ready_) renderer_->Run();
  }
  void Stop() override {
    wantRun_ = false;
    if (renderer_) renderer_->Stop();
  }
  void SetVolume(double fraction) override {
    volume_ = fraction;
    if (renderer_) renderer_->SetVolume(fraction);
  }
  bool Recording() const override { return renderer_ && renderer_->Transport().TimeshiftOn(); }
  bool LeaveTimeshift() override {
    // Position 1.0 is the end of the timeshift file; returns false when not playing from the file.
    if (!renderer_ || !renderer_->Transport().PlayingFromFile()) return false;
    renderer_->SetPosition(1.0);
    return true;
  }
  int AudioCount() const override { return renderer_ ? renderer_->AudioCount() : 0; }
  bool NoData() const override { return renderer_ && renderer_->NoData(); }
  bool Scrambled() const override { return renderer_ && renderer_->Scrambled(); }
  void DetachFromDevice() override {
    live_ = nullptr;
    // The receiver is removed only when something was routed; pids_ is emptied either way, so
    // later Route calls start fresh.
    if (!pids_.empty()) device_.RemoveReceiver(&Packet, this);
    pids_.clear();
  }
  TDVBSourceRenderer& Renderer() { return *renderer_; }

 private:
  // The finder follows the channel's PMT on the renderer's packet path; PIDs
  // it wants to look into are routed on the main thread, and each change of
  // its track list lets the settings choose the track again.
  void StartSubtitleFinder() {
    std::weak_ptr<int> alive = alive_;
    const uint16_t pmtPid = rec_.PMTPID;
    // Called on the renderer's packet path; the route change is posted to the main thread and made
    // under the device lock. The PMT PID is skipped because Start routed it already.
    auto onPid = [this, alive, pmtPid](TSubInfo&, uint16_t pid, bool on) {
      if (pid == pmtPid) return;  // routed with the channel's PIDs
      setup_.Queue->PostCall([this, alive, pid, on] {
        if (!alive.lock()) return;
        device_.Lock();
        Route(pid, on);
        device_.Unlock();
      });
    };
    finder_ = std::make_unique<TSubInfo>(pmtPid, true, onPid, rec_.SID);
    finder_->OnTracksChanged = [this, alive] {
      // Coalesces a burst of track changes into one posted choice: only the first sets the flag
      // and posts, the rest return until the main thread clears it.
      if (choosePending_.exchange(true)) return;
      setup_.Queue->PostCall([this, alive] {
        if (!alive.lock()) return;
        choosePending_ = false;
        ChooseSubtitle();
      });
    };
    // One clock shared by every subtitle sink made for this playback.
    subtitleClock_ = std::make_shared<TSourceClock>(*renderer_);
    renderer_->Path().SetSubtitleFinder(finder_.get());
  }

  // [Subtitles] Show and Language pick the track; a choice the user made stays.
  void ChooseSubtitle() {
    // Does nothing when the user picked a track or the Show setting is off.
    if (!renderer_ || chosenByUser_ || !Settings().Read(kShowSubtitles)) return;
    const std::vector<TSubtitleEntry> entries = finder_->Entries();
    std::string language = Settings().Read(kSubtitleLanguage);
    // The setting is lowercased and compared unchanged with each entry's Language: entries "eng",
    // "deu" with setting "DEU" give index 1; no match gives index 0, an empty list gives -1 and
    // nothing is selected.
    for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
    int index = entries.empty() ? -1 : 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!language.empty() && entries[i].Language == language) {
        index = int(i);
        break;
      }
    // The list was rebuilt: the decoder starts again on the track chosen now.
    SelectLocked(-1);
    if (index >= 0 && !SelectLocked(index))
      Log().Log(2, kClass, "SelectSubtitle", "no decoder for the subtitles of " + channelName_);
  }

  // Registration changes of the subtitle PID are made under the device lock.
  bool SelectLocked(int index) {
    if (!renderer_) return false;
    device_.Lock();
    // Passes this playback as the decoder factory, so selection succeeds only if Create returns a
    // sink.
    const bool ok = renderer_->Path().SelectSubtitle(index, this);
    device_.Unlock();
    return ok;
  }

  // ISubtitleDecoderFactory: DVB subtitles are drawn here.
  std::unique_ptr<ISubtitleSink> Create(const TSubtitleEntry& entry) override {
    // Only DVB subtitle tracks get a sink, and only when there is a queue and a canvas consumer.
    if (entry.Kind != uint32_t(TSubKind::Dvb) || !setup_.Queue || !setup_.Subtitle) return nullptr;
    return std::make_unique<TLiveSubtitleSink>(entry, *setup_.Queue, subtitleClock_, setup_.Subtitle);
  }

  bool Route(uint16_t pid, bool on) {
    // pids_ holds one entry per request. Turning on calls AddPid only for a PID not yet held and
    // records nothing if that fails; turning off removes one entry and calls RemovePid only for
    // the last. Routing 256 twice then off once keeps it on the device.
    const auto count = std::count(pids_.begin(), pids_.end(), pid);
    if (on) {
      if (count == 0 && !device_.AddPid(pid, &Packet, this)) return false;
      pids_.push_back(pid);
      return true;
    }
    if (count == 0) return false;
    pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
    if (count == 1) device_.RemovePid(pid, &Packet, this);
    return true;
  }
  static void Packet(void* self, const uint8_t* packet) {
    auto* p = static_cast<TLivePlayback*>(self);
    // Runs on the data thread. The relaxed load skips the exchange once a packet was seen; the
    // exchange lets only one caller report the first packet of this playback.
    if (!p->sawPacket_.load(std::memory_order_relaxed) && !p->sawPacket_.exchange(true) && p->setup_.OnFirstPacket)
      p->setup_.OnFirstPacket(p->generation_);
    // Null before Start finishes and after DetachFromDevice: such packets are dropped.
    if (TDVBSourceRenderer* r = p->live_.load(std::memory_order_acquire)) r->OnPacket(packet);
  }

  // The renderer options of the program: its settings, the pictures to the
  // setup's Video callback and the sound to the system audio output.
  TLiveRendererOptions ProgramOptions() {
    TLiveRendererOptions options;
    TSettings& s = Settings();
    options.DetectVideo = s.Read(settings::kDetectVideo);
    options.DetectAudio = s.Read(settings::kDetectAudio);
    const std::string tsPath = s.Read(settings::kTimeshiftPath);
    // An empty setting passes the default recording folder as the last argument, a set one passes
    // an empty string.
    options.TimeshiftFolder = TimeshiftFolder(tsPath, ProgramFolder(), tsPath.empty() ? DefaultRecordingFolder() : "");
    // The builder reads a copy of the settings as they were when the renderer was made.
    const TIniFile ini = s.Snapshot();
    auto video = setup_.Video;
    auto onPicture = setup_.OnPicture;
    const uint64_t gen = generation_;
    options.ConfigureBuilder = [this, ini, video, onPicture, gen](TGraphBuilder& b) {
      b.LoadSettings(ini);
      b.MakeVideoSink = [video, onPicture, gen] {
        return CreateVideoFrameSink(
            [video, onPicture, gen](std::shared_ptr<const TVideoFrame> frame) {
              // A null frame marks the end of the stream; it is not passed on, so the last picture
              // stays.
              if (!frame) return;  // end of stream: the last picture stays
              if (video) video(std::move(frame));
              if (onPicture) onPicture(gen);
            },
            true);
      };
      b.MakeAudioSink = [this] {
        GstElement* volume = nullptr;
        GstElement* bin = MakeAudioBin(&volume);
        // The bin's volume element goes to the renderer only when the bin was built and the
        // renderer still exists.
        if (bin && renderer_) renderer_->SetVolumeElement(volume);
        return bin;
      };
    };
    return options;
  }

  THardwareDevice& device_;
  TPlaybackSetup setup_;
  uint64_t generation_;
  std::unique_ptr<TDVBSourceRenderer> renderer_;
  std::atomic<TDVBSourceRenderer*> live_{nullptr};
  std::atomic<bool> sawPacket_{false};
  std::vector<uint16_t> pids_;  // one entry per routing request; the device sees each PID once
  std::string channelName_;
  TTuningRecord rec_;
  bool ready_ = false;
  bool wantRun_ = false;
  double volume_ = 1.0;
  std::unique_ptr<TSubInfo> finder_;
  std::shared_ptr<ISubTimeSource> subtitleClock_;
  std::atomic<bool> choosePending_{false};
  bool chosenByUser_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class TFilePlayback : public IPlayback {
 public:
  TFilePlayback(const std::string& path, const TPlaybackSetup& setup, uint64_t generation)
      : renderer_(setup.Queue, setup.Window, path) {
    auto video = setup.Video;
    auto onPicture = setup.OnPicture;
    // Pictures go out the same way as for live renderers: null frames are dropped and onPicture
    // gets this playback's generation.
    renderer_.SetFrameCallback([video, onPicture, generation](std::shared_ptr<const TVideoFrame> frame) {
      if (!frame) return;
      if (video) video(std::move(frame));
      if (onPicture) onPicture(generation);
    });
    // File playback uses the bare audio output, without the volume and fade-in bin.
    renderer_.SetAudioSinkFactory([] { return MakeAudioOutput(); });
  }
  bool Create() {
    if (renderer_.Create()) return true;
    Log().Log(0, kClass, "OpenMedia", renderer_.FileName() + ": " + renderer_.LastError());
    return false;
  }
  bool IsLive() const override { return false; }
  int State() const override { return renderer_.State(); }
  void Run() override { renderer_.Run(); }
  void Stop() override { renderer_.Stop(); }
  void SetVolume(double fraction) override { renderer_.SetVolume(fraction); }
  bool HandleGraphEvents() override { return renderer_.HandleGraphEvents(); }
  std::array<std::string, 3> Tags() const override {
    const TMediaTags t = renderer_.Tags();
    return {t.Title, t.Artist, t.Album};
  }
  int AudioCount() const override { return const_cast<TMediaFileRenderer&>(renderer_).AudioCount(); }

 private:
  TMediaFileRenderer renderer_;
};

}  // namespace

std::string AudioOutputName() {
  // A non-empty ORVANE_AUDIO_SINK names the sink element; unset or empty falls back to
  // autoaudiosink.
  const char* env = std::getenv("ORVANE_AUDIO_SINK");
  return env && *env ? std::string(env) : std::string("autoaudiosink");
}

GstElement* MakeAudioOutput() {
  const std::string name = AudioOutputName();
  GstElement* sink = gst_element_factory_make(name.c_str(), nullptr);
  if (!sink) {
    Log().Log(0, kClass, "AudioOutput", "no audio sink \"" + name + "\"");
    return nullptr;
  }
  // A sink that presents nothing still keeps the clock's pace.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

// --- pool ---

ILiveDevice* TDevicePoolParts::Allocate(const TTuningRecord& record) {
  TDVBHardware* hw = pool_.Allocate(record, &owner_);
  if (!hw) return nullptr;
  // Wrappers are kept per hardware pointer: allocating the same hardware again returns the
  // existing THardwareDevice.
  auto& slot = devices_[hw];
  if (!slot) slot = std::make_unique<THardwareDevice>(*hw);
  return slot.get();
}

void TDevicePoolParts::Release(ILiveDevice* device) {
  // A null device is ignored; the wrapper is erased only after the pool has taken the hardware
  // back.
  auto* d = static_cast<THardwareDevice*>(device);
  if (!d) return;
  TDVBHardware* hw = &d->Hardware();
  auto it = devices_.find(hw);
  TDVBHardware* ref = hw;
  pool_.Release(ref, &owner_);
  if (it != devices_.end()) devices_.erase(it);
}

bool TDevicePoolParts::CanServe(const TTuningRecord& record) const {
  for (int i = 0; i < pool_.Count(); ++i) {
    const TDeviceEntry* e = pool_.Get(i);
    // Entries without status, not selectable or of another tuner type cannot serve the record.
    if (!e || !e->Status || !e->Selectable || e->TunerType != record.TunerType) continue;
    // Groups is a bit mask of groups 0 to 7: group 3 needs bit 8 set; a group above 7 is never
    // served.
    if (record.Group > 7 || !(e->Groups & (1u << record.Group))) continue;
    if (IsEncrypted(record) && !e->HasOption(THardwareOption::HasCI)) continue;
    const TDVBHardware* hw = e->Hardware.get();
    // A device that is missing, closed, unowned, or can share its tuning with the record serves it
    // right away.
    if (!hw || !hw->IsOpen() || hw->Owners().empty() || TDVBDevice::CanShare(*hw, record)) return true;
    // Owners that give the device up for the live view: our own and lower kinds.
    bool yields = true;
    for (const TDeviceOwner* o : hw->Owners())
      if (o != &owner_ && o->Kind >= kOwnerLiveView) yields = false;
    if (yields) return true;
  }
  return false;
}

// --- renderers ---

TPlaybackSetup TPlaybackFactory::ForGeneration(uint64_t generation) {
  // The shared current_ makes every earlier renderer's Video wrapper see a different generation,
  // so its late pictures are counted in stale_ and dropped.
  current_->store(generation);
  TPlaybackSetup setup = setup_;
  // Only the newest renderer's pictures reach the window: a picture still on
  // its way from a renderer being replaced is dropped (and counted), never
  // shown over the new channel.
  if (setup_.Video)
    setup.Video = [video = setup_.Video, current = current_, stale = stale_,
                   generation](std::shared_ptr<const TVideoFrame> frame) {
      if (current->load() != generation) {
        ++*stale;
        return;
      }
      video(std::move(frame));
    };
  return setup;
}

std::unique_ptr<IPlayback> TPlaybackFactory::CreateLive(const TBaseChannel& channel, ILiveDevice& device) {
  // The generation is raised before the playback is made; if Start fails the playback is
  // destroyed, which removes any routes it made.
  const uint64_t generation = ++generation_;
  auto live = std::make_unique<TLivePlayback>(channel, static_cast<THardwareDevice&>(device),
                                              ForGeneration(generation), generation);
  if (!live->Start()) return nullptr;
  // Before the graph is complete this only records the wish to run.
  if (setup_.RunWhenReady) live->Run();
  return live;
}

TDVBSourceRenderer* LiveRendererOf(IPlayback* playback) {
  // Null for anything that is not a live playback.
  auto* live = dynamic_cast<TLivePlayback*>(playback);
  return live ? &live->Renderer() : nullptr;
}

TDVBHardware* HardwareOf(ILiveDevice* device) {
  // Null for devices that are not pool hardware wrappers.
  auto* hw = dynamic_cast<THardwareDevice*>(device);
  return hw ? &hw->Hardware() : nullptr;
}

std::unique_ptr<IPlayback> TPlaybackFactory::CreateFile(const std::string& path) {
  // A file playback also takes a new generation, so pictures of the live renderer it replaces are
  // dropped.
  const uint64_t generation = ++generation_;
  auto file = std::make_unique<TFilePlayback>(path, ForGeneration(generation), generation);
  if (!file->Create()) return nullptr;
  return file;
}

}  // namespace orvane
