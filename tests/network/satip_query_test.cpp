// SAT>IP query strings from tuning records, and the records read back from
// the address forms users give.
#include <gtest/gtest.h>

#include "channels/tuning_record.h"
#include "network/satip_query.h"
#include "network/stream_address.h"

namespace orvane {
namespace {

// Builds a satellite record in which only tuner type, frequency, symbol rate, polarity and FEC are
// set, and everything else keeps its default.
TTuningRecord Sat(uint32_t mhz, uint32_t sr, uint8_t pol, uint8_t fec) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = mhz;
  r.Symbolrate = sr;
  r.Polarity = pol;
  r.FEC = fec;
  return r;
}

TEST(SatIpQuery, EveryDeliverySystem) {
  // For first-generation DVB-S, FEC 3 reads as fec=34 and polarity 0 as h. Pilots, roll-off and
  // modulation come out as off, 0.35 and qpsk.
  TTuningRecord s = Sat(11953, 27500, 0, 3);
  EXPECT_EQ(SatIpTuningQuery(s), "src=1&freq=11953&msys=dvbs&plts=off&fec=34&pol=h&ro=0.35&sr=27500&mtype=qpsk");

  TTuningRecord s2 = Sat(10714, 22000, 1, 0);
  // The second-generation flag turns msys into dvbs2 and mtype into 8psk, and the pilot flag turns
  // plts on. FEC 0 and roll-off index 3 leave their values empty.
  s2.SatModulation = kSatModSecondGen | kSatModPilot | (3 << kSatModRollOffShift);
  EXPECT_EQ(SatIpTuningQuery(s2), "src=1&freq=10714&msys=dvbs2&plts=on&fec=&pol=v&ro=&sr=22000&mtype=8psk");

  TTuningRecord c;
  c.TunerType = kTunerDVBC;
  // Cable frequencies are given in kHz and printed in MHz. Polarity 5 comes out as specinv=1 and 3
  // in the extra modulation bits as 256qam, while zero modulation leaves mtype out.
  c.Frequency = 346000;
  c.Symbolrate = 6900;
  c.Polarity = 5;
  c.SatModulation = 3 << kSatModExtraShift;
  EXPECT_EQ(SatIpTuningQuery(c), "freq=346&msys=dvbc&sr=6900&specinv=1&mtype=256qam");
  c.Frequency = 346500;
  c.Polarity = 0;
  c.SatModulation = 0;
  EXPECT_EQ(SatIpTuningQuery(c), "freq=346.5&msys=dvbc&sr=6900&specinv=0");

  TTuningRecord t;
  t.TunerType = kTunerDVBT;
  // For terrestrial, polarity 5 yields bw=1.712. As DVB-T2 with polarity 9 and PLP 3, the query
  // carries plp=3 and no bw at all.
  t.Frequency = 482000;
  t.Polarity = 5;
  EXPECT_EQ(SatIpTuningQuery(t), "freq=482&msys=dvbt&bw=1.712");
  t.SatModulation = kSatModSecondGen;
  t.Polarity = 9;
  SetPLP(t, 3);
  EXPECT_EQ(SatIpTuningQuery(t), "freq=482&msys=dvbt2&plp=3");

  // MHzText divides kHz by 1000 and drops trailing zeros, so 474250 gives 474.25 and 1712 gives
  // 1.712.
  EXPECT_EQ(MHzText(0), "0");
  EXPECT_EQ(MHzText(1712), "1.712");
  EXPECT_EQ(MHzText(474250), "474.25");
}

TEST(SatIpQuery, SourceFromTheDiSEqCMode) {
  // Each pair is a DiSEqC mode and the source expected for it. Mode 7 is checked apart, because it
  // passes DiSEqCValue through as the source.
  const std::pair<int, int> modes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {8, 1}, {9, 1}};
  for (auto [mode, src] : modes) {
    TTuningRecord r = Sat(11000, 27500, 0, 0);
    r.DiSEqC = static_cast<uint8_t>(mode);
    EXPECT_EQ(SatIpSource(r), src) << "mode " << mode;
  }
  TTuningRecord r = Sat(11000, 27500, 0, 0);
  r.DiSEqC = 7;
  r.DiSEqCValue = 12;
  EXPECT_EQ(SatIpSource(r), 12);
}

TEST(SatIpQuery, RecordingServiceParameterAndPidLists) {
  TTuningRecord r = Sat(11953, 27500, 1, 3);
  r.APID = 101;
  r.VPID = 100;
  r.PMTPID = 99;
  r.SID = 28006;
  r.OrbitalPos = 192;
  // The tnr list starts with source 1, frequency and symbol rate. Further on it carries APID,
  // VPID, PMT PID and SID in that order, and it ends with the orbital position.
  EXPECT_EQ(SatIpRecordParameter(r), "tnr=1,11953,27500,0,0,1,0,3,101,100,99,28006,0,0,0,0,0,0,-1,192");
  const uint16_t pids[] = {0, 17, 8191};
  // PIDs are joined by commas without spaces, and an empty list gives an empty string.
  EXPECT_EQ(PidListText(pids), "0,17,8191");
  EXPECT_EQ(PidListText({}), "");
}

TEST(StreamAddress, FormsUsersWrite) {
  struct TCase {
    const char* Text;
    bool Ok;
    TStreamAddress::TKind Kind;
    const char* Group;
    uint16_t Port;
    const char* Source;
  };
  const TCase cases[] = {
      {"udp://@239.1.2.3:1234", true, TStreamAddress::TKind::Udp, "239.1.2.3", 1234, "0.0.0.0"},
      {"udp://239.1.2.3:1234", true, TStreamAddress::TKind::Udp, "239.1.2.3", 1234, "0.0.0.0"},
      {"rtp://10.0.0.9@232.1.1.1:5000", true, TStreamAddress::TKind::Rtp, "232.1.1.1", 5000, "10.0.0.9"},
      {"udp://@:1234", true, TStreamAddress::TKind::Udp, "0.0.0.0", 1234, "0.0.0.0"},
      {"udp://:1234", false, {}, "", 0, ""},
      {"UDP://127.0.0.1:9000/", true, TStreamAddress::TKind::Udp, "127.0.0.1", 9000, "0.0.0.0"},
      {"udp://239.1.2.3", false, {}, "", 0, ""},
      {"udp://239.1.2.3:0", false, {}, "", 0, ""},
      {"udp://239.1.2.3:70000", false, {}, "", 0, ""},
      {"udp://bad@239.1.2.3:1", false, {}, "", 0, ""},
      {"udp://10.0.0.1@127.0.0.1:1", false, {}, "", 0, ""},  // a source needs a group
      {"udp://300.1.2.3:1", false, {}, "", 0, ""},
      {"http://x/y", false, {}, "", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    auto a = ParseStreamAddress(c.Text, &error);
    ASSERT_EQ(a.has_value(), c.Ok) << error;
    if (!a) {
      // Every rejection must also fill in the error text.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a->Kind, c.Kind);
    // IPTVRecord keeps the group in Frequency, the port in Symbolrate and the given SID, and a
    // missing source reads back as 0.0.0.0.
    TTuningRecord r = IPTVRecord(a->Iptv, 5);
    EXPECT_EQ(IPv4Text(r.Frequency), c.Group);
    EXPECT_EQ(r.Symbolrate, c.Port);
    EXPECT_EQ(IPv4Text(IPTVSourceAddress(r)), c.Source);
    EXPECT_EQ(r.TunerType, kTunerIPTV);
    EXPECT_EQ(r.SID, 5);
  }
}

TEST(StreamAddress, SatIpQueriesReadBackIntoRecords) {
  auto a = ParseStreamAddress("rtsp://127.0.0.1:8554/?src=3&freq=11953&pol=v&msys=dvbs2&sr=27500&fec=34&ro=0.25&plts=on");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Host, "127.0.0.1");
  EXPECT_EQ(a->Port, 8554);
  TTuningRecord r;
  std::string error;
  ASSERT_TRUE(TuningRecordFromSatIpQuery(a->Query, r, &error)) << error;
  EXPECT_EQ(r.TunerType, kTunerDVBS);
  EXPECT_TRUE(IsSecondGeneration(r));
  // The query read back is written out in fixed order, and mtype=8psk appears although the input
  // had none.
  EXPECT_EQ(SatIpTuningQuery(r), "src=3&freq=11953&msys=dvbs2&plts=on&fec=34&pol=v&ro=0.25&sr=27500&mtype=8psk");

  ASSERT_TRUE(TuningRecordFromSatIpQuery("freq=346.5&msys=dvbc&sr=6900&mtype=64qam", r, &error)) << error;
  // Cable gains specinv=0, while DVB-T2 keeps bw=8 and plp=1.
  EXPECT_EQ(SatIpTuningQuery(r), "freq=346.5&msys=dvbc&sr=6900&specinv=0&mtype=64qam");
  ASSERT_TRUE(TuningRecordFromSatIpQuery("freq=482&msys=dvbt2&bw=8&plp=1", r, &error)) << error;
  EXPECT_EQ(SatIpTuningQuery(r), "freq=482&msys=dvbt2&bw=8&plp=1");

  // These are rejected for no frequency, no delivery system, a non-numeric frequency, and an
  // unknown system, polarity or FEC code.
  for (const char* bad : {"msys=dvbs", "freq=11953", "freq=x&msys=dvbs", "freq=1&msys=atsc", "freq=1&msys=dvbs&pol=q",
                          "freq=1&msys=dvbs&fec=11"})
    EXPECT_FALSE(TuningRecordFromSatIpQuery(bad, r, &error)) << bad;
  // An RTSP address needs a query, and a host containing a space is refused.
  EXPECT_FALSE(ParseStreamAddress("rtsp://127.0.0.1/"));
  EXPECT_FALSE(ParseStreamAddress("rtsp://evil host/?freq=1"));
}

TEST(Playlist, UdpAndRtpEntriesBecomeIptvChannels) {
  // Starts with a byte-order mark and mixes CRLF with LF. The quoted group-title holds a comma, so
  // the name is taken after the comma that ends the attributes.
  const std::string m3u =
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXTINF:-1 tvg-id=\"a\" group-title=\"News, World\",First, the channel\r\n"
      "#EXTVLCOPT:program=101\r\n"
      "udp://@239.0.0.1:1234\r\n"
      "#EXTINF:-1,Second\n"
      "rtp://10.1.1.1@232.0.0.2:5004\n"
      "#EXTINF:-1,Web\n"
      "http://example.invalid/stream.m3u8\n"
      "udp://@239.0.0.3:1234\n";
  int skipped = 0;
  const auto entries = ParsePlaylist(m3u, &skipped);
  ASSERT_EQ(entries.size(), 3u);
  // The http entry is neither UDP nor RTP, so it is skipped and counted.
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(entries[0].Name, "First, the channel");
  EXPECT_EQ(entries[0].Group, "News, World");
  EXPECT_EQ(entries[0].ServiceId, 101);
  EXPECT_EQ(entries[1].Name, "Second");
  EXPECT_EQ(entries[1].Address.Source, 0x0A010101u);
  EXPECT_EQ(entries[1].ServiceId, 0);
  EXPECT_EQ(entries[2].Name, "udp://@239.0.0.3:1234");  // no #EXTINF: the address names it
  // The channel takes the entry's program number as SID and its group as category.
  auto ch = PlaylistChannel(entries[0]);
  EXPECT_EQ(ch->Rec.TunerType, kTunerIPTV);
  EXPECT_EQ(ch->Rec.SID, 101);
  EXPECT_EQ(ch->Category(), "News, World");
  EXPECT_EQ(ch->Name(), "First, the channel");
}

}  // namespace
}  // namespace orvane
