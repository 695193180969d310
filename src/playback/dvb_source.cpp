/*
 * Implements a GStreamer source element with three always pads (video, audio and raw transport
 * stream) that pushes buffers taken from a demultiplexer, and the settings it reads from and
 * writes to an INI file. The GObject glue creates one TBCPushSource per instance and forwards
 * state changes and clock requests to it. Each linked pad runs a task that calls Loop; Loop waits
 * for PLAYING, takes the next demultiplexer buffer, sends stream-start, caps and segment once (and
 * caps again on format changes), stamps the PTS against a stream time base, and pushes. Settings
 * are loaded at NULL to READY, applied by ApplyParams at READY to PAUSED, at pauses and stops, and
 * saved at READY to NULL. mediaLock_ guards given media types and detection flags, filterLock_
 * serializes demultiplexer setup, start and stop, baseLock_ guards the time base and latencies,
 * and paramsLock_ guards the settings.
 */
#include "playback/dvb_source.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "platform/sys/thread.h"
#include "common/ini_file.h"
#include "playback/audio_filter.h"
#include "playback/pcr_ref_clock.h"

namespace orvane {

// ---- settings ------------------------------------------------------------

namespace {
// Section under which every setting key is both read and written.
constexpr const char* kParams = "Params";
}

void TSourceParams::Load(const std::string& iniPath) {
  TIniFile ini;
  if (ini.LoadFromFile(iniPath) != TIniFile::TLoadResult::Ok) return;
  // Missing keys take the defaults of a freshly built TSourceParams, not the values held before
  // the call, so a file listing only some keys resets the others to defaults; a file that fails to
  // load leaves everything as it was.
  const TSourceParams d;
  Latency = ini.ReadInteger(kParams, "udLatency", d.Latency);
  MaxTVRadioMS = ini.ReadInteger(kParams, "udMaxTVRadioMS", d.MaxTVRadioMS);
  MaxFileMS = ini.ReadInteger(kParams, "udMaxFileMS", d.MaxFileMS);
  CheckTimeStamps = ini.ReadBool(kParams, "CheckTimeStamps", d.CheckTimeStamps);
  H264Aspect = ini.ReadBool(kParams, "H264Aspect", d.H264Aspect);
  Mpeg2InDepth = ini.ReadBool(kParams, "MPEG2InDepth", d.Mpeg2InDepth);
  AllMpegAudio = ini.ReadBool(kParams, "AllMPEGAudio", d.AllMpegAudio);
  IgnoreH264Pts = ini.ReadBool(kParams, "IgnoreH264PTS", d.IgnoreH264Pts);
  H264Latency = ini.ReadInteger(kParams, "udH264Latency", d.H264Latency);
  Priority = ini.ReadInteger(kParams, "Priority", d.Priority);
  PcrDelta = ini.ReadInteger(kParams, "PCRDelta", d.PcrDelta);
  UseDVBClock = ini.ReadBool(kParams, "UseDVBClock", d.UseDVBClock);
  // Negative latencies would put samples before their arrival.
  if (Latency < 0) Latency = d.Latency;
  // PcrDelta is clamped to zero rather than reset to its default; H264Latency may stay negative,
  // and ApplyParams turns a negative value into -1.
  if (PcrDelta < 0) PcrDelta = 0;
}

// Only a Failed load aborts; any other load result goes on to write all keys into the loaded
// contents, and the result of SaveToFile is returned.
bool TSourceParams::Save(const std::string& iniPath) const {
  TIniFile ini;
  // Keeps the sections and keys of others; never writes over a file it could not read.
  if (ini.LoadFromFile(iniPath) == TIniFile::TLoadResult::Failed) return false;
  ini.WriteInteger(kParams, "udLatency", Latency);
  ini.WriteInteger(kParams, "udMaxTVRadioMS", MaxTVRadioMS);
  ini.WriteInteger(kParams, "udMaxFileMS", MaxFileMS);
  ini.WriteBool(kParams, "CheckTimeStamps", CheckTimeStamps);
  ini.WriteBool(kParams, "H264Aspect", H264Aspect);
  ini.WriteBool(kParams, "MPEG2InDepth", Mpeg2InDepth);
  ini.WriteBool(kParams, "AllMPEGAudio", AllMpegAudio);
  ini.WriteBool(kParams, "IgnoreH264PTS", IgnoreH264Pts);
  ini.WriteInteger(kParams, "udH264Latency", H264Latency);
  ini.WriteInteger(kParams, "Priority", Priority);
  ini.WriteInteger(kParams, "PCRDelta", PcrDelta);
  ini.WriteBool(kParams, "UseDVBClock", UseDVBClock);
  return ini.SaveToFile(iniPath);
}

// Maps the Priority setting to a thread nice value, where a lower nice means a higher priority:
// for example 2 gives -10 and -2 gives 10. Zero and any value outside -2..2 give 0. Loop applies
// the result once per pad task.
int TSourceParams::NiceValue(int32_t priority) {
  switch (priority) {
    case -2: return 10;
    case -1: return 5;
    case 1: return -5;
    case 2: return -10;
    default: return 0;
  }
}

// ---- caps and timestamps --------------------------------------------------

GstCaps* CapsForFormat(int stream, uint8_t pinKind, const TFormatInfo& detected) {
  // Returns a new caps reference that the caller owns. The raw pad always gets 188-byte transport
  // stream caps, and video caps come from pinKind alone, so detected is ignored for both.
  if (stream == kStreamRaw)
    return gst_caps_from_string("video/mpegts, systemstream=(boolean)true, packetsize=(int)188");
  if (stream == kStreamVideo) {
    switch (pinKind) {
      case skMpeg2Video: return gst_caps_from_string("video/mpeg, mpegversion=(int)2, systemstream=(boolean)false");
      case skH264Video: return gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream");
      case skHevcVideo: return gst_caps_from_string("video/x-h265, stream-format=(string)byte-stream");
      default: return gst_caps_from_string("application/octet-stream");
    }
  }
  // Audio follows the detected kind when it is a specific audio kind (not the generic skAudio),
  // else the pin kind: a pin expecting AC-3 whose stream is detected as E-AC-3 yields
  // audio/x-eac3.
  uint8_t kind = IsAudioKind(detected.kind) && detected.kind != skAudio ? detected.kind : pinKind;
  switch (kind) {
    case skMpegAudio:
    case skMp3Audio: return gst_caps_from_string("audio/mpeg, mpegversion=(int)1");
    case skAc3Audio: return gst_caps_from_string("audio/x-ac3");
    case skEac3Audio: return gst_caps_from_string("audio/x-eac3");
    case skAacAudio:
      // LOAS framing only when the detection itself is AAC with subFormat 2; an AAC pin with no
      // detection falls back to ADTS.
      return gst_caps_from_string(detected.kind == skAacAudio && detected.subFormat == 2
                                      ? "audio/mpeg, mpegversion=(int)4, stream-format=(string)loas"
                                      : "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts");
    case skAes3Audio: return gst_caps_from_string("audio/x-smpte-302m");
    default: return gst_caps_from_string("application/octet-stream");
  }
}


// Maps an external pin position to a pad index: positions 0 and 4 give video, 1, 2 and 5 give
// audio, 3 gives raw, and any other value gives -1, which every caller here turns into
// kStatusInvalidArg.
int StreamOfPosition(int position) {
  switch (position) {
    case 0:
    case 4: return kStreamVideo;
    case 1:
    case 2:
    case 5: return kStreamAudio;
    case 3: return kStreamRaw;
    default: return -1;
  }
}

// Inverse of CapsForFormat, looking only at the first structure. mpegversion stays 0 when absent.
// audio/mpeg version 1 comes back as skMpegAudio even for MP3 data, and versions 2 and 4 both come
// back as AAC. Null, empty and ANY caps give skUnknown.
uint8_t KindOfCaps(const GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return skUnknown;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int version = 0;
  gst_structure_get_int(s, "mpegversion", &version);
  if (gst_structure_has_name(s, "video/mpeg")) return version == 2 ? skMpeg2Video : skUnknown;
  if (gst_structure_has_name(s, "video/x-h264")) return skH264Video;
  if (gst_structure_has_name(s, "video/x-h265")) return skHevcVideo;
  if (gst_structure_has_name(s, "audio/mpeg")) return version == 1 ? skMpegAudio : version == 4 || version == 2 ? skAacAudio : skUnknown;
  if (gst_structure_has_name(s, "audio/x-ac3")) return skAc3Audio;
  if (gst_structure_has_name(s, "audio/x-eac3")) return skEac3Audio;
  if (gst_structure_has_name(s, "audio/x-smpte-302m")) return skAes3Audio;
  return skUnknown;
}

namespace {

// Audio kinds of one decoder family (AC-3 and E-AC-3; MPEG audio and MP3).
int AudioFamily(uint8_t kind) {
  // The numbers are only compared with one another; non-audio and unknown kinds all map to 0, so
  // they compare equal to each other.
  switch (kind) {
    case skMpegAudio:
    case skMp3Audio: return 1;
    case skAc3Audio:
    case skEac3Audio: return 2;
    case skAacAudio: return 3;
    case skAes3Audio: return 4;
    default: return 0;
  }
}

// Same caps family: same media type and, for MPEG types, the same version and
// framing. Anything else needs a new decoder chain.
bool SameFamily(const GstCaps* a, const GstCaps* b) {
  // Only first structures are compared; null or empty caps never match, so a pad with no caps
  // stored yet counts as another family.
  if (!a || !b || gst_caps_is_empty(a) || gst_caps_is_empty(b)) return false;
  const GstStructure* sa = gst_caps_get_structure(a, 0);
  const GstStructure* sb = gst_caps_get_structure(b, 0);
  if (!gst_structure_has_name(sb, gst_structure_get_name(sa))) return false;
  // A field present on one side and absent on the other differs, and so do unequal values: AAC
  // with stream-format adts and AAC with loas are different families, which in SendHeaders leads
  // to a re-render message.
  for (const char* field : {"mpegversion", "stream-format"}) {
    const GValue* va = gst_structure_get_value(sa, field);
    const GValue* vb = gst_structure_get_value(sb, field);
    if ((va == nullptr) != (vb == nullptr)) return false;
    if (va && gst_value_compare(va, vb) != GST_VALUE_EQUAL) return false;
  }
  return true;
}

// GDestroyNotify of the wrapped GstBuffers: hands the demultiplexer buffer back when GStreamer
// frees the GstBuffer built over its payload.
void ReleaseNotify(gpointer data) { ReleaseStreamBuffer(static_cast<TStreamBuffer*>(data)); }

}  // namespace

}  // namespace orvane

// ---- GObject glue ----------------------------------------------------------

extern "C" {

// Instance struct; impl is created in init and deleted in finalize.
typedef struct _OrvaneDvbSrc {
  GstElement parent;
  orvane::TBCPushSource* impl;
} OrvaneDvbSrc;

typedef struct _OrvaneDvbSrcClass {
  GstElementClass parent_class;
} OrvaneDvbSrcClass;

GType orvane_dvb_src_get_type(void);
// Defines orvane_dvb_src_get_type and orvane_dvb_src_parent_class, both used below.
G_DEFINE_TYPE(OrvaneDvbSrc, orvane_dvb_src, GST_TYPE_ELEMENT)

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/mpeg, mpegversion=(int)2, systemstream=(boolean)false; "
                    "video/x-h264, stream-format=(string)byte-stream; "
                    "video/x-h265, stream-format=(string)byte-stream; application/octet-stream"));
// The constructor builds pads from these templates in the order video, audio, raw and uses that
// index as the stream number for pads_, padState_ and the pad contexts.
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion=(int)1; audio/x-ac3; audio/x-eac3; "
                    "audio/mpeg, mpegversion=(int)4, stream-format=(string){ adts, loas }; "
                    "audio/x-smpte-302m; application/octet-stream"));
static GstStaticPadTemplate raw_template = GST_STATIC_PAD_TEMPLATE(
    "raw", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/mpegts, systemstream=(boolean)true, packetsize=(int)188"));

// The parent's change_state is handed over through a captureless lambda, so ChangeState can run
// its own steps both before and after chaining up.
static GstStateChangeReturn orvane_dvb_src_change_state(GstElement* element, GstStateChange transition) {
  auto* self = reinterpret_cast<OrvaneDvbSrc*>(element);
  return self->impl->ChangeState(transition, [](GstElement* e, GstStateChange t) {
    return GST_ELEMENT_CLASS(orvane_dvb_src_parent_class)->change_state(e, t);
  });
}

static GstClock* orvane_dvb_src_provide_clock(GstElement* element) {
  return reinterpret_cast<OrvaneDvbSrc*>(element)->impl->ProvideClock();
}

// Wrapping impl in a unique_ptr deletes it; its destructor detaches the pad contexts and drops the
// caps and clock it holds, before the parent finalize runs.
static void orvane_dvb_src_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvaneDvbSrc*>(object);
  std::unique_ptr<orvane::TBCPushSource>(self->impl).reset();
  self->impl = nullptr;
  G_OBJECT_CLASS(orvane_dvb_src_parent_class)->finalize(object);
}

static void orvane_dvb_src_class_init(OrvaneDvbSrcClass* klass) {
  GstElementClass* ec = GST_ELEMENT_CLASS(klass);
  G_OBJECT_CLASS(klass)->finalize = orvane_dvb_src_finalize;
  ec->change_state = orvane_dvb_src_change_state;
  ec->provide_clock = orvane_dvb_src_provide_clock;
  gst_element_class_add_static_pad_template(ec, &video_template);
  gst_element_class_add_static_pad_template(ec, &audio_template);
  gst_element_class_add_static_pad_template(ec, &raw_template);
  gst_element_class_set_static_metadata(ec, "DVB Source", "Source/Video/Audio",
                                        "Demultiplexes a DVB service into timed elementary streams", "Orvane");
}

static void orvane_dvb_src_init(OrvaneDvbSrc* self) {
  // Marks the element as a source for the bin that contains it.
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
  // Owned by the GObject instance: released in finalize.
  self->impl = std::make_unique<orvane::TBCPushSource>(GST_ELEMENT(self)).release();
}

// Registers both element factories; the audio filter is not tried if the source fails to register,
// and FALSE is returned if either fails.
static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "orvanedvbsrc", GST_RANK_NONE, orvane_dvb_src_get_type()) &&
         gst_element_register(plugin, "orvaneaudiofilter", GST_RANK_NONE, orvane::AudioFilterType());
}

}  // extern "C"

namespace orvane {

// std::call_once registers the static plugin once per process; later calls return the first
// result, even a failure, without retrying.
bool RegisterOrvaneElements() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "orvane",
                                    "Orvane stream source and audio filter", plugin_init, "1.0", "Proprietary",
                                    "orvane", "orvane", "https://orvane.invalid");
  });
  return ok;
}

// Returns nullptr when registration or the factory fails.
GstElement* TBCPushSource::CreateElement(const char* name) {
  if (!RegisterOrvaneElements()) return nullptr;
  return gst_element_factory_make("orvanedvbsrc", name);
}

// The type check makes any other element, or null, give nullptr instead of a misread impl.
TBCPushSource* TBCPushSource::FromElement(GstElement* element) {
  if (!element || !G_TYPE_CHECK_INSTANCE_TYPE(element, orvane_dvb_src_get_type())) return nullptr;
  return reinterpret_cast<OrvaneDvbSrc*>(element)->impl;
}

namespace {
using TPadContext = TBCPushSource::TPadContext;
// Pad callbacks reach their source through the TPadContext set as the pad's element private data
// in the constructor.
TPadContext* ContextOf(GstPad* pad) { return static_cast<TPadContext*>(gst_pad_get_element_private(pad)); }
}  // namespace

// Each pad gets a TPadContext, owned by padContexts_, holding a back pointer and its stream index;
// only push-mode activation is accepted, and activation and queries are routed to ActivatePad and
// PadQuery.
TBCPushSource::TBCPushSource(GstElement* element) : element_(element), demux_(this, MainQueue()) {
  GstStaticPadTemplate* templates[3] = {&video_template, &audio_template, &raw_template};
  for (int i = 0; i < 3; ++i) {
    GstPad* pad = gst_pad_new_from_static_template(templates[i], templates[i]->name_template);
    padContexts_[i] = std::make_unique<TPadContext>(TPadContext{this, i});
    gst_pad_set_element_private(pad, padContexts_[i].get());
    gst_pad_set_activatemode_function(pad, [](GstPad* p, GstObject*, GstPadMode mode, gboolean active) -> gboolean {
      if (mode != GST_PAD_MODE_PUSH) return FALSE;
      return ContextOf(p)->source->ActivatePad(p, active);
    });
    gst_pad_set_query_function(pad, [](GstPad* p, GstObject*, GstQuery* q) -> gboolean {
      return ContextOf(p)->source->PadQuery(p, q);
    });
    gst_element_add_pad(element_, pad);
    pads_[i] = pad;
  }
  // Default demultiplexer options until the first ApplyParams replaces them.
  demux_.SetOptions(TDemuxOptions{});
}

// Detaches the pad contexts before padContexts_ is destroyed, then drops the caps, media types and
// clock this object holds references on.
TBCPushSource::~TBCPushSource() {
  for (int i = 0; i < 3; ++i) {
    gst_pad_set_element_private(pads_[i], nullptr);
    if (padState_[i].caps) gst_caps_unref(padState_[i].caps);
    if (padState_[i].mediaType) gst_caps_unref(padState_[i].mediaType);
  }
  if (clock_) gst_object_unref(clock_);
}

// Runs under filterLock_ so it cannot overlap a demultiplexer start or stop; mediaLock_ is taken
// inside it, so that is the lock order. On success the expected kinds are taken from the
// demultiplexer, detection flags are cleared, and a given media type is dropped if the kind
// changed or the type no longer matches: audio given audio/x-ac3 and set up anew as AAC loses it,
// so PinMediaType falls back to CapsForFormat.
int32_t TBCPushSource::Setup(const TDemuxSetup& setup) {
  std::lock_guard<std::mutex> guard(filterLock_);
  const uint8_t oldKinds[2] = {videoKind_.load(), audioKind_.load()};
  const int32_t r = demux_.Setup(setup);
  if (r == kStatusOk) {
    videoKind_ = demux_.VideoKind();
    audioKind_ = demux_.AudioKind();
    std::lock_guard<std::mutex> media(mediaLock_);
    const uint8_t newKinds[2] = {videoKind_.load(), audioKind_.load()};
    for (int stream : {kStreamVideo, kStreamAudio}) {
      detected_[stream] = false;
      // A media type of another kind belonged to the streams before.
      TPadState& st = padState_[stream];
      if (st.mediaType && (oldKinds[stream] != newKinds[stream] || KindOfCaps(st.mediaType) != newKinds[stream])) {
        gst_caps_unref(st.mediaType);
        st.mediaType = nullptr;
      }
    }
  }
  return r;
}

// Record overload: parses the bytes, runs Setup, then writes back whatever Setup returned. Bytes
// 20 and 21 keep their value and bytes 22 and 23 receive the low 16 bits of
// kDemuxInterfaceVersion, low byte first.
int32_t TBCPushSource::Setup(std::span<uint8_t, TDemuxSetup::kSize> record) {
  const int32_t r = Setup(TDemuxSetup::Parse(record));
  const uint32_t flags = uint32_t(record[20]) | uint32_t(record[21]) << 8;
  const uint32_t version = kDemuxInterfaceVersion;
  record[20] = uint8_t(flags);
  record[21] = uint8_t(flags >> 8);
  record[22] = uint8_t(version);
  record[23] = uint8_t(version >> 8);
  return r;
}

// True only when the element is at READY or below and any pending state is too; READY going to
// PAUSED counts as not stopped. Both values are read under the object lock so they form one
// consistent pair.
bool TBCPushSource::Stopped() const {
  GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
  GST_OBJECT_LOCK(element_);
  state = GST_STATE(element_);
  pending = GST_STATE_PENDING(element_);
  GST_OBJECT_UNLOCK(element_);
  return state <= GST_STATE_READY && (pending == GST_STATE_VOID_PENDING || pending <= GST_STATE_READY);
}

// Takes over the caller's reference (nullptr clears the type) and drops the one held before.
void TBCPushSource::SetMediaType(int stream, GstCaps* caps) {
  std::lock_guard<std::mutex> media(mediaLock_);
  TPadState& st = padState_[stream];
  if (st.mediaType) gst_caps_unref(st.mediaType);
  st.mediaType = caps;
}

// Returns a new reference: the given media type if there is one, else caps for the expected kind
// with no detection, so an AAC audio pin offers ADTS. Out-of-range streams give nullptr.
GstCaps* TBCPushSource::PinMediaType(int stream) {
  if (stream < 0 || stream > 2) return nullptr;
  {
    std::lock_guard<std::mutex> media(mediaLock_);
    if (padState_[stream].mediaType) return gst_caps_ref(padState_[stream].mediaType);
  }
  return CapsForFormat(stream, stream == kStreamVideo ? videoKind_.load() : audioKind_.load(), {});
}

// Rejects unknown positions, non-fixed caps and an element that is not stopped. The accepted type
// is intersected with the pad template, fixated, stored as the pad's media type, and its kind
// becomes the stream's expected kind.
int32_t TBCPushSource::SetPinMediaType(const GstCaps* caps, int position) {
  const int stream = StreamOfPosition(position);
  if (stream < 0 || !caps || !gst_caps_is_fixed(caps)) return kStatusInvalidArg;
  if (!Stopped()) return kStatusNotStopped;
  // What the pad can carry of it: a type without the framing gets the pad's.
  GstCaps* templ = gst_pad_get_pad_template_caps(pads_[stream]);
  GstCaps* type = gst_caps_intersect_full(const_cast<GstCaps*>(caps), templ, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(templ);
  if (gst_caps_is_empty(type)) {
    gst_caps_unref(type);
    return kStatusInvalidArg;
  }
  // gst_caps_fixate takes over the reference and returns caps with every field reduced to a single
  // value.
  type = gst_caps_fixate(type);
  const uint8_t kind = KindOfCaps(type);
  // The raw pad's transport stream caps have no kind, so only video and audio demand a known one.
  if (stream != kStreamRaw && kind == skUnknown) {
    gst_caps_unref(type);
    return kStatusInvalidArg;
  }
  if (stream == kStreamVideo) videoKind_ = kind;
  if (stream == kStreamAudio) audioKind_ = kind;
  SetMediaType(stream, type);
  return kStatusOk;
}

// The output is reset first; the raw pad succeeds with an empty format. The demultiplexer's format
// is returned only once its statistics flag it or Detect has marked the stream; otherwise only the
// expected kind is filled in and kStatusFalse is returned.
int32_t TBCPushSource::GetPinFormat(int position, TFormatInfo& format) {
  const int stream = StreamOfPosition(position);
  format = TFormatInfo{};
  if (stream < 0) return kStatusInvalidArg;
  if (stream == kStreamRaw) return kStatusOk;  // always a transport stream
  TSourceStats stats;
  demux_.Statistics(stats);
  const bool running = (stats.Flags & (stream == kStreamVideo ? kStatsVideoFormat : kStatsAudioFormat)) != 0;
  bool detected = false;
  {
    std::lock_guard<std::mutex> media(mediaLock_);
    detected = detected_[stream];
  }
  const TFormatInfo& found = stream == kStreamVideo ? stats.VideoFormat : stats.AudioFormat;
  if ((running || detected) && found.kind != skUnknown) {
    format = found;
    return kStatusOk;
  }
  ExpectedFormat(stream, format);
  return kStatusFalse;
}

// Works only when stopped and linked. It asks the peer to accept PinMediaType; if refused, it
// posts a re-render message and asks again. The reconnected flag reported by Statistics is set
// whether or not the peer accepted.
int32_t TBCPushSource::ReconnectPin(int position) {
  const int stream = StreamOfPosition(position);
  if (stream < 0) return kStatusInvalidArg;
  if (!Stopped()) return kStatusNotStopped;
  GstPad* pad = pads_[stream];
  if (!gst_pad_is_linked(pad)) return kStatusNotConnected;
  GstCaps* caps = PinMediaType(stream);
  bool ok = gst_pad_peer_query_accept_caps(pad, caps);
  if (!ok) {
    // The chain behind the pad cannot take the new type: the renderer builds
    // a new one (its bus handler runs on this thread, before we go on).
    ++rerenders_;
    GstStructure* s = gst_structure_new(kRerenderMessage, "pad", G_TYPE_STRING, GST_PAD_NAME(pad), nullptr);
    gst_element_post_message(element_, gst_message_new_element(GST_OBJECT(element_), s));
    // The bus handler may have unlinked the pad, so the link is checked again before asking.
    ok = gst_pad_is_linked(pad) && gst_pad_peer_query_accept_caps(pad, caps);
  }
  gst_caps_unref(caps);
  {
    std::lock_guard<std::mutex> media(mediaLock_);
    padState_[stream].reconnected = true;
  }
  return ok ? kStatusOk : kStatusFail;
}

// Allowed only in a settled PAUSED while not playing. Stream time is frozen first, then pads go
// inactive, the demultiplexer stops, the time base is forgotten, pending settings apply, pad flags
// are reset and the demultiplexer starts before the pads come back.
int32_t TBCPushSource::Restart() {
  GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
  GST_OBJECT_LOCK(element_);
  state = GST_STATE(element_);
  pending = GST_STATE_PENDING(element_);
  GST_OBJECT_UNLOCK(element_);
  if (state != GST_STATE_PAUSED || pending != GST_STATE_VOID_PENDING || playing_) return kStatusNotPaused;
  pausedStreamTime_ = StreamTime100ns();
  // Deactivating a pad stops its task (the demultiplexer wakes it) and drops
  // its sticky events; activation starts the task again on a clean queue.
  for (GstPad* pad : pads_) gst_pad_set_active(pad, FALSE);
  {
    std::lock_guard<std::mutex> guard(filterLock_);
    demux_.Stop();
  }
  ForgetBase();
  ApplyParams();  // settings changed meanwhile count from the stop, as on any stop
  {
    std::lock_guard<std::mutex> guard(filterLock_);
    for (auto& s : padState_) {
      s.started = false;
      s.discard = false;
      // discont makes Loop flag the first buffer pushed after the restart as a discontinuity.
      s.discont = true;
    }
    demux_.Start();
  }
  bool ok = true;
  // gst_pad_set_active comes first in the expression so every pad is activated even after one has
  // failed.
  for (GstPad* pad : pads_) ok = gst_pad_set_active(pad, TRUE) && ok;
  return ok ? kStatusOk : kStatusFail;
}

// mask goes in as the streams to wait for and comes back from the demultiplexer; requested keeps
// the caller's original bits. Expected kinds are captured before the wait. A found video kind must
// match exactly, audio only its family: AC-3 expected and E-AC-3 found keeps the stream and gives
// the pad audio/x-eac3. Any found kind marks the stream detected, even when its type is left
// alone.
int32_t TBCPushSource::Detect(uint32_t& mask, uint32_t timeoutMs) {
  const uint32_t requested = mask;
  const uint8_t expected[2] = {videoKind_.load(), audioKind_.load()};
  // Bit 0x20 is ours (keep the audio pad's type); the demultiplexer waits for streams 1 and 2.
  mask &= 3u;
  const int32_t r = demux_.Detect(mask, timeoutMs);
  TSourceStats stats;
  demux_.Statistics(stats);
  for (int stream : {kStreamVideo, kStreamAudio}) {
    // Only streams whose bit (1 video, 2 audio) was requested are considered.
    if (!(requested & (stream == kStreamVideo ? 1u : 2u))) continue;
    const TFormatInfo& found = stream == kStreamVideo ? stats.VideoFormat : stats.AudioFormat;
    if (found.kind == skUnknown) continue;
    bool sameKind = stream == kStreamVideo ? found.kind == expected[stream]
                                           : AudioFamily(found.kind) == AudioFamily(expected[stream]);
    if (stream == kStreamAudio && (requested & 0x20)) sameKind = false;
    {
      std::lock_guard<std::mutex> media(mediaLock_);
      detected_[stream] = true;
    }
    if (!sameKind) continue;  // the renderer sets the source up anew for another kind
    // The detected form (E-AC-3 rather than AC-3, LATM rather than ADTS) is
    // what the pad offers from now on.
    SetMediaType(stream, CapsForFormat(stream, expected[stream], found));
    // A stopped, linked pad is renegotiated at once, through position 0 for video or 1 for audio.
    if (Stopped() && gst_pad_is_linked(pads_[stream])) ReconnectPin(stream == kStreamVideo ? 0 : 1);
  }
  return r;
}

// The mode can only change while stopped.
int32_t TBCPushSource::SetBlockingMode(bool on) {
  if (!Stopped()) return kStatusNotStopped;
  demux_.SetBlockingMode(on);
  return kStatusOk;
}

// A non-empty path is loaded at once and again at every NULL to READY; an empty path turns off
// both loading and saving at state changes. reloadParams_ makes the next ApplyParams push the
// values.
void TBCPushSource::SetSettingsFile(std::string path) {
  std::lock_guard<std::mutex> guard(paramsLock_);
  settingsPath_ = std::move(path);
  if (!settingsPath_.empty()) params_.Load(settingsPath_);
  reloadParams_ = true;
}

TSourceParams TBCPushSource::Params() const {
  std::lock_guard<std::mutex> guard(paramsLock_);
  return params_;
}

// Values are only stored while the element is past READY; they take effect at the next pause or
// stop, where ApplyParams runs.
void TBCPushSource::SetParams(const TSourceParams& params) {
  {
    std::lock_guard<std::mutex> guard(paramsLock_);
    params_ = params;
    reloadParams_ = true;
  }
  // The clock exists as soon as it is asked for, so that a graph can choose it.
  if (GST_STATE(element_) <= GST_STATE_READY) ApplyParams();
}

// A no-op unless settings changed since the last call. Values are copied under paramsLock_ and
// applied outside it. Latencies go from milliseconds to 100 ns units (1 ms is 10,000 units), so
// Latency 500 gives 5,000,000. Negative queue limits become 0.
void TBCPushSource::ApplyParams() {
  TSourceParams p;
  {
    std::lock_guard<std::mutex> guard(paramsLock_);
    if (!reloadParams_) return;
    reloadParams_ = false;
    p = params_;
  }
  TDemuxOptions o;
  o.CheckTimestamps = p.CheckTimeStamps;
  o.MaxLiveQueueMs = uint32_t(std::max(0, p.MaxTVRadioMS));
  o.MaxFileQueueMs = uint32_t(std::max(0, p.MaxFileMS));
  o.RecheckVideoFormat = p.H264Aspect;
  o.Mpeg2InDepth = p.Mpeg2InDepth;
  o.AllMpegAudio = p.AllMpegAudio;
  demux_.SetOptions(o);
  std::lock_guard<std::mutex> guard(baseLock_);
  latency_ = int64_t(p.Latency) * 10000;
  h264Latency_ = p.H264Latency >= 0 ? int64_t(p.H264Latency) * 10000 : -1;
  ignoreH264Pts_ = p.IgnoreH264Pts;
  // The clock is created on the first call with UseDVBClock set and kept afterwards; with
  // UseDVBClock off only the provide-clock flag is cleared, so ProvideClock returns nullptr, while
  // the delta still follows the settings.
  if (p.UseDVBClock && !clock_) {
    clock_ = CreatePcrRefClock(p.PcrDelta);
  } else if (clock_) {
    PcrRefClockSetPcrDelta(clock_, p.PcrDelta);
  }
  if (p.UseDVBClock && clock_)
    GST_OBJECT_FLAG_SET(element_, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
  else
    GST_OBJECT_FLAG_UNSET(element_, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
}

// Hands the caller a new reference, and only while the provide-clock flag is set.
GstClock* TBCPushSource::ProvideClock() {
  if (!clock_ || !GST_OBJECT_FLAG_IS_SET(element_, GST_ELEMENT_FLAG_PROVIDE_CLOCK)) return nullptr;
  return GST_CLOCK(gst_object_ref(clock_));
}

uint8_t TBCPushSource::ConnectedOutputs() {
  uint8_t bits = 0;
  if (gst_pad_is_linked(pads_[kStreamVideo])) bits |= kOutputVideo;
  if (gst_pad_is_linked(pads_[kStreamAudio])) bits |= kOutputAudio;
  if (gst_pad_is_linked(pads_[kStreamRaw])) bits |= kOutputRaw;
  return bits;
}

// Only the kind is filled; every other field stays at its default.
void TBCPushSource::ExpectedFormat(int stream, TFormatInfo& info) {
  info = TFormatInfo{};
  info.kind = stream == kStreamVideo ? videoKind_.load() : audioKind_.load();
}

// Any stream other than video updates the audio kind.
void TBCPushSource::ExpectedKindChanged(int stream, uint8_t kind) {
  (stream == kStreamVideo ? videoKind_ : audioKind_) = kind;
}

// PCR values are dropped when no reference clock exists.
void TBCPushSource::ClockReference(int64_t pcr) {
  if (clock_) PcrRefClockOnPcr(clock_, pcr);
}

// playing_ is set under playLock_ so a Loop testing it in its wait predicate cannot miss the
// notification.
void TBCPushSource::SetPlaying(bool on) {
  std::lock_guard<std::mutex> g(playLock_);
  playing_ = on;
  playCv_.notify_all();
}

// Running time in 100 ns units: clock time minus base time, so 1.5 s past the base gives
// 15,000,000. While not playing, or without a clock, it returns the value frozen at the last pause
// or restart; a clock behind the base gives 0.
int64_t TBCPushSource::StreamTime100ns() {
  if (!playing_) return pausedStreamTime_;
  GstClock* clock = gst_element_get_clock(element_);
  if (!clock) return pausedStreamTime_;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element_);
  return now > base ? int64_t((now - base) / 100) : 0;
}

// Kinds 0 to 2 come from the demultiplexer, 3 is stream time, 4 the absolute clock time and 5 the
// base time (only while playing), both in 100 ns units, and 6 the stream time base once set.
// Anything else, or a missing value, gives nullopt.
std::optional<int64_t> TBCPushSource::CurrentTime(int kind) {
  switch (kind) {
    case 0:
    case 1:
    case 2: return demux_.CurrentTime(kind);
    case 3: return StreamTime100ns();
    case 4: {
      GstClock* clock = gst_element_get_clock(element_);
      if (!clock) return std::nullopt;
      const GstClockTime now = gst_clock_get_time(clock);
      gst_object_unref(clock);
      return int64_t(now / 100);
    }
    case 5:
      if (!playing_) return std::nullopt;
      return int64_t(gst_element_get_base_time(element_) / 100);
    case 6: {
      std::lock_guard<std::mutex> guard(baseLock_);
      if (streamTimeBase_ == NoTime) return std::nullopt;
      return streamTimeBase_;
    }
    default: return std::nullopt;
  }
}

// Demultiplexer statistics are extended with the element state as 2 for PLAYING, 1 for PAUSED and
// 0 otherwise, the last sample start of each linked pad, and link and reconnect flags.
// ClockCorrection has all bits set when there is no clock or the demultiplexer is in blocking
// mode.
void TBCPushSource::Statistics(TSourceStats& out) {
  demux_.Statistics(out);
  GstState state = GST_STATE(element_);
  out.FilterState = state == GST_STATE_PLAYING ? 2 : state == GST_STATE_PAUSED ? 1 : 0;
  out.VideoSampleTime = gst_pad_is_linked(pads_[kStreamVideo]) ? padState_[kStreamVideo].lastStart : NoTime;
  out.AudioSampleTime = gst_pad_is_linked(pads_[kStreamAudio]) ? padState_[kStreamAudio].lastStart : NoTime;
  if (gst_pad_is_linked(pads_[kStreamVideo])) out.Flags |= kStatsVideoConnected;
  if (gst_pad_is_linked(pads_[kStreamAudio])) out.Flags |= kStatsAudioConnected;
  {
    std::lock_guard<std::mutex> media(mediaLock_);
    if (padState_[kStreamVideo].reconnected) out.Flags |= kStatsVideoReconnected;
    if (padState_[kStreamAudio].reconnected) out.Flags |= kStatsAudioReconnected;
  }
  out.ClockCorrection = (clock_ && !demux_.BlockingMode()) ? uint32_t(PcrRefClockCorrectionMs(clock_)) : 0xFFFFFFFFu;
}

// The next buffer carrying a clock value sets a new time base; sample times read as unknown until
// then.
void TBCPushSource::ForgetBase() {
  std::lock_guard<std::mutex> guard(baseLock_);
  streamTimeBase_ = NoTime;
  for (auto& s : padState_) s.lastStart = NoTime;
}

// Steps run before chaining up prepare for the transition: reload settings, apply them and start
// the demultiplexer, start or stop playing, and wake the pad tasks before the stop. Steps after it
// report no preroll for the paused states, forget the time base on stop and save the settings at
// READY to NULL.
GstStateChangeReturn TBCPushSource::ChangeState(GstStateChange transition,
                                                GstStateChangeReturn (*parent)(GstElement*, GstStateChange)) {
  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY: {
      std::lock_guard<std::mutex> guard(paramsLock_);
      if (!settingsPath_.empty()) params_.Load(settingsPath_);
      reloadParams_ = true;
      break;
    }
    case GST_STATE_CHANGE_READY_TO_PAUSED: {
      ApplyParams();
      std::lock_guard<std::mutex> guard(filterLock_);
      for (auto& s : padState_) {
        s.started = false;
        s.discard = false;
      }
      demux_.Start();
      break;
    }
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
      SetPlaying(true);
      demux_.Run();
      break;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
      // Captured before playing_ is cleared, because from then on StreamTime100ns returns this
      // frozen value.
      pausedStreamTime_ = StreamTime100ns();
      SetPlaying(false);
      ApplyParams();  // settings changed while running take effect at the pause
      break;
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
      // Active flags are cleared before the wakeups so that woken Loop calls see them and pause
      // their tasks.
      for (auto& s : padState_) s.active = false;
      SetPlaying(false);  // wakes the pad tasks waiting for play
      std::lock_guard<std::mutex> guard(filterLock_);
      demux_.Stop();  // wakes the pad tasks waiting for buffers
      break;
    }
    default: break;
  }
  // GstElement's own change_state activates the pads going to PAUSED and deactivates them going to
  // READY, so the demultiplexer is already running when the pad tasks start.
  GstStateChangeReturn ret = parent(element_, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
      // Replaces the parent's success or async result, so a pipeline does not wait for preroll
      // from this element.
      return GST_STATE_CHANGE_NO_PREROLL;  // a live source cannot cue
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      ForgetBase();
      // Settings changed while paused or playing are applied now that the element is stopped.
      ApplyParams();
      break;
    case GST_STATE_CHANGE_READY_TO_NULL: {
      std::lock_guard<std::mutex> guard(paramsLock_);
      if (!settingsPath_.empty()) params_.Save(settingsPath_);
      break;
    }
    default: break;
  }
  return ret;
}

// Unlinked pads get no task and return TRUE so the element's activation does not fail. prioritySet
// is reset so the new task sets its thread's nice once. On deactivation both waits a task may sit
// in are woken before gst_pad_stop_task, which waits for the running iteration to end.
gboolean TBCPushSource::ActivatePad(GstPad* pad, gboolean active) {
  TPadContext* ctx = ContextOf(pad);
  TPadState& st = padState_[ctx->stream];
  if (active) {
    if (!gst_pad_is_linked(pad)) return TRUE;  // nothing to deliver to
    st.active = true;
    st.prioritySet = false;
    return gst_pad_start_task(pad, [](gpointer data) {
      auto* c = static_cast<TPadContext*>(data);
      c->source->Loop(c->stream);
    }, ctx, nullptr);
  }
  st.active = false;
  {
    std::lock_guard<std::mutex> g(playLock_);
    playCv_.notify_all();
  }
  demux_.Queue(ctx->stream).WakeAll();
  return gst_pad_stop_task(pad);
}

// Latency is reported as live with no minimum and no maximum. Caps are the current caps or, before
// any are set, the pad's media type, narrowed by the query filter. Scheduling allows only
// sequential push.
gboolean TBCPushSource::PadQuery(GstPad* pad, GstQuery* query) {
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_LATENCY:
      // Live; the latency is already in the timestamps.
      gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
      return TRUE;
    case GST_QUERY_CAPS: {
      // Before data flows the pad offers the caps of the kind it expects.
      const int stream = ContextOf(pad)->stream;
      GstCaps* caps = gst_pad_get_current_caps(pad);
      if (!caps) caps = PinMediaType(stream);
      GstCaps* filter = nullptr;
      gst_query_parse_caps(query, &filter);
      if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
      }
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
    case GST_QUERY_SCHEDULING:
      gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
      gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
      return TRUE;
    default: return gst_pad_query_default(pad, GST_OBJECT(element_), query);
  }
}

// Builds caps from the expected kind and the best detection. The first call sends stream-start,
// caps and a default TIME segment; later calls with formatChange send caps only when they differ,
// and post a re-render message first when the family changes. The caps end up stored as st.caps,
// which takes the reference.
bool TBCPushSource::SendHeaders(int stream, bool formatChange, const TStreamBuffer* buffer) {
  GstPad* pad = pads_[stream];
  TPadState& st = padState_[stream];
  TFormatInfo detected;
  const uint8_t kind = stream == kStreamVideo ? videoKind_.load() : audioKind_.load();
  // The audio caps follow the frames of this very buffer (the demultiplexer
  // may already have seen later formats); the last detected format otherwise.
  bool fromBuffer = false;
  if (stream == kStreamAudio && buffer && buffer->Length > 0)
    fromBuffer = SearchAudioFormat(kind, TBytes(buffer->Payload(), buffer->Length), detected) >= 0;
  // The raw pad needs no detection, since CapsForFormat ignores it there.
  if (stream != kStreamRaw && !fromBuffer) {
    TSourceStats stats;
    demux_.Statistics(stats);
    detected = stream == kStreamVideo ? stats.VideoFormat : stats.AudioFormat;
  }
  GstCaps* caps = CapsForFormat(stream, kind, detected);
  if (!st.started) {
    // The media type given to the pad wins while it is of the stream's
    // family (it may carry sizes or codec data the stream does not repeat).
    GstCaps* given = nullptr;
    {
      std::lock_guard<std::mutex> media(mediaLock_);
      if (st.mediaType) given = gst_caps_ref(st.mediaType);
    }
    // On the raw pad a given type always wins, since its kind cannot be compared.
    if (given && (stream == kStreamRaw || SameFamily(given, caps))) {
      gst_caps_unref(caps);
      caps = given;
    } else if (given) {
      gst_caps_unref(given);
    }
    gchar* id = gst_pad_create_stream_id(pad, element_, GST_PAD_NAME(pad));
    gst_pad_push_event(pad, gst_event_new_stream_start(id));
    g_free(id);
    gst_pad_push_event(pad, gst_event_new_caps(caps));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(pad, gst_event_new_segment(&segment));
    st.started = true;
  } else if (formatChange && !(st.caps && gst_caps_is_equal(st.caps, caps))) {
    if (!SameFamily(st.caps, caps)) {
      // A new codec family needs a new decoder chain: ask the renderer to
      // re-render this pad now, on this thread, before any data of the new
      // format flows.
      ++rerenders_;
      GstStructure* s = gst_structure_new(kRerenderMessage, "pad", G_TYPE_STRING, GST_PAD_NAME(pad), nullptr);
      gst_element_post_message(element_, gst_message_new_element(GST_OBJECT(element_), s));
    }
    gst_pad_push_event(pad, gst_event_new_caps(caps));
  }
  if (st.caps) gst_caps_unref(st.caps);
  st.caps = caps;
  return true;
}

// One task iteration: pause if inactive, wait briefly while not playing, set the thread's nice
// once, then fetch, stamp and push at most one buffer.
void TBCPushSource::Loop(int stream) {
  GstPad* pad = pads_[stream];
  TPadState& st = padState_[stream];
  if (!st.active) {
    gst_pad_pause_task(pad);
    return;
  }
  if (!playing_) {
    // A live source delivers nothing while paused: wait for play (or for
    // the pad to go), then loop again. The wait is woken at once; it is
    // bounded, as NextBuffer's is, because the task holds the pad's stream
    // lock for the whole iteration and others may need it meanwhile.
    std::unique_lock<std::mutex> g(playLock_);
    playCv_.wait_for(g, std::chrono::milliseconds(100), [&] { return playing_.load() || !st.active.load(); });
    return;
  }
  // exchange makes this happen once per task start, on the task's own thread.
  if (!st.prioritySet.exchange(true)) {
    const int nice = TSourceParams::NiceValue(Params().Priority);
    // Raising the priority needs privileges; without them the thread stays normal.
    sys::SetThreadNice(nice);
  }
  // nullptr after the 100 ms wait; the task simply runs another iteration.
  TStreamBuffer* b = demux_.NextBuffer(stream, std::chrono::milliseconds(100));
  if (!b) return;
  // The pad may have been deactivated while the call waited; the buffer goes back to the
  // demultiplexer.
  if (!st.active) {
    ReleaseStreamBuffer(b);
    return;
  }
  if (b->Flags & kBufferEndOfStream) {
    ReleaseStreamBuffer(b);
    // Downstream gets stream-start, caps and segment before EOS even when no data preceded it.
    if (!st.started) SendHeaders(stream, false, nullptr);
    gst_pad_push_event(pad, gst_event_new_eos());
    gst_pad_pause_task(pad);
    return;
  }
  // Empty buffers and buffers of a discarded stream go back without being pushed.
  if (b->Length == 0 || st.discard) {
    ReleaseStreamBuffer(b);
    return;
  }
  if (!st.started)
    SendHeaders(stream, false, b);
  else if (b->Flags & kBufferFormatChange)
    SendHeaders(stream, true, b);

  GstClockTime pts = GST_CLOCK_TIME_NONE;
  if (stream != kStreamRaw) {
    std::lock_guard<std::mutex> guard(baseLock_);
    // The first buffer with a clock value fixes the time base, using the latency chosen for H.264
    // or for any other video kind.
    if (streamTimeBase_ == NoTime && b->Clock != NoTime) {
      const int64_t latency = StreamLatency(latency_, h264Latency_, videoKind_ == skH264Video);
      streamTimeBase_ = StreamTimeBase(b->Clock, StreamTime100ns(), latency);
    }
    if (b->Pts != NoTime && streamTimeBase_ != NoTime) {
      // Pts is in 90 kHz ticks and times here are in 100 ns units, so ticks times 1000/9 converts:
      // 90,000 ticks (1 s) gives 10,000,000. With IgnoreH264Pts on H.264 video, the buffer goes
      // out without a PTS, but lastStart is still updated.
      const int64_t start = SampleStart(b->Pts * 1000 / 9, streamTimeBase_);
      if (LateSample(b->Pts * 1000 / 9, streamTimeBase_)) ++lateSamples_;
      st.lastStart = start;
      if (!(stream == kStreamVideo && ignoreH264Pts_ && videoKind_ == skH264Video)) pts = GstClockTime(start) * 100;
    }
  }
  // Wraps the payload read-only without copying (capacity as maxsize, Length bytes from offset 0);
  // b is returned through ReleaseNotify when the GstBuffer is freed, so it is not released here.
  GstBuffer* gb = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, b->Payload(), b->Capacity, 0, b->Length, b,
                                              ReleaseNotify);
  GST_BUFFER_PTS(gb) = pts;
  // st.discont, set by Restart, marks the first buffer pushed after it.
  if ((b->Flags & kBufferDiscontinuity) || st.discont.exchange(false)) GST_BUFFER_FLAG_SET(gb, GST_BUFFER_FLAG_DISCONT);
  const GstFlowReturn ret = gst_pad_push(pad, gb);
  if (ret == GST_FLOW_NOT_LINKED) {
    // Nothing decodes this stream (no decoder for its format): drop it, so
    // that the other streams go on and the producer never waits for it.
    if (!st.discard) {
      // From here on Loop drops this stream's buffers at the length check, and the warning is
      // posted once.
      st.discard = true;
      GST_ELEMENT_WARNING(element_, STREAM, DECODE, ("No decoder chain for the %s stream", GST_PAD_NAME(pad)),
                          (nullptr));
    }
    return;
  }
  // FLUSHING and EOS pause the task quietly; any other failure also posts a flow error on the bus.
  if (ret != GST_FLOW_OK) {
    if (ret != GST_FLOW_FLUSHING && ret != GST_FLOW_EOS) {
      GST_ELEMENT_FLOW_ERROR(element_, ret);
    }
    gst_pad_pause_task(pad);
  }
}

}  // namespace orvane
