#pragma once
// TDVBSourceRenderer: plays the channel a tuner device delivers. It builds the
// playback graph around the "DVB Source" element, feeds it the device's
// packets through the live packet path (PMT watcher, audio tracks, teletext
// and subtitle consumers) and implements timeshift through TLiveTransport.
//
// Creation never blocks the main thread: stream detection runs on a helper
// thread and the graph is completed on the main thread (through IMainQueue)
// when detection ends or times out; onReady tells the owner. Destroying the
// renderer during detection does not wait for it either (only, on the first
// channel of a process, for decoder plugins still being loaded ahead). The
// queue must outlive the renderer.
//
// Threads: OnPacket on the device data thread; everything else on the main
// thread. A codec family change of a source pad is re-rendered by the bus
// handler on that pad's thread (buildLock_).
#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "playback/dvb_source.h"
#include "playback/graph_builder.h"
#include "playback/live_packet_path.h"
#include "playback/live_transport.h"
#include "playback/renderer.h"

namespace orvane {

struct TLiveRendererOptions {
  std::string TimeshiftFolder;
  bool DetectVideo = true;   // [MPEG] DetectVideo
  bool DetectAudio = false;  // [MPEG] DetectAudio
  bool UseDvbClock = false;
  uint32_t DetectTimeoutMs = 8000;
  // Sinks, blacklist and preferences of the graph builder.
  std::function<void(TGraphBuilder&)> ConfigureBuilder;
};

class TDVBSourceRenderer : public TRenderer, private ILiveGraph {
 public:
  using TOnStart = std::function<void(TDVBSourceRenderer& renderer, int code)>;
  using TOnReady = std::function<void(bool ok)>;

  TDVBSourceRenderer(const TTuningRecord& tuning, IMainQueue* queue, ReceiverId notifyWindow,
                     TLiveRendererOptions options, TOnStart onStart = {});
  ~TDVBSourceRenderer() override;

  // Builds the graph; false when the source cannot be made or set up. The
  // rest completes on the main thread after detection: onReady(ok).
  bool Create(TOnReady onReady);
  bool Ready() const { return ready_; }

  // Device data thread.
  bool OnPacket(const uint8_t* packet) { return transport_->OnPacket(packet); }
  static void PacketCallback(void* self, const uint8_t* packet) {
    static_cast<TDVBSourceRenderer*>(self)->OnPacket(packet);
  }
  void SetPidRouting(TLivePacketPath::TPidRouting routing);

  // Renderer operations.
  bool SetState(int state, bool apply = true) override;
  double Position() override { return transport_->Position(); }
  bool SetPosition(double fraction) override { return transport_->SetPosition(fraction); }
  double Duration() override { return 1.0; }
  int AudioCount() override { return path_->AudioTracks().Count(); }
  std::string AudioName(int index) override;
  void SelectAudio(int index) override;
  bool SelectAudioTrack(int index);
  bool NoData() override { return path_->NoData(State() == 2); }
  int SubtitleCount() override { return path_->SubtitleCount(); }
  std::string SubtitleName(int index) override { return path_->SubtitleName(index); }
  int CurrentSubtitle() override { return path_->CurrentSubtitle(); }

  TLivePacketPath& Path() { return *path_; }
  TLiveTransport& Transport() { return *transport_; }
  TBCPushSource* Source() const { return source_; }
  bool Scrambled() const { return path_->Scrambled(); }
  uint64_t Rerenders() const { return rerenders_.load(); }
  // Steady ms when stream detection ended (found or timed out); -1 before.
  int64_t DetectedMs() const { return detectedMs_->load(); }

 private:
  bool PrepareSource();
  void Finish(bool detected);
  bool RenderPin(int stream);
  // Every sink added to the graph (on any thread): no preroll.
  static void NoPreroll(GstBin* graph, GstBin* bin, GstElement* element, gpointer);
  // ILiveGraph: the graph's own state. The state the window sees is the
  // transport's (a pause from live stops the graph but is still a pause).
  bool RunGraph() override { return SetGraphState(GST_STATE_PLAYING); }
  bool PauseGraph() override { return SetGraphState(GST_STATE_PAUSED); }
  bool StopGraph() override { return SetGraphState(GST_STATE_READY); }
  void SetBlockingMode(bool on) override;
  bool SetGraphState(GstState state);
  bool Report(bool ok);

  IMainQueue* queue_;
  ReceiverId notify_;
  TLiveRendererOptions options_;
  TOnStart onStart_;
  TOnReady onReady_;
  std::unique_ptr<TLivePacketPath> path_;
  std::unique_ptr<TLiveTransport> transport_;
  GstElement* sourceElement_ = nullptr;
  TBCPushSource* source_ = nullptr;
  TGraphBuilder builder_;
  std::mutex buildLock_;
  // Detection runs on a detached thread that holds a reference on the source
  // element, so destroying a renderer while it detects never waits for the
  // timeout. Cancelled (under Lock) when the renderer goes: the thread then
  // posts nothing, and a completion already posted is dropped.
  struct TDetection {
    std::mutex Lock;
    bool Cancelled = false;
  };
  std::shared_ptr<TDetection> detection_;
  std::atomic<bool> ready_{false};
  std::atomic<uint64_t> rerenders_{0};
  // Shared with the detection thread, which may outlive the renderer.
  std::shared_ptr<std::atomic<int64_t>> detectedMs_ = std::make_shared<std::atomic<int64_t>>(-1);
  // Loads the plugins of the channel's decoders while detection waits for
  // the stream; joined on destruction.
  std::thread preload_;
};

}  // namespace orvane
