#include "playback/live_renderer.h"

#include <thread>

#include "common/clock.h"

namespace orvane {

TDVBSourceRenderer::TDVBSourceRenderer(const TTuningRecord& tuning, IMainQueue* queue, ReceiverId notifyWindow,
                                       TLiveRendererOptions options, TOnStart onStart)
    : queue_(queue ? queue : MainQueue()),
      notify_(notifyWindow),
      options_(std::move(options)),
      onStart_(std::move(onStart)) {
  SetNotify(queue_, notify_);  // state changes (0xB2C2 / 1336) and graph events
  if (graph_) g_signal_connect(graph_, "deep-element-added", G_CALLBACK(&TDVBSourceRenderer::NoPreroll), nullptr);
  path_ = std::make_unique<TLivePacketPath>(tuning, queue_, notify_);
  ILiveGraph& graph = *this;
  transport_ = std::make_unique<TLiveTransport>(*path_, graph, options_.TimeshiftFolder);
  if (options_.ConfigureBuilder) options_.ConfigureBuilder(builder_);
}

TDVBSourceRenderer::~TDVBSourceRenderer() {
  if (preload_.joinable()) preload_.join();
  if (detection_) {
    std::lock_guard<std::mutex> g(detection_->Lock);
    detection_->Cancelled = true;  // a detection result still on its way is dropped
  }
  transport_.reset();  // stops timeshift and deletes its file
  path_->SetReceive({});
  if (graph_) gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_NULL);
}

void TDVBSourceRenderer::SetPidRouting(TLivePacketPath::TPidRouting routing) {
  path_->SetPidRouting(std::move(routing));
}

bool TDVBSourceRenderer::Create(TOnReady onReady) {
  onReady_ = std::move(onReady);
  if (!graph_ || !RegisterOrvaneElements()) return false;
  sourceElement_ = TBCPushSource::CreateElement("DVB Source");
  source_ = sourceElement_ ? TBCPushSource::FromElement(sourceElement_) : nullptr;
  if (!source_) return false;
  TSourceParams params = source_->Params();
  params.UseDVBClock = options_.UseDvbClock;
  source_->SetParams(params);
  gst_bin_add(GST_BIN(graph_), sourceElement_);
  SetEventHandler([this](GstMessage* m) {
    if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT || GST_MESSAGE_SRC(m) != GST_OBJECT(sourceElement_)) return;
    const GstStructure* s = gst_message_get_structure(m);
    if (!s || !gst_structure_has_name(s, kRerenderMessage)) return;
    const char* padName = gst_structure_get_string(s, "pad");
    GstPad* pad = padName ? gst_element_get_static_pad(sourceElement_, padName) : nullptr;
    if (!pad) return;
    std::lock_guard<std::mutex> g(buildLock_);
    builder_.DisconnectDownstream(GST_BIN(graph_), pad);
    if (builder_.RenderPin(GST_BIN(graph_), pad)) ++rerenders_;
    gst_object_unref(pad);
  });
  TBCPushSource* source = source_;
  path_->SetReceive([source](const uint8_t* data, size_t count) { return source->Receive(data, count) == kStatusOk; });
  if (!PrepareSource()) return false;
  const TStreamFlags flags = path_->Flags();
  // The decoders are made once their parsers know the format, on the
  // streaming thread while the first pictures wait; the first time, loading
  // their plugins takes long (libav's: about 140 ms). Done now, it overlaps
  // the wait for the first key frame.
  std::vector<std::string> decoders;
  for (int stream : {kStreamVideo, kStreamAudio}) {
    if (!(stream == kStreamVideo ? flags.HasVideo : flags.HasAudio)) continue;
    GstCaps* caps = source_->PinMediaType(stream);
    for (std::string& name : builder_.LikelyDecoders(caps)) decoders.push_back(std::move(name));
    gst_caps_unref(caps);
  }
  if (!decoders.empty() && !preload_.joinable())
    preload_ = std::thread([decoders = std::move(decoders)] { LoadFactoryPlugins(decoders); });
  // Detection waits for packets; it runs beside the main thread.
  uint32_t mask = DetectionMask(flags, options_.DetectVideo, options_.DetectAudio);
  const uint32_t timeout = options_.DetectTimeoutMs;
  IMainQueue* queue = queue_;
  auto detection = std::make_shared<TDetection>();
  detection_ = detection;
  GstElement* element = GST_ELEMENT(gst_object_ref(sourceElement_));
  std::thread([this, detection, element, source, mask, timeout, queue, detected = detectedMs_]() mutable {
    bool ok = true;
    if (mask != 0) ok = source->Detect(mask, timeout) == kStatusOk;
    detected->store(SteadyMs());
    {
      std::lock_guard<std::mutex> g(detection->Lock);
      if (!detection->Cancelled)
        queue->PostCall([this, detection, ok] {
          if (!detection->Cancelled) Finish(ok);
        });
    }
    gst_object_unref(element);
  }).detach();
  return true;
}

bool TDVBSourceRenderer::PrepareSource() {
  if (onStart_) onStart_(*this, 1);
  if (source_->Setup(LiveStreamSetup(path_->Tuning())) != kStatusOk) return false;
  source_->SetNotify(notify_, 1335, 0xFFFF);
  return true;
}

bool TDVBSourceRenderer::RenderPin(int stream) {
  std::lock_guard<std::mutex> g(buildLock_);
  return builder_.RenderPin(GST_BIN(graph_), source_->Pad(stream));
}

void TDVBSourceRenderer::NoPreroll(GstBin*, GstBin*, GstElement* e, gpointer) {
  // The sinks of a live graph start without prerolling. A sink waiting in
  // preroll for its first buffer holds the graph in PAUSED; fed from the
  // timeshift file in blocking mode, the reader then waits for room in the
  // queue of the prerolled stream while the other stream still waits for
  // data, and playback would never resume.
  if (!GST_IS_BIN(e) && GST_OBJECT_FLAG_IS_SET(e, GST_ELEMENT_FLAG_SINK) &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(e), "async"))
    g_object_set(e, "async", FALSE, nullptr);
}

void TDVBSourceRenderer::Finish(bool detected) {
  const TStreamFlags flags = path_->Flags();
  bool ok = detected;
  if (ok && flags.HasVideo) ok = RenderPin(kStreamVideo);
  if (ok && flags.HasAudio) {
    ok = RenderPin(kStreamAudio);
    if (ok && options_.UseDvbClock && source_->DvbClock()) gst_pipeline_use_clock(graph_, source_->DvbClock());
  }
  if (ok && !flags.HasVideo && !flags.HasAudio) ok = false;
  ready_ = ok;
  if (onReady_) onReady_(ok);
}

bool TDVBSourceRenderer::SetState(int state, bool apply) {
  switch (state) {
    case 0: return Report(transport_->Stop());
    case 1: return Report(transport_->Pause());
    case 2: return Report(transport_->Run());
    default: return false;
  }
}

bool TDVBSourceRenderer::Report(bool ok) {
  // The base records the state and tells the window (0xB2C2 / 1336) when it changed.
  TRenderer::SetState(transport_->State(), false);
  return ok;
}

bool TDVBSourceRenderer::SetGraphState(GstState state) {
  if (!graph_) return false;
  if (gst_element_set_state(GST_ELEMENT(graph_), state) != GST_STATE_CHANGE_FAILURE) return true;
  AddError("state change to " + std::string(gst_element_state_get_name(state)) + " failed");
  return false;
}

void TDVBSourceRenderer::SetBlockingMode(bool on) {
  if (source_) source_->SetBlockingMode(on);
}

std::string TDVBSourceRenderer::AudioName(int index) {
  const auto t = path_->AudioTracks().Entry(index);
  return t ? t->Name : std::string();
}

void TDVBSourceRenderer::SelectAudio(int index) { SelectAudioTrack(index); }

bool TDVBSourceRenderer::SelectAudioTrack(int index) {
  const auto track = path_->AudioTracks().Entry(index);
  if (!track || !source_) return false;
  TTuningRecord next = path_->Tuning();
  const uint16_t oldPid = next.APID;
  const uint8_t oldCoding = next.AC3;
  next.APID = track->Pid;
  next.AC3 = static_cast<uint8_t>((next.AC3 & 0xF0) | (track->Coding & 0x0F));
  const int was = State();
  if (was != 0) StopGraph();
  if (oldPid != next.APID) {
    path_->SetPidRouting(oldPid, false);
    path_->SetPidRouting(next.APID, true);
  }
  path_->SetTuning(next);
  path_->AudioTracks().SetCurrent(index);
  bool ok = PrepareSource();
  // A new codec family (AC-3, AAC, other) gets a new decoder chain; the graph
  // is stopped, so the audio pin is rendered again for the new kind now.
  if (ok && AudioFamily(oldCoding) != AudioFamily(next.AC3) && gst_pad_is_linked(source_->Pad(kStreamAudio))) {
    std::lock_guard<std::mutex> g(buildLock_);
    GstPad* pad = source_->Pad(kStreamAudio);
    builder_.DisconnectDownstream(GST_BIN(graph_), pad);
    ok = builder_.RenderPin(GST_BIN(graph_), pad);
    if (ok) ++rerenders_;
  }
  // A pause stays a pause with the graph stopped; Run starts it again.
  if (ok && was == 2) ok = transport_->Run();
  return ok;
}

}  // namespace orvane
