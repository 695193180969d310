// The stream decoder: PES assembly from transport packets, due times on the
// playback clock, the queue and the tick, on a manual timer; and the real
// timer thread posting its ticks through the main queue.
#include <gtest/gtest.h>

#include <limits>

#include "common/main_queue.h"
#include "subtitles/sub_decoder.h"
#include "support/ts_builder.h"
#include "tswriter/dvbsub_writer.h"

namespace orvane {
namespace {

constexpr uint16_t kPid = 0x120;

// The playback clock as the stream source reports it (100 ns units).
struct TFakeSource : ISubTimeSource {
  int64_t BaseMs = 0, StreamMs = 0;
  bool HasBase = true;
  std::optional<int64_t> CurrentTime(int kind) override {
    if (kind == 6) return HasBase ? std::optional<int64_t>(BaseMs * 10000) : std::nullopt;
    if (kind == 3) return StreamMs * 10000;
    return std::nullopt;
  }
};

tswriter::TSubDisplaySet Set(uint8_t version, uint8_t timeout, bool regions = true, bool big = false) {
  tswriter::TSubDisplaySet s;
  s.Version = version;
  s.TimeOutSeconds = timeout;
  if (regions) {
    tswriter::TSubRegion r;
    r.X = 10, r.Y = 20, r.Width = 8, r.Height = 4;
    r.Palette = {0, 0xFFFFFFFF};
    r.Codes.assign(32, 1);
    if (big) {
      r.Width = 100, r.Height = 40;
      r.Codes.resize(4000);
      for (size_t i = 0; i < r.Codes.size(); ++i) r.Codes[i] = uint8_t(i % 2);
    }
    s.Regions.push_back(r);
  }
  return s;
}

std::vector<uint8_t> Packets(const tswriter::TBytes& pes, test::TTsBuilder& ts) {
  ts.Data().clear();
  for (size_t pos = 0; pos < pes.size(); pos += 184)
    ts.Packet(kPid, std::span<const uint8_t>(pes.data() + pos, std::min<size_t>(184, pes.size() - pos)), pos == 0);
  return ts.Take();
}

struct TRig {
  TManualSubTimer* timer;
  std::unique_ptr<TSubStreamDecoder> decoder;
  std::shared_ptr<TFakeSource> source = std::make_shared<TFakeSource>();
  int changes = 0;
  test::TTsBuilder ts;
  TRig() {
    auto t = std::make_unique<TManualSubTimer>();
    timer = t.get();
    decoder = std::make_unique<TSubStreamDecoder>(TSubKind::Dvb, std::move(t));
    decoder->SetTimeSource(source);
    decoder->OnChanged = [this](TSubDecoder&) { ++changes; };
  }
  void Push(const std::vector<uint8_t>& packets) {
    for (size_t i = 0; i + 188 <= packets.size(); i += 188) decoder->PushPacket(&packets[i]);
  }
  void Send(const tswriter::TSubDisplaySet& set, int64_t ptsMs) {
    Push(Packets(tswriter::DvbSubtitlePes(tswriter::EncodeDvbSubtitles(set), ptsMs * 90), ts));
  }
  bool Showing() const {
    for (uint32_t p : decoder->Bitmap().Pixels())
      if (p) return true;
    return false;
  }
};

TEST(SubDecoder, ADisplaySetAppearsAtItsPtsAndClearsAtItsTimeOut) {
  TRig rig;
  rig.source->BaseMs = 100000;  // stream time 0 is PTS 100 s
  rig.source->StreamMs = 5000;  // playing PTS 105 s now
  rig.Send(Set(0, 4), 105700);
  EXPECT_EQ(rig.decoder->Queued(), 1u);
  rig.timer->AdvanceTo(699);
  EXPECT_EQ(rig.changes, 0);
  rig.timer->AdvanceTo(700);
  EXPECT_EQ(rig.changes, 1);
  EXPECT_TRUE(rig.Showing());
  rig.timer->AdvanceTo(4699);
  EXPECT_TRUE(rig.Showing());
  rig.timer->AdvanceTo(4700);  // page_time_out 4 s
  EXPECT_EQ(rig.changes, 2);
  EXPECT_FALSE(rig.Showing());

  // The next set clears with an empty page of its own.
  rig.source->StreamMs = 10000;
  rig.Send(Set(1, 0), 110200);
  rig.timer->AdvanceTo(4700 + 200);
  EXPECT_TRUE(rig.Showing());
  rig.source->StreamMs = 10200;
  rig.Send(Set(2, 0, false), 110900);
  rig.timer->AdvanceTo(4700 + 899);
  EXPECT_TRUE(rig.Showing());
  rig.timer->AdvanceTo(4700 + 900);
  EXPECT_FALSE(rig.Showing());
  EXPECT_EQ(rig.decoder->Stats().Queued, 3u);
  EXPECT_EQ(rig.decoder->Stats().DefaultDelays, 0u);
}

TEST(SubDecoder, DelaysFollowTheClockAndNeverLoop) {
  struct TCase {
    int64_t Pts, Clock, Delay;
  };
  const TCase cases[] = {
      {1000, 400, 600},
      {100, kPtsWrapMs - 200, 300},           // the PTS wrapped shortly before the clock
      {5000, 5050, kSubDefaultDelayMs},       // already past
      {20000, 5000, kSubDefaultDelayMs},      // more than 10 s ahead
      {15000, 5000, 10000},
      {0, std::numeric_limits<int64_t>::max() / 2, kSubDefaultDelayMs},  // far past: a modulo, not a loop
  };
  for (const TCase& c : cases) EXPECT_EQ(SubtitleDelay(c.Pts, c.Clock), c.Delay) << c.Pts << " " << c.Clock;

  // Without a clock that knows its base, a PES shows a second after it came.
  TRig rig;
  rig.source->HasBase = false;
  rig.decoder->SetTimeSource(rig.source);
  rig.Send(Set(0, 5), 123456);
  rig.timer->AdvanceTo(999);
  EXPECT_FALSE(rig.Showing());
  rig.timer->AdvanceTo(1000);
  EXPECT_TRUE(rig.Showing());
  EXPECT_EQ(rig.decoder->Stats().DefaultDelays, 1u);
}

TEST(SubDecoder, BrokenPesAndPacketsAreDroppedAndCounted) {
  TRig rig;
  const auto pes = [](uint8_t streamId, bool pts, bool goodMarker = true, size_t length = 0) {
    tswriter::TBytes p = tswriter::DvbSubtitlePes(tswriter::EncodeDvbSubtitles(Set(0, 5)), 90000);
    p[3] = streamId;
    if (!pts) p[7] = 0;
    if (!goodMarker) p[13] &= 0xFE;
    if (length) p[4] = 0, p[5] = uint8_t(length);
    return p;
  };
  rig.Push(Packets(pes(0xC0, true), rig.ts));
  rig.Push(Packets(pes(0xBD, false), rig.ts));
  rig.Push(Packets(pes(0xBD, true, false), rig.ts));
  rig.Push(Packets(pes(0xBD, true, true, 2), rig.ts));  // 8 bytes: too short
  const auto& st = rig.decoder->Stats();
  EXPECT_EQ(st.OtherStreamId, 1u);
  EXPECT_EQ(st.NoPts, 1u);
  EXPECT_EQ(st.BadPts, 1u);
  EXPECT_EQ(st.TooShort, 1u);

  // A gap in the continuity counters drops the PES in progress; a repeated
  // packet is ignored; an adaptation field longer than the packet unsyncs.
  const tswriter::TBytes big = tswriter::DvbSubtitlePes(tswriter::EncodeDvbSubtitles(Set(1, 5, true, true)), 90000);
  std::vector<uint8_t> packets = Packets(big, rig.ts);
  ASSERT_GE(packets.size(), 188u * 2);
  std::vector<uint8_t> gap(packets.begin(), packets.begin() + 188);
  gap.insert(gap.end(), packets.begin() + 2 * 188, packets.end());
  if (packets.size() == 2 * 188) gap.resize(188);
  rig.Push(gap);
  std::vector<uint8_t> twice(packets.begin(), packets.begin() + 188);
  twice.insert(twice.end(), packets.begin(), packets.end());
  rig.Push(Packets(big, rig.ts));  // continuity for the repeated first packet below
  rig.Push(twice);
  std::vector<uint8_t> badAf = Packets(big, rig.ts);
  badAf[3] = uint8_t((badAf[3] & 0x0F) | 0x30);
  badAf[4] = 183;
  rig.Push(badAf);
  rig.Push(Packets(big, rig.ts));
  EXPECT_EQ(st.BadAdaptation, 1u);
  EXPECT_GE(st.ContinuityErrors + st.Abandoned, 1u);
  EXPECT_GE(st.Duplicates, 1u);
  EXPECT_EQ(st.Queued, 3u);  // the whole ones
}

TEST(SubDecoder, ATickDecodesAtMostSixteenItemsAndComesBackAtOnce) {
  TRig rig;
  int decoded = 0;
  rig.decoder->OnDecoded = [&](const TSubQueueItem&, bool) { ++decoded; };
  for (int i = 0; i < 20; ++i) {
    TSubQueueItem item;
    item.Data = tswriter::EncodeDvbSubtitles(Set(uint8_t(i), 5));
    item.Due = 10;
    rig.decoder->Enqueue(std::move(item), 10);
  }
  EXPECT_EQ(rig.timer->AdvanceTo(10), 2);  // the second tick is armed at once
  EXPECT_EQ(decoded, 20);
  EXPECT_EQ(rig.changes, 2);
}

// The alpha fix-up after drawn text: only pixels inside both the rectangle
// and the canvas change, whatever the rectangle says.
TEST(SubDisplaySet, TheAlphaFixUpStaysInsideTheCanvas) {
  struct TCase {
    const char* Name;
    TSubRect Rect;
    int Changed;
  } cases[] = {
      {"inside", {1, 1, 3, 3}, 4},
      {"past every edge", {-50, -50, 1000, 1000}, 16},
      {"wholly outside", {10, 10, 20, 20}, 0},
      {"reversed", {3, 3, 1, 1}, 0},
      {"extreme", {std::numeric_limits<int>::min(), 2, std::numeric_limits<int>::max(), 3}, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSubCanvas canvas;
    TDisplaySet set(canvas);
    set.SetCanvasSize(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) canvas.Bitmap.Row(y)[x] = 0x00123456;  // neither colour: gets the mean alpha
    set.FixTextAlpha(c.Rect, 0xFFFFFFFF, 0x80000000);
    int changed = 0;
    for (uint32_t p : canvas.Bitmap.Pixels()) changed += p == 0xBF123456u;
    EXPECT_EQ(changed, c.Changed);
  }
}

TEST(SubTimer, TicksArriveThroughTheMainQueueAndTheHeartbeatFollows) {
  TPumpedMainQueue queue;
  int ticks = 0;
  {
    TSubTimer timer(queue);
    timer.OnTimer = [&] { ++ticks; };
    timer.Arm(0);
    ASSERT_TRUE(queue.PumpUntil([&] { return ticks == 1; }, std::chrono::seconds(10)));
    timer.Arm(30);
    // The armed tick, then the heartbeat a second later.
    ASSERT_TRUE(queue.PumpUntil([&] { return ticks >= 3; }, std::chrono::seconds(20)));
    EXPECT_GE(timer.Posted(), 2u);
  }
  // Gone: nothing more is handled.
  const int seen = ticks;
  queue.Pump();
  EXPECT_EQ(ticks, seen);
}

}  // namespace
}  // namespace orvane
