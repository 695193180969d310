/*
 * Checks the binary channel file: a 7-byte header followed by 132-byte records, each holding
 * tuning data and three length-prefixed text slots for root, name and category. A hand-written
 * golden file pins the encoder and decoder byte for byte in both directions through
 * TChannelList::Save and LoadFromFile. Further cases cover how long names spill into the spare
 * tails of the root and category slots, clamping of corrupt length bytes, header checks, truncated
 * files, code-page conversion, and the text form of stream locations.
 */
#include "channels/channel_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "channels/channel_list.h"
#include "support/test_support.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Builders for hand-written expected files.
void Put(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
// Copies the text without its terminating zero, so the caller adds the length byte and the
// padding.
void Put(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }

// Three tracks: a cable channel, a satellite channel with a 30-character name
// that spills into the Root slot, and its second audio track.
Bytes GoldenFile() {
  Bytes b;
  // The header is a length-prefixed "B2C2" and two more bytes, which HeaderAndFragments reads as a
  // big-endian version.
  Put(b, {0x04, 'B', '2', 'C', '2', 0x01, 0x08});

  // 1: cable, 346 MHz, 6900 kSym/s, QAM 64.
  Put(b, {0x00, 0x00, 0x00, 0x18, 0x90, 0x47, 0x05, 0x00, 0xF4, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 'd',  'e',  'u',  0x05, 0x01, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
          0x02, 0x01, 0x06, 0x01});
  // Each text slot is a length byte plus 25 bytes of text and zero padding, 26 in all. Three slots
  // and two zero bytes follow the 52 bytes of tuning data, which makes up the 132-byte record.
  Put(b, {5}), Put(b, "Kabel"), Zeros(b, 20);
  Put(b, {9}), Put(b, "Das Erste"), Zeros(b, 16);
  Put(b, {2}), Put(b, "TV"), Zeros(b, 23);
  Zeros(b, 2);

  // 2: satellite main channel.
  Put(b, {0x01, 0x02, 0x00, 0x19, 0x02, 0x2E, 0x00, 0x00, 0x6C, 0x6B, 0x00, 0x00, 0x68, 0x29, 0x64, 0x00,
          0x05, 0x00, 0x86, 0x11, 0x03, 0x01, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x01, 0x02, 0x02, 0x01,
          0x07, 'd',  'e',  'u',  0x91, 0x01, 0x00, 0x00, 0x00, 0x02, 0x41, 0x04, 0x13, 0x02, 0x01, 0x00,
          0xCA, 0x6D, 0xFF, 0x00});
  // The root slot holds 11 + 1 + 5 + 8 = 25 bytes: the root text, a count byte, then the last 5
  // characters of the 30-character name, which the 25-byte name slot cannot hold.
  Put(b, {11}), Put(b, "Astra 19.2E"), Put(b, {5}), Put(b, "Z0123"), Zeros(b, 8);  // root + name tail
  Put(b, {25}), Put(b, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  Put(b, {5}), Put(b, "Sport"), Zeros(b, 20);
  Zeros(b, 2);

  // 3: its second audio track (bit 7, own APID, language, volume, channel).
  Put(b, {0x01, 0x02, 0x00, 0x99, 0x02, 0x2E, 0x00, 0x00, 0x6C, 0x6B, 0x00, 0x00, 0x68, 0x29, 0x64, 0x00,
          0x00, 0x00, 0x86, 0x11, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x01, 0x02, 0x02, 0x01,
          0x07, 'e',  'n',  'g',  0x92, 0x01, 0x00, 0x00, 0x00, 0x02, 0x41, 0x04, 0x13, 0x02, 0x01, 0x00,
          0xCA, 0x6D, 0xFF, 0x00});
  Put(b, {11}), Put(b, "Astra 19.2E"), Zeros(b, 14);
  Put(b, {7}), Put(b, "Track 2"), Zeros(b, 18);
  Put(b, {5}), Put(b, "Sport"), Zeros(b, 20);
  Zeros(b, 2);
  return b;
}

void BuildGoldenList(TChannelList& list) {
  TTuningRecord c;
  c.Flags = 0x18;
  c.Frequency = 346000;
  c.Symbolrate = 6900;
  c.PMTPID = 0x104;
  c.Polarity = 3;
  c.Language = LanguageFromText("deu");
  c.APID = 0x105;
  c.VPID = 0x106;
  c.StreamID = 1;
  c.NetworkID = 1;
  c.SID = 0x102;
  c.PCRPID = 0x106;
  list.Add(std::make_unique<TBaseChannel>(c, "Kabel", "TV", "Das Erste", nullptr));

  TTuningRecord s;
  s.TunerType = 1;
  s.Group = 2;
  s.Flags = 0x19;
  s.Frequency = 11778;
  s.Symbolrate = 27500;
  s.LNB = 10600;
  s.PMTPID = 100;
  s.Volume = 5;
  s.SatModulation = 0x86;
  s.AC3 = 0x11;
  s.FEC = 3;
  s.Audiochannel = 1;
  s.Polarity = 1;
  s.OrbitalPos = 192;
  s.LNBSelection = 1;
  s.EPGFlag = 2;
  s.DiSEqCValue = 0x0102;
  s.DiSEqC = 7;
  s.Language = LanguageFromText("deu");
  s.APID = 401;
  s.VPID = 512;
  s.StreamID = 1089;
  s.TelePID = 0x213;
  s.NetworkID = 1;
  s.SID = 28106;
  s.PCRPID = 0xFF;
  // The 30-character name is what produces the spill into the root slot seen in GoldenFile.
  auto main = std::make_unique<TBaseChannel>(s, "Astra 19.2E", "Sport", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", nullptr);
  auto track = std::make_unique<TBaseChannel>();
  track->Rec.APID = 402;
  track->Rec.AC3 = 0x11;
  track->Rec.Flags = 0x19;
  track->Rec.Language = LanguageFromText("eng");
  track->SetName("Track 2");
  main->AddSubChannel(std::move(track));
  list.Add(std::move(main));
  // Save writes nothing for an unmodified list, hence this call.
  list.SetModified();
}

TEST(ChannelFile, SavesTheGoldenFile) {
  test::TTempDir dir;
  TChannelList list;
  BuildGoldenList(list);
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  EXPECT_EQ(test::ReadBytes(dir / "channels.dat"), GoldenFile());
  EXPECT_FALSE(list.Modified());
}

TEST(ChannelFile, LoadsTheGoldenFile) {
  test::TTempDir dir;
  Bytes golden = GoldenFile();
  test::WriteFile(dir / "channels.dat", std::string(golden.begin(), golden.end()));
  TChannelList list;
  ASSERT_EQ(list.LoadFromFile(dir / "channels.dat"), 2);
  EXPECT_FALSE(list.Modified());
  const TBaseChannel* cable = list.Get(0);
  EXPECT_EQ(cable->Name(), "Das Erste");
  EXPECT_EQ(cable->Root(), "Kabel");
  EXPECT_EQ(cable->Category(), "TV");
  EXPECT_EQ(cable->Rec.Frequency, 346000u);
  EXPECT_EQ(cable->Rec.OrbitalPos, 4000);  // cable's pseudo position
  EXPECT_EQ(cable->SubChannelCount(), 1);
  const TBaseChannel* sat = list.Get(1);
  // The full 30-character name is rebuilt from the name slot plus the root slot's tail.
  EXPECT_EQ(sat->Name(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(sat->Root(), "Astra 19.2E");
  // Numbers count main channels in list order, so the second main channel is 1.
  EXPECT_EQ(sat->Number, 1);
  ASSERT_EQ(sat->SubChannelCount(), 2);
  const TBaseChannel* t = sat->SubChannel(1);
  EXPECT_EQ(t->Name(), "Track 2");
  EXPECT_EQ(t->Rec.APID, 402);
  EXPECT_EQ(LanguageText(t->Rec), "eng");
  EXPECT_EQ(t->Rec.DiSEqCValue, 0x0102);
  EXPECT_EQ(t->Parent, sat);
}

// Name composition: how a long name spreads over the Name slot and the spare
// tails of the Root and Category slots.
TEST(ChannelFile, NameOverflow) {
  // Every character is distinct, so a wrong splice of the name pieces shows in the comparison.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,-./:;<=>?@[]";
  // A root of length r leaves a tail of 25 - r bytes, one for the count and the rest for name
  // characters, and the category tail works the same way. So 80 characters fill 25 + 24 + 24 = 73,
  // a root of 24 leaves only a count byte set to 0, and for 27 characters a root of 23 takes 1 and
  // the category tail the last 1.
  struct Case {
    size_t nameLen, rootLen, catLen;
    int rootSpill, catSpill;  // count bytes written into the tails (0 = none)
    size_t storedLen;         // name length read back
  } cases[] = {
      {30, 20, 8, 4, 1, 30},   // the worked example: 25 + 4 + 1
      {25, 5, 5, 0, 0, 25},    // fits the Name slot exactly, no spill
      {24, 0, 0, 0, 0, 24},
      {80, 0, 0, 24, 24, 73},  // the most a record holds
      {40, 24, 3, 0, 15, 40},  // a root of 24 leaves no tail
      {40, 25, 25, 0, 0, 25},
      {40, 30, 3, 0, 15, 40},  // a root cut to 25 leaves none either
      {27, 23, 10, 1, 1, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nameLen << "/" << c.rootLen << "/" << c.catLen);
    TStoredChannel ch;
    ch.Rec.Frequency = 1;
    ch.Name = alphabet.substr(0, c.nameLen);
    ch.Root = std::string(c.rootLen, 'R');
    ch.Category = std::string(c.catLen, 'C');
    TStoredTexts fitted = StoredTexts(ch.Root, ch.Category, ch.Name, "WINDOWS-1252");
    EXPECT_EQ(fitted.Name.size(), c.storedLen);
    std::array<uint8_t, kStoredChannelSize> rec;
    EncodeStoredChannel(ch, rec);
    // Lengths above 25 are cut to the slot size, so the expected length bytes are clamped the same
    // way.
    size_t rootL = std::min<size_t>(c.rootLen, 25), catL = std::min<size_t>(c.catLen, 25);
    EXPECT_EQ(rec[52], rootL);
    EXPECT_EQ(rec[78], std::min<size_t>(c.nameLen, 25));
    EXPECT_EQ(rec[104], catL);
    // The spill count byte sits right after the slot text, and a full slot has no tail to check.
    if (rootL < 25) {
      EXPECT_EQ(rec[52 + rootL + 1], c.rootSpill);
    }
    if (catL < 25) {
      EXPECT_EQ(rec[104 + catL + 1], c.catSpill);
    }
    // The last two record bytes stay zero whatever the names are.
    EXPECT_EQ(rec[130], 0);
    EXPECT_EQ(rec[131], 0);
    TStoredChannel back = DecodeStoredChannel(rec);
    EXPECT_EQ(back.Name, alphabet.substr(0, c.storedLen));
    EXPECT_EQ(back.Root, ch.Root.substr(0, 25));
    EXPECT_EQ(back.Category, ch.Category.substr(0, 25));
  }
}

TEST(ChannelFile, CorruptLengthBytesAreClamped) {
  std::array<uint8_t, kStoredChannelSize> rec{};
  rec[4] = 1;
  rec[52] = 200;  // root length
  std::fill(rec.begin() + 53, rec.begin() + 78, 'R');
  rec[78] = 25;   // name full: the tails are consulted
  std::fill(rec.begin() + 79, rec.begin() + 104, 'N');
  rec[104] = 3;   // category "CCC", then a count that would run past the slot
  rec[105] = rec[106] = rec[107] = 'C';
  rec[108] = 22;  // 3 + 22 >= 25: ignored
  int clamped = 0;
  // The decoder caps the root length at 25 and reports that one correction through the clamped
  // counter. The category tail's count is used only while slot length plus count stays below 25.
  TStoredChannel ch = DecodeStoredChannel(rec, &clamped);
  EXPECT_EQ(clamped, 1);
  EXPECT_EQ(ch.Root, std::string(25, 'R'));
  EXPECT_EQ(ch.Name, std::string(25, 'N'));
  EXPECT_EQ(ch.Category, "CCC");
  rec[108] = 21;  // 3 + 21 < 25: read
  // Once the count is accepted, the name is its full 25-character slot plus 21 characters from the
  // category tail.
  EXPECT_EQ(DecodeStoredChannel(rec).Name.size(), 25u + 21u);
}

TEST(ChannelFile, HeaderAndFragments) {
  struct {
    Bytes data;
    bool ok;
  } headers[] = {
      {{4, 'B', '2', 'C', '2', 1, 8}, true},
      {{4, 'B', '2', 'C', '2', 1, 7}, true},
      {{4, 'B', '2', 'C', '2', 2, 0}, true},
      {{4, 'B', '2', 'C', '2', 1, 6}, false},
      {{4, 'B', '2', 'C', '2', 8, 1}, true},  // big-endian: 0x0801
      {{4, 'B', '2', 'C', '3', 1, 8}, false},
      {{3, 'B', '2', 'C', '2', 1, 8}, false},
      {{4, 'B', '2', 'C', '2', 1}, false},
      {{}, false},
  };
  // The headers accepted here carry versions 0x0107, 0x0108, 0x0200 and 0x0801, while 0x0106 is
  // refused. A wrong magic, a wrong length prefix, a missing byte and empty input are refused as
  // well.
  for (auto& h : headers) EXPECT_EQ(ParseChannelFile(h.data).has_value(), h.ok);

  Bytes file = GoldenFile();
  // Cutting 10 bytes from the third record leaves 122 bytes that do not make a record. They are
  // counted as trailing bytes rather than failing the parse, and the first two records still load.
  file.resize(file.size() - 10);  // the last record is cut short
  TChannelFileStats st;
  auto parsed = ParseChannelFile(file, &st);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 2u);
  EXPECT_EQ(st.TrailingBytes, 122u);
}

TEST(ChannelFile, CodePageAtTheFileEdge) {
  const std::string cp = "WINDOWS-1252";
  // Windows-1252 maps ü to 0xFC and the euro sign to 0x80, so each multi-byte UTF-8 character
  // becomes one byte and comes back intact.
  EXPECT_EQ(Utf8ToCodePage("D\xC3\xBCsseldorf \xE2\x82\xAC", cp), "D\xFCsseldorf \x80");
  EXPECT_EQ(CodePageToUtf8("D\xFCsseldorf \x80", cp), "D\xC3\xBCsseldorf \xE2\x82\xAC");
  // Bytes the code page leaves undefined survive a round trip.
  EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8("\x81\x8D", cp), cp), "\x81\x8D");
  // Characters it cannot hold become '?', and so does broken UTF-8.
  EXPECT_EQ(Utf8ToCodePage("\xD0\x9F\xD0\xB5 x", cp), "?? x");
  EXPECT_EQ(Utf8ToCodePage("a\xC3", cp), "a?");
  EXPECT_EQ(Utf8ToCodePage("\xED\xA0\x80", cp), "???");  // a surrogate is not UTF-8
  EXPECT_EQ(CodePageToUtf8("\xC4", "ISO-8859-5"), "\xD0\xA4");
  EXPECT_TRUE(IsValidUtf8("D\xC3\xBC"));
  EXPECT_FALSE(IsValidUtf8("D\xFC"));

  // A name with non-ASCII letters is stored as code-page bytes.
  test::TTempDir dir;
  TChannelList list;
  TTuningRecord r;
  r.Frequency = 1;
  list.Add(std::make_unique<TBaseChannel>(r, "R", "C", "M\xC3\xBCnchen", nullptr));
  list.SetModified();
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  Bytes bytes = test::ReadBytes(dir / "channels.dat");
  // After the 7-byte header, record offset 78 is the name length byte, 7 for the seven code-page
  // bytes of the name, and offset 80 is the name's second character.
  EXPECT_EQ(bytes[7 + 78], 7);
  EXPECT_EQ(bytes[7 + 80], 0xFC);
  TChannelList back;
  ASSERT_EQ(back.LoadFromFile(dir / "channels.dat"), 1);
  EXPECT_EQ(back.Get(0)->Name(), "M\xC3\xBCnchen");
}

TEST(ChannelFile, LocationsTextRoundTrip) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"1|a\tb", "http://h/x?a=1\\2"}, {"2|c", "/m/line\nbreak.ts"}, {"2|c", "second"}};
  // Tabs, backslashes and newlines inside keys or values survive the round trip, and a repeated
  // key keeps both entries in order.
  EXPECT_EQ(DecodeLocations(EncodeLocations(entries)), entries);
  // A line without a tab, and empty lines, yield no entry.
  EXPECT_TRUE(DecodeLocations("no tab here\n\n").empty());
}

}  // namespace
}  // namespace orvane
