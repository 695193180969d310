/*
 * Plays one service of a transport stream file through a GStreamer pipeline and fills a report.
 * PlayTsFile probes the file, picks a service, sets up the DVB Source's demultiplexer, and lets
 * the graph builder link decoder chains to counting sinks. It then starts a reader thread that
 * pushes the file into the source, while the calling thread waits on TShared until every linked
 * stream has ended, an error arrives, the time limit passes or playback stalls. Sinks on streaming
 * threads update TShared's atomics and wake the waiter. Teardown clears the bus handler, stops the
 * reader and unblocks the demultiplexer before the pipeline goes to NULL and the reader is joined.
 */
#include "playback/play_session.h"

#include "common/clock.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "devices/pcr_pacer.h"
#include "platform/sys/unique_fd.h"
#include "playback/dvb_source.h"
#include "playback/pcr_ref_clock.h"
#include "playback/renderer.h"
#include "playback/video_sink.h"
#include "si/format/format_info.h"
#include "si/ts_framer.h"
#include "si/ts_probe.h"

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// Returns bits to OR into the 13-bit video PID for the demultiplexer setup; an unknown type adds
// none, so only the PID is passed.
uint16_t VideoCoding(uint8_t pmtVideoType) {
  switch (pmtVideoType) {
    case kPmtVideoH264: return 0x8000;
    case kPmtVideoHevc: return 0x4000;
    default: return 0x0000;
  }
}

// The audio counterpart: AC-3 and E-AC-3 share one value, AAC and LATM another, and unknown
// formats add nothing.
uint16_t AudioCoding(TAudioFormat f) {
  switch (f) {
    case TAudioFormat::Ac3:
    case TAudioFormat::Eac3: return 0x8000;
    case TAudioFormat::Aac:
    case TAudioFormat::Latm: return 0x4000;
    case TAudioFormat::Aes3: return 0xC000;
    default: return 0x0000;
  }
}

// State shared by the sinks' streaming threads, the reader thread and the waiting thread. Counters
// and end flags are atomics read without the lock; lock and cv only order done and the wake-ups,
// and the waiter also polls every 50 ms.
struct TShared {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  std::atomic<uint64_t> frames{0}, audio{0};
  std::atomic<int64_t> firstVideo{-1}, firstAudio{-1};
  std::atomic<bool> videoEnded{false}, audioEnded{false};
  int64_t t0 = 0;
  // Notifies under the lock, so a waiter that has checked its conditions but not yet started
  // waiting cannot miss the signal.
  void Wake() {
    std::lock_guard<std::mutex> g(lock);
    cv.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> g(lock);
    done = true;
    cv.notify_all();
  }
};

// The reader's stop: set once by the playing thread; a paced wait ends at once.
class TStopSignal {
 public:
  void Stop() {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> g(lock_);
    return stopped_;
  }
  // Waits ms milliseconds unless stopped meanwhile; true when stopped.
  bool WaitFor(int64_t ms) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is checked first, so this returns at once if Stop was already called.
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopped_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Heap context handed to the appsink callbacks: the shared counters and the caller's optional
// audio hook.
struct TAudioSinkContext {
  TShared* shared;
  std::function<void(GstSample*)> onAudio;
};

// Runs on the appsink's streaming thread for each sample; a failed pull is reported as end of
// stream.
GstFlowReturn OnAudioSample(GstAppSink* sink, gpointer data) {
  auto* ctx = static_cast<TAudioSinkContext*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  int64_t expected = -1;
  // Only the first sample moves firstAudio off -1, so it keeps the delay of the first audio buffer
  // after t0, in ms.
  ctx->shared->firstAudio.compare_exchange_strong(expected, SteadyMs() - ctx->shared->t0);
  ++ctx->shared->audio;
  if (ctx->onAudio) ctx->onAudio(sample);
  // The hook sees the sample only for the length of its call; the sample is released here.
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Feeds the file to the source: whole chunks (unpaced) or packet runs up to
// each PCR that asks for a wait (paced, as the file device does). The framer
// cuts the packets out of the file, resynchronising after damage; what it
// passed over is returned.
uint64_t ReadFile(int fd, int packetSize, bool paced, TBCPushSource* source, TStopSignal& stop) {
  // Each read takes up to 1024 packets of the file's size, but every packet is appended to packets
  // as kTsPacketSize bytes.
  std::vector<uint8_t> chunk(size_t(packetSize) * 1024);
  std::vector<uint8_t> packets;
  packets.reserve(size_t(kTsPacketSize) * 1024);
  TPcrPacer pacer(paced);
  TTsFramer framer(static_cast<size_t>(packetSize));
  bool stopped = false;
  auto take = [&](const uint8_t* p) {
    if (stopped) return;
    const int64_t wait = pacer.OnPacket(p, SteadyMs());
    // The packets gathered so far are sent before waiting, so the data up to this PCR reaches the
    // source before the reader sleeps. A stop during the wait drops this packet and all later
    // ones.
    if (wait > 0) {
      if (!packets.empty()) source->Receive(packets.data(), packets.size());
      packets.clear();
      stopped = stop.WaitFor(wait);
      if (stopped) return;
    }
    packets.insert(packets.end(), p, p + kTsPacketSize);
  };
  auto send = [&] {
    if (!packets.empty() && !stopped) source->Receive(packets.data(), packets.size());
    packets.clear();
  };
  // The stop signal is checked once per chunk and recorded, so after a stop nothing more is read
  // and send drops the batch.
  while (!stopped && !(stopped = stop.Stopped())) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    // An interrupted read is retried; end of file or any other error ends reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    framer.Feed(std::span<const uint8_t>(chunk.data(), size_t(n)), take);
    send();
  }
  // Hands over a packet still held in the framer; take and send drop it if stopped.
  framer.Flush(take);
  send();
  source->Receive(nullptr, 0);  // flush: end markers become end-of-stream
  return framer.SkippedBytes();
}

// Walks the bin and every nested bin. An element without a factory adds only its name, so out can
// be shorter than names.
void CollectElements(GstBin* bin, std::vector<std::string>& out, std::vector<std::string>& names) {
  GstIterator* it = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f) out.push_back(GST_OBJECT_NAME(f));
    names.push_back(GST_OBJECT_NAME(e));
    // Releases the item's reference before the next step.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

bool PlayTsFile(const std::string& path, const TPlayOptions& opt, TPlayReport& rep) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  if (!RegisterOrvaneElements()) {
    rep.Errors.push_back("cannot register the DVB Source element");
    return false;
  }
  TProbeResult probe;
  std::string error;
  if (!ProbeTsFile(path, probe, error)) {
    rep.Errors.push_back(error);
    return false;
  }
  const TProbeService* service = nullptr;
  for (const TProbeService& s : probe.Services) {
    // With a ServiceId, the first exact match is taken. With 0, the first service that has a video
    // PID or any audio stream is taken, so a data-only service is passed over.
    if (opt.ServiceId != 0 ? s.ServiceId == opt.ServiceId : (s.VideoPid != 0 || !s.Audio.empty())) {
      service = &s;
      break;
    }
  }
  if (!service) {
    rep.Errors.push_back(opt.ServiceId ? "service " + std::to_string(opt.ServiceId) + " not found in " + path
                                       : "no service with video or audio in " + path);
    return false;
  }

  TRenderer renderer;
  GstBin* graph = GST_BIN(renderer.Graph());
  GstElement* srcElement = TBCPushSource::CreateElement("DVB Source");
  TBCPushSource* source = TBCPushSource::FromElement(srcElement);
  TSourceParams params;
  params.UseDVBClock = opt.UseDvbClock;
  source->SetParams(params);
  gst_bin_add(graph, srcElement);
  // The DVB clock is used only when asked for and the source created one; otherwise the pipeline
  // chooses its own clock.
  if (opt.UseDvbClock && source->DvbClock()) gst_pipeline_use_clock(renderer.Graph(), source->DvbClock());
  // Unpaced, the demultiplexer blocks its producer instead of running ahead. The teardown turns
  // this off again to release a waiting reader.
  if (!opt.Paced) source->SetBlockingMode(true);

  TDemuxSetup setup;
  const bool video = opt.Video && service->VideoPid != 0;
  const bool audio = opt.Audio && !service->Audio.empty();
  if (video) setup.Video = uint16_t(service->VideoPid | VideoCoding(service->VideoType));
  // Only the service's first audio stream is followed.
  if (audio) setup.Audio = uint16_t(service->Audio[0].Pid | AudioCoding(service->Audio[0].Format));
  // A service without a PCR PID gets kNoPid.
  setup.Pcr = service->PcrPid ? service->PcrPid : kNoPid;
  if (source->Setup(setup) != kStatusOk) {
    rep.Errors.push_back("the demultiplexer could not be set up");
    return false;
  }

  TShared shared;
  std::mutex logLock;
  TGraphBuilder builder([&](const std::string& line) {
    std::lock_guard<std::mutex> g(logLock);
    rep.Log.push_back(line);
  });
  builder.Blacklist.Filters = opt.Blacklist;
  // Each preferred pair is inserted at the front, so later pairs come first: pairs A then B give
  // groups starting B, A.
  for (const auto& [caps, decoder] : opt.Preferred)
    builder.Groups.insert(builder.Groups.begin(), TMediaTypeGroup{"Preferred " + decoder, decoder, caps});
  auto onFrame = opt.OnFrame;
  builder.MakeVideoSink = [&shared, onFrame, paced = opt.Paced] {
    return CreateVideoFrameSink(
        [&shared, onFrame](std::shared_ptr<const TVideoFrame> f) {
          // A null frame is the video sink's end mark; Wake lets the waiter test the ends without
          // waiting out the 50 ms poll.
          if (!f) {
            shared.videoEnded = true;
            shared.Wake();
            return;
          }
          int64_t expected = -1;
          shared.firstVideo.compare_exchange_strong(expected, SteadyMs() - shared.t0);
          ++shared.frames;
          if (onFrame) onFrame(std::move(f));
        },
        paced);
  };
  builder.MakeAudioSink = [&shared, &opt] {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink) return sink;
    // Audio is synchronised to the clock only when paced, and at most 8 buffers are queued in the
    // sink.
    g_object_set(sink, "sync", opt.Paced ? TRUE : FALSE, "max-buffers", 8u, nullptr);
    if (!opt.AudioCaps.empty()) {
      if (GstCaps* caps = gst_caps_from_string(opt.AudioCaps.c_str())) {
        g_object_set(sink, "caps", caps, nullptr);
        gst_caps_unref(caps);
      }
    }
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = OnAudioSample;
    cbs.eos = [](GstAppSink*, gpointer data) {
      auto* ctx = static_cast<TAudioSinkContext*>(data);
      ctx->shared->audioEnded = true;
      ctx->shared->Wake();
    };
    // The sink owns the context from here on and frees it with the callbacks.
    auto context = std::make_unique<TAudioSinkContext>(TAudioSinkContext{&shared, opt.OnAudio});
    // The destroy notify deletes the context when the callbacks are replaced or the sink is freed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, context.release(),
                               [](gpointer d) { std::unique_ptr<TAudioSinkContext>(static_cast<TAudioSinkContext*>(d)); });
    return sink;
  };

  builder.MultichannelAudio = opt.MultichannelAudio;
  builder.MakeMultichannelAudioSink = builder.MakeAudioSink;  // the same counting sink, named for the channels
  std::mutex buildLock;  // the builder runs here and on a pad's thread for a codec change
  // Chains are built before the pipeline runs. A stream whose chain fails is reported, but the
  // other stream still plays.
  if (video && !builder.RenderPin(graph, source->Pad(kStreamVideo)))
    rep.Errors.push_back("no decoder chain for the video stream");
  if (audio && !builder.RenderPin(graph, source->Pad(kStreamAudio)))
    rep.Errors.push_back("no decoder chain for the audio stream");
  // At least one source pad must have a linked chain, or nothing can be played.
  if (!gst_pad_is_linked(source->Pad(kStreamVideo)) && !gst_pad_is_linked(source->Pad(kStreamAudio))) {
    rep.Errors.push_back("nothing to play");
    return false;
  }

  renderer.SetEventHandler([&](GstMessage* m) {
    switch (GST_MESSAGE_TYPE(m)) {
      // The end is when every stream ended at its sink (the bin's EOS can
      // come while a chain behind a parser is still being built).
      case GST_MESSAGE_ERROR: shared.Finish(); break;
      // A rerender message from the source names a pad whose chain is rebuilt: the old chain is
      // disconnected and a new one built, under buildLock, on the thread that posted the message.
      case GST_MESSAGE_ELEMENT: {
        const GstStructure* s = gst_message_get_structure(m);
        if (s && gst_structure_has_name(s, kRerenderMessage) && GST_MESSAGE_SRC(m) == GST_OBJECT(srcElement)) {
          const char* padName = gst_structure_get_string(s, "pad");
          GstPad* pad = padName ? gst_element_get_static_pad(srcElement, padName) : nullptr;
          if (pad) {
            std::lock_guard<std::mutex> g(buildLock);
            builder.DisconnectDownstream(graph, pad);
            if (!builder.RenderPin(graph, pad)) renderer.Errors();  // reported by the push that follows
            gst_object_unref(pad);
          }
        }
        break;
      }
      default: break;
    }
  });

  // The file is opened only after the graph is built; on failure the function returns before the
  // pipeline starts.
  sys::TUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    rep.Errors.push_back("cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  // t0 is taken before Run, so first-frame times include the pipeline's start-up.
  shared.t0 = SteadyMs();
  const bool started = renderer.Run();
  TStopSignal stop;
  std::atomic<bool> readerDone{false};
  std::atomic<uint64_t> skipped{0};
  std::thread reader;
  // Data that arrives before the source runs is dropped as live data would
  // be: the reader starts once the source runs.
  if (started && !source->Demuxer().WaitForState(TTSDemuxer::kRunning, std::chrono::seconds(5)))
    rep.Errors.push_back("the pipeline did not start playing");
  // If the pipeline did not start, no reader runs and the function returns false after the
  // teardown. A timed-out state wait is reported, but the reader still starts.
  if (started) {
    reader = std::thread([&] {
      skipped = ReadFile(fd.Get(), probe.PacketSize, opt.Paced, source, stop);
      readerDone = true;
      // Wake lets the waiter see readerDone, which arms the stall check.
      shared.Wake();
    });
    // Plays to the end (EOS), to an error, for the seconds asked, or until
    // nothing moved for a long while after the whole file was read.
    uint64_t lastCount = 0;
    int64_t lastMove = SteadyMs();
    std::unique_lock<std::mutex> lock(shared.lock);
    // Link state is read once; a stream that was never linked counts as done from the start.
    const bool videoLinked = gst_pad_is_linked(source->Pad(kStreamVideo));
    const bool audioLinked = gst_pad_is_linked(source->Pad(kStreamAudio));
    while (!shared.done) {
      shared.cv.wait_for(lock, std::chrono::milliseconds(50));
      // A stream is also done when the source discards it.
      const bool videoDone = !videoLinked || shared.videoEnded || source->Discarding(kStreamVideo);
      const bool audioDone = !audioLinked || shared.audioEnded || source->Discarding(kStreamAudio);
      if (videoDone && audioDone) break;
      const int64_t now = SteadyMs();
      // Seconds counts from t0, so 2.5 stops playback 2500 ms after the start.
      if (opt.Seconds > 0 && now - shared.t0 >= int64_t(opt.Seconds * 1000)) break;
      const uint64_t count = shared.frames + shared.audio;
      // Any new frame or audio buffer restarts the stall timer. The 10 s stall only counts once
      // the whole file was read.
      if (count != lastCount) {
        lastCount = count;
        lastMove = now;
      } else if (readerDone && now - lastMove > 10000) {
        rep.Errors.push_back("playback stalled: nothing was presented for 10 s after the end of the file");
        break;
      }
    }
  }
  // Clearing the handler waits for a running call to return, so the handler's captured locals are
  // not used after this function leaves.
  renderer.SetEventHandler({});
  // Wakes a paced reader at once; from then on it takes no more packets.
  stop.Stop();
  source->Demuxer().SetBlockingMode(false);  // releases a producer waiting for queue space
  // The clock is named while the pipeline still holds it.
  if (GstClock* c = gst_pipeline_get_clock(renderer.Graph())) {
    rep.Clock = IsPcrRefClock(c) ? "DVB Clock" : GST_OBJECT_NAME(c);
    gst_object_unref(c);
  }
  CollectElements(graph, rep.Elements, rep.ElementNames);
  TSourceStats stats;
  // Statistics and counters are read before the pipeline goes to NULL.
  source->Statistics(stats);
  rep.LateSamples = source->LateSamples();
  rep.Rerenders = source->Rerenders();
  gst_element_set_state(GST_ELEMENT(renderer.Graph()), GST_STATE_NULL);
  // The reader is joined only after the producer was released and the pipeline stopped, so a
  // blocked Receive can return.
  if (reader.joinable()) reader.join();
  fd.Reset();
  rep.SkippedBytes = skipped;
  // A format stays empty for a stream not followed or of unknown kind.
  rep.VideoFormat = video && stats.VideoFormat.kind != skUnknown ? KindText(stats.VideoFormat) : "";
  rep.AudioFormat = audio && stats.AudioFormat.kind != skUnknown ? KindText(stats.AudioFormat) : "";
  rep.FirstVideoMs = shared.firstVideo;
  rep.FirstAudioMs = shared.firstAudio;
  rep.VideoFrames = shared.frames;
  rep.AudioBuffers = shared.audio;
  for (std::string& e : renderer.Errors()) rep.Errors.push_back(std::move(e));
  // Returns whether the pipeline started, even when the report holds errors.
  return started;
}

}  // namespace orvane
