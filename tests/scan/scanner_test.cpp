#include <gtest/gtest.h>

#include <filesystem>

#include "channels/channel_list.h"
#include "common/clock.h"
#include "devices/file_device.h"
#include "scan/scan_run.h"
#include "scan/scanner.h"
#include "scan_support.h"
#include "support/test_support.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    map_ = test::MakeScanTransponders(dir_.Path(), error);
    ASSERT_FALSE(map_.empty()) << error;
  }
  std::unique_ptr<TDVBStream> Device(uint8_t tunerType = kTunerDVBS) {
    TDeviceEntry entry;
    DVBStreamClass().InitEntry(entry);
    entry.InstID = "Filedevice";
    entry.TunerType = tunerType;
    auto dev = std::make_unique<TDVBStream>(entry, &queue_, map_.string());
    dev->SetFolders(dir_.Path().string() + "/", "/nonexistent/");
    EXPECT_TRUE(dev->Open());
    return dev;
  }
  // Symbol rate 0: the file device plays the file paced by its PCR and
  // starts it over at its end, as a transponder keeps sending its tables.
  static TTransponder Sat(uint32_t mhz, uint8_t pol = 0) { return {mhz, 0, pol, 3, 0, -1}; }
  TScanRequest Request(std::vector<TTransponder> entries, uint8_t tunerType = kTunerDVBS) {
    TScanRequest r;
    r.Base.TunerType = tunerType;
    r.Entries = std::move(entries);
    r.Store.Root = "Test";
    return r;
  }
  const TBaseChannel* Find(const std::string& name) {
    for (int i = 0; i < list_.Count(); ++i)
      if (list_.Get(i)->Name() == name) return list_.Get(i);
    return nullptr;
  }

  test::TTempDir dir_;
  fs::path map_;
  TPumpedMainQueue queue_;
  TChannelList list_;
};

TEST_F(ScanTest, ListScanStoresEveryServiceAndSkipsDeadTransponders) {
  auto dev = Device();
  TScanRun run(*dev, list_, Request({Sat(test::kFreqUmlaut), Sat(test::kFreqAlpha), Sat(test::kFreqDead), Sat(13000)}));
  RunToEnd(run, queue_);
  ASSERT_EQ(run.Results().size(), 4u);
  const auto& r = run.Results();
  EXPECT_TRUE(r[0].Locked);
  EXPECT_EQ(r[0].Tsid, 1002);
  EXPECT_TRUE(r[1].Locked);
  EXPECT_EQ(r[1].Tsid, 1001);
  EXPECT_EQ(r[1].Onid, 8472);
  EXPECT_TRUE(r[2].Tuned);   // a file, but never a PAT
  EXPECT_FALSE(r[2].Locked);
  EXPECT_FALSE(r[3].Tuned);  // no file for the frequency
  EXPECT_EQ(run.ServicesFound(), 4);
  EXPECT_EQ(run.Added(), 4);

  const TBaseChannel* alpha = Find("Alpha (deu)");
  ASSERT_TRUE(alpha) << "channels: " << list_.Count();
  EXPECT_EQ(alpha->Root(), "Test");
  EXPECT_EQ(alpha->Category(), "FFmpeg");
  EXPECT_EQ(alpha->Rec.SID, 101);
  EXPECT_EQ(alpha->Rec.StreamID, 1001);
  EXPECT_EQ(alpha->Rec.NetworkID, 8472);
  EXPECT_EQ(alpha->Rec.Frequency, test::kFreqAlpha);
  EXPECT_TRUE(IsValidPID(alpha->Rec.VPID));
  EXPECT_TRUE(alpha->Rec.Flags & kFlagVideo);
  ASSERT_EQ(alpha->SubChannelCount(), 2);
  EXPECT_EQ(alpha->SubChannel(1)->Name(), "Alpha (eng)");
  EXPECT_EQ(LanguageText(alpha->SubChannel(1)->Rec), "eng");
  EXPECT_TRUE(Find("Beta"));
  EXPECT_TRUE(Find("Grüße"));
  EXPECT_TRUE(Find("Zwei"));
  EXPECT_TRUE(list_.Modified());
}

TEST_F(ScanTest, NetworkScanFollowsTheNitToAnUnlistedTransponder) {
  auto dev = Device();
  auto req = Request({Sat(test::kFreqNit)});
  req.Network = true;
  TScanRun run(*dev, list_, req);
  RunToEnd(run, queue_);
  ASSERT_EQ(run.Results().size(), 2u);  // the NIT's own entry is not walked twice
  EXPECT_EQ(run.Results()[0].Tsid, 1003);
  EXPECT_TRUE(run.Results()[1].FromNetwork);
  EXPECT_EQ(run.Results()[1].Record.Frequency, test::kFreqUmlaut);
  EXPECT_TRUE(IsVertical(run.Results()[1].Record));
  EXPECT_EQ(run.Results()[1].Tsid, 1002);
  EXPECT_TRUE(Find("Grüße"));
  const TBaseChannel* cafe = Find("Café");  // an ISO 8859-1 name
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->ServiceKind(), 2);
  EXPECT_EQ(LanguageText(cafe->Rec), "fra");
  // Without --network the NIT is not followed.
  TChannelList other;
  TScanRun plain(*dev, other, Request({Sat(test::kFreqNit)}));
  RunToEnd(plain, queue_);
  EXPECT_EQ(plain.Results().size(), 1u);
}

TEST_F(ScanTest, UpdateRefreshesExistingChannelsInsteadOfAddingThem) {
  auto dev = Device();
  {
    TScanRun first(*dev, list_, Request({Sat(test::kFreqAlpha)}));
    RunToEnd(first, queue_);
    ASSERT_EQ(first.Added(), 2);
  }
  TBaseChannel* beta = const_cast<TBaseChannel*>(Find("Beta"));
  ASSERT_TRUE(beta);
  const uint16_t apid = beta->Rec.APID;
  beta->Rec.APID = 0x1234;  // an old PID the broadcast has since changed
  beta->Rec.PCRPID = 0x1234;
  beta->Rec.Group = 5;      // the user's group survives the update
  auto req = Request({Sat(test::kFreqAlpha)});
  req.Store.Update = true;
  TScanRun again(*dev, list_, req);
  RunToEnd(again, queue_);
  EXPECT_EQ(again.Added(), 0);
  EXPECT_EQ(again.Updated(), 2);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(beta->Rec.APID, apid);
  EXPECT_NE(beta->Rec.PCRPID, 0x1234);
  EXPECT_EQ(beta->Rec.Group, 5);
}

TEST_F(ScanTest, RangeScanStopsTryingAFrequencyOnceItLocks) {
  auto dev = Device();
  auto req = Request({});
  BuildRangeScan(req, test::kFreqAlpha, test::kFreqAlpha + 100, 100, {0});
  ASSERT_EQ(req.Entries.size(), 4u);  // two frequencies, two polarisations each
  TScanRun run(*dev, list_, req);
  RunToEnd(run, queue_);
  // 10900 H locks, so 10900 V is not tried; the same for 11000 (the umlaut transponder).
  ASSERT_EQ(run.Results().size(), 2u);
  EXPECT_TRUE(run.Results()[0].Locked);
  EXPECT_EQ(run.Results()[1].Record.Frequency, test::kFreqUmlaut);
  EXPECT_TRUE(run.Results()[1].Locked);
  EXPECT_EQ(run.Added(), 4);
}

// Stage limits (PAT 3 s, PMT 7.5 s, SDT 5 s) times the device's factor: a
// network stream device waits five times as long. Driven by given times.
TEST_F(ScanTest, StageLimitsScaleWithTheTimeFactor) {
  auto dev = Device();  // open, never tuned: no section arrives
  for (int factor : {1, 5}) {
    TScanner scanner(*dev, false, factor);
    scanner.BeginPat(1000);
    EXPECT_FALSE(scanner.Poll(1000 + 3000 * factor - 1)) << factor;
    EXPECT_TRUE(scanner.Poll(1000 + 3000 * factor)) << factor;
    EXPECT_FALSE(scanner.End());
    EXPECT_FALSE(scanner.BeginPmt(1000));  // no PAT: no PMT to ask for
    ASSERT_TRUE(scanner.BeginSdt(1000));
    EXPECT_FALSE(scanner.Poll(1000 + 5000 * factor - 1));
    EXPECT_TRUE(scanner.Poll(1000 + 5000 * factor));
    EXPECT_FALSE(scanner.End());
  }
}

TEST_F(ScanTest, StopKeepsWhatWasFound) {
  auto dev = Device();
  TScanRun run(*dev, list_, Request({Sat(test::kFreqAlpha), Sat(test::kFreqUmlaut)}));
  run.OnTransponder = [&](const TTransponderResult&) { run.Stop(); };
  RunToEnd(run, queue_);
  EXPECT_TRUE(run.Stopped());
  EXPECT_EQ(run.Results().size(), 1u);
  EXPECT_EQ(list_.Count(), 2);  // Alpha and Beta stay
  EXPECT_FALSE(Find("Grüße"));
}

TEST_F(ScanTest, AtscVirtualChannelTableNamesTheService) {
  auto dev = Device(kTunerATSC);
  TTransponder t{test::kFreqAtsc, 0, 6, 0, 0, -1};
  TScanRun run(*dev, list_, Request({t}, kTunerATSC));
  RunToEnd(run, queue_);
  ASSERT_EQ(run.Results().size(), 1u);
  ASSERT_TRUE(run.Results()[0].Locked);
  const TBaseChannel* k = Find("KABC");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Rec.NetworkID, 42);  // the source_id
  EXPECT_EQ(k->Rec.TunerType, kTunerATSC);
  ASSERT_EQ(k->SubChannelCount(), 1);
  EXPECT_EQ(AudioType(k->Rec), kAudioAC3);  // 0x81 on an ATSC device
}

// Sections reach the scanner through the shared assembler with their CRC
// checked; what does not fit the buffer is dropped whole.
TEST_F(ScanTest, ScannerDropsBadSectionsAndCountsThem) {
  auto dev = Device();  // open, never tuned: only the packets fed here arrive
  TDVBHardware& device = *dev;
  TScanner scanner(device, false, 1);
  scanner.BeginPat(SteadyMs());
  uint8_t cc = 0;
  auto feed = [&](const test::Bytes& section) {
    test::TPacketiser p(0, cc);
    p.Add(section);
    for (const auto& pkt : p.Packets()) {
      device.DispatchPacket(pkt.data());
      cc = uint8_t((cc + 1) & 15);
    }
  };
  test::Bytes bad = test::MakePat(7, 0, {{1, 0x100}});
  bad[9] ^= 1;  // CRC no longer holds
  feed(bad);
  // A PAT of 1500 bytes with a good CRC: longer than the 1280-byte buffer.
  std::vector<test::TPatEntry> many;
  for (uint16_t i = 1; i < 373; ++i) many.push_back({i, uint16_t(0x100 + i)});
  feed(test::MakePat(8, 0, many));
  // A pointer_field past the payload.
  test::Bytes ptr = test::Packet(0, true, cc, {200});
  device.DispatchPacket(ptr.data());
  cc = uint8_t((cc + 1) & 15);
  EXPECT_FALSE(scanner.Poll(SteadyMs()));
  feed(test::MakePat(9, 0, {{5, 0x100}}));
  EXPECT_TRUE(scanner.Poll(SteadyMs()));
  scanner.End();
  EXPECT_TRUE(scanner.PatFound());
  EXPECT_EQ(scanner.TransportStreamId(), 9);
  EXPECT_EQ(scanner.ServiceCount(), 1);
  const TSectionStats s = scanner.SectionStats();
  EXPECT_GE(s.CrcErrors, 1u);
  EXPECT_EQ(s.Oversized, 1u);
  EXPECT_EQ(s.PointerPastEnd, 1u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(RangeScan, TriesByDeliveryType) {
  struct TCase {
    uint8_t Type;
    uint32_t Start, End, Step;
    std::vector<uint32_t> Rates;
    size_t Tries;
    uint8_t FirstPolarity;
  };
  const TCase cases[] = {
      {kTunerDVBC, 346000, 354000, 8000, {6900, 6875}, 2 * 2 * 6, 0},
      {kTunerDVBS, 11000, 11000, 0, {27500}, 2, 0},
      {kTunerDVBT, 177500, 184500, 7000, {}, 2, 7},
      {kTunerDVBT, 506000, 506000, 8000, {}, 1, 8},
      {kTunerATSC, 57000, 63000, 6000, {}, 2, 6},
      {kTunerDVBS, 11000, 12000, 100, {}, 0, 0},    // no symbol rate
      {kTunerDVBC, 354000, 346000, 8000, {6900}, 0, 0},  // end before start
  };
  for (const TCase& c : cases) {
    TScanRequest r;
    r.Base.TunerType = c.Type;
    BuildRangeScan(r, c.Start, c.End, c.Step, c.Rates);
    EXPECT_EQ(r.Entries.size(), c.Tries) << int(c.Type) << " " << c.Start;
    EXPECT_EQ(r.TryGroups.size(), r.Entries.size());
    if (!r.Entries.empty()) EXPECT_EQ(r.Entries[0].Polarity, c.FirstPolarity);
  }
}

}  // namespace
}  // namespace orvane
