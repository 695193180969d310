#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/main_queue.h"
#include "si/pmt_parser.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Cat;
using test::Descriptor;
using test::MakePat;
using test::MakePmt;
using test::MakeSdt;
using test::Packet;
using test::TEs;

Bytes Lang(const char* l) { return Descriptor(0x0A, Bytes{uint8_t(l[0]), uint8_t(l[1]), uint8_t(l[2]), 0}); }

// Feeds whole sections, each in one packet of its own, with running CCs.
struct TFeeder {
  TPMTParser& parser;
  uint8_t cc[8192] = {};
  bool Feed(uint16_t pid, const Bytes& section) {
    Bytes p = Packet(pid, true, cc[pid]++, Cat({{0x00}, section}));
    return parser.PushPacket(p.data());
  }
};

struct TOwner {
  TPumpedMainQueue queue;
  std::vector<TMessage> messages;
  TQueueReceiver receiver{queue, [this](const TMessage& m) { messages.push_back(m); }};
};

const std::vector<TEs> kStreams = {{0x02, 0x101, {}}, {0x03, 0x102, Lang("deu")}};

TEST(PmtParser, FollowsPatPmtAndSdtWithNotifications) {
  TOwner owner;
  TPMTParser parser(&owner.queue, owner.receiver.Id());
  TFeeder f{parser};
  parser.Start(/*sid*/ 7, /*pmt*/ 0x100, /*tsid*/ 0, /*onid*/ 0, /*mode*/ 1, "Test (X)");
  EXPECT_EQ(parser.Info().ChannelNameText(), "Test");

  // A PMT before any PAT is not decoded.
  EXPECT_FALSE(f.Feed(0x100, MakePmt(7, 1, 0x101, {}, kStreams)));
  EXPECT_FALSE(parser.PmtReceived());
  // The PAT moves the PMT to 0x200: notification 1335 carrying the parser's id.
  f.Feed(0, MakePat(33, 0, {{0, 0x10}, {7, 0x200}}));
  owner.queue.Pump();
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].Msg, kNotifyMessage);
  EXPECT_EQ(owner.messages[0].WParam, kNotifyPmtPidChanged);
  EXPECT_EQ(owner.messages[0].LParam, parser.Id());
  EXPECT_EQ(parser.Info().PmtPid, 0x200);
  EXPECT_EQ(parser.TransportStreamId(), 33);
  EXPECT_TRUE(parser.Waiting());
  // While waiting, sections are left alone.
  EXPECT_FALSE(f.Feed(0x200, MakePmt(7, 1, 0x101, {}, kStreams)));
  parser.Acknowledge();
  // The PMT with the same version as before is decoded once the PAT is in.
  EXPECT_TRUE(f.Feed(0x200, MakePmt(7, 1, 0x101, {}, kStreams)));
  owner.queue.Pump();
  ASSERT_EQ(owner.messages.size(), 2u);
  EXPECT_EQ(owner.messages[1].WParam, kNotifyPmtDecoded);
  EXPECT_EQ(parser.Info().VideoPid, 0x101);
  EXPECT_EQ(parser.Info().ServiceId, 7);
  parser.Acknowledge();
  // Same version again: nothing new. Another program number on the PID: ignored.
  EXPECT_FALSE(f.Feed(0x200, MakePmt(7, 1, 0x101, {}, kStreams)));
  EXPECT_FALSE(f.Feed(0x200, MakePmt(8, 2, 0x101, {}, kStreams)));
  // A PAT version change with the same PMT PID updates the TSID silently.
  f.Feed(0, MakePat(34, 1, {{7, 0x200}}));
  EXPECT_EQ(parser.TransportStreamId(), 34);
  EXPECT_FALSE(parser.Waiting());
  // An SDT of this transport stream with a new ONID makes the next PMT decode again.
  f.Feed(0x11, MakeSdt(99, 1, 0, {{7, 1, "P", "N"}}));  // other TSID: ignored
  EXPECT_EQ(parser.OriginalNetworkId(), 0);
  f.Feed(0x11, MakeSdt(34, 0x55, 0, {{7, 1, "P", "N"}}));
  EXPECT_EQ(parser.OriginalNetworkId(), 0x55);
  EXPECT_TRUE(f.Feed(0x200, MakePmt(7, 1, 0x101, {}, kStreams)));
  owner.queue.Pump();
  EXPECT_EQ(owner.messages.size(), 3u);
}

TEST(PmtParser, CorruptSectionsNeverReachTheSummary) {
  TPMTParser parser;
  TFeeder f{parser};
  parser.Start(7, 0x100, 0, 0, 1, "X");
  Bytes pat = MakePat(1, 0, {{7, 0x300}});
  pat[10] ^= 0x01;  // PMT PID bit flipped, CRC now wrong
  f.Feed(0, pat);
  EXPECT_EQ(parser.Info().PmtPid, 0x100);
  f.Feed(0, MakePat(1, 0, {{7, 0x100}}));
  Bytes pmt = MakePmt(7, 0, 0x101, {}, kStreams);
  pmt[13] ^= 0x01;  // a PID bit
  EXPECT_FALSE(f.Feed(0x100, pmt));
  EXPECT_FALSE(parser.PmtReceived());
  EXPECT_EQ(parser.PmtFilter().Stats().CrcErrors, 1u);
  EXPECT_TRUE(f.Feed(0x100, MakePmt(7, 0, 0x101, {}, kStreams)));
}

TEST(PmtParser, OwnerWithoutReceiverNeverWaits) {
  // Without a receiver, and with a receiver that is gone: PushPacket tells
  // about new PMTs and the parser keeps following.
  for (bool withQueue : {false, true}) {
    SCOPED_TRACE(withQueue);
    TPumpedMainQueue queue;
    ReceiverId gone = queue.Register([](const TMessage&) {});
    queue.Unregister(gone);
    TPMTParser parser(withQueue ? &queue : nullptr, withQueue ? gone : kNoReceiver);
    TFeeder f{parser};
    parser.Start(7, 0x100, 0, 0, 1, "X");
    f.Feed(0, MakePat(1, 0, {{7, 0x200}}));
    EXPECT_FALSE(parser.Waiting());
    EXPECT_TRUE(f.Feed(0x200, MakePmt(7, 0, 0x101, {}, kStreams)));
    EXPECT_FALSE(parser.Waiting());
    EXPECT_TRUE(f.Feed(0x200, MakePmt(7, 1, 0x111, {}, kStreams)));
    EXPECT_EQ(parser.Info().PcrPid, 0x111);
  }
}

TEST(PmtParser, ServiceMissingFromPatWaitsQuietly) {
  TOwner owner;
  TPMTParser parser(&owner.queue, owner.receiver.Id());
  TFeeder f{parser};
  parser.Start(7, 0x100, 0, 0, 1, "X");
  f.Feed(0, MakePat(1, 0, {{8, 0x200}}));
  EXPECT_FALSE(f.Feed(0x100, MakePmt(7, 0, 0x101, {}, kStreams)));
  owner.queue.Pump();
  EXPECT_TRUE(owner.messages.empty());
  EXPECT_EQ(parser.PatFilter().HandledVersion, 255);
  // Reset forgets the summary and what was handled.
  f.Feed(0, MakePat(1, 0, {{7, 0x100}}));
  EXPECT_TRUE(f.Feed(0x100, MakePmt(7, 0, 0x101, {}, kStreams)));
  parser.Acknowledge();
  parser.Reset();
  EXPECT_FALSE(parser.PmtReceived());
  EXPECT_EQ(parser.Info().VideoPid, 0);
}

TEST(PmtParser, KeepsTheTeletextDescriptor) {
  TPMTParser parser;
  TFeeder f{parser};
  parser.Start(7, 0x100, 0, 0, 1, "X");
  f.Feed(0, MakePat(1, 0, {{7, 0x100}}));
  Bytes ttx = Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0x00});
  EXPECT_TRUE(f.Feed(0x100, MakePmt(7, 0, 0x101, {}, {{0x06, 0x120, ttx}})));
  EXPECT_EQ(parser.TeletextDescriptor(), ttx);
  EXPECT_EQ(parser.Info().TeletextPid, 0x120);
}

TEST(PmtParser, NotificationsCarryIdsThatOutliveTheParser) {
  TOwner owner;
  int64_t firstId = 0;
  {
    TPMTParser first(&owner.queue, owner.receiver.Id());
    firstId = first.Id();
    TFeeder f{first};
    first.Start(7, 0x100, 0, 0, 1, "X");
    f.Feed(0, MakePat(1, 0, {{7, 0x200}}));
  }  // gone before the main thread handles its notification
  TPMTParser second(&owner.queue, owner.receiver.Id());
  owner.queue.Pump();
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].LParam, firstId);
  EXPECT_NE(second.Id(), firstId);  // an owner looking for its parser finds none
}

TEST(PmtParser, DataThreadAndMainThreadTakeTurns) {
  // A data thread repeats the tables as a broadcast does; the main thread
  // reads the summary on each notification and acknowledges. Every version
  // is seen once, in order, with its own contents.
  TOwner owner;
  TPMTParser parser(&owner.queue, owner.receiver.Id());
  parser.Start(7, 0x100, 0, 0, 1, "X");
  constexpr int kVersions = 20;
  std::atomic<int> acknowledged{-1};
  std::atomic<bool> stop{false};
  std::vector<int> seenPcr;
  TQueueReceiver reader(owner.queue, [&](const TMessage& m) {
    if (m.LParam != parser.Id()) return;
    if (m.WParam == kNotifyPmtDecoded) seenPcr.push_back(parser.Info().PcrPid);
    parser.Acknowledge();
    acknowledged = int(seenPcr.size()) - 1;
  });
  parser.SetNotify(&owner.queue, reader.Id());
  std::thread data([&] {
    TFeeder f{parser};
    int version = 0;
    while (!stop && version < kVersions) {
      f.Feed(0, MakePat(1, 0, {{7, 0x100}}));
      f.Feed(0x100, MakePmt(7, uint8_t(version), uint16_t(0x100 + version), {}, kStreams));
      if (acknowledged.load() >= version) ++version;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool done = owner.queue.PumpUntil([&] { return acknowledged.load() >= kVersions - 1; }, std::chrono::seconds(30));
  stop = true;
  data.join();
  owner.queue.Pump();
  ASSERT_TRUE(done);
  ASSERT_EQ(seenPcr.size(), size_t(kVersions));
  for (int v = 0; v < kVersions; ++v) EXPECT_EQ(seenPcr[size_t(v)], 0x100 + v);
}

// CA PMT ------------------------------------------------------------------

TEST(CaPmt, WithoutCaDescriptors) {
  TPMTParser parser;
  EXPECT_TRUE(parser.BuildCaPmt(false).empty());  // no PMT yet
  TFeeder f{parser};
  parser.Start(0x1234, 0x100, 0, 0, 1, "X");
  f.Feed(0, MakePat(1, 0, {{0x1234, 0x100}}));
  ASSERT_TRUE(f.Feed(0x100, MakePmt(0x1234, 5, 0x101, {},
                                    {{0x02, 0x101, {}}, {0x03, 0x102, Lang("deu")}, {0x05, 0x103, {}}})));
  const Bytes expected = {0x03, 0x12, 0x34, 0xC0 | 5 << 1 | 1, 0xF0, 0x00,
                          0x02, 0xE1, 0x01, 0x00, 0x00,
                          0x03, 0xE1, 0x02, 0x00, 0x00};  // type 0x05 left out
  EXPECT_EQ(parser.BuildCaPmt(false), expected);
  uint8_t small[8];
  EXPECT_EQ(parser.BuildCaPmt(small, false), 0u);
  uint8_t big[64];
  EXPECT_EQ(parser.BuildCaPmt(big, false), expected.size());
}

TEST(CaPmt, ProgramAndStreamLevelDescriptors) {
  const Bytes progCa = Descriptor(0x09, Bytes{0x06, 0x04, 0xE5, 0x00});
  const Bytes esCa = Descriptor(0x09, Bytes{0x18, 0x00, 0xE6, 0x00});
  TPMTParser parser;
  TFeeder f{parser};
  parser.Start(1, 0x100, 0, 0, 1, "X");
  f.Feed(0, MakePat(1, 0, {{1, 0x100}}));
  ASSERT_TRUE(f.Feed(0x100, MakePmt(1, 0, 0x101, Cat({progCa, Descriptor(0x0E, Bytes{1, 2, 3})}),
                                    {{0x1B, 0x101, Cat({Lang("deu"), esCa})}})));
  const Bytes programLevel = Cat({{0x03, 0x00, 0x01, 0xC1, 0xF0, 0x07, 0x01}, progCa, {0x1B, 0xE1, 0x01, 0x00, 0x00}});
  EXPECT_EQ(parser.BuildCaPmt(true), programLevel);
  const Bytes both = Cat({{0x03, 0x00, 0x01, 0xC1, 0xF0, 0x07, 0x01}, progCa, {0x1B, 0xE1, 0x01, 0x00, 0x07, 0x01}, esCa});
  EXPECT_EQ(parser.BuildCaPmt(false), both);
  // Without program-level CA, stream-level CA is always copied.
  ASSERT_TRUE(f.Feed(0x100, MakePmt(1, 1, 0x101, {}, {{0x1B, 0x101, esCa}})));
  EXPECT_EQ(parser.BuildCaPmt(true), Cat({{0x03, 0x00, 0x01, 0xC3, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0x00, 0x07, 0x01}, esCa}));
}

}  // namespace
}  // namespace orvane
