#pragma once
// TRenderer: the base of every renderer. It owns the playback graph (a
// GstPipeline) and gives it transport (run, pause, stop), position, duration
// and volume, and tells the main window about state changes (message 0xB2C2,
// wParam 1336, lParam the state) and graph events (message 1801 with instance
// value 777 as wParam, the GstMessage type as lParam). Graph events are taken
// by a bus sync handler on whatever thread posts them and reach the main
// thread only through IMainQueue.
//
// Threads: the owner's thread calls everything; the bus handler runs on
// streaming threads and only reads atomics and posts. Failures of the graph
// (a state change that fails, an error on the bus) are counted and kept as
// text (LastError), never taken as success.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/main_queue.h"

namespace orvane {

inline constexpr uint32_t kMsgRendererState = 0xB2C2;
inline constexpr uint64_t kRendererStateCode = 1336;
inline constexpr uint32_t kMsgGraphEvent = 1801;
inline constexpr uint64_t kGraphEventInstance = 777;

// The stream information record (zeroed in the base).
struct TStreamInfo {
  int32_t Width = 0, Height = 0;
  int32_t FrameRate = 0;     // fps x 1000
  int32_t VideoBitrate = 0;  // kbit/s
  int32_t AudioBitrate = 0;  // kbit/s
  int32_t AudioChannels = 0;
  int32_t AudioSampleRate = 0;
  int32_t AudioMode = 0;
  int32_t AspectClass = 0;
};

// Volume mapping: v (0..1) to hundredths of a decibel, and back.
int32_t VolumeToGraph(double v);
double GraphToVolume(int32_t centibels);

class TRenderer {
 public:
  using TStateCallback = std::function<void(int state)>;
  using TEventHandler = std::function<void(GstMessage*)>;  // on the posting thread

  TRenderer();
  virtual ~TRenderer();
  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  // Slot order of the base.
  virtual bool SetState(int state, bool apply = true);
  virtual double Position();
  virtual bool SetPosition(double seconds);
  virtual double Duration();
  virtual void SetVolume(double v);
  virtual double Volume();
  virtual TStreamInfo GetStreamInfo() { return {}; }
  virtual int SubtitleCount() { return -1; }
  virtual std::string SubtitleName(int) { return {}; }
  virtual int CurrentSubtitle() { return subtitleIndex_; }
  virtual void SelectSubtitle(int index) { subtitleIndex_ = index; }
  virtual void SelectAudio(int index) { audioIndex_ = index; }
  virtual int AudioCount() { return audioCount_; }
  virtual std::string AudioName(int) { return {}; }
  virtual bool NoData() { return false; }
  bool Run() { return SetState(2); }
  bool Pause() { return SetState(1); }
  bool Stop() { return SetState(0); }

  int State() const { return state_; }
  void SetNotify(IMainQueue* queue, ReceiverId window) {
    queue_ = queue;
    window_ = window;
  }
  void SetStateCallback(TStateCallback cb) { stateCallback_ = std::move(cb); }
  // Extra handler for bus messages (re-rendering, counting) on the posting
  // thread. The handler runs without any lock of ours held (it may change
  // element states, which wait for threads that post messages themselves);
  // replacing it waits until calls of the old one on other threads are done.
  void SetEventHandler(TEventHandler h);

  GstPipeline* Graph() const { return graph_; }
  // The graph's volume in hundredths of a decibel (0 full, -8000 at 1 %).
  int32_t GraphVolume() const { return graphVolume_; }
  // The volume element the renderer steers (set by the graph builder's user).
  void SetVolumeElement(GstElement* volume);

  std::vector<std::string> Errors() const;
  uint64_t ErrorCount() const { return errorCount_.load(); }

 protected:
  // Takes over a ready-made pipeline (a floating or owned reference), for
  // renderers whose graph is a playbin.
  explicit TRenderer(GstElement* pipeline);
  void AddError(std::string text);
  GstPipeline* graph_ = nullptr;
  int state_ = 0;
  int audioCount_ = 0;
  int audioIndex_ = 0;
  int subtitleIndex_ = -1;

 private:
  static GstBusSyncReply BusSync(GstBus* bus, GstMessage* message, gpointer self);
  IMainQueue* queue_ = nullptr;
  ReceiverId window_ = kNoReceiver;
  TStateCallback stateCallback_;
  // handlerLock_ guards eventHandler_ and handlerCalls_ only; calls run
  // outside it, counted so that SetEventHandler can wait for them.
  std::mutex handlerLock_;
  std::condition_variable handlerIdle_;
  std::shared_ptr<const TEventHandler> eventHandler_;
  int handlerCalls_ = 0;
  double volumeCache_ = -1;
  int32_t graphVolume_ = 0;
  GstElement* volume_ = nullptr;
  mutable std::mutex errorLock_;
  std::vector<std::string> errors_;
  std::atomic<uint64_t> errorCount_{0};
};

}  // namespace orvane
