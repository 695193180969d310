/*
 * Wraps a GStreamer pipeline as a playback graph and owns its reference. A sync handler sees every
 * bus message on the posting thread; it keeps the first 100 error and warning texts and forwards
 * chosen message types and state changes to a window's message queue. A 0..1 volume is mapped onto
 * hundredths of a decibel. SetEventHandler installs a handler that BusSync calls outside its lock,
 * and the count of running calls lets a replacement wait for them.
 */
#include "playback/renderer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/log.h"

namespace orvane {

int32_t VolumeToGraph(double v) {
  int p = static_cast<int>(std::lround(v * 100.0));
  p = std::clamp(p, 1, 100);
  return static_cast<int32_t>(std::lround((std::log10(double(p)) - 2.0) * 4000.0));
}

// Inverse of VolumeToGraph, rounded to hundredths: -1204 gives 0.5.
double GraphToVolume(int32_t centibels) {
  const double v = std::pow(10.0, double(centibels) / 4000.0 + 2.0) / 100.0;
  return std::round(v * 100.0) / 100.0;
}

TRenderer::TRenderer() : TRenderer(gst_pipeline_new(nullptr)) {}

TRenderer::TRenderer(GstElement* pipeline) {
  // An element that is not a pipeline is released, and graph_ is not set.
  if (!pipeline || !GST_IS_PIPELINE(pipeline)) {
    if (pipeline) {
      if (g_object_is_floating(pipeline)) gst_object_ref_sink(pipeline);
      gst_object_unref(pipeline);
    }
    return;  // no graph: every operation reports failure
  }
  graph_ = GST_PIPELINE(pipeline);
  if (g_object_is_floating(graph_)) gst_object_ref_sink(graph_);  // else we take the caller's reference
  // The graph's name for diagnostics (GStreamer's debug log and graph dumps
  // show it), as the running-object table entry names a graph elsewhere.
  char name[64];
  // The name joins the pipeline's address and the process id, both in hexadecimal.
  std::snprintf(name, sizeof name, "FilterGraph %08X pid %08X", unsigned(reinterpret_cast<uintptr_t>(graph_)),
                unsigned(getpid()));
  gst_object_set_name(GST_OBJECT(graph_), name);
  Log().Log(2, "Renderer", " % TRLGBPlayback.RegisterToROT");
  GstBus* bus = gst_pipeline_get_bus(graph_);
  gst_bus_set_sync_handler(bus, &TRenderer::BusSync, this, nullptr);
  gst_object_unref(bus);
}

TRenderer::~TRenderer() {
  if (graph_) {
    // The pipeline goes to NULL while the sync handler is still installed, so messages posted
    // during shutdown still pass through BusSync.
    gst_element_set_state(GST_ELEMENT(graph_), GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(graph_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(graph_);
    Log().Log(2, "Renderer", " % TRLGBPlayback.UnregisterFromROT");
  }
  // Releases the reference SetVolumeElement took.
  if (volume_) gst_object_unref(volume_);
}

namespace {
// Calls of an event handler running on this thread (a handler that replaces
// itself must not wait for its own call).
thread_local int tHandlerDepth = 0;
}  // namespace

void TRenderer::SetEventHandler(TEventHandler h) {
  auto next = h ? std::make_shared<const TEventHandler>(std::move(h)) : nullptr;
  std::unique_lock<std::mutex> guard(handlerLock_);
  eventHandler_ = std::move(next);
  // Waits until no handler call is running on another thread. A call made from inside a handler is
  // allowed its own thread's depth, so it does not wait for itself. The old handler stays alive
  // through the shared_ptr held by calls still running.
  handlerIdle_.wait(guard, [this] { return handlerCalls_ <= tHandlerDepth; });
}

void TRenderer::AddError(std::string text) {
  // errorCount_ counts every error, but only the first 100 texts are kept.
  ++errorCount_;
  std::lock_guard<std::mutex> guard(errorLock_);
  if (errors_.size() < 100) errors_.push_back(std::move(text));
}

std::vector<std::string> TRenderer::Errors() const {
  std::lock_guard<std::mutex> guard(errorLock_);
  return errors_;
}

GstBusSyncReply TRenderer::BusSync(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<TRenderer*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      gst_message_parse_error(message, &err, &debug);
    else
      gst_message_parse_warning(message, &err, &debug);
    // The text is the source element's name and the message, or "error" when parsing gave none.
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " + (err ? err->message : "error");
    if (err) g_error_free(err);
    g_free(debug);
    self->AddError(std::move(text));
  }
  std::shared_ptr<const TEventHandler> handler;
  {
    std::lock_guard<std::mutex> guard(self->handlerLock_);
    handler = self->eventHandler_;
    // The handler is copied and its call counted under the lock, then run without the lock, so the
    // handler may call SetEventHandler.
    if (handler) ++self->handlerCalls_;
  }
  if (handler) {
    ++tHandlerDepth;
    try {
      (*handler)(message);
    } catch (...) {
      self->AddError("bus message handler failed");
    }
    --tHandlerDepth;
    std::lock_guard<std::mutex> guard(self->handlerLock_);
    --self->handlerCalls_;
    // Wakes a SetEventHandler that is waiting for running calls to end.
    self->handlerIdle_.notify_all();
  }
  if (self->queue_ && self->window_ != kNoReceiver) {
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
      case GST_MESSAGE_ERROR:
      case GST_MESSAGE_WARNING:
      case GST_MESSAGE_CLOCK_LOST:
      case GST_MESSAGE_ELEMENT:
        // Only end of stream, errors, warnings, clock loss and element messages are forwarded,
        // with the message type as the value.
        self->queue_->Post(self->window_, kMsgGraphEvent, kGraphEventInstance, int64_t(GST_MESSAGE_TYPE(message)));
        break;
      default: break;
    }
  }
  gst_message_unref(message);
  // Every message is handled here and dropped, so none is queued on the bus.
  return GST_BUS_DROP;
}

bool TRenderer::SetState(int state, bool apply) {
  // States 0, 1 and 2 map to READY, PAUSED and PLAYING; the same state, no graph or any other
  // value returns true at once. With apply false, only the recorded state changes and the
  // listeners are told.
  if (state == state_ || !graph_ || state < 0 || state > 2) return true;
  state_ = state;
  bool ok = true;
  if (apply) {
    static const GstState kStates[] = {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING};
    if (gst_element_set_state(GST_ELEMENT(graph_), kStates[state]) == GST_STATE_CHANGE_FAILURE) {
      ok = false;
      AddError("state change to " + std::string(gst_element_state_get_name(kStates[state])) + " failed");
    }
  }
  // Listeners are told of the new state even when the change failed.
  if (queue_ && window_ != kNoReceiver) queue_->Post(window_, kMsgRendererState, kRendererStateCode, state);
  if (stateCallback_) stateCallback_(state);
  return ok;
}

double TRenderer::Position() {
  gint64 pos = 0;
  // Returns 0 when there is no graph or the query fails; otherwise nanoseconds are converted to
  // seconds.
  if (!graph_ || !gst_element_query_position(GST_ELEMENT(graph_), GST_FORMAT_TIME, &pos)) return 0;
  return double(pos) / GST_SECOND;
}

bool TRenderer::SetPosition(double seconds) {
  if (!graph_ || seconds < 0) return false;
  // A flushing seek to the nearest key unit.
  return gst_element_seek_simple(GST_ELEMENT(graph_), GST_FORMAT_TIME,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                 gint64(seconds * GST_SECOND));
}

double TRenderer::Duration() {
  gint64 d = 0;
  if (!graph_ || !gst_element_query_duration(GST_ELEMENT(graph_), GST_FORMAT_TIME, &d)) return 0;
  return double(d) / GST_SECOND;
}

void TRenderer::SetVolumeElement(GstElement* volume) {
  if (volume_) gst_object_unref(volume_);
  volume_ = volume ? GST_ELEMENT(gst_object_ref(volume)) : nullptr;
  // The new element gets the current volume at once, as the linear factor 10^(centibels/2000), so
  // -1204 gives about 0.25.
  if (volume_) g_object_set(volume_, "volume", std::pow(10.0, graphVolume_ / 2000.0), nullptr);
}

void TRenderer::SetVolume(double v) {
  volumeCache_ = v;
  graphVolume_ = VolumeToGraph(v);
  // Hundredths of a decibel to a linear amplitude factor.
  if (volume_) g_object_set(volume_, "volume", std::pow(10.0, graphVolume_ / 2000.0), nullptr);
}

double TRenderer::Volume() {
  // A value passed to SetVolume is returned as it was given; otherwise the volume is derived from
  // graphVolume_.
  if (volumeCache_ >= 0) return volumeCache_;
  return GraphToVolume(graphVolume_);
}

}  // namespace orvane
