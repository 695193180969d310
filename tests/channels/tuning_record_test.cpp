/*
 * Checks the 52-byte tuning record and the helpers built on it. A hand-made golden record pins the
 * little-endian byte layout, and the round trip shows every byte, reserved ones included, survives
 * read and write. Other tests show that the same fields mean different things by tuner type:
 * Polarity holds a bandwidth index for terrestrial and an address byte for IPTV, and SubStreamID
 * holds a PLP. The comparison helpers give transponder, tuning, set-up, DiSEqC and LNB-band
 * equality, checked in both argument orders. Channel IDs pack service fields into 64 bits, and
 * service keys order with zero acting as a wildcard.
 */
#include "channels/tuning_record.h"

#include <gtest/gtest.h>

#include "channels/base_channel.h"

namespace orvane {
namespace {

// A satellite record with a distinct value in every field, and its 52 bytes
// worked out by hand from the field table (little-endian).
TTuningRecord GoldenSatRecord() {
  TTuningRecord r;
  r.TunerType = 1;
  r.Group = 2;
  r.Flags = 0x19;
  r.Frequency = 11778;
  r.Symbolrate = 27500;
  r.LNB = 10600;
  r.PMTPID = 100;
  r.Volume = 5;
  r.SatModulation = 0x86;
  r.AC3 = 0x11;
  r.FEC = 3;
  r.Audiochannel = 1;
  r.Polarity = 1;
  r.OrbitalPos = 192;
  r.LNBSelection = 1;
  r.EPGFlag = 2;
  r.DiSEqCValue = 0x0102;
  r.DiSEqC = 7;
  r.Language = {'d', 'e', 'u'};
  r.APID = 401;
  r.VPID = 512;
  r.StreamID = 1089;
  r.TelePID = 0x213;
  r.NetworkID = 1;
  r.SID = 28106;
  r.PCRPID = 0xFF;
  return r;
}

const std::array<uint8_t, 52> kGoldenSatBytes = {
    0x01, 0x02, 0x00, 0x19,  // type, group, reserved, flags
    0x02, 0x2E, 0x00, 0x00,  // frequency 11778
    0x6C, 0x6B, 0x00, 0x00,  // symbol rate 27500
    0x68, 0x29,              // LNB 10600
    0x64, 0x00,              // PMT PID 100
    0x05, 0x00, 0x86, 0x11,  // volume, reserved, SatModulation, AC3
    0x03, 0x01, 0x00, 0x00,  // FEC, audio channel, reserved u16
    0x01, 0x00,              // polarity, reserved
    0xC0, 0x00,              // orbital position 192
    0x01, 0x02,              // tone, EPG flag
    0x02, 0x01,              // DiSEqC value 0x0102
    0x07, 'd', 'e', 'u',     // DiSEqC mode, language
    0x91, 0x01,              // APID 401
    0x00, 0x00,              // SubStreamID
    0x00, 0x02,              // VPID 512
    0x41, 0x04,              // TID 1089
    0x13, 0x02,              // teletext PID
    0x01, 0x00,              // NID
    0xCA, 0x6D,              // SID 28106
    0xFF, 0x00,              // PCR PID
};

TEST(TuningRecord, WritesGoldenBytesAndReadsThemBack) {
  EXPECT_EQ(TuningRecordBytes(GoldenSatRecord()), kGoldenSatBytes);
  TTuningRecord back = ReadTuningRecord(kGoldenSatBytes);
  // ReadTuningRecord is the exact inverse of TuningRecordBytes for this record.
  EXPECT_TRUE(back == GoldenSatRecord());
  EXPECT_EQ(back.SID, 28106);
  EXPECT_EQ(back.DiSEqCValue, 0x0102);
  EXPECT_EQ(LanguageText(back), "deu");
  // Every byte is a field: a change anywhere changes the record.
  for (size_t i = 0; i < 52; ++i) {
    auto bytes = kGoldenSatBytes;
    // Bit 6 is flipped in each byte, reserved ones too. Each changed array must come back
    // unchanged, so no byte is dropped or zeroed on the way through the record.
    bytes[i] ^= 0x40;
    EXPECT_EQ(TuningRecordBytes(ReadTuningRecord(bytes)), bytes) << "offset " << i;
  }
}

TEST(TuningRecord, AccessorsFollowTheTunerType) {
  TTuningRecord s2 = GoldenSatRecord();  // 0x86: pilot, S2, 8PSK, roll-off 0
  s2.SatModulation = 0x80 | 0x10 | 0x04 | 0x02;
  // For a satellite record, SatModulation 0x96 must give modulation index 2, roll-off index 2,
  // pilot on and second generation.
  EXPECT_EQ(SatModulationIndex(s2), 2);
  EXPECT_EQ(RollOffIndex(s2), 2);
  EXPECT_TRUE(PilotOn(s2));
  EXPECT_TRUE(IsSecondGeneration(s2));

  TTuningRecord s1 = s2;
  // Clearing only the second-generation bit also makes roll-off read 0 and pilot off, so these
  // count only for second-generation satellite records.
  s1.SatModulation &= uint8_t(~kSatModSecondGen);
  EXPECT_EQ(RollOffIndex(s1), 0);
  EXPECT_FALSE(PilotOn(s1));
  EXPECT_FALSE(IsSecondGeneration(s1));

  TTuningRecord cable = s2;
  cable.TunerType = kTunerDVBC;
  // For cable every satellite-modulation accessor reads 0 or false, whatever bits are set.
  EXPECT_EQ(SatModulationIndex(cable), 0);
  EXPECT_EQ(RollOffIndex(cable), 0);
  EXPECT_FALSE(PilotOn(cable));
  EXPECT_FALSE(IsSecondGeneration(cable));  // bit 2 means nothing for cable

  TTuningRecord t2 = cable;
  t2.TunerType = kTunerDVBT;
  // For DVB-T the same second-generation bit marks T2, while the satellite modulation index still
  // reads 0.
  EXPECT_TRUE(IsSecondGeneration(t2));
  EXPECT_EQ(SatModulationIndex(t2), 0);
}

TEST(TuningRecord, PLP) {
  TTuningRecord t;
  t.TunerType = kTunerDVBT;
  // The PLP is stored plus one, so SubStreamID 0 means no PLP: PLP 0 → 1, 65534 → 65535, and
  // 65535, which does not fit, gives 0. PLP() then reads -1, as SetPLP(-1) also shows.
  SetPLP(t, 0);
  EXPECT_EQ(t.SubStreamID, 1);
  EXPECT_EQ(PLP(t), 0);
  SetPLP(t, 65534);
  EXPECT_EQ(t.SubStreamID, 65535);
  SetPLP(t, 65535);
  EXPECT_EQ(t.SubStreamID, 0);
  EXPECT_EQ(PLP(t), -1);
  SetPLP(t, -1);
  EXPECT_EQ(t.SubStreamID, 0);
  TTuningRecord s;
  s.TunerType = kTunerDVBS;
  // A non-terrestrial record never stores a PLP, and PLP() gives -1 even when SubStreamID is set
  // by hand.
  SetPLP(s, 3);
  EXPECT_EQ(s.SubStreamID, 0);
  s.SubStreamID = 4;
  EXPECT_EQ(PLP(s), -1);
}

TEST(TuningRecord, Bandwidth) {
  struct Case {
    uint8_t type, index;
    uint32_t freq;
    int khz, mhz, vendor;
  } cases[] = {
      {kTunerDVBT, 0, 0, 6000, 6, -1},      {kTunerDVBT, 1, 0, 7000, 7, 3},
      {kTunerDVBT, 2, 0, 8000, 8, 4},       {kTunerDVBT, 3, 0, 5000, 5, 5},
      {kTunerDVBT, 4, 0, 10000, 10, 6},     {kTunerDVBT, 5, 0, 1712, 1, 7},
      {kTunerDVBT, 8, 0, 8000, 8, -1},      {kTunerDVBT, 9, 226000, 7000, 7, -1},
      {kTunerDVBT, 9, 227000, 7000, 7, -1}, {kTunerDVBT, 9, 227001, 8000, 8, -1},
      {kTunerDVBT, 200, 482000, 8000, 8, -1}, {kTunerATSC, 2, 0, 6000, 6, 4},
  };
  // For terrestrial records Polarity is the bandwidth index: 0–5 give 6, 7, 8, 5, 10 and 1.712
  // MHz, and the MHz form truncates 1712 kHz to 1. Index 8 gives 8000 even at frequency 0. Index 9
  // chooses by frequency: up to 227000 kHz gives 7 MHz, above it 8 MHz. The vendor code is -1 for
  // 6 MHz and for indexes outside 1–5, while ATSC index 2 gives 6000 kHz with vendor code 4.
  for (const Case& c : cases) {
    TTuningRecord r;
    r.TunerType = c.type;
    r.Polarity = c.index;
    r.Frequency = c.freq;
    EXPECT_EQ(BandwidthKHz(r), c.khz) << int(c.index) << " " << c.freq;
    EXPECT_EQ(BandwidthMHz(r), c.mhz) << int(c.index);
    EXPECT_EQ(VendorBandwidthCode(r), c.vendor) << int(c.index);
  }
}

TEST(TuningRecord, Texts) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = 11778;
  r.Polarity = 3;  // only bit 0 counts
  EXPECT_EQ(FrequencyText(r), "11778 V");
  r.Polarity = 2;
  EXPECT_EQ(FrequencyText(r), "11778 H");
  r.TunerType = kTunerDVBC;
  r.Frequency = 346000;
  // Cable frequencies in kHz show as MHz with trailing zeros trimmed: 346000 → "346" and 113500 →
  // "113.5". ATSC 57028 gives "57.028", and IPTV has no frequency text.
  EXPECT_EQ(FrequencyText(r), "346");
  r.Frequency = 113500;
  EXPECT_EQ(FrequencyText(r), "113.5");
  r.TunerType = kTunerATSC;
  r.Frequency = 57028;
  EXPECT_EQ(FrequencyText(r), "57.028");
  r.TunerType = kTunerIPTV;
  EXPECT_EQ(FrequencyText(r), "");

  EXPECT_EQ(OrbitalPosText(192), "19.2");
  // West positions are stored as 3600 minus tenths, so 3550 is 5.0 west, and the text leaves out
  // the direction.
  EXPECT_EQ(OrbitalPosText(3550), "5.0");  // 5.0 west
  EXPECT_EQ(OrbitalPosText(1800), "180.0");
  struct {
    const char* text;
    bool east;
    int pos;
  } parse[] = {{"19.2", true, 192}, {"5", false, 3550},  {"0.8", false, 3592}, {"180", true, 1800},
               {"0", true, 0},      {"180.1", true, 0},  {"-3", true, 0},      {"abc", true, 0},
               {"13,0", true, 130}, {"", false, 0}};
  // Parsing mirrors this: west 5 → 3550 and west 0.8 → 3592. A comma works as the decimal point.
  // Values above 180, negative values, non-numbers and empty text all give 0.
  for (auto& c : parse) EXPECT_EQ(OrbitalPosFromText(c.text, c.east), c.pos) << c.text;

  // Only the first three characters are kept, and a shorter code is padded with zero.
  EXPECT_EQ(LanguageFromText("de"), (std::array<char, 3>{'d', 'e', 0}));
  EXPECT_EQ(LanguageFromText("english"), (std::array<char, 3>{'e', 'n', 'g'}));
  // The high byte is printed first.
  EXPECT_EQ(IPv4Text(0xEF010203u), "239.1.2.3");

  TTuningRecord ip;
  ip.TunerType = kTunerIPTV;
  // The IPTV source address is spread over Polarity (top byte), FEC (next byte) and LNB (low 16
  // bits): 0x0A000105 → 0x0A, 0x00, 0x0105.
  SetIPTVSourceAddress(ip, 0x0A000105u);
  EXPECT_EQ(ip.Polarity, 0x0A);
  EXPECT_EQ(ip.FEC, 0x00);
  EXPECT_EQ(ip.LNB, 0x0105);
  EXPECT_EQ(IPTVSourceAddress(ip), 0x0A000105u);
}

TEST(TuningRecord, Vocabulary) {
  // The second argument asks for the second-generation name. Indexes past the table give empty
  // text, and NetData gives null after type 6.
  EXPECT_EQ(TunerTypeName(2, true), "DVB-T2");
  EXPECT_EQ(TunerTypeName(6), "TS Stream");
  EXPECT_EQ(TunerTypeName(7), "");
  EXPECT_EQ(FECName(9), "9/10");
  EXPECT_EQ(QAMName(5), "QAM 256");
  EXPECT_EQ(DiSEqCModeName(8), "Goto Angular");
  EXPECT_EQ(RollOffName(3), "None");
  EXPECT_EQ(SatModulationName(3), "16-QAM");
  EXPECT_EQ(BandwidthName(5), "1.712");
  EXPECT_EQ(VideoTypeName(2), "");  // HEVC has no name in the vocabulary
  const int positions[] = {4000, 0, 5000, 6000, 7000, 8000, 6500};
  for (int t = 0; t < 7; ++t) {
    ASSERT_NE(NetData(t), nullptr);
    EXPECT_EQ(NetData(t)->TunerType, t);
    // Default orbital positions by tuner type 0–6, in the same order as the positions array.
    EXPECT_EQ(DefaultOrbitalPos(t), positions[t]);
  }
  EXPECT_STREQ(NetData(0)->TransponderFile, "DVB-C_All.ini");
  EXPECT_EQ(NetData(1)->LOF1, 9750);
  EXPECT_EQ(NetData(1)->SwitchFrequency, 11700);
  EXPECT_EQ(NetData(7), nullptr);
}

TEST(TuningRecord, AVFlagsAndServiceKind) {
  struct {
    uint16_t vpid, apid;
    uint8_t flags;
    int kind;
  } cases[] = {{512, 401, 0x18, 1}, {0, 401, 0x10, 2}, {0, 0, 0x00, 3},
               {8191, 8191, 0x00, 3}, {8190, 1, 0x18, 1}};
  for (auto& c : cases) {
    TTuningRecord r;
    r.VPID = c.vpid;
    r.APID = c.apid;
    SetAVFlags(r);
    // The video bit (0x08) is set for VPID 1–8190 and the audio bit (0x10) for APID 1–8190; both 0
    // and 8191 count as absent. ServiceKind gives 1 with video, 2 with audio only, and 3 with
    // neither.
    EXPECT_EQ(r.Flags, c.flags) << c.vpid << "/" << c.apid;
    EXPECT_EQ(ServiceKind(r), c.kind);
  }
  TTuningRecord r;
  r.Flags = kFlagVideo;  // never cleared
  SetAVFlags(r);
  // SetAVFlags only sets bits and never clears them, so a stale video flag stays set.
  EXPECT_EQ(r.Flags, kFlagVideo);
}

// Every field set here takes part in the satellite transponder comparison below.
TTuningRecord Sat(uint32_t freq) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = freq;
  r.Symbolrate = 27500;
  r.LNB = 10600;
  r.LNBSelection = 1;
  r.OrbitalPos = 192;
  r.Polarity = 1;
  return r;
}

TEST(TuningRecord, SameTransponder) {
  auto with = [](TTuningRecord r, auto change) {
    change(r);
    return r;
  };
  TTuningRecord base = Sat(11778);
  TTuningRecord t2;
  t2.TunerType = kTunerDVBT;
  t2.Frequency = 482000;
  t2.Polarity = 2;
  TTuningRecord ip;
  ip.TunerType = kTunerIPTV;
  ip.Frequency = 0xEF000001;
  ip.Symbolrate = 1234;
  struct {
    const char* what;
    TTuningRecord a, b;
    bool same;
  } cases[] = {
      {"11778/11780", base, Sat(11780), true},
      {"11777/11780", Sat(11777), Sat(11780), false},
      {"other polarity", base, with(base, [](auto& r) { r.Polarity = 0; }), false},
      {"other position", base, with(base, [](auto& r) { r.OrbitalPos = 130; }), false},
      {"position 0 matches", base, with(base, [](auto& r) { r.OrbitalPos = 0; }), true},
      {"tone value only counts as on/off", base, with(base, [](auto& r) { r.LNBSelection = 5; }), true},
      {"tone off", base, with(base, [](auto& r) { r.LNBSelection = 0; }), false},
      {"other LOF", base, with(base, [](auto& r) { r.LNB = 9750; }), false},
      {"other symbol rate", base, with(base, [](auto& r) { r.Symbolrate = 22000; }), false},
      {"other type", base, with(base, [](auto& r) { r.TunerType = kTunerDVBC; }), false},
      {"T2 same", t2, t2, true},
      {"T2 variant", t2, with(t2, [](auto& r) { r.SatModulation = 0x84; }), false},
      {"T2 PLP", t2, with(t2, [](auto& r) { r.SubStreamID = 2; }), false},
      {"T2 other frequency", t2, with(t2, [](auto& r) { r.Frequency = 490000; }), false},
      {"IPTV same", ip, ip, true},
      {"IPTV port", ip, with(ip, [](auto& r) { r.Symbolrate = 1235; }), false},
      {"IPTV source", ip, with(ip, [](auto& r) { r.LNB = 7; }), false},
  };
  // Satellite frequencies may differ by up to 2 (11778/11780 match, 11777/11780 do not). A
  // position of 0 on either side matches any position, and the tone counts only as on or off. T2
  // also compares the variant bit and the PLP. IPTV compares address, port (Symbolrate) and source
  // (LNB).
  for (auto& c : cases) {
    EXPECT_EQ(SameTransponder(c.a, c.b), c.same) << c.what;
    // Each pair is checked in both orders, so the comparison must be symmetric.
    EXPECT_EQ(SameTransponder(c.b, c.a), c.same) << c.what << " (swapped)";
  }
}

TEST(TuningRecord, StreamLocations) {
  TTuningRecord a, b;
  a.TunerType = b.TunerType = kTunerTSStream;
  // SetLocation puts a key derived from the path into Frequency, so equal paths give equal records
  // and another path does not.
  SetLocation(a, "/media/rec.ts");
  SetLocation(b, "/media/rec.ts");
  EXPECT_NE(a.Frequency, 0u);
  EXPECT_TRUE(SameTransponder(a, b));
  EXPECT_TRUE(SameTunerSetup(a, b));
  SetLocation(b, "/media/other.ts");
  EXPECT_FALSE(SameTransponder(a, b));
  EXPECT_FALSE(SameTunerSetup(a, b));
  // Stream (5) compares the frequency slot, which follows the location.
  a.TunerType = b.TunerType = kTunerStream;
  EXPECT_FALSE(SameTransponder(a, b));
  SetLocation(b, "/media/rec.ts");
  EXPECT_TRUE(SameTransponder(a, b));
  EXPECT_EQ(LocationKey(""), LocationKey(""));
  EXPECT_NE(LocationKey(""), 0u);
}

TEST(TuningRecord, TuningSetupDiSEqCAndLNBBand) {
  TTuningRecord a = Sat(11778), b = Sat(11779);
  EXPECT_TRUE(SameTuning(a, b));
  b.FEC = 3;  // FEC only counts when both are set
  EXPECT_TRUE(SameTuning(a, b));
  a.FEC = 2;
  EXPECT_FALSE(SameTuning(a, b));
  a.FEC = 0;
  // Second generation on one side only makes the tuning differ.
  b.SatModulation = kSatModSecondGen;
  EXPECT_FALSE(SameTuning(a, b));
  b.SatModulation = 0;
  // The set-up check ignores modulation but compares polarity.
  EXPECT_TRUE(SameTunerSetup(a, b));
  b.Polarity = 0;
  EXPECT_FALSE(SameTunerSetup(a, b));
  b.Polarity = 1;

  a.DiSEqC = b.DiSEqC = kDiSEqCPosBOptA;
  a.DiSEqCValue = 1;  // ignored for modes up to 6
  EXPECT_TRUE(SameDiSEqC(a, b));
  a.DiSEqC = b.DiSEqC = kDiSEqCPresetPos;
  // For the preset-position mode DiSEqCValue counts, and ReceivableTogether also needs it to
  // match.
  EXPECT_FALSE(SameDiSEqC(a, b));
  EXPECT_FALSE(ReceivableTogether(a, b));
  b.DiSEqCValue = 1;
  EXPECT_TRUE(ReceivableTogether(a, b));

  EXPECT_TRUE(SameLNBBand(a, b));
  a.PCRPID = 0xFF00;
  b.PCRPID = 0x00FF;
  // On satellite records SameLNBBand compares PCRPID and the tone setting as well.
  EXPECT_FALSE(SameLNBBand(a, b));
  a.PCRPID = b.PCRPID = 0;
  b.LNBSelection = 0;
  EXPECT_FALSE(SameLNBBand(a, b));
  TTuningRecord cable;
  EXPECT_TRUE(SameLNBBand(a, cable));  // not both satellite

  // Without positions, the tuning decides the set-up.
  TTuningRecord c1, c2;
  c1.Frequency = c2.Frequency = 346000;
  c2.Symbolrate = 6900;
  // With no position on either side the symbol rate decides; once both have 4000, the records
  // share a set-up despite it.
  EXPECT_FALSE(SameTunerSetup(c1, c2));
  c1.OrbitalPos = c2.OrbitalPos = 4000;
  EXPECT_TRUE(SameTunerSetup(c1, c2));
}

TEST(ChannelIdentity, IDAndTextForm) {
  TTuningRecord r = GoldenSatRecord();  // flags 0x19: has video
  // lo = 28106 + 65536 * (2 * 8192 + 401); hi = 1089 + 65536 * (8192 + 192)
  const int64_t lo = 28106 + 65536LL * (2 * 8192 + 401);
  const int64_t hi = 1089 + 65536LL * (8192 + 192);
  // hi fills the upper 32 bits and lo the lower. lo holds SID plus 65536 × (TypePlusOne × 8192 +
  // APID), and hi holds TID plus 65536 × (8192 + position). For a video record the 8192 in hi
  // lands at bit 61.
  EXPECT_EQ(ChannelID(r), hi * 4294967296LL + lo);
  r.Flags = kFlagAudio;
  EXPECT_EQ(uint64_t(ChannelID(r)) >> 61, 2u);  // radio marker
  // The text form is the decimal ID, a '|' and the name.
  EXPECT_EQ(ChannelIDString(4294967296LL, "X"), "4294967296|X");

  TChannelIDParts p = SplitChannelID(ChannelID(r));
  EXPECT_EQ(p.SID, 28106);
  EXPECT_EQ(p.APID, 401);
  EXPECT_EQ(p.TypePlusOne, 2);
  EXPECT_EQ(p.TID, 1089);
  EXPECT_EQ(p.Position, 192);
  EXPECT_EQ(p.VideoMarker, 2);

  struct {
    const char* text;
    int64_t id;
    const char* name;
  } cases[] = {
      {"12|", 12, ""},
      {"12", 12, ""},
      {"ABC", 0, "ABC"},
      {"12x", 0, "12x"},
      {"", 0, ""},
      {"4294967296|X|Y", 4294967296LL, "X|Y"},
      {"-5|neg", 4294967291LL, "neg"},  // negative high half becomes 0
      {"99999999999999999999|big", 0, "99999999999999999999|big"},
  };
  // Only an all-digit part before the first '|', or the whole text with no '|', becomes the ID;
  // everything after the first '|' is the name. Any other text, including a number too large for
  // 64 bits, becomes the name with ID 0, and "-5" keeps only its low 32 bits.
  for (auto& c : cases) {
    TParsedChannelID parsed = ParseChannelIDString(c.text);
    EXPECT_EQ(parsed.ID, c.id) << c.text;
    EXPECT_EQ(parsed.Name, c.name) << c.text;
  }
}

TEST(ChannelIdentity, ServiceKeyTieRules) {
  auto key = [](uint16_t sid, uint16_t tid, uint16_t nid, uint8_t type) {
    TServiceKey k;
    k.SID = sid;
    k.TID = tid;
    k.NID = nid;
    k.TypePlusOne = type;
    return k;
  };
  struct {
    TServiceKey a, b;
    int sign;
  } cases[] = {
      {key(1, 0, 0, 2), key(0, 1, 0, 2), -1},  // 1 < 65536
      {key(5, 1, 0, 2), key(5, 1, 0, 3), -1},
      {key(5, 1, 0, 0), key(5, 1, 0, 3), 0},   // zero type matches any type
      {key(5, 1, 7, 2), key(5, 1, 8, 2), -1},
      {key(5, 1, 0, 2), key(5, 1, 8, 2), 0},   // zero NID matches
      {key(5, 1, 7, 0), key(5, 1, 8, 2), -1},  // zero type, then NIDs
      {key(5, 1, 7, 2), key(5, 1, 7, 2), 0},
  };
  for (auto& c : cases) {
    // The order is SID + 65536 × TID first, so (1,0) sorts before (0,1). The type is compared next
    // unless either side is zero, then the NID unless either side is zero.
    int r = TServiceKey::Compare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    // Swapping the arguments must flip the sign.
    r = TServiceKey::Compare(c.b, c.a);
    EXPECT_EQ((r > 0) - (r < 0), -c.sign);
  }
}

}  // namespace
}  // namespace orvane
