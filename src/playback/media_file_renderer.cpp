/*
 * Plays a file or URI through a playbin element. Create turns the name into a URI (reading a .url
 * shortcut when needed), attaches sinks with buffer probes, prerolls to PAUSED, waits for the bus
 * handler to report ASYNC_DONE or an error, and then leaves the element in READY. OnBusMessage
 * runs on streaming threads and shares three things with the owner's thread: the prerollLock_
 * state with WaitPrerolled, the tag record with Tags, and the ended_ flag with HandleGraphEvents,
 * which stops the renderer. A watchdog thread started by Create reads the time of the last buffer
 * stamped by the probes. A seek asked for while stopped is kept and applied when SetState leaves
 * state 0.
 */
#include "playback/media_file_renderer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <unicode/uloc.h>

#include "common/clock.h"
#include "common/ini_file.h"
#include "playback/avi_info.h"
#include "playback/dvb_source.h"
#include "si/text/languages.h"

namespace orvane {

namespace {

GstElement* MakePlaybin() {
  // Initializes GStreamer on first use, so a renderer can be built before anything else has done
  // so; later calls skip it.
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // Registered before Create asks the factory for orvaneaudiofilter.
  RegisterOrvaneElements();  // the "Audio Filter"
  // Null when the factory cannot make playbin; Create then fails with an error instead of using
  // it.
  return gst_element_factory_make("playbin", nullptr);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool LooksLikeUri(const std::string& name) {
  // Needs both a "://" separator and a string GStreamer accepts as a URI, so a plain path is not
  // taken for one.
  return name.find("://") != std::string::npos && gst_uri_is_valid(name.c_str());
}

// Text of one tag (the first value), or nothing.
bool TagText(const GstTagList* tags, const char* tag, std::string& out) {
  gchar* value = nullptr;
  // gst_tag_list_get_string hands over a copy that must be released with g_free.
  if (!gst_tag_list_get_string(tags, tag, &value) || !value) return false;
  out = value;
  g_free(value);
  // An empty tag counts as absent, so it never overwrites a field.
  return !out.empty();
}

}  // namespace

// Counts characters by the length each lead byte announces. With maxChars 1 and "aé", the loop
// counts a, then at i = 1 returns "a" without touching the two bytes of é.
std::string CutUtf8(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Checked before reading, so a text of exactly maxChars characters leaves the loop and is
    // returned whole.
    if (chars == maxChars) return text.substr(0, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte 0xxxxxxx starts a one-byte character, 110xxxxx two bytes, 1110xxxx three and
    // 11110xxx four; any other byte counts as one character of one byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text is dropped whole.
    if (i + len > text.size()) return text.substr(0, i);
    i += len;
    ++chars;
  }
  return text;
}

// The playbin is made before the base is constructed, so graph_ can be null here; Create reports
// that case.
TMediaFileRenderer::TMediaFileRenderer(IMainQueue* queue, ReceiverId notifyWindow, std::string fileName)
    : TRenderer(MakePlaybin()), queue_(queue), notify_(notifyWindow), fileName_(std::move(fileName)) {}

TMediaFileRenderer::~TMediaFileRenderer() {
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    // Set under watchLock_ so that the predicate in Watch sees it after the notify.
    stopWatch_ = true;
  }
  watchCv_.notify_all();
  // Not joinable when Create never succeeded, since only Create starts the thread.
  if (watchdog_.joinable()) watchdog_.join();
  // Streaming threads end with the NULL state; only then may the handler go.
  if (graph_) gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_NULL);
  SetEventHandler({});
}

void TMediaFileRenderer::SetLastError(std::string text) {
  // Shares prerollLock_ with the bus handler, which writes lastError_ on streaming threads.
  std::lock_guard<std::mutex> guard(prerollLock_);
  lastError_ = std::move(text);
}

std::string TMediaFileRenderer::LastError() const {
  std::lock_guard<std::mutex> guard(prerollLock_);
  return lastError_;
}

bool TMediaFileRenderer::Create() {
  // A second call keeps the existing pipeline and watchdog thread.
  if (created_) return true;
  if (!graph_) {
    SetLastError("the playbin element is not available");
    return false;
  }
  if (fileName_.empty()) {
    SetLastError("no file name");
    return false;
  }
  const std::string lower = Lower(fileName_);
  // Compared on a lowercase copy so ".URL" also matches; a name that is already a URI is played as
  // one even when it ends in .url.
  if (!LooksLikeUri(fileName_) && lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".url") == 0) {
    // An Internet shortcut: the address is its [InternetShortcut] URL.
    TIniFile ini;
    if (ini.LoadFromFile(fileName_) != TIniFile::TLoadResult::Ok) {
      SetLastError("cannot read the shortcut " + fileName_);
      return false;
    }
    const std::string url = ini.ReadString("InternetShortcut", "URL");
    if (!LooksLikeUri(url)) {
      SetLastError("the shortcut " + fileName_ + " names no address");
      return false;
    }
    uri_ = url;
  } else if (LooksLikeUri(fileName_)) {
    uri_ = fileName_;
  } else {
    struct stat st {};
    // Rejects missing files and directories before GStreamer is asked to build a URI.
    if (stat(fileName_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetLastError("file not found: " + fileName_);
      return false;
    }
    GError* err = nullptr;
    gchar* uri = gst_filename_to_uri(fileName_.c_str(), &err);
    if (!uri) {
      SetLastError("cannot make a URI of " + fileName_ + (err ? std::string(": ") + err->message : ""));
      if (err) g_error_free(err);
      return false;
    }
    uri_ = uri;
    g_free(uri);
  }

  // Counts what reaches a sink (pictures, audio) for the stall watchdog.
  auto watchSink = [this](GstElement* sink, bool video) {
    // Without a sink or its pad the stall watchdog simply sees no buffers from that sink.
    GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (!pad) return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        video ? GstPadProbeCallback([](GstPad*, GstPadProbeInfo*, gpointer self) {
          auto* r = static_cast<TMediaFileRenderer*>(self);
          // Only the video probe counts frames; both probes stamp the time of the last buffer.
          ++r->frames_;
          r->Flowed();
          return GST_PAD_PROBE_OK;
        })
              : GstPadProbeCallback([](GstPad*, GstPadProbeInfo*, gpointer self) {
                  static_cast<TMediaFileRenderer*>(self)->Flowed();
                  return GST_PAD_PROBE_OK;
                }),
        this, nullptr);
    gst_object_unref(pad);
  };
  GstElement* video = nullptr;
  if (frameCallback_) {
    video = CreateVideoFrameSink(frameCallback_, true);
  } else {
    video = gst_element_factory_make("fakesink", nullptr);
    // sync makes the headless video run at clock pace rather than as fast as decoding allows, so
    // position and stall timing stay meaningful.
    if (video) g_object_set(video, "sync", TRUE, nullptr);
  }
  watchSink(video, true);
  GstElement* audio = audioSinkFactory_ ? audioSinkFactory_() : gst_element_factory_make("autoaudiosink", nullptr);
  watchSink(audio, false);
  GstElement* filter = gst_element_factory_make("orvaneaudiofilter", "Audio Filter");
  if (!video || !audio) {
    for (GstElement* e : {video, audio, filter})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    SetLastError("cannot create the video or audio sink");
    return false;
  }
  g_object_set(graph_, "uri", uri_.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
  if (filter) g_object_set(graph_, "audio-filter", filter, nullptr);
  SetVolumeElement(GST_ELEMENT(graph_));  // playbin's volume is linear, as the base expects
  // Installed before the state change so that ASYNC_DONE or ERROR from the preroll reach
  // WaitPrerolled.
  SetEventHandler([this](GstMessage* m) { OnBusMessage(m); });

  {
    std::lock_guard<std::mutex> guard(prerollLock_);
    // Cleared so that a report from an earlier failed attempt cannot satisfy this wait.
    prerolled_ = failed_ = false;
  }
  const GstStateChangeReturn r = gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_PAUSED);
  bool ok = r != GST_STATE_CHANGE_FAILURE;
  // Only an ASYNC change waits for the preroll; SUCCESS or NO_PREROLL continue at once.
  if (ok && r == GST_STATE_CHANGE_ASYNC) ok = WaitPrerolled(openTimeoutMs_);
  if (ok) {
    std::lock_guard<std::mutex> guard(prerollLock_);
    // An error can be reported even when the state change itself did not fail.
    ok = !failed_;
  }
  if (!ok) {
    // Keeps the more specific text from the bus handler or WaitPrerolled.
    if (LastError().empty()) SetLastError("cannot play " + fileName_);
    gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_NULL);
    SetEventHandler({});
    return false;
  }
  gint64 d = 0;
  // Nanoseconds to seconds; an unknown or zero duration leaves duration_ at 0.
  if (gst_element_query_duration(GST_ELEMENT(graph_), GST_FORMAT_TIME, &d) && d > 0) duration_ = double(d) / GST_SECOND;
  gint n = 0;
  g_object_get(graph_, "n-audio", &n, nullptr);
  audioCount_ = n;
  g_object_get(graph_, "n-text", &n, nullptr);
  subtitleCount_ = n;
  // Stopped and ready to run; the next Run prerolls again from the start.
  gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_READY);
  state_ = 0;
  created_ = true;
  SetNotify(queue_, notify_);
  // Started only after created_ is set.
  watchdog_ = std::thread([this] { Watch(); });
  TMediaTags tags = Tags();
  // OnTags does not post while created_ is false, so tags seen during the preroll are posted once
  // here, and only when any arrived.
  if (queue_ && notify_ != kNoReceiver && !(tags == TMediaTags{})) queue_->Post(notify_, kMsgMediaTags, 0, 0, tags);
  return true;
}

// Relaxed ordering suffices: only this time value is exchanged.
void TMediaFileRenderer::Flowed() { lastFlowMs_.store(SteadyMs(), std::memory_order_relaxed); }

void TMediaFileRenderer::Watch() {
  std::unique_lock<std::mutex> lock(watchLock_);
  // Wakes every 250 ms; the predicate ends the loop once stopWatch_ is set.
  while (!watchCv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopWatch_; })) {
    // Example: with stallTimeoutMs_ 10000, a last buffer at 5000 ms and now 14000 ms, 9000 < 10000
    // skips the check.
    if (!playing_ || ended_ || SteadyMs() - lastFlowMs_.load() < int64_t(stallTimeoutMs_)) continue;
    gint64 pos = 0, dur = 0;
    const bool havePos = gst_element_query_position(GST_ELEMENT(graph_), GST_FORMAT_TIME, &pos);
    const bool haveDur = gst_element_query_duration(GST_ELEMENT(graph_), GST_FORMAT_TIME, &dur) && dur > 0;
    // Before the end of a known duration a long pause in the data can be the
    // file's own (a still picture); past it, or without a duration, it is a stall.
    if (haveDur && (!havePos || pos <= dur)) continue;
    // Whole seconds by integer division: 10000 ms reads "10 s".
    SetLastError("playback stalled: nothing reached the sinks for " + std::to_string(stallTimeoutMs_ / 1000) +
                 " s past the end of the file");
    AddError(LastError());
    // Set before the post so that HandleGraphEvents, called on that message, finds it.
    ended_ = true;
    if (queue_ && notify_ != kNoReceiver)
      queue_->Post(notify_, kMsgGraphEvent, kGraphEventInstance, int64_t(GST_MESSAGE_EOS));
  }
}

bool TMediaFileRenderer::WaitPrerolled(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(prerollLock_);
  const bool done = prerollCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return prerolled_ || failed_; });
  // Written directly because prerollLock_ is already held here; SetLastError would lock the same
  // mutex again.
  if (!done) lastError_ = "opening " + fileName_ + " timed out";
  return done && !failed_;
}

void TMediaFileRenderer::OnBusMessage(GstMessage* m) {
  switch (GST_MESSAGE_TYPE(m)) {
    case GST_MESSAGE_ASYNC_DONE:
      // Only the pipeline's own ASYNC_DONE marks the end of the preroll; those of child elements
      // are ignored.
      if (GST_MESSAGE_SRC(m) == GST_OBJECT(graph_)) {
        std::lock_guard<std::mutex> guard(prerollLock_);
        prerolled_ = true;
        prerollCv_.notify_all();
      }
      break;
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      std::lock_guard<std::mutex> guard(prerollLock_);
      // Also makes WaitPrerolled return false and the check after it in Create fail.
      failed_ = true;
      lastError_ = err ? err->message : "playback error";
      if (err) g_error_free(err);
      prerollCv_.notify_all();
      // While playing, a broken file ends playback like its end does.
      if (created_) ended_ = true;
      break;
    }
    case GST_MESSAGE_EOS:
      // Only the pipeline's EOS counts as the end of the file.
      if (GST_MESSAGE_SRC(m) == GST_OBJECT(graph_)) ended_ = true;
      break;
    case GST_MESSAGE_TAG: {
      GstTagList* tags = nullptr;
      // The parsed list carries its own reference, released after use.
      gst_message_parse_tag(m, &tags);
      if (tags) {
        OnTags(tags);
        gst_tag_list_unref(tags);
      }
      break;
    }
    default: break;
  }
}

void TMediaFileRenderer::OnTags(GstTagList* list) {
  // Tags of the whole file win over those of one stream (a track's title).
  const bool global = gst_tag_list_get_scope(list) == GST_TAG_SCOPE_GLOBAL;
  TMediaTags now;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(tagsLock_);
    auto take = [&](const char* tag, std::string& field, bool& fromGlobal) {
      std::string text;
      if (!TagText(list, tag, text)) return;
      // A stream tag fills only a field that is empty and not set from a global tag. Stream "B"
      // then global "A" ends at "A"; global "A" then stream "B" stays "A".
      if (!global && (fromGlobal || !field.empty())) return;
      text = CutUtf8(text, kMaxMediaTagChars);
      if (global) fromGlobal = true;
      if (text != field) {
        field = std::move(text);
        changed = true;
      }
    };
    take(GST_TAG_TITLE, tags_.Title, globalTitle_);
    take(GST_TAG_ARTIST, tags_.Artist, globalArtist_);
    take(GST_TAG_ALBUM, tags_.Album, globalAlbum_);
    // Copied under the lock so that the post below sends a consistent record.
    now = tags_;
  }
  // Before Create finished, Create posts the tags itself.
  if (changed && created_ && queue_ && notify_ != kNoReceiver) queue_->Post(notify_, kMsgMediaTags, 0, 0, now);
}

TMediaTags TMediaFileRenderer::Tags() const {
  std::lock_guard<std::mutex> guard(tagsLock_);
  return tags_;
}

bool TMediaFileRenderer::SetState(int state, bool apply) {
  if (!created_) return false;
  // Asking for the current state does nothing and succeeds.
  if (state == state_) return true;
  const bool fromStop = state_ == 0;
  // Stopping drops an unhandled end, so it cannot stop the next run.
  if (state == 0) ended_ = false;
  if (state == 2) Flowed();  // the watchdog counts from here
  playing_ = state == 2;
  bool ok = TRenderer::SetState(state, apply);
  // Only the step from stopped to any other state, applied and successful, carries out a pending
  // seek.
  if (ok && apply && fromStop && state != 0 && pendingSeek_ >= 0) {
    // A position chosen while stopped: seek once the file is prerolled.
    const double target = pendingSeek_;
    pendingSeek_ = -1;
    // Waits up to openTimeoutMs_ for the state change to complete before seeking.
    if (gst_element_get_state(GST_ELEMENT(graph_), nullptr, nullptr, GstClockTime(openTimeoutMs_) * GST_MSECOND) !=
        GST_STATE_CHANGE_FAILURE)
      ok = Seek(target);
  }
  // Stopping discards any pending position.
  if (state == 0) pendingSeek_ = -1;
  return ok;
}

double TMediaFileRenderer::Position() {
  // While stopped, reports the chosen pending position, so a slider placed while stopped stays
  // where it was put.
  if (state_ == 0) return pendingSeek_ >= 0 ? pendingSeek_ : 0.0;
  return TRenderer::Position();
}

double TMediaFileRenderer::Duration() {
  if (state_ != 0) {
    const double d = TRenderer::Duration();
    // Only a positive value replaces the one learned in Create.
    if (d > 0) duration_ = d;
  }
  return duration_;
}

bool TMediaFileRenderer::SetPosition(double seconds) {
  if (!created_ || !(seconds >= 0)) return false;  // also refuses NaN
  const double d = Duration();
  // Clamped to the duration: 120 s in a 90 s file becomes 90.
  if (d > 0 && seconds > d) seconds = d;
  if (state_ == 0) {
    pendingSeek_ = seconds;
    return true;
  }
  // A seek from the end clears the end flag, and Flowed restarts the stall count.
  ended_ = false;
  Flowed();
  return Seek(seconds);
}

bool TMediaFileRenderer::Seek(double seconds) {
  // To the very position, as a user placing the slider expects; the decoders
  // drop what lies between the keyframe before it and the position.
  return gst_element_seek_simple(GST_ELEMENT(graph_), GST_FORMAT_TIME,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 gint64(std::llround(seconds * double(GST_SECOND))));
}

TStreamInfo TMediaFileRenderer::GetStreamInfo() {
  TStreamInfo info;
  info.FrameRate = 25000;
  if (!created_) return info;
  const std::string lower = Lower(fileName_);
  // For a local .avi file, the stream headers in its first 64 KiB are tried first.
  if (!uri_.empty() && uri_.rfind("file://", 0) == 0 && lower.size() > 4 && lower.substr(lower.size() - 4) == ".avi") {
    std::ifstream f(fileName_, std::ios::binary);
    std::vector<uint8_t> head(65536);
    f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // A shorter file leaves only the bytes actually read.
    head.resize(size_t(std::max<std::streamsize>(0, f.gcount())));
    if (ReadAviStreamInfo(head, info)) return info;
  }
  if (state_ == 0) return info;  // the pads exist only while the file plays
  GstPad* pad = nullptr;
  // Stream 0 of the video streams.
  g_signal_emit_by_name(graph_, "get-video-pad", 0, &pad);
  if (pad) {
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "width", &info.Width);
      gst_structure_get_int(s, "height", &info.Height);
      gint num = 0, den = 0;
      if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0)
        info.FrameRate = int32_t(std::lround(double(num) * 1000.0 / den));
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
  }
  pad = nullptr;
  // The selected audio stream, or stream 0 when none was chosen.
  g_signal_emit_by_name(graph_, "get-audio-pad", audioIndex_ >= 0 ? audioIndex_ : 0, &pad);
  if (pad) {
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "channels", &info.AudioChannels);
      gst_structure_get_int(s, "rate", &info.AudioSampleRate);
      info.AudioMode = info.AudioChannels == 1 ? 3 : info.AudioChannels == 2 ? 0 : 4;
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
  }
  info.AspectClass = AspectClassOf(info.Width, info.Height);
  return info;
}

int TMediaFileRenderer::AudioCount() {
  // Refreshed only while the file runs; while stopped, the count from Create is returned.
  if (created_ && state_ != 0) {
    gint n = 0;
    g_object_get(graph_, "n-audio", &n, nullptr);
    audioCount_ = n;
  }
  return audioCount_;
}

std::string TMediaFileRenderer::StreamLanguage(const char* signal, int index) {
  std::string name;
  if (state_ == 0) return name;  // the streams' tags exist only while the file plays
  GstTagList* tags = nullptr;
  g_signal_emit_by_name(graph_, signal, index, &tags);
  if (tags) {
    std::string code;
    // A language name is preferred; the code is used only when no name is tagged.
    if (!TagText(tags, GST_TAG_LANGUAGE_NAME, name) && TagText(tags, GST_TAG_LANGUAGE_CODE, code)) {
      // Containers give ISO 639-1 ("de") or 639-2 codes; names come from the 639-2 code.
      code = Lower(code);
      // uloc_getISO3Language gives an empty string for an unknown code, which the next line turns
      // into an empty name.
      if (code.size() == 2) code = uloc_getISO3Language(code.c_str());
      name = code.empty() ? std::string() : DVBLanguages().LanguageName(NormalizeLanguageCode(code));
    }
    gst_tag_list_unref(tags);
  }
  return CutUtf8(name, kMaxMediaTagChars);
}

std::string TMediaFileRenderer::AudioName(int index) {
  if (index < 0 || index >= AudioCount()) return {};
  const std::string name = StreamLanguage("get-audio-tags", index);
  // Without a language name, for example "Audio 0".
  return name.empty() ? "Audio " + std::to_string(index) : name;
}

void TMediaFileRenderer::SelectAudio(int index) {
  if (index < 0 || index >= AudioCount()) return;
  TRenderer::SelectAudio(index);
  // Switches the stream in playbin as well as in the base.
  if (created_) g_object_set(graph_, "current-audio", gint(index), nullptr);
}

namespace {
constexpr guint kPlayFlagText = 0x04;  // playbin: render subtitles
}

int TMediaFileRenderer::SubtitleCount() {
  if (created_ && state_ != 0) {
    gint n = 0;
    g_object_get(graph_, "n-text", &n, nullptr);
    subtitleCount_ = n;
  }
  return subtitleCount_;
}

std::string TMediaFileRenderer::SubtitleName(int index) {
  if (index < 0 || index >= SubtitleCount()) return {};
  const std::string name = StreamLanguage("get-text-tags", index);
  return name.empty() ? "Subtitle " + std::to_string(index) : name;
}

int TMediaFileRenderer::CurrentSubtitle() {
  if (!created_) return -1;
  guint flags = 0;
  gint current = -1;
  g_object_get(graph_, "flags", &flags, "current-text", &current, nullptr);
  // -1 when subtitle rendering is off, even though current-text still holds an index.
  return (flags & kPlayFlagText) && SubtitleCount() > 0 ? current : -1;
}

void TMediaFileRenderer::SelectSubtitle(int index) {
  // A negative index means none; an index past the count is ignored.
  if (!created_ || index >= SubtitleCount()) return;
  TRenderer::SelectSubtitle(index < 0 ? -1 : index);
  guint flags = 0;
  g_object_get(graph_, "flags", &flags, nullptr);
  if (index < 0) {
    // Only the render flag is cleared; current-text keeps its index.
    g_object_set(graph_, "flags", flags & ~kPlayFlagText, nullptr);
    return;
  }
  g_object_set(graph_, "flags", flags | kPlayFlagText, "current-text", gint(index), nullptr);
}

bool TMediaFileRenderer::HandleGraphEvents() {
  // exchange clears the flag, so each end or error stops the renderer once.
  if (!ended_.exchange(false)) return false;
  Stop();
  return true;
}

}  // namespace orvane
