// Table-driven demultiplexer tests on streams made by the test packetiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "playback/demux_harness.h"
#include "support/ts_builder.h"

namespace orvane::test {
namespace {

// The video, audio and PCR PIDs used by the streams below. kWrap is 2^33, the range of the 33-bit
// PES timestamps.
constexpr uint16_t kV = 0x100, kA = 0x101, kP = 0x102;
constexpr uint16_t kGenericVideo = 0xE000;  // coding bits of the generic video kind (no format parsing)
constexpr int64_t kWrap = int64_t(1) << 33;

// A deterministic pattern of seed + 7·i modulo 256, so payloads made from different seeds can be
// told apart. For example, Bytes(3, 1) gives {1, 8, 15}.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The member order matters. Members are built in declaration order, so owner and queue exist
// before the demultiplexer that points at them, and the receiver is registered on the queue last.
// On destruction the receiver goes first, then the demultiplexer, then the queue.
struct TRunning {
  TFakeOwner owner;
  TPumpedMainQueue queue;
  TTSDemuxer demux{&owner, &queue};
  std::vector<TMessage> messages;
  TQueueReceiver receiver{queue, [this](const TMessage& m) { messages.push_back(m); }};

  // Sets up, routes notifications to the receiver with message code 1335, and starts. Passing run
  // = false leaves the demultiplexer started but not running, which is the paused state one test
  // uses.
  explicit TRunning(const TDemuxSetup& s, bool run = true) {
    EXPECT_EQ(demux.Setup(s), kStatusOk);
    demux.SetNotify(receiver.Id(), 1335, 0xFFFFFFFF);
    demux.Start();
    if (run) demux.Run();
  }
  int32_t Feed(const std::vector<uint8_t>& b) { return demux.Receive(b.data(), b.size()); }
  // Drains, flushes (a blocking producer waits for room first) and drains again;
  // end markers are left out.
  std::vector<TOut> Finish(int stream = kStreamVideo) {
    std::vector<TOut> out = Drain(demux, stream);
    // A null, zero-length Receive is the flush. It completes the PES still in progress and queues
    // an end marker.
    demux.Receive(nullptr, 0);
    for (TOut& o : Drain(demux, stream))
      if (!(o.Flags & kBufferEndOfStream)) out.push_back(std::move(o));
    return out;
  }
  // Pumps the queue so that posted messages reach the receiver, then counts those whose WParam
  // equals the error code.
  size_t Posted(uint64_t code) {
    queue.Pump();
    size_t n = 0;
    for (auto& m : messages) n += m.WParam == code;
    return n;
  }
};

// ---- timestamps --------------------------------------------------------

struct TPtsCase {
  const char* Name;
  bool Blocking;
  std::vector<int64_t> Raw;
  // The PTS values as delivered on PES-start buffers, after correction.
  std::vector<int64_t> Expected;
  size_t GapErrors;
};

// How each case resolves. A 0 after kWrap − 3600 is lifted by 2^33 to kWrap. A value of kWrap −
// 1800 after 7200 is taken as slightly before zero, giving −1800. A step of 2^32 is removed, so
// 2^32 + 4600 becomes 4600. A jump of 900000 ticks (10 s at 90 kHz) passes through unchanged in
// live mode and counts one gap error per jump, two here. In blocking mode the jump is replaced by
// the previous 3600 step.
TEST(DemuxTimestamps, CorrectsWrapsAndJumps) {
  const std::vector<TPtsCase> cases = {
      {"wrap just before 2^33", false, {kWrap - 7200, kWrap - 3600, 0, 3600}, {kWrap - 7200, kWrap - 3600, kWrap, kWrap + 3600}, 0},
      {"wrap just after 2^33 then late", false, {3600, 7200, kWrap - 1800, 10800}, {3600, 7200, -1800, 10800}, 0},
      {"2^32 step", false, {1000, (int64_t(1) << 32) + 4600}, {1000, 4600}, 0},
      {"10 s jump live", false, {90000, 93600, 993600, 997200, 1897200}, {90000, 93600, 993600, 997200, 1897200}, 2},
      {"10 s jump blocking", true, {90000, 93600, 993600, 997200}, {90000, 93600, 97200, 100800}, 0},
  };
  for (const TPtsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Flag 0x02 selects blocking mode, as the setup table below shows for BlockingMode().
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kNoPid, c.Blocking ? 0x02 : 0));
    TTsBuilder ts;
    // The PCR starts at 1 s at 27 MHz and advances 1080000 ticks, which is 40 ms, per PES.
    int64_t pcr = 27000000;
    for (int64_t pts : c.Raw) {
      ts.Pes(kV, Bytes(300, 1), {.Pts = pts, .Pcr = pcr});
      pcr += 27000000 / 25;
    }
    ASSERT_EQ(r.Feed(ts.Take()), kStatusOk);
    EXPECT_EQ(PesTimes(r.Finish()), c.Expected);
    EXPECT_EQ(r.demux.ErrorCount(kDemuxErrorGap), c.GapErrors);
    // Each error code is posted once until the next reset or SetNotify.
    EXPECT_EQ(r.Posted(kDemuxErrorGap), c.GapErrors ? 1u : 0u);
  }
}

struct TPcrCase {
  const char* Name;
  bool Blocking;
  std::vector<int64_t> Pcr;
  int64_t ExpectedClock;  // 27 MHz after the last value
  uint32_t GapErrors;
};

TEST(DemuxTimestamps, ProgrammeClockWrapsAndJumps) {
  // The PCR wraps at 2^33 · 300 in 27 MHz ticks. A value of 27000 after wrap27 − 27000 is read as
  // wrap27 + 27000. The 10 s jump of 270000000 ticks stays in live mode with one gap error. In
  // blocking mode it becomes a 1080000-tick (40 ms) step.
  const int64_t wrap27 = kWrap * 300;
  const std::vector<TPcrCase> cases = {
      {"PCR wrap", false, {wrap27 - 2700000, wrap27 - 27000, 27000}, wrap27 + 27000, 0},
      {"PCR jump live", false, {27000000, 27000000 + 270000000}, 27000000 + 270000000, 1},
      {"PCR jump blocking", true, {27000000, 27000000 + 270000000}, 27000000 + 1080000, 0},
  };
  for (const TPcrCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kP, c.Blocking ? 0x02 : 0));
    TTsBuilder ts;
    for (int64_t v : c.Pcr) ts.Pcr(kP, v);
    ASSERT_EQ(r.Feed(ts.Take()), kStatusOk);
    auto t = r.demux.CurrentTime(2);
    ASSERT_TRUE(t.has_value());
    // CurrentTime(2) is the programme clock in 100 ns units. Twenty-seven 27 MHz ticks make 1 µs,
    // or 10 units, hence · 10 / 27.
    EXPECT_EQ(*t, c.ExpectedClock * 10 / 27);
    EXPECT_EQ(r.demux.ErrorCount(kDemuxErrorGap), c.GapErrors);
    // Live playback feeds the reference clock; file playback does not.
    size_t fed = std::count_if(r.owner.Clocks.begin(), r.owner.Clocks.end(), [](int64_t v) { return v != NoTime; });
    EXPECT_EQ(fed, c.Blocking ? 0u : c.Pcr.size());
  }
}

// Once a PCR arrives on the video PID, PcrPid() becomes kNoPid and the separate PID is no longer
// followed. The clock therefore stays at 27270000 · 10 / 27 = 10100000 and ignores the later 5 s
// value.
TEST(DemuxTimestamps, PcrOnVideoPidReplacesSeparatePcrPid) {
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kP));
  EXPECT_EQ(r.demux.PcrPid(), kP);
  TTsBuilder ts;
  ts.Pcr(kP, 27000000);
  ts.Pes(kV, Bytes(100, 3), {.Pts = 90000, .Pcr = 27000000 + 270000});
  ts.Pcr(kP, 27000000 * 5);  // no longer followed
  r.Feed(ts.Take());
  EXPECT_EQ(r.demux.PcrPid(), kNoPid);
  EXPECT_EQ(r.demux.CurrentTime(2).value(), (27000000 + 270000) * 10 / 27);
}

// ---- continuity, scrambling, transport errors ---------------------------

TEST(DemuxContinuity, DuplicatesTakenOnceGapsMarkDiscontinuity) {
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
  TTsBuilder ts;
  ts.Pes(kV, Bytes(400, 1), {.Pts = 90000, .Pcr = 27000000});  // CC 0, 1, 2
  ts.Pes(kV, Bytes(400, 2), {.Pts = 93600});                   // CC 3, 4, 5
  ts.Pes(kV, Bytes(100, 3), {.Pts = 97200});                   // CC 6
  std::vector<uint8_t> s = ts.Take();
  auto packet = [&](size_t i) { return std::vector<uint8_t>(s.begin() + long(i * 188), s.begin() + long(i * 188 + 188)); };
  // Feeding packet 1 twice repeats a continuity counter, which counts as a duplicate. Leaving out
  // packet 3 loses the first packet of the second PES.
  for (size_t i : {0, 1, 1, 2, 4, 5, 6}) r.Feed(packet(i));  // packet 1 twice, packet 3 lost
  auto out = r.Finish();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Data, Bytes(400, 1));  // the duplicate did not double any bytes
  // The first buffer after start also carries the discontinuity flag, together with PesStart.
  EXPECT_EQ(out[0].Flags & (kBufferDiscontinuity | kBufferPesStart), kBufferDiscontinuity | kBufferPesStart);
  EXPECT_EQ(out[1].Flags, kBufferDiscontinuity);  // the rest of the damaged PES, marked
  // The second PES is 14 header bytes plus 400 payload bytes. Its first 184-byte packet is lost,
  // leaving 230 bytes, which are delivered without PesStart.
  EXPECT_EQ(out[1].Data.size(), 400u + 14 - 184);
  EXPECT_EQ(out[2].Pts, 97200);
  EXPECT_EQ(out[2].Flags & kBufferDiscontinuity, 0);
  EXPECT_EQ(r.demux.Counters().Stream[kStreamVideo].Duplicates, 1u);
  TSourceStats st;
  r.demux.Statistics(st);
  EXPECT_EQ(st.ContinuityErrors, 1u);
}

// A scrambled first packet makes Receive return kStatusFail and counts one rejection. Scrambling
// is checked only until a clear packet has been taken.
TEST(DemuxContinuity, ScrambledFirstPacketIsRejected) {
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
  TTsBuilder ts;
  ts.Pes(kV, Bytes(100, 1), {.Pts = 90000, .Pcr = 27000000, .Scrambling = 2});
  EXPECT_EQ(r.Feed(ts.Take()), kStatusFail);
  TTsBuilder clear;
  clear.Pes(kV, Bytes(100, 1), {.Pts = 90000, .Pcr = 27000000});
  clear.Pes(kV, Bytes(100, 1), {.Pts = 93600, .Scrambling = 3});  // after a clear packet: not examined
  EXPECT_EQ(r.Feed(clear.Take()), kStatusOk);
  EXPECT_EQ(r.demux.Counters().Stream[kStreamVideo].ScrambledRejected, 1u);
}

TEST(DemuxContinuity, PriorityModeTakesOnlyFlaggedPackets) {
  TDemuxSetup s = TsSetup(kV | kGenericVideo, kNoPid);
  // With VideoPriority set, only packets with the transport priority bit are taken, so the PES at
  // 93600 is dropped.
  s.VideoPriority = 1;
  TRunning r(s);
  TTsBuilder ts;
  ts.Pes(kV, Bytes(100, 1), {.Pts = 90000, .Pcr = 27000000, .Priority = true});
  ts.Pes(kV, Bytes(100, 2), {.Pts = 93600});
  ts.Pes(kV, Bytes(100, 3), {.Pts = 97200, .Priority = true});
  r.Feed(ts.Take());
  EXPECT_EQ(PesTimes(r.Finish()), (std::vector<int64_t>{90000, 97200}));
}

// ---- chunking and resynchronisation -------------------------------------

TEST(DemuxInput, AnyChunkingAndGarbageGiveTheSameOutput) {
  TTsBuilder ts;
  int64_t pcr = 27000000;
  for (int i = 0; i < 20; ++i) {
    ts.Pes(kV, Bytes(500 + i * 37, uint8_t(i)), {.Pts = 90000 + i * 3600, .Pcr = pcr});
    // The raw output receives whole 188-byte packets of PIDs other than the video PID, one per
    // loop here, which makes 20 · 188 bytes.
    ts.Pes(0x300, Bytes(100, 1));  // raw output
    pcr += 1080000;
  }
  const std::vector<uint8_t> stream = ts.Take();
  uint64_t skipped = 0;  // by the last run
  // Feeds the bytes in chunk sizes that cycle through the list, for example 189, 5, 1000, 189 and
  // so on, then flushes. It returns the concatenated video and raw output and records the skipped
  // byte count.
  auto run = [&skipped](const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks) {
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
    size_t pos = 0, k = 0;
    while (pos < bytes.size()) {
      size_t n = std::min(chunks[k++ % chunks.size()], bytes.size() - pos);
      r.demux.Receive(bytes.data() + pos, n);
      pos += n;
    }
    r.demux.Receive(nullptr, 0);
    skipped = r.demux.Counters().SyncLossBytes;
    return std::make_pair(Concat(Drain(r.demux, kStreamVideo)), Concat(Drain(r.demux, kStreamRaw)));
  };
  const auto whole = run(stream, {stream.size()});
  size_t videoBytes = 0;
  // 20 · 500 + 37 · (0 + … + 19) = 10000 + 7030 = 17030 bytes.
  for (int i = 0; i < 20; ++i) videoBytes += 500 + i * 37;
  ASSERT_EQ(whole.first.size(), videoBytes);
  EXPECT_EQ(whole.second.size(), 20u * 188);
  // These chunkings cut packets at every kind of offset: one byte short, single bytes, mixed
  // sizes, and three packets plus one.
  for (const auto& chunks : std::vector<std::vector<size_t>>{{187}, {1}, {189, 5, 1000}, {188 * 3 + 1}}) {
    SCOPED_TRACE(chunks[0]);
    EXPECT_EQ(run(stream, chunks), whole);
    EXPECT_EQ(skipped, 0u);
  }
  // Garbage between packets (including stray 0x47 bytes) is skipped and counted.
  std::vector<uint8_t> dirty;
  for (size_t i = 0; i < stream.size(); i += 188) {
    dirty.insert(dirty.end(), stream.begin() + long(i), stream.begin() + long(i) + 188);
    // Every seventh packet is followed by five junk bytes that include two 0x47 sync bytes. The
    // resynchronisation must skip exactly these 5 bytes each time and no real data.
    if (i % (188 * 7) == 0) dirty.insert(dirty.end(), {0x47, 0x00, 0x12, 0x47, 0x99});
  }
  const uint64_t junk = dirty.size() - stream.size();
  EXPECT_EQ(run(dirty, {dirty.size()}), whole);
  EXPECT_EQ(skipped, junk);
  EXPECT_EQ(run(dirty, {97}), whole);
  EXPECT_EQ(skipped, junk);
}

// ---- gates ---------------------------------------------------------------

TEST(DemuxGates, ClosingCompletesThePesAndOpeningWaitsForAStart) {
  // A 1000-byte buffer size, so the 2500-byte PES fills several buffers.
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kNoPid, 0, 0, 1000));
  TTsBuilder ts;
  ts.Pes(kV, Bytes(600, 1), {.Pts = 90000, .Pcr = 27000000});
  std::vector<uint8_t> first = ts.Take();
  r.demux.Receive(first.data(), 188);  // the PES has begun
  // The PES at 90000 has already begun, so closing the gate lets it finish. Its 600 bytes are
  // delivered.
  r.demux.SetGates(0);                 // close while it is in progress
  r.demux.Receive(first.data() + 188, first.size() - 188);
  ts.Pes(kV, Bytes(600, 2), {.Pts = 93600});
  ts.Pes(kV, Bytes(2500, 3), {.Pts = 97200});  // several 1000-byte buffers
  std::vector<uint8_t> more = ts.Take();
  // Every packet of the second chunk except the last three, so the cut lands inside the 2500-byte
  // PES.
  size_t half = (more.size() / 188 - 3) * 188;  // stop in the middle of the big PES
  r.Feed(std::vector<uint8_t>(more.begin(), more.begin() + long(half)));
  // Reopening mid-PES does not deliver the rest of the PES at 97200. Output resumes at the next
  // PES start, 100800, which carries the discontinuity flag.
  r.demux.SetGates(1);  // reopen mid-PES
  r.Feed(std::vector<uint8_t>(more.begin() + long(half), more.end()));
  ts.Pes(kV, Bytes(300, 4), {.Pts = 100800});
  r.Feed(ts.Take());
  r.demux.Receive(nullptr, 0);
  std::vector<TOut> out = Drain(r.demux, kStreamVideo);
  std::vector<int64_t> delivered;
  size_t emptied = 0;
  for (const TOut& o : out) {
    if (o.Flags & kBufferEndOfStream) continue;
    if (o.Data.empty()) ++emptied;
    else if (o.Flags & kBufferPesStart) delivered.push_back(o.Pts);
  }
  EXPECT_EQ(delivered, (std::vector<int64_t>{90000, 100800}));
  // Only the PES at 90000 and the PES at 100800 contribute bytes. Everything fed between them, the
  // PES at 93600 and all of the PES at 97200, travels as empty buffers.
  EXPECT_EQ(Concat(out).size(), 600u + 300u);
  EXPECT_GE(emptied, 3u);  // gated buffers travel with length 0
  EXPECT_TRUE(out.back().Flags & kBufferEndOfStream);
  TOut reopened;
  for (const TOut& o : out)
    if (o.Pts == 100800) reopened = o;
  EXPECT_TRUE(reopened.Flags & kBufferDiscontinuity);
}

// ---- pool and queue limits -------------------------------------------------

TEST(DemuxPool, LiveOverflowReportsAndBlockingWaitsForReleases) {
  {
    // Live mode with a pool of 4 buffers of 1000 bytes and no reader. Ten 900-byte PES overflow
    // the pool. Receive still returns kStatusOk, while bytes are dropped, counted and posted once.
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kNoPid, 0, 4, 1000));
    TTsBuilder ts;
    for (int i = 0; i < 10; ++i) ts.Pes(kV, Bytes(900, uint8_t(i)), {.Pts = 90000 + i * 3600, .Pcr = 27000000 + i * 1080000});
    EXPECT_EQ(r.Feed(ts.Take()), kStatusOk);
    EXPECT_GT(r.demux.ErrorCount(kDemuxErrorBufferOverflow), 0u);
    EXPECT_EQ(r.Posted(kDemuxErrorBufferOverflow), 1u);
    EXPECT_LE(r.demux.Pool().AllocatedCount(), 4u);
    EXPECT_GT(r.demux.Counters().Stream[kStreamVideo].DroppedBytes, 0u);
  }
  {
    // Blocking: the producer waits for the pin to hand buffers back; nothing is lost.
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid, kNoPid, 0x02, 4, 1000));
    std::atomic<bool> done{false};
    std::vector<uint8_t> got;
    std::thread pin([&] {
      // The reader keeps going until the producer has finished and the queue is empty. Each
      // NextBuffer call waits at most 20 ms, so the loop sees done promptly.
      while (!done || r.demux.Queue(kStreamVideo).Count() > 0) {
        if (TStreamBuffer* b = r.demux.NextBuffer(kStreamVideo, std::chrono::milliseconds(20))) {
          if (!(b->Flags & kBufferEndOfStream)) got.insert(got.end(), b->Payload(), b->Payload() + b->Length);
          r.demux.ReleaseBuffer(b);
        }
      }
    });
    TTsBuilder ts;
    size_t total = 0;
    for (int i = 0; i < 40; ++i) {
      ts.Pes(kV, Bytes(900, uint8_t(i)), {.Pts = 90000 + i * 3600, .Pcr = 27000000 + i * 1080000});
      total += 900;
    }
    EXPECT_EQ(r.Feed(ts.Take()), kStatusOk);
    // The flush queues the last PES. done is set only afterwards, so the reader cannot stop before
    // those bytes are queued.
    r.demux.Receive(nullptr, 0);
    done = true;
    pin.join();
    // In blocking mode all 40 · 900 = 36000 bytes arrive, and no overflow is counted.
    EXPECT_EQ(got.size(), total);
    EXPECT_EQ(r.demux.ErrorCount(kDemuxErrorBufferOverflow), 0u);
  }
}

// With no owner, the raw output is not connected. The 50 packets on PID 0x200 per PES must
// therefore never take buffers from the 8-entry pool, or video bytes would be dropped.
TEST(DemuxPool, WithoutAStreamSourceRawPacketsDoNotFillThePool) {
  TTSDemuxer d;  // no owner: video and audio outputs only
  ASSERT_EQ(d.Setup(TsSetup(kV | kGenericVideo, kNoPid, kNoPid, 0, 8, 1000)), kStatusOk);
  d.Start();
  d.Run();
  TTsBuilder ts;
  size_t expected = 0;
  for (int i = 0; i < 40; ++i) {
    ts.Pes(kV, Bytes(900, uint8_t(i)), {.Pts = 90000 + i * 3600, .Pcr = 27000000 + i * 1080000});
    expected += 900;
    for (int k = 0; k < 50; ++k) ts.Packet(0x200, Bytes(184, 1), k == 0);
  }
  std::vector<uint8_t> s = ts.Take();
  size_t got = 0;
  // Fifty packets are fed at a time, with the video drained after each chunk, so that the video
  // queue alone never needs more than the pool holds.
  for (size_t pos = 0; pos < s.size(); pos += 188 * 50) {
    d.Receive(s.data() + pos, std::min<size_t>(188 * 50, s.size() - pos));
    got += Concat(Drain(d, kStreamVideo)).size();
  }
  d.Receive(nullptr, 0);
  got += Concat(Drain(d, kStreamVideo)).size();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(d.Queue(kStreamRaw).Count(), 0u);
  EXPECT_EQ(d.Counters().Stream[kStreamVideo].DroppedBytes, 0u);
}

TEST(DemuxPool, BuffersOutliveResetStopAndTheDemultiplexer) {
  TStreamBuffer* held = nullptr;
  std::vector<uint8_t> expect = Bytes(500, 42);
  {
    TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
    TTsBuilder ts;
    ts.Pes(kV, expect, {.Pts = 90000, .Pcr = 27000000});
    r.Feed(ts.Take());
    r.demux.Receive(nullptr, 0);
    held = r.demux.NextBuffer(kStreamVideo, std::chrono::milliseconds(0));
    ASSERT_NE(held, nullptr);
    r.demux.Stop();
    // Stop releases every queued buffer, but one handed out with NextBuffer stays valid.
    EXPECT_EQ(r.demux.Pool().AllocatedCount(), 1u);  // only the held buffer still exists
    // Setting up again while that buffer is still out succeeds, and the buffer survives the
    // demultiplexer's destruction at the end of the block.
    ASSERT_EQ(r.demux.Setup(TsSetup(kV, kNoPid)), kStatusOk);
  }
  ASSERT_EQ(held->Length, expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), held->Payload()));
  ReleaseStreamBuffer(held);  // frees the buffer and, with it, the pool
}

TEST(DemuxPool, AnExceptionInsideReceiveIsAFailure) {
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
  r.demux.SetRawCallbacks([](const uint8_t*, uint32_t, int64_t, int64_t) { throw std::runtime_error("sink"); }, {});
  TTsBuilder ts;
  ts.Pes(kV, Bytes(100, 1), {.Pts = 90000, .Pcr = 27000000});
  ts.Pes(kV, Bytes(100, 1), {.Pts = 93600});
  // The throw escapes the raw callback during Receive. Receive reports it as kStatusFail and
  // counts it in Exceptions.
  EXPECT_EQ(r.Feed(ts.Take()), kStatusFail);
  EXPECT_EQ(r.demux.Counters().Exceptions, 1u);
}

TEST(DemuxPool, StoppedAndDetectingStatesDeliverNothing) {
  TTSDemuxer d;
  uint8_t pkt[188] = {0x47};
  // A default-constructed demultiplexer that was never started rejects input with kStatusFalse and
  // has nothing queued.
  EXPECT_EQ(d.Receive(pkt, sizeof pkt), kStatusFalse);  // not running
  EXPECT_EQ(d.NextBuffer(kStreamVideo, std::chrono::milliseconds(0)), nullptr);
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid), false);  // paused: delivers, reports nothing
  TTsBuilder ts;
  // The PTS steps of 900000 ticks (10 s) would be gaps while running. Paused, they are delivered
  // without any gap error.
  for (int i = 0; i < 3; ++i) ts.Pes(kV, Bytes(100, 1), {.Pts = 90000 + i * 900000, .Pcr = 27000000});
  r.Feed(ts.Take());
  EXPECT_EQ(r.demux.ErrorCount(kDemuxErrorGap), 0u);
  EXPECT_EQ(Drain(r.demux, kStreamVideo).size(), 3u);
}

TEST(DemuxPool, StatisticsRatesAndCurrentTimes) {
  TRunning r(TsSetup(kV | kGenericVideo, kNoPid));
  EXPECT_FALSE(r.demux.CurrentTime(2).has_value());
  TTsBuilder ts;
  for (int i = 0; i < 30; ++i)
    ts.Pes(kV, Bytes(1000, uint8_t(i)), {.Pts = 90000 + i * 3600, .Pcr = (90000 + i * 3600) * 300 - 27000});
  r.Feed(ts.Take());
  // 1000 bytes every 40 ms comes to 25000 bytes per second.
  EXPECT_EQ(r.demux.Rates().VideoBytesPerSecond, 25000u);  // 1000 bytes every 40 ms
  // The last PTS is 90000 + 29 · 3600 = 194400. At 90 kHz, 9 ticks are 1000 units of 100 ns,
  // giving 21600000. The clock below works out to (58320000 − 27000) · 10 / 27 = 21590000.
  EXPECT_EQ(r.demux.CurrentTime(1).value(), (90000 + 29 * 3600) * 1000 / 9);
  EXPECT_EQ(r.demux.CurrentTime(2).value(), ((90000 + 29 * 3600) * 300 - 27000) * 10 / 27);
  EXPECT_FALSE(r.demux.CurrentTime(0).has_value());  // no audio
  TSourceStats st;
  r.demux.Statistics(st);
  // Only the low 20 bits are compared. Both outputs are connected and both gates open, but only
  // video has data and is delivering.
  EXPECT_EQ(st.Flags & 0xFFFFF, kStatsVideoConnected | kStatsAudioConnected | kStatsVideoGate | kStatsAudioGate |
                                   kStatsVideoData | kStatsVideoDelivering);
  // Nothing was drained, so all 30 PES are still queued.
  EXPECT_EQ(st.VideoQueued, 30u);
  EXPECT_EQ(st.VideoPts, 90000 + 29 * 3600);
  EXPECT_EQ(st.VideoPid, kV);
  r.demux.Stop();
  EXPECT_EQ(r.demux.Rates().VideoBytesPerSecond, 0u);  // only while running
}

TEST(DemuxDetect, FindsFormatsAndReportsOnlyChangedOnes) {
  TTsBuilder ts;
  std::vector<uint8_t> pes;
  for (int k = 0; k < 3; ++k) {
    auto f = Mp2Frame(48000);
    pes.insert(pes.end(), f.begin(), f.end());
  }
  // A PES of three MP2 frames at 48 kHz spans 3 · 1152 samples, which is 72 ms, or 6480 ticks at
  // 90 kHz.
  for (int i = 0; i < 4; ++i) ts.Pes(kA, pes, {.Pts = 90000 + i * 6480, .Pcr = (90000 + i * 6480) * 300, .StreamId = 0xC0});
  const std::vector<uint8_t> stream = ts.Take();
  TFormatInfo same;
  ASSERT_TRUE(CheckMpegAudioHeader(Mp2Frame(48000), same));
  struct TCase {
    const char* Name;
    uint32_t Mask;
    bool ExpectSame;
    uint32_t Timeout;
    int32_t Status;
    uint32_t MaskAfter;
  };
  // The outcomes with mask bit 2 for audio. If the owner expects nothing, the mask stays 2 and the
  // status is OK. If the owner already expects the detected format, the mask comes back 0. If mask
  // 3 also asks for video, which never arrives, Detect times out after 200 with kStatusFalse and
  // leaves 2.
  for (const TCase& c : {TCase{"new format", 2, false, 5000, kStatusOk, 2}, TCase{"as expected", 2, true, 5000, kStatusOk, 0},
                         TCase{"video missing", 3, false, 200, kStatusFalse, 2}}) {
    SCOPED_TRACE(c.Name);
    TFakeOwner owner;
    if (c.ExpectSame) owner.Audio = same;
    TTSDemuxer d(&owner);
    d.Setup(TsSetup(kV, kA));
    std::atomic<bool> stop{false};
    // The stream is repeated every 5 ms until Detect returns, so detection always has fresh input.
    std::thread producer([&] {
      while (!stop) {
        d.Receive(stream.data(), stream.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    uint32_t mask = c.Mask;
    int32_t status = d.Detect(mask, c.Timeout);
    stop = true;
    producer.join();
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(mask, c.MaskAfter);
    // Detect leaves the demultiplexer stopped in every case, while the detected audio format stays
    // readable in the statistics.
    EXPECT_EQ(d.State(), TTSDemuxer::kStopped);
    TSourceStats st;
    d.Statistics(st);
    EXPECT_EQ(st.AudioFormat.SampleRate(), 48000);  // the detected format stays readable
  }
}

// ---- setup ------------------------------------------------------------------

TEST(DemuxSetup, RecordFieldsKindsAndVersion) {
  struct TCase {
    uint16_t Video, Audio, Pcr;
    uint32_t Flags;
    uint8_t VideoKind, AudioKind;
    uint16_t VideoPid, AudioPid, PcrPid;
    uint32_t BufferSize;
    bool Blocking;
  };
  // The rows show the top bits of the video and audio words choosing the kind, for example 0x8100
  // for H.264 and 0x4100 for HEVC on PID 0x100. A PCR PID equal to the video PID, or 0x1FFF, ends
  // up as kNoPid. Flags 0x02, 0x04 and 0x08 all give blocking mode.
  const std::vector<TCase> cases = {
      {0x0100, 0x0101, 0x0102, 0, skMpeg2Video, skMpegAudio, 0x100, 0x101, 0x102, 8192, false},
      {0x8100, 0x4101, 0x0100, 0x02, skH264Video, skAacAudio, 0x100, 0x101, kNoPid, 8192, true},
      {0x4100, 0x8101, 0x1FFF, 0x02, skHevcVideo, skAc3Audio, 0x100, 0x101, kNoPid, 8192, true},
      {0x00E0, 0x00BD, 0x0100, 0x04, skMpeg2Video, skMpegAudio, 0xE0, 0xBD, kNoPid, 8192, true},
      {0xE100, 0xC101, 0x0000, 0, skVideo, skAes3Audio, 0x100, 0x101, kNoPid, 65536, false},
      {0xFFFF, 0x8123, kNoPid, 0x08, skVideo, skAc3Audio, kNoPid, 0x64, kNoPid, 8192, true},
  };
  for (const TCase& c : cases) {
    TTSDemuxer d;
    TDemuxSetup s = TsSetup(c.Video, c.Audio, c.Pcr, c.Flags);
    // The setup also exists as a 24-byte record. Write and Parse must round-trip it.
    std::array<uint8_t, 24> rec{};
    s.Write(rec);
    EXPECT_EQ(TDemuxSetup::Parse(rec).Audio, c.Audio);
    ASSERT_EQ(d.Setup(rec), kStatusOk);
    // After Setup, bytes 22 and 23 read 0x0308 little-endian, and byte 20 holds the low byte of
    // the flags.
    EXPECT_EQ(rec[22] | (rec[23] << 8), 0x0308);
    EXPECT_EQ(rec[20], c.Flags & 0xFF);
    // The video kind is compared only when a video PID is in use.
    if (c.VideoPid != kNoPid) {
      EXPECT_EQ(d.VideoKind(), c.VideoKind);
    }
    EXPECT_EQ(d.AudioKind(), c.AudioKind);
    EXPECT_EQ(d.VideoPid(), c.VideoPid);
    EXPECT_EQ(d.AudioPid(), c.AudioPid);
    EXPECT_EQ(d.PcrPid(), c.PcrPid);
    EXPECT_EQ(d.BufferSize(), c.BufferSize);
    EXPECT_EQ(d.BlockingMode(), c.Blocking);
  }
}

// ---- audio format --------------------------------------------------------

TEST(DemuxAudio, FormatChangeMidStreamIsMarkedAndPosted) {
  TRunning r(TsSetup(kNoPid, kA, kNoPid));
  TTsBuilder ts;
  int64_t pts = 90000;
  // Each PES holds three MP2 frames of the given rate and advances the PTS by 6480.
  auto pesOf = [&](int rate) {
    std::vector<uint8_t> p;
    for (int i = 0; i < 3; ++i) {
      auto f = Mp2Frame(rate, uint8_t(i));
      p.insert(p.end(), f.begin(), f.end());
    }
    ts.Pes(kA, p, {.Pts = pts, .Pcr = pts * 300, .StreamId = 0xC0});
    pts += 3 * 2160;
  };
  pesOf(48000);
  pesOf(48000);
  // The rate switches at the third PES. That buffer, and the very first one, differ from the
  // format before them.
  pesOf(44100);
  pesOf(44100);
  r.Feed(ts.Take());
  r.demux.Receive(nullptr, 0);
  auto out = Drain(r.demux, kStreamAudio);
  ASSERT_EQ(PesTimes(out).size(), 4u);
  std::vector<bool> changed;
  for (const TOut& o : out)
    if (!o.Data.empty()) changed.push_back(o.Flags & kBufferFormatChange);
  // The first buffer differs from the (empty) expected format, the third from the first.
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true, false}));
  r.queue.Pump();
  std::vector<int64_t> audioChanges;
  // Messages with WParam 129 are collected as audio format changes. LParam holds the change bits,
  // and the second message must include the sample rate bit.
  for (auto& m : r.messages)
    if (m.WParam == 129) audioChanges.push_back(m.LParam);
  ASSERT_EQ(audioChanges.size(), 2u);
  EXPECT_TRUE(audioChanges[1] & kChangeSampleRate);
  TSourceStats st;
  r.demux.Statistics(st);
  EXPECT_EQ(st.AudioFormat.SampleRate(), 44100);
  EXPECT_TRUE(st.Flags & kStatsAudioFormat);
  // 192000 bit/s is the MP2 frames' bitrate.
  EXPECT_EQ(r.demux.Rates().AudioBitrate, 192000u);
}

TEST(DemuxAudio, LiveAudioQueueLimitFollowsTheByteRate) {
  TRunning r(TsSetup(kNoPid, kA, kNoPid));
  TTsBuilder ts;
  // Twenty PES of three 576-byte frames each, which is 1728 bytes. 192000 bit/s is 24000 bytes per
  // second.
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> p;
    for (int k = 0; k < 3; ++k) {
      auto f = Mp2Frame(48000);
      p.insert(p.end(), f.begin(), f.end());
    }
    ts.Pes(kA, p, {.Pts = 90000 + i * 6480, .Pcr = (90000 + i * 6480) * 300, .StreamId = 0xC0});
  }
  r.Feed(ts.Take());
  // 24000 bytes/s x 700 ms: 16800 bytes, exceeded by 20 x 1728 queued bytes.
  EXPECT_EQ(r.demux.Queue(kStreamAudio).ByteLimit(), 16800u);
  // With nothing drained, the queue passes its byte limit, and that counts as the graph being too
  // late.
  EXPECT_GT(r.demux.ErrorCount(kDemuxErrorGraphTooLate), 0u);
}

}  // namespace
}  // namespace orvane::test
