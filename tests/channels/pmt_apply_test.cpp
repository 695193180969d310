// Applying the PMT follower's summary to a channel and its sub-channels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/base_channel.h"
#include "channels/pmt_apply.h"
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

// Builds an ISO 639 language descriptor (tag 0x0A) from the first three characters of l plus a
// zero audio-type byte, so l needs at least three characters.
Bytes Lang(const char* l) { return Descriptor(0x0A, Bytes{uint8_t(l[0]), uint8_t(l[1]), uint8_t(l[2]), 0}); }

// Feeds whole sections, each in one packet of its own, with running CCs.
struct TFeeder {
  TPMTParser& parser;
  // One counter per 13-bit PID, with 8192 entries covering every PID, so each PID's packets carry
  // their own running continuity counter.
  uint8_t cc[8192] = {};
  bool Feed(uint16_t pid, const Bytes& section) {
    // The leading 0x00 is the pointer field, so the section starts right after it in a
    // payload-unit-start packet. The parser's result is passed back, and Apply expects it to be
    // true for every PMT.
    Bytes p = Packet(pid, true, cc[pid]++, Cat({{0x00}, section}));
    return parser.PushPacket(p.data());
  }
};

// The channel has SID 7 and PMT PID 0x100. The follower is started before the PAT maps program 7
// to 0x100, so the first PMT fed is already followed.
struct TApplyFixture {
  TPMTParser parser;
  TFeeder f{parser};
  std::unique_ptr<TBaseChannel> main;
  TBaseChannel* current = nullptr;
  // Incremented on each Apply, so every PMT is sent with a new version number even when its
  // content repeats.
  uint8_t version = 0;

  TApplyFixture(const char* name = "Sender (Test)") {
    TTuningRecord rec;
    rec.SID = 7;
    rec.PMTPID = 0x100;
    rec.StreamID = 1;
    main = std::make_unique<TBaseChannel>(rec, "Astra", "TV", name, nullptr);
    current = main.get();
    StartPmtFollower(parser, main->Rec, main->Name());
    f.Feed(0, MakePat(1, 0, {{7, 0x100}}));
  }
  // The PCR PID defaults to 0x101, the video PID used in the first test.
  uint32_t Apply(const std::vector<TEs>& streams, uint16_t pcr = 0x101) {
    EXPECT_TRUE(f.Feed(0x100, MakePmt(7, version++, pcr, {}, streams)));
    // current is passed so the call can switch it to another variant when its track leaves the
    // PMT, as the third test checks.
    return ApplyPmtToChannel(parser, current);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    // The expected name lists start with the main channel's own name, so index 0 is the main
    // channel itself.
    for (int i = 0; i < main->SubChannelCount(); ++i) n.push_back(main->SubChannel(i)->Name());
    return n;
  }
};

TEST(ApplyToChannel, SharedFieldsAndASingleTrack) {
  TApplyFixture fx;
  // Single H.264 video on 0x101 plus one MPEG audio track with a language and a 0x6B descriptor;
  // the expected bits include the RDS change that this descriptor brings.
  uint32_t bits = fx.Apply({{0x1B, 0x101, {}}, {0x04, 0x102, Cat({Lang("deu"), Descriptor(0x6B, Bytes{0x40})})}});
  EXPECT_EQ(bits, uint32_t(kPmtChangeVideoPid | kPmtChangeVideoCoding | kPmtChangeAudioPid | kPmtChangeLanguage |
                           kPmtChangePcrPid | kPmtChangeRds));
  const TTuningRecord& r = fx.main->Rec;
  EXPECT_EQ(r.VPID, 0x101);
  EXPECT_EQ(r.APID, 0x102);
  EXPECT_EQ(r.AC3, 0x10);  // H.264, MPEG audio
  EXPECT_EQ(r.PCRPID, 0x101);
  EXPECT_EQ(std::string(r.Language.data(), 3), "deu");
  EXPECT_TRUE(r.Flags & kFlagRDS);
  EXPECT_TRUE(r.Flags & kFlagVideo);
  EXPECT_TRUE(r.Flags & kFlagAudio);
  // A single audio track adds no variant, so the count stays at 1.
  EXPECT_EQ(fx.main->SubChannelCount(), 1);
  // Nothing changed: no bits.
  EXPECT_EQ(fx.Apply({{0x1B, 0x101, {}}, {0x04, 0x102, Cat({Lang("deu"), Descriptor(0x6B, Bytes{0x40})})}}), 0u);
  // Another service id, an unnamed channel or no channel: nothing happens.
  TBaseChannel other;
  other.SetName("Other");
  other.Rec.SID = 8;
  TBaseChannel* p = &other;
  // other has SID 8, not the followed SID 7, so it is left alone.
  EXPECT_EQ(ApplyPmtToChannel(fx.parser, p), 0u);
  TBaseChannel* none = nullptr;
  EXPECT_EQ(ApplyPmtToChannel(fx.parser, none), 0u);
}

TEST(ApplyToChannel, NewTracksBecomeNamedSubChannels) {
  struct Case { const char* name; std::vector<TEs> streams; std::vector<std::string> names; };
  // The first track always stays on the main channel under its own name. The added variant's
  // suffix holds the coding and language when the languages differ, only the coding when they
  // match, and a counter when neither differs.
  const Case cases[] = {
      {"languages and codings differ",
       {{0x03, 0x102, Lang("deu")}, {0x06, 0x103, Cat({Lang("eng"), Descriptor(0x6A, Bytes{0})})}},
       {"Sender (Test)", "Sender (AC3,eng)"}},
      {"same language, codings differ",
       {{0x03, 0x102, Lang("deu")}, {0x06, 0x103, Cat({Lang("deu"), Descriptor(0x6A, Bytes{0})})}},
       {"Sender (Test)", "Sender (AC3)"}},
      {"two mpeg tracks without languages", {{0x03, 0x102, {}}, {0x03, 0x103, {}}}, {"Sender (Test)", "Sender (1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TApplyFixture fx;
    uint32_t bits = fx.Apply(c.streams);
    EXPECT_TRUE(bits & kPmtChangeSubChannelAdded);
    EXPECT_EQ(fx.Names(), c.names);
    TBaseChannel* added = fx.main->SubChannel(1);
    EXPECT_EQ(added->Rec.APID, 0x103);
    EXPECT_EQ(added->Parent, fx.main.get());
    EXPECT_TRUE(added->Rec.Flags & kFlagSubChannel);
    // The variant inherits the PMT PID, points back to its parent and is flagged as a sub-channel,
    // while the main channel keeps the first APID.
    EXPECT_EQ(added->Rec.PMTPID, 0x100);
    EXPECT_EQ(fx.main->Rec.APID, 0x102);
  }
  // The suffix rules for the first track too.
  TPmtInfo info;
  uint8_t mode = 0;
  ASSERT_TRUE(DecodePmt(test::MakePmt(1, 0, 0x40, {}, {{0x03, 0x102, Lang("deu")}, {0x06, 0x103, Cat({Lang("eng"), Descriptor(0x6A, Bytes{0})})}}), info, mode));
  EXPECT_EQ(AudioTrackSuffix(info, 0), "deu");
  EXPECT_EQ(AudioTrackSuffix(info, 1), "AC3,eng");
  // The part in parentheses is replaced by the track suffix: "Das Erste (ARD)" with track 0 gives
  // "Das Erste (deu)".
  EXPECT_EQ(SubChannelName("Das Erste (ARD)", info, 0), "Das Erste (deu)");
}

TEST(ApplyToChannel, TracksMoveBetweenVariantsAndTheCurrentFollows) {
  TApplyFixture fx;
  fx.Apply({{0x03, 0x102, Lang("deu")}, {0x03, 0x103, Lang("eng")}});
  ASSERT_EQ(fx.main->SubChannelCount(), 2);
  fx.current = fx.main->SubChannel(1);  // listening to 0x103 "eng"
  // Same PIDs, 0x103 becomes AC-3: coding change of the current track.
  uint32_t bits = fx.Apply({{0x03, 0x102, Lang("deu")}, {0x06, 0x103, Cat({Lang("eng"), Descriptor(0x6A, Bytes{0})})}});
  EXPECT_TRUE(bits & kPmtChangeTracksReassigned);
  EXPECT_TRUE(bits & kPmtChangeAudioCoding);
  EXPECT_EQ(fx.current->Rec.AC3 & 0x0F, kPmtAudioAc3);
  // The PIDs change: the tracks move into the variants with the same coding.
  bits = fx.Apply({{0x03, 0x202, Lang("deu")}, {0x06, 0x203, Cat({Lang("eng"), Descriptor(0x6A, Bytes{0})})}});
  EXPECT_TRUE(bits & kPmtChangeAudioPid);
  EXPECT_EQ(fx.current->Rec.APID, 0x203);
  EXPECT_EQ(fx.main->Rec.APID, 0x202);
  EXPECT_EQ(fx.main->SubChannelCount(), 2);
  // The current track disappears (one track left, a second variant exists):
  // the current channel becomes the first variant still in the PMT.
  bits = fx.Apply({{0x03, 0x202, Lang("deu")}});
  EXPECT_TRUE(bits & kPmtChangeAudioPid);
  EXPECT_EQ(fx.current, fx.main.get());
  EXPECT_EQ(fx.main->SubChannelCount(), 2);  // the stale variant stays in the list
}

TEST(ApplyToChannel, SharedFieldsReachEveryVariant) {
  TApplyFixture fx;
  // Two audio tracks without languages give the main channel one variant.
  fx.Apply({{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}}});
  // The SDT on PID 0x11 carries network id 0x85 for service 7, which the next Apply reports as an
  // ONID change.
  fx.f.Feed(0x11, MakeSdt(1, 0x85, 0, {{7, 1, "P", "N"}}));
  // The new video PID and a teletext track (descriptor 0x56) must reach the variant too, while it
  // keeps its own APID 0x103.
  uint32_t bits = fx.Apply({{0x02, 0x111, {}}, {0x03, 0x102, {}}, {0x03, 0x103, {}},
                            {0x06, 0x120, Descriptor(0x56, Bytes{'d', 'e', 'u', 0x09, 0})}});
  EXPECT_EQ(bits & (kPmtChangeVideoPid | kPmtChangeTeletextPid | kPmtChangeOnid),
            uint32_t(kPmtChangeVideoPid | kPmtChangeTeletextPid | kPmtChangeOnid));
  TBaseChannel* v = fx.main->SubChannel(1);
  EXPECT_EQ(v->Rec.VPID, 0x111);
  EXPECT_EQ(v->Rec.TelePID, 0x120);
  EXPECT_EQ(v->Rec.NetworkID, 0x85);
  EXPECT_EQ(v->Rec.APID, 0x103);
}

}  // namespace
}  // namespace orvane
