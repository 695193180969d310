// ATSC PSIP tables written by our own packetiser from A/65-style examples,
// collected the way the guide does (the MGT first, then the EIT and ETT PIDs
// it lists), and decoded twice: by libdvbpsi's ATSC decoders and by ours.
// Then the counts and lengths inside a section that lie: every loop stays
// inside the section.
#include <gtest/gtest.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/atsc_eit.h>
#include <dvbpsi/atsc_ett.h>
#include <dvbpsi/atsc_mgt.h>
#include <dvbpsi/atsc_stt.h>
#include <dvbpsi/atsc_vct.h>
}

#include <map>
#include <string>
#include <vector>

#include "si/si_parser.h"
#include "si/tables/atsc_tables.h"
#include "si/text/multiple_string.h"
#include "support/atsc_builder.h"
#include "support/huffman_encoder.h"

namespace orvane {
namespace {

using test::Bytes;

// The MGT, both VCTs and the STT are written on this PID, and TOurs registers their table ids
// here; the EIT and ETT PIDs are only reached through the MGT's entries.
constexpr uint16_t kBasePid = 0x1FFB;
// These PIDs appear only inside the MGT, so our parser starts collecting them only after the MGT
// handler has run; MakeStream therefore writes the base PID's packets first.
constexpr uint16_t kEitPid = 0x1D00, kEttPid = 0x1E00;
// 2024-03-10 18:00:00 UTC in GPS seconds (18 leap seconds ahead of UTC).
constexpr uint32_t kGpsStart = 1394128818;

// Collects TS packets from several PIDs in the order Add is called, which is the order both
// decoders later see them.
struct TStream {
  std::vector<Bytes> packets;
  // Each call packs its sections with a fresh packetiser on one PID, starting at continuity
  // counter cc, and appends the packets after everything added so far.
  void Add(uint16_t pid, const std::vector<Bytes>& sections, uint8_t cc = 0) {
    test::TPacketiser p(pid, cc);
    for (const Bytes& s : sections) p.Add(s);
    for (Bytes& b : p.Packets()) packets.push_back(std::move(b));
  }
};

// Function-local static, built on first call, so MakeStream and the bounds test use the same two
// records; the first has a descriptor with tag 0xA0 (read back as the extended channel name), the
// second has none and its three flags set.
const std::vector<test::TVctChannel>& Channels() {
  static const std::vector<test::TVctChannel> channels = {
      {u"WXYZ-DT", 7, 1, 0x04, 177000000, 0x0A01, 3, 1, false, false, false, 0x02, 0x0101,
       test::Descriptor(0xA0, test::Mss({{"eng", "WXYZ Digital"}}))},
      {u"WXYZ-SD", 7, 2, 0x04, 177000000, 0x0A01, 4, 0, true, true, true, 0x02, 0x0102, {}},
  };
  return channels;
}

// Base PID first (MGT, terrestrial VCT with both channels, cable VCT with only the first, STT),
// then the EIT PID, then the ETT PID; this order lets the MGT register the later PIDs before their
// packets arrive.
TStream MakeStream() {
  TStream s;
  // Two languages in one multiple string, so the first event's title has two entries and takes 35
  // bytes.
  const Bytes title = test::Mss({{"eng", "Evening News"}, {"spa", "Noticias"}});
  test::THuffmanEncoder titles(kHuffmanAtscTitles);
  const Bytes huffman = titles.Encode("The Evening News");
  // A hand-built multiple string: one string, language "eng", one segment, compression type 0x01
  // with mode 0x00, then the byte count and the Huffman bytes; only the decoder's title table
  // turns it back into "The Evening News".
  Bytes compressed = {1, 'e', 'n', 'g', 1, 0x01, 0x00, uint8_t(huffman.size())};
  compressed.insert(compressed.end(), huffman.begin(), huffman.end());
  // Six body bytes plus tag and length make this descriptor 8 bytes, the last term of the event
  // size check below.
  const Bytes advisory = test::Descriptor(0x87, Bytes{0xC1, 0x01, 1, 0x00, 0xF2, 0x00});
  // Three entries: table type 0x0000 on the base PID, 0x0100 on kEitPid and 0x0200 on kEttPid;
  // only the last two fall into the ranges TOurs turns into new PIDs.
  s.Add(kBasePid, {test::MakeMgt(3, {{0x0000, kBasePid, 3, 200, {}},
                                      {0x0100, kEitPid, 1, 400, {}},
                                      {0x0200, kEttPid, 2, 300, {}}}),
                   test::MakeVct(0xC8, 0x0A01, 5, Channels(), test::Descriptor(0xA0, test::Mss({{"eng", "WXYZ"}}))),
                   test::MakeVct(0xC9, 0x0A02, 6, {Channels()[0]}),
                   test::MakeStt(kGpsStart, 18, 0xC000)});
  // Source 0x0101 with two events: the first starts at kGpsStart and lasts 1800 s with title and
  // advisory, the second starts 1800 s later, lasts 3600 s and has the compressed title.
  s.Add(kEitPid, {test::MakeAtscEit(0x0101, 1,
                                    {{0x0001, kGpsStart, 1, 1800, title, advisory},
                                     {0x0002, kGpsStart + 1800, 0, 3600, compressed, {}}})});
  // One event text (ETM id built from source 0x0101 and event 1) and one channel text; their table
  // id extensions differ (0x0101, 0x0102), so libdvbpsi's demux gives each its own ETT decoder.
  s.Add(kEttPid, {test::MakeEtt(0x0101, 2, test::EtmId(0x0101, 0x0001),
                                test::Mss({{"eng", "Local news and weather."}})),
                  test::MakeEtt(0x0102, 2, test::EtmId(0x0101, 0, false), test::Mss({{"eng", "Channel 7"}}))});
  return s;
}

// Ours: the MGT is registered first; its handler registers the EIT and ETT
// PIDs it lists, as the ATSC guide does.
struct TOurs {
  // Sections keyed by table id, kept in arrival order, so Get's index tells apart the two ETTs
  // under 0xCC.
  std::map<uint8_t, std::vector<std::unique_ptr<TBaseSection>>> byTable;
  // The handler refers to parser itself, which is fine because it runs only from PushPacket, after
  // construction.
  TSIParser parser{[this](TSITable& t) {
    if (auto* mgt = dynamic_cast<TMasterGuideSection*>(t.Section.get())) {
      for (const TATSCTable& e : mgt->Tables) {
        // Worked case: the entry with type 0x0100 and PID kEitPid registers (kEitPid, 0xCB); type
        // 0x0200 registers (kEttPid, 0xCC); type 0x0000 matches neither range.
        if (e.TableType >= 0x0100 && e.TableType <= 0x017F) parser.AddTable(e.Pid, 0xCB);
        if (e.TableType >= 0x0200 && e.TableType <= 0x027F) parser.AddTable(e.Pid, 0xCC);
      }
    }
    // The section is moved out after the MGT cast, so the cast must come first; t.Section is left
    // empty.
    byTable[t.TableId].push_back(std::move(t.Section));
  }};
  explicit TOurs(const std::vector<Bytes>& packets) {
    // Only the base PID's tables are known up front; EIT and ETT wait for the MGT.
    for (uint8_t id : {0xC7, 0xC8, 0xC9, 0xCD}) parser.AddTable(kBasePid, id);
    // One pass is enough here, unlike TPeer, which pushes every packet twice.
    for (const Bytes& p : packets) parser.PushPacket(p);
  }
  template <class T>
  const T* Get(uint8_t tableId, size_t i = 0) const {
    // Returns null when the table id never arrived, the index is past the sections seen, or the
    // section is of another type.
    auto it = byTable.find(tableId);
    if (it == byTable.end() || i >= it->second.size()) return nullptr;
    return dynamic_cast<const T*>(it->second[i].get());
  }
};

// libdvbpsi: one demultiplexer per PID; its decoders hand a table out when
// its section repeats, so the packets are pushed twice.
struct TPeer {
  // These vectors own the tables libdvbpsi hands out; the destructor deletes each one.
  std::vector<dvbpsi_atsc_mgt_t*> mgts;
  std::vector<dvbpsi_atsc_vct_t*> vcts;
  std::vector<dvbpsi_atsc_stt_t*> stts;
  std::vector<dvbpsi_atsc_eit_t*> eits;
  std::vector<dvbpsi_atsc_ett_t*> etts;
  // One libdvbpsi handle per PID, created the first time a packet on that PID is seen.
  std::map<uint16_t, dvbpsi_t*> handles;

  static void OnMgt(void* d, dvbpsi_atsc_mgt_t* t) { static_cast<TPeer*>(d)->mgts.push_back(t); }
  static void OnVct(void* d, dvbpsi_atsc_vct_t* t) { static_cast<TPeer*>(d)->vcts.push_back(t); }
  static void OnStt(void* d, dvbpsi_atsc_stt_t* t) { static_cast<TPeer*>(d)->stts.push_back(t); }
  static void OnEit(void* d, dvbpsi_atsc_eit_t* t) { static_cast<TPeer*>(d)->eits.push_back(t); }
  static void OnEtt(void* d, dvbpsi_atsc_ett_t* t) { static_cast<TPeer*>(d)->etts.push_back(t); }
  // Called by the demux for each new table id and extension pair; it attaches the matching ATSC
  // decoder and ignores any other id.
  static void OnNew(dvbpsi_t* h, uint8_t id, uint16_t ext, void* d) {
    if (id == 0xC7) dvbpsi_atsc_AttachMGT(h, id, ext, OnMgt, d);
    else if (id == 0xC8 || id == 0xC9) dvbpsi_atsc_AttachVCT(h, id, ext, OnVct, d);
    else if (id == 0xCD) dvbpsi_atsc_AttachSTT(h, id, ext, OnStt, d);
    else if (id == 0xCB) dvbpsi_atsc_AttachEIT(h, id, ext, OnEit, d);
    else if (id == 0xCC) dvbpsi_atsc_AttachETT(h, id, ext, OnEtt, d);
  }
  explicit TPeer(const std::vector<Bytes>& packets) {
    for (int round = 0; round < 2; ++round) {
      // Taken by value so the continuity rewrite below leaves stream.packets untouched for TOurs.
      for (Bytes p : packets) {
        // The 13-bit PID from bytes 1 and 2: for 0x1F, 0xFB this gives kBasePid 0x1FFB.
        const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        // A reference into the map, so a handle created here is stored under that PID; operator[]
        // inserts null on first sight.
        dvbpsi_t*& h = handles[pid];
        if (!h) {
          h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
          dvbpsi_AttachDemux(h, OnNew, this);
        }
        // The upper nibble is kept; in the second round 8 is added to the counter modulo 16, so
        // counter 0x3 becomes 0xB, while the first round leaves it as is.
        p[3] = uint8_t((p[3] & 0xF0) | ((p[3] + round * 8) & 0x0F));  // continuity across the repeat
        dvbpsi_packet_push(h, p.data());
      }
    }
  }
  // Tables are freed first, then each demux is detached before its handle is deleted.
  ~TPeer() {
    for (auto* t : mgts) dvbpsi_atsc_DeleteMGT(t);
    for (auto* t : vcts) dvbpsi_atsc_DeleteVCT(t);
    for (auto* t : stts) dvbpsi_atsc_DeleteSTT(t);
    for (auto* t : eits) dvbpsi_atsc_DeleteEIT(t);
    for (auto* t : etts) dvbpsi_atsc_DeleteETT(t);
    for (auto& [pid, h] : handles) {
      dvbpsi_DetachDemux(h);
      dvbpsi_delete(h);
    }
  }
};

// Walks libdvbpsi's linked list into (tag, body) pairs; a null list gives an empty vector, so
// order and content can be compared with OurDescriptors.
std::vector<std::pair<uint8_t, Bytes>> PeerDescriptors(dvbpsi_descriptor_t* d) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  for (; d; d = d->p_next) out.emplace_back(d->i_tag, Bytes(d->p_data, d->p_data + d->i_length));
  return out;
}
std::vector<std::pair<uint8_t, Bytes>> OurDescriptors(const TBaseObject& o) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  for (const auto& d : o.Descriptors()) out.emplace_back(d->Tag, d->Body);
  return out;
}

// Both readers get the same packets; each field is compared with libdvbpsi's value, then a few
// values are checked against what MakeStream wrote.
TEST(AtscTables, AgreeWithLibdvbpsi) {
  const TStream stream = MakeStream();
  TPeer peer(stream.packets);
  TOurs ours(stream.packets);

  // MGT
  ASSERT_GE(peer.mgts.size(), 1u);  // also once per repeat
  const auto* mgt = ours.Get<TMasterGuideSection>(0xC7);
  ASSERT_NE(mgt, nullptr);
  EXPECT_EQ(mgt->Version, peer.mgts[0]->i_version);
  size_t i = 0;
  // Walks libdvbpsi's entries in step with ours; ASSERT_LT stops before indexing past our list if
  // libdvbpsi found more.
  for (auto* t = peer.mgts[0]->p_first_table; t; t = t->p_next, ++i) {
    ASSERT_LT(i, mgt->Tables.size());
    EXPECT_EQ(mgt->Tables[i].TableType, t->i_table_type);
    EXPECT_EQ(mgt->Tables[i].Pid, t->i_table_type_pid);
    EXPECT_EQ(mgt->Tables[i].Version, t->i_table_type_version);
    EXPECT_EQ(mgt->Tables[i].NumberBytes, t->i_number_bytes);
    // An entry with no descriptors: type 2 + PID 2 + version 1 + number_bytes 4 + descriptors
    // length 2 = 11 bytes.
    EXPECT_EQ(mgt->Tables[i].Size, 11u);
  }
  EXPECT_EQ(i, 3u);

  // TVCT and CVCT
  ASSERT_EQ(peer.vcts.size(), 2u);
  for (const dvbpsi_atsc_vct_t* pv : peer.vcts) {
    SCOPED_TRACE(pv->b_cable_vct ? "cable" : "terrestrial");
    // libdvbpsi marks the cable VCT with a flag; ours is found by its table id, 0xC9 for cable and
    // 0xC8 for terrestrial.
    const auto* v = ours.Get<TVirtualChannelSection>(pv->b_cable_vct ? 0xC9 : 0xC8);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->TransportStreamId(), pv->i_extension);
    EXPECT_EQ(v->Version, pv->i_version);
    EXPECT_EQ(OurDescriptors(*v), PeerDescriptors(pv->p_first_descriptor));
    size_t k = 0;
    for (auto* c = pv->p_first_channel; c; c = c->p_next, ++k) {
      ASSERT_LT(k, v->Channels.size());
      const TATSCTerrestrialChannel& o = v->Channels[k];
      std::string peerName;
      // libdvbpsi keeps the short name as 14 raw bytes of UTF-16 big-endian; taking the low byte
      // of each of the seven code units and skipping zeros rebuilds ASCII names only.
      for (int n = 0; n < 7; ++n)
        if (c->i_short_name[2 * n + 1]) peerName.push_back(char(c->i_short_name[2 * n + 1]));
      EXPECT_EQ(o.ShortName, peerName);
      EXPECT_EQ(o.MajorChannel, c->i_major_number);
      EXPECT_EQ(o.MinorChannel, c->i_minor_number);
      EXPECT_EQ(o.ModulationMode, c->i_modulation);
      EXPECT_EQ(o.CarrierFrequency, c->i_carrier_freq);
      EXPECT_EQ(o.ChannelTsid, c->i_channel_tsid);
      EXPECT_EQ(o.ProgramNumber, c->i_program_number);
      EXPECT_EQ(o.EtmLocation, c->i_etm_location);
      EXPECT_EQ(o.AccessControlled, c->b_access_controlled);
      EXPECT_EQ(o.Hidden, c->b_hidden);
      EXPECT_EQ(o.HideGuide, c->b_hide_guide);
      EXPECT_EQ(o.ServiceType, c->i_service_type);
      EXPECT_EQ(o.SourceId, c->i_source_id);
      EXPECT_EQ(OurDescriptors(o), PeerDescriptors(c->p_first_descriptor));
    }
    EXPECT_EQ(k, v->Channels.size());
  }
  // Seven ASCII characters as UTF-16 read as those seven characters.
  const auto* tvct = ours.Get<TVirtualChannelSection>(0xC8);
  ASSERT_NE(tvct, nullptr);
  EXPECT_EQ(tvct->Channels[0].ShortName, "WXYZ-DT");
  EXPECT_STREQ(tvct->Name(), "tvct");
  const auto* longName = tvct->Channels[0].FindDescriptor<TExtendedChannelNameDescriptor>(0xA0);
  ASSERT_NE(longName, nullptr);
  EXPECT_EQ(longName->LongChannelName[0].Text, "WXYZ Digital");

  // STT
  ASSERT_GE(peer.stts.size(), 1u);
  const auto* stt = ours.Get<TSystemTimeSection>(0xCD);
  ASSERT_NE(stt, nullptr);
  EXPECT_EQ(stt->SystemTime, peer.stts[0]->i_system_time);
  EXPECT_EQ(stt->GpsUtcOffset, peer.stts[0]->i_gps_utc_offset);
  EXPECT_EQ(stt->DaylightSaving, 0xC000);  // as written (libdvbpsi 1.3.3 reports 0 here)
  // UtcTime subtracts the 18-second GPS-UTC offset from the system time, so this prints 18 seconds
  // earlier than the first event's StartTime below.
  EXPECT_EQ(FormatDateTime(stt->UtcTime()), "2024-03-10 18:00:00");

  // EIT, on the PID the MGT listed
  ASSERT_GE(peer.eits.size(), 1u);
  const auto* eit = ours.Get<TATSCEventInformationSection>(0xCB);
  ASSERT_NE(eit, nullptr);
  // The EIT came from kEitPid, which only the MGT handler registered.
  EXPECT_EQ(eit->Pid, kEitPid);
  EXPECT_EQ(eit->SourceId(), peer.eits[0]->i_source_id);
  i = 0;
  for (auto* e = peer.eits[0]->p_first_event; e; e = e->p_next, ++i) {
    ASSERT_LT(i, eit->Events().size());
    const TATSCEvent& o = eit->Events()[i];
    EXPECT_EQ(o.EventId, e->i_event_id);
    EXPECT_EQ(o.StartGps, e->i_start_time);
    EXPECT_EQ(o.EtmLocation, e->i_etm_location);
    EXPECT_EQ(o.LengthSeconds, e->i_length_seconds);
    // libdvbpsi gives the title as raw bytes, so our own TMultipleString decodes them; this checks
    // that both readers cut out the same title bytes.
    TMultipleString peerTitle(std::span<const uint8_t>(e->i_title, e->i_title_length));
    EXPECT_EQ(o.Title.size(), size_t(peerTitle.Count()));
    for (int n = 0; n < peerTitle.Count(); ++n) EXPECT_EQ(o.Title[size_t(n)].Text, peerTitle.Item(n).Text);
    EXPECT_EQ(OurDescriptors(o), PeerDescriptors(e->p_first_descriptor));
  }
  EXPECT_EQ(i, 2u);
  const TATSCEvent& first = eit->Events()[0];
  ASSERT_EQ(first.Title.size(), 2u);
  EXPECT_EQ(first.Title[0].Language, "eng");
  EXPECT_EQ(first.Title[1].Text, "Noticias");
  EXPECT_EQ(FormatDateTime(first.StartTime), "2024-03-10 18:00:18");  // no GPS-UTC correction
  EXPECT_EQ(FormatDuration(first.Length), "00:30:00");
  EXPECT_EQ(eit->Events()[1].Title[0].Text, "The Evening News");  // Huffman, title table
  // 35 is 1 string count + (3 + 1 + 4 + 12 "Evening News") + (3 + 1 + 4 + 8 "Noticias"); the 10
  // fixed bytes are event id 2, start 4, ETM location and length 3, title length 1.
  EXPECT_EQ(first.Size, 10u + 35u + 2u + 8u);  // fixed fields, title, descriptors length, advisory

  // ETT: one event text, one channel text
  std::map<uint32_t, std::string> peerTexts, ourTexts;
  // Keyed by ETM id, because the two decoders need not hand the ETTs out in the same order.
  for (const dvbpsi_atsc_ett_t* pe : peer.etts)
    peerTexts[pe->i_etm_id] = TMultipleString(std::span<const uint8_t>(pe->p_etm_data, pe->i_etm_length)).Item(0).Text;
  for (size_t k = 0; k < 2; ++k) {
    const auto* ett = ours.Get<TExtendedTextSection>(0xCC, k);
    ASSERT_NE(ett, nullptr);
    ASSERT_EQ(ett->Text().size(), 1u);
    ourTexts[ett->EtmId] = ett->Text()[0].Text;
  }
  EXPECT_EQ(ourTexts, peerTexts);
  const auto* ett = ours.Get<TExtendedTextSection>(0xCC, 0);
  // The first ETT's ETM id was built from source 0x0101 and event 1, which come back split into
  // SourceId and EventId.
  EXPECT_TRUE(ett->IsEventText);
  EXPECT_EQ(ett->SourceId, 0x0101);
  EXPECT_EQ(ett->EventId, 0x0001);
  EXPECT_EQ(ett->Text()[0].Text, "Local news and weather.");
  const auto* channelText = ours.Get<TExtendedTextSection>(0xCC, 1);
  EXPECT_FALSE(channelText->IsEventText);
  EXPECT_EQ(channelText->Text()[0].Text, "Channel 7");
  EXPECT_EQ(ours.parser.Stats().CrcErrors, 0u);
  EXPECT_EQ(ours.parser.Stats().Malformed, 0u);
}

// Counts and lengths inside a section that run past its end: the section is
// rejected (or its lazily read list says malformed), nothing is read from
// beyond it, and whatever came before stays.
TEST(AtscTables, LoopsAreBoundedByTheSection) {
  using test::Put16;
  // Valid is the expected outcome; the first two are raw MGT bodies built by hand, the last two
  // are valid sections, one of them damaged further below.
  struct {
    const char* Name;
    Bytes Section;
    bool Valid;
  } cases[] = {
      {"MgtTablesDefinedTooMany", test::AtscSection(0xC7, 0, 1, Bytes{0x00, 0x00, 0x09, 0x00, 0x00, 0xE0, 0x01, 0xE1,
                                                                       0, 0, 0, 1, 0xF0, 0x00, 0xF0, 0x00}),
       false},
      {"MgtTableDescriptorsTooLong",
       test::AtscSection(0xC7, 0, 1, Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0xE0, 0x01, 0xE1, 0, 0, 0, 1, 0xF0, 0x40}),
       false},
      {"VctChannelsTooMany", test::MakeVct(0xC8, 1, 1, {Channels()[1]}), true},
      {"SttDescriptorRunsOver", test::MakeStt(kGpsStart, 18, 0, Bytes{0xA0, 0x20, 0x01}), true},
  };
  // Raise num_channels_in_section of the VCT case to 5 and fix its CRC.
  Bytes& vct = cases[2].Section;
  // The 8-byte section header plus one protocol_version byte put num_channels_in_section at offset
  // 9.
  vct[9] = 5;
  // The old 4-byte CRC is dropped and a new one appended, so only the count, not the CRC, can
  // reject the section.
  vct.resize(vct.size() - 4);
  test::AppendCrc(vct);
  // Five channels are now claimed but only one record follows.
  cases[2].Valid = false;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Even a rejected section comes back as an object, carrying Valid and Error.
    auto s = CreateSection(kBasePid, c.Section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Valid, c.Valid);
    if (!c.Valid) EXPECT_EQ(s->Error, TSectionError::Malformed);
  }
  // The STT's descriptor says 0x20 bytes follow but only one does: the section stays valid, only
  // its descriptor list is flagged.
  auto stt = CreateSection(kBasePid, cases[3].Section);
  EXPECT_TRUE(stt->DescriptorsMalformed());

  // The EIT's events are read on first access: a count, a title length or a
  // descriptors length past the end stops the list there.
  const Bytes title = test::Mss({{"eng", "News"}});
  // Offset, new value, and how many events the list should still yield.
  struct {
    const char* Name;
    size_t Offset;  // of the byte to change, from the section's start
    uint8_t Value;
    size_t Events;
  } eits[] = {
      {"EventCountTooHigh", 9, 7, 2},
      {"TitleLengthPastEnd", 10 + 9, 200, 0},
      {"DescriptorsLengthPastEnd", 10 + 10 + 12, 0xFF, 0},
  };
  for (const auto& c : eits) {
    SCOPED_TRACE(c.Name);
    // Each event is 10 fixed bytes plus a 12-byte title (1 + 3 + 1 + 3 + 4 "News"), so the first
    // event starts at 10, its title length at 10 + 9 and its descriptors length at 10 + 10 + 12.
    Bytes s = test::MakeAtscEit(1, 1, {{1, kGpsStart, 0, 60, title, {}}, {2, kGpsStart, 0, 60, title, {}}});
    s[c.Offset] = c.Value;
    s.resize(s.size() - 4);
    // The CRC is recomputed so the section passes its check and only the changed count or length
    // can stop the list.
    test::AppendCrc(s);
    auto sec = CreateSection(kEitPid, s);
    const auto* e = dynamic_cast<const TATSCEventInformationSection*>(sec.get());
    ASSERT_NE(e, nullptr);
    // The header still parses; the damage only shows when Events() reads the list, which yields
    // the events that fit and then stops.
    ASSERT_TRUE(e->Valid);
    EXPECT_EQ(e->Events().size(), c.Events);
    EXPECT_TRUE(e->EventsMalformed());
  }
}

}  // namespace
}  // namespace orvane
