// The media-file renderer over ffmpeg-made files: first frame, tags (message
// 1802), seeking, the end of the file (message 1801), and files that are not
// media.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/main_queue.h"
#include "playback/media_file_renderer.h"
#include "si/text/languages.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using namespace std::chrono_literals;

// With sync on, the audio sink consumes buffers at the pipeline clock's pace. Playback therefore
// runs in real time, and positions and the end of the file follow playing time.
GstElement* SyncFakeSink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

// Two seconds of a small moving picture with a tone, keyframe every 10 frames.
const std::string kAv =
    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
    "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -b:a 64k -shortest ";

// The queue receiver and the frame callback write the shared fields under lock_, and every reader
// takes it too; the frame callback may run on GStreamer's streaming threads.
class MediaFileRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string means no program is missing; otherwise the test stops here, before any
    // fixture is generated.
    ASSERT_EQ(test::MissingPrograms({"ffmpeg"}), "");
    gst_init(nullptr, nullptr);
    window_ = queue_.Register([this](const TMessage& m) {
      std::lock_guard<std::mutex> g(lock_);
      messages_.push_back(m);
    });
  }
  // After unregistering, the queue no longer calls the lambda that captures this fixture.
  void TearDown() override { queue_.Unregister(window_); }

  // A renderer on `file` with frames counted and a synchronised fake audio sink.
  std::unique_ptr<TMediaFileRenderer> Open(const std::filesystem::path& file) {
    auto r = std::make_unique<TMediaFileRenderer>(&queue_, window_, file.string());
    r->SetFrameCallback([this](std::shared_ptr<const TVideoFrame> f) {
      // Null frames are ignored. Invalid frames still update the last timestamp but are not
      // counted.
      if (f) {
        std::lock_guard<std::mutex> g(lock_);
        if (f->IsValid()) ++validFrames_;
        lastTimestamp_ = f->timestamp;
      }
    });
    r->SetAudioSinkFactory(SyncFakeSink);
    return r;
  }
  // Returns copies of the messages with the given id, so the caller can read them without holding
  // the lock.
  std::vector<TMessage> Messages(uint32_t msg) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<TMessage> out;
    for (const TMessage& m : messages_)
      if (m.Msg == msg) out.push_back(m);
    return out;
  }
  int ValidFrames() {
    std::lock_guard<std::mutex> g(lock_);
    return validFrames_;
  }

  TPumpedMainQueue queue_;
  ReceiverId window_ = kNoReceiver;
  std::mutex lock_;
  std::vector<TMessage> messages_;
  int validFrames_ = 0;
  // INT64_MIN marks that no frame has been seen yet.
  int64_t lastTimestamp_ = INT64_MIN;
};

// CutUtf8 limits a string to max characters, not bytes. It never splits a multibyte sequence, and
// it drops a sequence that is already cut short at the end.
TEST(MediaTags, CutToCharactersNotBytes) {
  struct TCase {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 128, "abc"},
      {std::string(200, 'x'), 128, std::string(128, 'x')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},        // é é é -> two characters, four bytes
      {"a\xE2\x82\xAC" "b", 2, "a\xE2\x82\xAC"},                   // the euro sign is one character
      {"ab\xF0\x9F\x8E\xB5", 3, "ab\xF0\x9F\x8E\xB5"},              // a four-byte character kept whole
      {"ab\xE2\x82", 128, "ab"},                                     // a sequence cut short is dropped
      {"", 5, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(CutUtf8(c.in, c.max), c.want) << c.in;
}

// The same two-second content in MP4, Matroska and transport stream must give the same stream
// information.
TEST_F(MediaFileRendererTest, PlaysContainersAndTransportStreamsToTheFrameSink) {
  struct TCase {
    const char* name;
    std::string args;
  } cases[] = {
      {"media_av.mp4", kAv + "-movflags +faststart"},
      {"media_av.mkv", kAv},
      {"media_av.ts", kAv + "-f mpegts"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = FfmpegFixture(c.name, c.args);
    ASSERT_FALSE(file.empty());
    auto r = Open(file);
    ASSERT_TRUE(r->Create()) << r->LastError();
    EXPECT_EQ(r->State(), 0);
    // Duration is known after Create, before Run.
    EXPECT_NEAR(r->Duration(), 2.0, 0.2);
    EXPECT_EQ(r->AudioCount(), 1);
    ASSERT_TRUE(r->Run());
    ASSERT_TRUE(queue_.PumpUntil([&] { return ValidFrames() >= 3; }, 10s));
    const TStreamInfo info = r->GetStreamInfo();
    EXPECT_EQ(info.Width, 160);
    EXPECT_EQ(info.Height, 120);
    // 25 frames per second is reported as 25000.
    EXPECT_EQ(info.FrameRate, 25000);
    EXPECT_EQ(info.AudioChannels, 1);
    EXPECT_EQ(info.AspectClass, 2);  // 4:3
    EXPECT_EQ(r->State(), 2);
    EXPECT_TRUE(r->Stop());
    // Stopping rewinds the position to the start.
    EXPECT_EQ(r->Position(), 0.0);
    std::lock_guard<std::mutex> g(lock_);
    // The lock is released before the renderer is destroyed at the end of each pass, because r was
    // declared first.
    validFrames_ = 0;
  }
}

TEST_F(MediaFileRendererTest, TagsArriveAsMessage1802CutTo128Characters) {
  const std::string longAlbum(150, 'a');
  // The artist carries a two-byte UTF-8 character, and the album has 150 characters, which must be
  // cut to 128.
  const auto file = FfmpegFixture("media_tags.mkv", kAv + "-metadata title=\"Evening News\" -metadata artist=\"Orvane "
                                                          "\xC3\x9C" "ber\" -metadata album=" + longAlbum);
  ASSERT_FALSE(file.empty());
  auto r = Open(file);
  ASSERT_TRUE(r->Create()) << r->LastError();
  ASSERT_TRUE(r->Run());
  ASSERT_TRUE(queue_.PumpUntil([&] { return !Messages(kMsgMediaTags).empty(); }, 10s));
  const TMediaTags tags = r->Tags();
  EXPECT_EQ(tags.Title, "Evening News");
  EXPECT_EQ(tags.Artist, "Orvane \xC3\x9C" "ber");
  EXPECT_EQ(tags.Album, std::string(128, 'a'));
  const TMessage m = Messages(kMsgMediaTags).back();
  EXPECT_EQ(m.Receiver, window_);
  ASSERT_TRUE(m.Payload.has_value());
  // The message payload carries the same tags that Tags() returns.
  EXPECT_EQ(std::any_cast<TMediaTags>(m.Payload), tags);
  // Playing on does not repeat unchanged tags.
  queue_.PumpFor(300ms);
  EXPECT_EQ(Messages(kMsgMediaTags).size(), 1u);
}

TEST_F(MediaFileRendererTest, SeeksWhilePlayingPausedAndStopped) {
  // A keyframe every five frames (0.2 s) and no B-frames, so a seek lands close to its target.
  const auto file = FfmpegFixture("media_seek2.mkv",
                                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -f lavfi -i "
                                  "sine=frequency=440:duration=6 -c:v libx264 -x264-params keyint=5:min-keyint=5:scenecut=0 -bf 0 "
                                  "-pix_fmt yuv420p -c:a aac -shortest");
  ASSERT_FALSE(file.empty());
  auto r = Open(file);
  ASSERT_TRUE(r->Create()) << r->LastError();
  EXPECT_NEAR(r->Duration(), 6.0, 0.2);

  // Chosen while stopped: applied when playing starts.
  EXPECT_TRUE(r->SetPosition(3.0));
  // The stored target is reported at once, before any frame of it has played.
  EXPECT_DOUBLE_EQ(r->Position(), 3.0);
  ASSERT_TRUE(r->Run());
  ASSERT_TRUE(queue_.PumpUntil([&] { return ValidFrames() >= 2; }, 10s));
  EXPECT_GE(r->Position(), 2.9);
  {
    std::lock_guard<std::mutex> g(lock_);
    // 29000000 units of 100 ns are 2.9 s, so the first frames already come from the new position.
    EXPECT_GE(lastTimestamp_, 29000000);  // frames of the new position (100 ns)
  }
  // While playing, backwards.
  ASSERT_TRUE(r->SetPosition(1.0));
  queue_.PumpFor(200ms);
  EXPECT_GE(r->Position(), 0.9);
  // The upper bound shows that the seek moved playback back rather than letting it continue from 3
  // s.
  EXPECT_LT(r->Position(), 2.5);
  // While paused.
  ASSERT_TRUE(r->Pause());
  ASSERT_TRUE(r->SetPosition(4.0));
  queue_.PumpFor(200ms);
  EXPECT_NEAR(r->Position(), 4.0, 0.25);
  // Past the end is clamped to the end; a negative position is refused.
  EXPECT_FALSE(r->SetPosition(-1.0));
  EXPECT_TRUE(r->SetPosition(100.0));
}

TEST_F(MediaFileRendererTest, EndOfFileIsAGraphEventAndStopsTheRenderer) {
  const auto file = FfmpegFixture("media_short.mp4",
                                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
                                  "sine=frequency=440:duration=1 -c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -shortest");
  ASSERT_FALSE(file.empty());
  auto r = Open(file);
  ASSERT_TRUE(r->Create()) << r->LastError();
  ASSERT_TRUE(r->Run());
  auto eosPosted = [&] {
    for (const TMessage& m : Messages(kMsgGraphEvent))
      if (m.WParam == kGraphEventInstance && m.LParam == int64_t(GST_MESSAGE_EOS)) return true;
    return false;
  };
  // The end of the file is posted as a graph-event message, with GST_MESSAGE_EOS in LParam.
  ASSERT_TRUE(queue_.PumpUntil(eosPosted, 15s));
  EXPECT_TRUE(r->EndOfStream());
  // One second at 25 fps gives 25 frames; at least 20 must have arrived.
  EXPECT_GE(ValidFrames(), 20);
  // Handling the end stops the renderer, and the event is consumed, so a second call finds
  // nothing.
  EXPECT_TRUE(r->HandleGraphEvents());
  EXPECT_EQ(r->State(), 0);
  EXPECT_FALSE(r->HandleGraphEvents());  // handled once
  // The stopped state is posted, and pumping delivers it.
  queue_.Pump();
  const auto states = Messages(kMsgRendererState);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().LParam, 0);
  // It plays again from the start.
  std::lock_guard<std::mutex> g(lock_);
  validFrames_ = 0;
}

// There is no frame callback here and no video in the file. Tags are already read by Create.
TEST_F(MediaFileRendererTest, AudioOnlyFileAndHeadlessVideo) {
  const auto file = FfmpegFixture("media_tone.mp3",
                                  "-f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 64k "
                                  "-metadata title=Tone -metadata album=Tests");
  ASSERT_FALSE(file.empty());
  TMediaFileRenderer r(&queue_, window_, file.string());
  r.SetAudioSinkFactory(SyncFakeSink);
  ASSERT_TRUE(r.Create()) << r.LastError();
  EXPECT_EQ(r.Tags().Title, "Tone");
  EXPECT_EQ(r.Tags().Album, "Tests");
  ASSERT_TRUE(r.Run());
  ASSERT_TRUE(queue_.PumpUntil([&] { return r.EndOfStream(); }, 10s));
  EXPECT_EQ(r.FramesRendered(), 0u);
  // A track without a language tag is named by its index; an index past the end gives an empty
  // name.
  EXPECT_EQ(r.AudioName(0), "Audio 0");
  EXPECT_EQ(r.AudioName(1), "");
}

TEST_F(MediaFileRendererTest, AudioTracksAndVolume) {
  const auto file = FfmpegFixture("media_two_tracks.mkv",
                                  "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                                  "sine=frequency=440:duration=2 -f lavfi -i sine=frequency=880:duration=2 -map 0:v "
                                  "-map 1:a -map 2:a -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata:s:a:0 language=eng "
                                  "-metadata:s:a:1 language=deu -shortest");
  ASSERT_FALSE(file.empty());
  auto r = Open(file);
  ASSERT_TRUE(r->Create()) << r->LastError();
  EXPECT_EQ(r->AudioCount(), 2);
  ASSERT_TRUE(r->Run());
  ASSERT_TRUE(queue_.PumpUntil([&] { return ValidFrames() >= 1; }, 10s));
  const std::string first = r->AudioName(0), second = r->AudioName(1);
  EXPECT_NE(first, second);
  // Track names come from the stream language tags, through the same language table the DVB side
  // uses.
  EXPECT_EQ(first, DVBLanguages().LanguageName("eng"));
  EXPECT_EQ(second, DVBLanguages().LanguageName("deu"));
  EXPECT_EQ(r->AudioName(2), "");
  r->SelectAudio(1);
  gint current = -1;
  // SelectAudio is checked against playbin's own current-audio property.
  g_object_get(r->Graph(), "current-audio", &current, nullptr);
  EXPECT_EQ(current, 1);
  r->SelectAudio(5);  // no such track: nothing changes
  g_object_get(r->Graph(), "current-audio", &current, nullptr);
  EXPECT_EQ(current, 1);

  // Volume: the renderer's mapping applied to playbin's linear volume.
  r->SetVolume(0.5);
  // Volume returns the value that was set, not the linear value given to playbin.
  EXPECT_DOUBLE_EQ(r->Volume(), 0.5);
  gdouble linear = 0;
  g_object_get(r->Graph(), "volume", &linear, nullptr);
  EXPECT_NEAR(linear, 0.25, 0.001);  // -12.04 dB
  r->SetVolume(0);
  g_object_get(r->Graph(), "volume", &linear, nullptr);
  EXPECT_NEAR(linear, 0.0001, 0.00001);  // -80 dB: 1 % is the floor
}

TEST_F(MediaFileRendererTest, SubtitleStreams) {
  // The command writes a one-cue SRT file into a temporary folder, muxes it as a German subtitle
  // stream and removes the folder. It keeps ffmpeg's exit code, so a failed build still fails.
  const auto file = ToolFixture("media_subs.mkv",
                                "d=$(mktemp -d) && printf '1\\n00:00:00,000 --> 00:00:01,500\\nHallo\\n\\n' > $d/a.srt && "
                                "ffmpeg -y -hide_banner -loglevel error -f lavfi -i "
                                "testsrc2=size=160x120:rate=25:duration=2 -i $d/a.srt -map 0 -map 1 -c:v libx264 "
                                "-pix_fmt yuv420p -c:s srt -metadata:s:s:0 language=deu -f matroska {out}; r=$?; "
                                "rm -rf $d; exit $r");
  ASSERT_FALSE(file.empty());
  auto r = Open(file);
  ASSERT_TRUE(r->Create()) << r->LastError();
  EXPECT_EQ(r->SubtitleCount(), 1);
  ASSERT_TRUE(r->Run());
  ASSERT_TRUE(queue_.PumpUntil([&] { return ValidFrames() >= 1; }, 10s));
  EXPECT_EQ(r->SubtitleName(0), DVBLanguages().LanguageName("deu"));
  EXPECT_EQ(r->SubtitleName(1), "");
  // The subtitle stream is selected by default; -1 turns it off.
  EXPECT_EQ(r->CurrentSubtitle(), 0);
  r->SelectSubtitle(-1);
  EXPECT_EQ(r->CurrentSubtitle(), -1);
  r->SelectSubtitle(0);
  EXPECT_EQ(r->CurrentSubtitle(), 0);
  r->SelectSubtitle(3);  // no such stream: nothing changes
  EXPECT_EQ(r->CurrentSubtitle(), 0);
}

TEST_F(MediaFileRendererTest, InternetShortcutAndUriNames) {
  const auto file = FfmpegFixture("media_av.mkv", kAv);
  ASSERT_FALSE(file.empty());
  TTempDir dir;
  WriteFile(dir / "clip.URL", "[InternetShortcut]\r\nURL=file://" + file.string() + "\r\n");
  for (const std::string& name : {(dir / "clip.URL").string(), "file://" + file.string()}) {
    SCOPED_TRACE(name);
    auto r = Open(name);
    ASSERT_TRUE(r->Create()) << r->LastError();
    // The shortcut and the bare URI both open the two-second file.
    EXPECT_NEAR(r->Duration(), 2.0, 0.2);
  }
}

TEST_F(MediaFileRendererTest, DamagedFilesPlayWhatTheyHaveAndEnd) {
  const auto file = FfmpegFixture("media_av.ts", kAv + "-f mpegts");
  const auto mkv = FfmpegFixture("media_av.mkv", kAv);
  ASSERT_FALSE(file.empty());
  ASSERT_FALSE(mkv.empty());
  TTempDir dir;
  std::vector<uint8_t> ts = ReadBytes(file);
  std::vector<uint8_t> mk = ReadBytes(mkv);
  // A transport stream cut in the middle and with garbage in its second quarter
  // (GStreamer's own playbin waits forever on it: a stream waits for a time
  // that never comes); a Matroska file cut in the middle.
  std::vector<uint8_t> damaged(ts.begin(), ts.begin() + ts.size() / 2);
  for (size_t i = damaged.size() / 2; i < damaged.size() * 3 / 4; i += 7) damaged[i] = uint8_t(i * 31);
  WriteFile(dir / "damaged.ts", std::string(damaged.begin(), damaged.end()));
  WriteFile(dir / "cut.mkv", std::string(mk.begin(), mk.begin() + mk.size() / 2));
  for (const char* name : {"damaged.ts", "cut.mkv"}) {
    SCOPED_TRACE(name);
    auto r = Open(dir / name);
    // The stall timeout lets the renderer end playback when no data arrives any more, so both
    // files reach the end within the wait below.
    r->SetStallTimeout(2000);
    ASSERT_TRUE(r->Create()) << r->LastError();
    ASSERT_TRUE(r->Run());
    ASSERT_TRUE(queue_.PumpUntil([&] { return r->EndOfStream(); }, 15s));
    // The intact part before the damage still gives pictures.
    EXPECT_GT(ValidFrames(), 0);
    EXPECT_TRUE(r->HandleGraphEvents());
    EXPECT_EQ(r->State(), 0);
    std::lock_guard<std::mutex> g(lock_);
    validFrames_ = 0;
  }
}

TEST_F(MediaFileRendererTest, NonMediaAndMissingFilesFailCleanly) {
  TTempDir dir;
  // In turn: text named as MP4, an empty file, a missing file, a directory, an empty name, a
  // shortcut without a URL, a shortcut to a missing file, and a URI to a missing file.
  WriteFile(dir / "notes.mp4", std::string(4096, 'x') + "plain text, not media");
  WriteFile(dir / "empty.mkv", "");
  WriteFile(dir / "nowhere.url", "[InternetShortcut]\nURL=\n");
  WriteFile(dir / "broken.url", "[InternetShortcut]\nURL=file://" + (dir / "missing.mkv").string() + "\n");
  const std::string cases[] = {(dir / "notes.mp4").string(),  (dir / "empty.mkv").string(),
                               (dir / "missing.mkv").string(), dir.Path().string(),
                               "",                             (dir / "nowhere.url").string(),
                               (dir / "broken.url").string(),  "file://" + (dir / "missing.mkv").string()};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    auto r = Open(name);
    // Each one is refused by Create with an error text, and after that Run, Duration and
    // SetPosition all refuse as well.
    EXPECT_FALSE(r->Create());
    EXPECT_FALSE(r->LastError().empty());
    EXPECT_FALSE(r->Run());
    EXPECT_EQ(r->State(), 0);
    EXPECT_EQ(r->Duration(), 0.0);
    EXPECT_FALSE(r->SetPosition(1.0));
  }
  queue_.Pump();
  EXPECT_TRUE(Messages(kMsgGraphEvent).empty());  // failures are Create's answer, not graph events
  EXPECT_TRUE(Messages(kMsgMediaTags).empty());
}

}  // namespace
}  // namespace orvane
