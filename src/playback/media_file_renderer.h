#pragma once
// TMediaFileRenderer: plays a media file that is not a DVB channel (MP4,
// Matroska, AVI, audio files, or a transport stream file played as a plain
// media file) through GStreamer's playbin. The video goes to the same
// appsink-based frame sink as live TV (a TVideoFrame per picture) or to a
// headless sink, the audio through the "Audio Filter" (channel modes) to the
// system audio sink. Transport, position, duration (seconds), seeking and
// volume are the renderer base's; graph events reach the notification window
// as message 1801 (wParam 777, lParam the GstMessage type), and the media tags
// (title, artist, album) as message 1802 whenever they change.
//
// Threads: the owner's (main) thread calls everything. The bus handler runs
// on streaming threads: it only updates the tag record (tagsLock_), sets
// atomics and posts through IMainQueue. The frame callback runs on the video
// sink's streaming thread.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/main_queue.h"
#include "playback/renderer.h"
#include "playback/video_sink.h"

namespace orvane {

// Posted to the notification window when the file's tags changed; wParam and
// lParam are 0, the payload is a TMediaTags copy. The handler may as well read
// Tags() of the current renderer.
inline constexpr uint32_t kMsgMediaTags = 1802;
// Longest tag text kept, in characters.
inline constexpr size_t kMaxMediaTagChars = 128;

struct TMediaTags {
  std::string Title, Artist, Album;  // UTF-8, each at most 128 characters
  bool operator==(const TMediaTags&) const = default;
};

// Cuts a UTF-8 text to at most `maxChars` characters without splitting one.
std::string CutUtf8(const std::string& text, size_t maxChars);

class TMediaFileRenderer : public TRenderer {
 public:
  using TSinkFactory = std::function<GstElement*()>;

  // fileName: a local path, a URI ("file:///...", "http://...") or an Internet
  // shortcut file (".url", its [InternetShortcut] URL). Nothing is opened
  // before Create.
  TMediaFileRenderer(IMainQueue* queue, ReceiverId notifyWindow, std::string fileName);
  ~TMediaFileRenderer() override;

  // Where decoded pictures go; without a callback the video is presented
  // headless on the clock and only counted. Set before Create.
  void SetFrameCallback(TFrameCallback callback) { frameCallback_ = std::move(callback); }
  // The audio sink (a new floating element); default: the system audio sink
  // (autoaudiosink). Tests use fakesink sync=true. Set before Create.
  void SetAudioSinkFactory(TSinkFactory factory) { audioSinkFactory_ = std::move(factory); }
  // Longest wait for the file to be opened and prerolled in Create (ms).
  void SetOpenTimeout(uint32_t ms) { openTimeoutMs_ = ms; }
  // A damaged file can leave a stream waiting for a time that never comes
  // (a timestamp far ahead): when nothing reached the sinks for this long
  // while playing past the file's duration (or its duration is unknown), the
  // playback counts as ended with an error. Set before Create.
  void SetStallTimeout(uint32_t ms) { stallTimeoutMs_ = ms; }

  // Opens the file and checks that it plays (prerolls it once); false when
  // the file is missing, is not media or cannot be decoded (LastError says
  // why). Leaves the renderer stopped (state 0), ready to Run.
  bool Create();
  bool Created() const { return created_; }
  const std::string& FileName() const { return fileName_; }
  std::string LastError() const;

  // Renderer operations (seconds).
  bool SetState(int state, bool apply = true) override;
  double Position() override;
  bool SetPosition(double seconds) override;
  double Duration() override;
  TStreamInfo GetStreamInfo() override;
  int AudioCount() override;
  std::string AudioName(int index) override;
  void SelectAudio(int index) override;
  // Subtitle streams of the file, drawn over the picture; -1 selects none.
  int SubtitleCount() override;
  std::string SubtitleName(int index) override;
  int CurrentSubtitle() override;
  void SelectSubtitle(int index) override;

  // The media tags collected so far.
  TMediaTags Tags() const;
  // Main thread, on message 1801: handles what the graph reported since the
  // last call. At the end of the file, or when an error ended playback (its
  // text in LastError), the renderer stops (state 0, position back to the
  // start); returns true when that happened.
  bool HandleGraphEvents();
  // True when the end of the file (or an error) was reached and not yet handled.
  bool EndOfStream() const { return ended_.load(); }
  // Decoded pictures that reached the video sink.
  uint64_t FramesRendered() const { return frames_.load(); }

 private:
  void OnBusMessage(GstMessage* message);
  void OnTags(GstTagList* tags);
  bool WaitPrerolled(uint32_t timeoutMs);
  bool Seek(double seconds);
  // The language name of a stream's tags ("get-audio-tags"/"get-text-tags"), or "".
  std::string StreamLanguage(const char* signal, int index);
  void SetLastError(std::string text);
  void Flowed();  // a buffer reached a sink (streaming threads)
  void Watch();   // the stall watchdog thread

  IMainQueue* queue_;
  ReceiverId notify_;
  std::string fileName_;
  std::string uri_;
  TFrameCallback frameCallback_;
  TSinkFactory audioSinkFactory_;
  uint32_t openTimeoutMs_ = 15000;
  std::atomic<bool> created_{false};  // read by the bus handler
  double duration_ = 0;      // learned while prerolling; kept while stopped
  double pendingSeek_ = -1;  // a position asked for while stopped
  int subtitleCount_ = 0;
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> frames_{0};

  // Stall watchdog: its own thread, woken to stop through watchLock_/watchCv_.
  uint32_t stallTimeoutMs_ = 10000;
  std::atomic<bool> playing_{false};         // state 2, set by the owner's thread
  std::atomic<int64_t> lastFlowMs_{0};      // steady clock, last buffer at a sink
  std::mutex watchLock_;
  std::condition_variable watchCv_;
  bool stopWatch_ = false;
  std::thread watchdog_;

  mutable std::mutex tagsLock_;
  TMediaTags tags_;
  bool globalTitle_ = false, globalArtist_ = false, globalAlbum_ = false;

  // Preroll and error reports of the bus handler (prerollLock_).
  mutable std::mutex prerollLock_;
  std::condition_variable prerollCv_;
  bool prerolled_ = false;
  bool failed_ = false;
  std::string lastError_;
};

}  // namespace orvane
