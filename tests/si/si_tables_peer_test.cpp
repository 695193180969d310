// DVB tables made by libdvbpsi's generators (NIT, SDT, EIT, TDT, TOT) and
// decoded twice: by libdvbpsi's decoders and descriptor decoders, and by our
// SI parser and section objects. Both must give back the values the tables
// were made from, field by field.
#include <gtest/gtest.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
#include <dvbpsi/dr_40.h>
#include <dvbpsi/dr_41.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/dr_4a.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_4e.h>
#include <dvbpsi/dr_50.h>
#include <dvbpsi/dr_54.h>
#include <dvbpsi/dr_55.h>
#include <dvbpsi/dr_58.h>
}

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/descriptors/network_descriptors.h"
#include "si/crc32.h"
#include "si/si_parser.h"
#include "si/tables/dvb_tables.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;

// Sections out of libdvbpsi's generators.
std::vector<Bytes> Sections(dvbpsi_psi_section_t* first) {
  // Copies each section of the generator's linked list into its own byte vector, then frees the
  // whole list, so callers hold plain bytes and never touch libdvbpsi's section memory afterwards.
  std::vector<Bytes> out;
  // i_length is the section_length field, which counts only the bytes after the three-byte header;
  // adding 3 gives the whole section with its CRC_32.
  for (dvbpsi_psi_section_t* s = first; s; s = s->p_next) out.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  dvbpsi_DeletePSISections(first);
  return out;
}

// Packetises the sections back to back on one PID, so both decoders can be fed exactly the same
// transport packets.
std::vector<Bytes> Packets(uint16_t pid, const std::vector<Bytes>& sections) {
  test::TPacketiser p(pid);
  for (const Bytes& s : sections) p.Add(s);
  return p.Packets();
}

// A handle with messages switched off; every generator or demultiplexer in these tests gets its
// own handle and releases it with dvbpsi_delete.
dvbpsi_t* NewHandle() { return dvbpsi_new(nullptr, DVBPSI_MSG_NONE); }

// Our side: every section of the listed tables on one PID, kept in order.
struct TOurs {
  std::vector<std::unique_ptr<TBaseSection>> sections;
  // The handler moves the section out of the parser's table, so `sections` owns every dispatched
  // section in dispatch order and the parser's entry is left without one.
  TSIParser parser{[this](TSITable& t) { sections.push_back(std::move(t.Section)); }};
  // Tables are registered before any packet is pushed; sections with table ids not in the list
  // never reach `sections`.
  TOurs(uint16_t pid, std::initializer_list<uint8_t> tables, const std::vector<Bytes>& packets) {
    for (uint8_t t : tables) parser.AddTable(pid, t);
    for (const Bytes& p : packets) parser.PushPacket(p);
  }
  template <class T>
  const T* Get(size_t i) const {
    // Returns null when fewer than i + 1 sections arrived and when the section at i is of another
    // class, so callers check the result before using it.
    return i < sections.size() ? dynamic_cast<const T*>(sections[i].get()) : nullptr;
  }
};

// libdvbpsi side: a demultiplexer on one PID that attaches the decoders.
struct TPeer {
  std::vector<dvbpsi_nit_t*> nits;
  std::vector<dvbpsi_sdt_t*> sdts;
  std::vector<dvbpsi_eit_t*> eits;
  std::vector<dvbpsi_tot_t*> tots;
  // The handle is made in the member initialiser, before the constructor body attaches the
  // demultiplexer to it.
  dvbpsi_t* h = NewHandle();

  static void OnNit(void* d, dvbpsi_nit_t* t) { static_cast<TPeer*>(d)->nits.push_back(t); }
  static void OnSdt(void* d, dvbpsi_sdt_t* t) { static_cast<TPeer*>(d)->sdts.push_back(t); }
  static void OnEit(void* d, dvbpsi_eit_t* t) { static_cast<TPeer*>(d)->eits.push_back(t); }
  static void OnTot(void* d, dvbpsi_tot_t* t) { static_cast<TPeer*>(d)->tots.push_back(t); }
  // The demultiplexer calls this for each new table_id and extension it meets; the matching
  // decoder is attached with this TPeer as its context, and ids outside these ranges get no
  // decoder.
  static void OnNew(dvbpsi_t* h, uint8_t id, uint16_t ext, void* d) {
    if (id == 0x40 || id == 0x41) dvbpsi_nit_attach(h, id, ext, OnNit, d);
    else if (id == 0x42 || id == 0x46) dvbpsi_sdt_attach(h, id, ext, OnSdt, d);
    else if (id >= 0x4E && id <= 0x6F) dvbpsi_eit_attach(h, id, ext, OnEit, d);
    else if (id == 0x70 || id == 0x73) dvbpsi_tot_attach(h, id, ext, OnTot, d);
  }
  explicit TPeer(const std::vector<Bytes>& packets) {
    dvbpsi_AttachDemux(h, OnNew, this);
    // Each packet is taken by value, so the pointer given to dvbpsi_packet_push points into a
    // copy, never into the caller's vector.
    for (Bytes p : packets) dvbpsi_packet_push(h, p.data());
  }
  // The decoded tables handed to the callbacks are freed here; the demultiplexer is detached
  // before the handle it was attached to is deleted.
  ~TPeer() {
    for (auto* t : nits) dvbpsi_nit_delete(t);
    for (auto* t : sdts) dvbpsi_sdt_delete(t);
    for (auto* t : eits) dvbpsi_eit_delete(t);
    for (auto* t : tots) dvbpsi_tot_delete(t);
    dvbpsi_DetachDemux(h);
    dvbpsi_delete(h);
  }
};

// Uses the explicit length, so names held in the decoder's fixed arrays without a terminating zero
// compare correctly.
std::string Str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The descriptors of a libdvbpsi list as (tag, body) pairs.
std::vector<std::pair<uint8_t, Bytes>> PeerDescriptors(dvbpsi_descriptor_t* d) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  // Both helpers give (tag, body) pairs in list order, so comparing their results checks the tag,
  // length, bytes and order of every descriptor at once.
  for (; d; d = d->p_next) out.emplace_back(d->i_tag, Bytes(d->p_data, d->p_data + d->i_length));
  return out;
}
std::vector<std::pair<uint8_t, Bytes>> OurDescriptors(const TBaseObject& o) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  for (const auto& d : o.Descriptors()) out.emplace_back(d->Tag, d->Body);
  return out;
}

uint64_t MjdBcd(uint16_t mjd, uint8_t h, uint8_t m, uint8_t s) {
  // Packs a 16-bit MJD and three BCD bytes into one 40-bit value, the layout the tests unpack from
  // the decoder's start and UTC times: MjdBcd(0xE4C7, 0x12, 0x34, 0x56) gives 0xE4C7123456.
  return uint64_t(mjd) << 24 | uint64_t(h) << 16 | uint64_t(m) << 8 | s;
}

TEST(SiTablesPeer, NitWithNetworkNameServiceListAndSatelliteDelivery) {
  dvbpsi_t* gen = NewHandle();
  dvbpsi_nit_t nit;
  dvbpsi_nit_init(&nit, 0x40, 0x3085, 7, true, 0x3085);
  // Zero-initialised, so fields not set here are zero when the generator reads the struct.
  dvbpsi_network_name_dr_t name{};
  name.i_name_length = 9;
  std::memcpy(name.i_name_byte, "Orvane TV", 9);
  dvbpsi_descriptor_t* nd = dvbpsi_GenNetworkNameDr(&name, false);
  // The generated descriptor only supplies tag, length and bytes; it is freed right after they are
  // handed to the NIT.
  dvbpsi_nit_descriptor_add(&nit, nd->i_tag, nd->i_length, nd->p_data);
  dvbpsi_DeleteDescriptors(nd);
  struct {
    uint16_t tsid, onid;
  } ts[] = {{1001, 1}, {1002, 1}, {1003, 0x85}};
  const Bytes sat = {0x01, 0x17, 0x60, 0x00, 0x01, 0x92, 0x81 | 0x00, 0x02, 0x75, 0x00, 0x03};  // 11.76 GHz 19.2E H 27.5 3/4
  for (auto t : ts) {
    dvbpsi_nit_ts_t* e = dvbpsi_nit_ts_add(&nit, t.tsid, t.onid);
    // (libdvbpsi 1.3.3's service list generator writes tag 0x83: the
    // descriptor is written here.)
    const uint16_t a = uint16_t(t.tsid * 10), b = uint16_t(a + 1);
    // Two services in three-byte entries (id high, id low, type): for tsid 1001, a = 10010 and b =
    // 10011, giving 0x27 0x1A 0x01 0x27 0x1B 0x02.
    Bytes list = {uint8_t(a >> 8), uint8_t(a), 0x01, uint8_t(b >> 8), uint8_t(b), 0x02};
    dvbpsi_nit_ts_descriptor_add(e, 0x41, uint8_t(list.size()), list.data());
    // A mutable copy of the const bytes, since the add call takes a non-const pointer.
    Bytes body = sat;
    dvbpsi_nit_ts_descriptor_add(e, 0x43, uint8_t(body.size()), body.data());
  }
  auto sections = Sections(dvbpsi_nit_sections_generate(gen, &nit, 0x40));
  dvbpsi_nit_empty(&nit);
  dvbpsi_delete(gen);
  // Both decoders get these identical packets on PID 0x10.
  auto packets = Packets(0x10, sections);

  TPeer peer(packets);
  TOurs ours(0x10, {0x40}, packets);
  ASSERT_EQ(peer.nits.size(), 1u);
  const auto* n = ours.Get<TNetworkInformationSection>(0);
  ASSERT_NE(n, nullptr);
  const dvbpsi_nit_t* p = peer.nits[0];
  EXPECT_EQ(n->NetworkId(), p->i_network_id);
  EXPECT_EQ(n->Version, p->i_version);
  EXPECT_TRUE(n->IsActual());
  EXPECT_STREQ(n->Name(), "nit_actual");
  // Network-level descriptors must match byte for byte and in order.
  EXPECT_EQ(OurDescriptors(*n), PeerDescriptors(p->p_first_descriptor));
  const auto* nn = n->FindDescriptor<TNetworkNameDescriptor>(0x40);
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(nn->Text, "Orvane TV");
  size_t i = 0;
  // Walks the peer's transport list and indexes ours with the same counter; the ASSERT below stops
  // before reading past our vector if the peer has more entries.
  for (dvbpsi_nit_ts_t* pt = p->p_first_ts; pt; pt = pt->p_next, ++i) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, n->Transports.size());
    const TTransportStreamEntry& t = n->Transports[i];
    EXPECT_EQ(t.TransportStreamId, pt->i_ts_id);
    EXPECT_EQ(t.OriginalNetworkId, pt->i_orig_network_id);
    // Ties our value back to the input table as well, not only to the peer's decoding.
    EXPECT_EQ(t.TransportStreamId, ts[i].tsid);
    EXPECT_EQ(OurDescriptors(t), PeerDescriptors(pt->p_first_descriptor));
    const auto* sl = t.FindDescriptor<TServiceListDescriptor>(0x41);
    ASSERT_NE(sl, nullptr);
    // The service list is the first descriptor added to each entry, so decoding from the head of
    // the list finds it.
    dvbpsi_service_list_dr_t* pl = dvbpsi_DecodeServiceListDr(pt->p_first_descriptor);
    ASSERT_NE(pl, nullptr);
    // ASSERT because the loop below indexes the peer's array with our count.
    ASSERT_EQ(sl->Services.size(), pl->i_service_count);
    for (size_t k = 0; k < sl->Services.size(); ++k) {
      EXPECT_EQ(sl->Services[k].ServiceId, pl->i_service[k].i_service_id);
      EXPECT_EQ(sl->Services[k].ServiceType, pl->i_service[k].i_service_type);
    }
    ASSERT_EQ(sl->Services.size(), 2u);
    // Traced from the list built above: tsid 1001 gives 10011, 1002 gives 10021, 1003 gives 10031.
    EXPECT_EQ(sl->Services[1].ServiceId, ts[i].tsid * 10 + 1);
    EXPECT_EQ(sl->Services[1].ServiceType, 2);
    const auto* sd = t.FindDescriptor<TSatelliteDeliveryDescriptor>(0x43);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->FrequencyKHz, 11760000u);
    EXPECT_EQ(sd->OrbitalPosition, 192);
    EXPECT_TRUE(sd->East);
    EXPECT_EQ(sd->Polarization, 0);
    EXPECT_EQ(sd->SymbolRate, 27500u);
    EXPECT_EQ(sd->FecInner, 3);
  }
  // The loop ends with i equal to the peer's count; this catches extra entries on our side.
  EXPECT_EQ(i, n->Transports.size());
}

TEST(SiTablesPeer, SdtActualAndOtherWithServiceDescriptors) {
  struct TService {
    uint16_t sid;
    uint8_t type;
    std::string provider, name;
    bool schedule, pf, freeCa;
    uint8_t running;
  };
  // The same three services go into both tables; the third has an empty provider name.
  const std::vector<TService> services = {
      {101, 0x01, "ORV", "Orvane Eins", true, true, false, 4},
      {102, 0x02, "ORV", "Radio Zwei", false, true, true, 1},
      {103, 0x19, "", "HD", true, false, false, 0},
  };
  std::vector<Bytes> sections;
  dvbpsi_t* gen = NewHandle();
  for (uint8_t tableId : {uint8_t(0x42), uint8_t(0x46)}) {
    dvbpsi_sdt_t sdt;
    // The two tables differ only in table id and extension: 1001 for 0x42 and 1002 for 0x46.
    dvbpsi_sdt_init(&sdt, tableId, tableId == 0x42 ? 1001 : 1002, 3, true, 0x85);
    for (const TService& s : services) {
      dvbpsi_sdt_service_t* e = dvbpsi_sdt_service_add(&sdt, s.sid, s.schedule, s.pf, s.running, s.freeCa);
      dvbpsi_service_dr_t sd{};
      sd.i_service_type = s.type;
      sd.i_service_provider_name_length = uint8_t(s.provider.size());
      std::memcpy(sd.i_service_provider_name, s.provider.data(), s.provider.size());
      sd.i_service_name_length = uint8_t(s.name.size());
      std::memcpy(sd.i_service_name, s.name.data(), s.name.size());
      dvbpsi_descriptor_t* d = dvbpsi_GenServiceDr(&sd, false);
      dvbpsi_sdt_service_descriptor_add(e, d->i_tag, d->i_length, d->p_data);
      dvbpsi_DeleteDescriptors(d);
    }
    // Each section is taken by value so the rewrite below changes a copy.
    for (Bytes b : Sections(dvbpsi_sdt_sections_generate(gen, &sdt))) {
      // libdvbpsi's generator writes table_id 0x42 whatever the table says.
      if (b[0] != tableId) {
        b[0] = tableId;
        b.resize(b.size() - 4);
        test::AppendCrc(b);
      }
      sections.push_back(b);
    }
    dvbpsi_sdt_empty(&sdt);
  }
  dvbpsi_delete(gen);
  auto packets = Packets(0x11, sections);
  TPeer peer(packets);
  TOurs ours(0x11, {0x42, 0x46}, packets);
  // Sections go out actual first, so index 0 on both sides is table 0x42 and index 1 is 0x46.
  ASSERT_EQ(peer.sdts.size(), 2u);
  ASSERT_EQ(ours.sections.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const auto* o = ours.Get<TServiceDescriptionSection>(k);
    const dvbpsi_sdt_t* p = peer.sdts[k];
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->TableId, p->i_table_id);
    EXPECT_EQ(o->IsActual(), k == 0);
    // The SDT's extension field is its transport_stream_id.
    EXPECT_EQ(o->TransportStreamId(), p->i_extension);
    EXPECT_EQ(o->OriginalNetworkId, p->i_network_id);
    EXPECT_EQ(o->Version, p->i_version);
    size_t i = 0;
    for (dvbpsi_sdt_service_t* ps = p->p_first_service; ps; ps = ps->p_next, ++i) {
      ASSERT_LT(i, o->Services.size());
      const TServiceEntry& s = o->Services[i];
      EXPECT_EQ(s.ServiceId, ps->i_service_id);
      EXPECT_EQ(s.EitSchedule, ps->b_eit_schedule);
      EXPECT_EQ(s.EitPresentFollowing, ps->b_eit_present);
      EXPECT_EQ(s.RunningStatus, ps->i_running_status);
      EXPECT_EQ(s.FreeCaMode, ps->b_free_ca);
      EXPECT_EQ(OurDescriptors(s), PeerDescriptors(ps->p_first_descriptor));
      const auto* sd = s.FindDescriptor<TDvbServiceDescriptor>(0x48);
      ASSERT_NE(sd, nullptr);
      // The service descriptor is the only one in each service's list, so decoding from the head
      // finds it.
      dvbpsi_service_dr_t* pd = dvbpsi_DecodeServiceDr(ps->p_first_descriptor);
      ASSERT_NE(pd, nullptr);
      EXPECT_EQ(sd->ServiceType, pd->i_service_type);
      EXPECT_EQ(sd->Provider, Str(pd->i_service_provider_name, pd->i_service_provider_name_length));
      EXPECT_EQ(sd->ServiceName, Str(pd->i_service_name, pd->i_service_name_length));
      // Also checks the name against the input, not only against the peer.
      EXPECT_EQ(sd->ServiceName, services[i].name);
    }
    EXPECT_EQ(i, services.size());
  }
}

// An EIT schedule with every event descriptor the guide reads, made by
// libdvbpsi's descriptor generators where it has them.
TEST(SiTablesPeer, EitEventsAndTheirDescriptors) {
  dvbpsi_t* gen = NewHandle();
  dvbpsi_eit_t eit;
  dvbpsi_eit_init(&eit, 0x50, 101, 5, true, 1001, 0x85, 0x00, 0x50);
  struct TEv {
    uint16_t id;
    uint16_t mjd;
    uint8_t h, m, s;
    uint32_t duration;  // BCD hhmmss
    uint8_t running;
    bool freeCa;
  };
  // Durations are BCD: 0x014500 reads as 01:45:00; the third event starts at midnight on the
  // following MJD and lasts 23:59:59.
  const TEv events[] = {{0x1001, 0xE4C7, 0x19, 0x30, 0x00, 0x014500, 4, false},
                        {0x1002, 0xE4C7, 0x21, 0x15, 0x30, 0x003000, 1, true},
                        {0x1003, 0xE4C8, 0x00, 0x00, 0x00, 0x235959, 0, false}};
  for (const TEv& e : events) {
    // The start is packed with MjdBcd: the first event, 0xE4C7 at 19:30:00, becomes 0xE4C7193000.
    dvbpsi_eit_event_t* ev = dvbpsi_eit_event_add(&eit, e.id, MjdBcd(e.mjd, e.h, e.m, e.s), e.duration, e.running,
                                                  e.freeCa, 0);
    dvbpsi_short_event_dr_t se{};
    std::memcpy(se.i_iso_639_code, "GER", 3);
    se.i_event_name_length = 9;
    std::memcpy(se.i_event_name, "Tagesscha", 9);
    se.i_text_length = 5;
    std::memcpy(se.i_text, "Neues", 5);
    dvbpsi_descriptor_t* d = dvbpsi_GenShortEventDr(&se, false);
    dvbpsi_eit_event_descriptor_add(ev, d->i_tag, d->i_length, d->p_data);
    dvbpsi_DeleteDescriptors(d);

    Bytes ext = {0x01, 'e', 'n', 'g', 0, 0};  // number 0 of 1; items follow
    Bytes items = {4, 'C', 'a', 's', 't', 5, 'A', 'l', 'i', 'c', 'e', 0, 3, 'B', 'o', 'b'};
    // The items take 16 bytes (1+4 and 1+5 for Cast and Alice, then 1+0 and 1+3 for an empty
    // description and Bob), so ext[4] = 16; the resize drops the sixth placeholder byte, and items
    // plus text length and text make 26 bytes.
    ext[4] = uint8_t(items.size());
    ext.resize(5);
    ext.insert(ext.end(), items.begin(), items.end());
    ext.insert(ext.end(), {4, 'M', 'o', 'r', 'e'});
    // Added as raw bytes under tag 0x4E, the tag both decoders look up below.
    dvbpsi_eit_event_descriptor_add(ev, 0x4E, uint8_t(ext.size()), ext.data());

    // (libdvbpsi 1.3.3's content and parental rating generators write only
    // their first entry correctly: those two are written here.)
    Bytes content = {0x20, 0x30, 0xF1, 0x00};
    dvbpsi_eit_event_descriptor_add(ev, 0x54, uint8_t(content.size()), content.data());

    Bytes component = {0x05, 0x0B, 0x01, 'd', 'e', 'u', 'H', 'D'};
    dvbpsi_eit_event_descriptor_add(ev, 0x50, uint8_t(component.size()), component.data());

    Bytes rating = {'C', 'Z', 'E', 9, 'D', 'E', 'U', 0x10};
    dvbpsi_eit_event_descriptor_add(ev, 0x55, uint8_t(rating.size()), rating.data());

    // Zero-initialised; the hand-over type, origin type, network id and initial service id set
    // here are the values checked against our decoder further down.
    dvbpsi_linkage_dr_t link{};
    link.i_transport_stream_id = 1001;
    link.i_original_network_id = 0x85;
    link.i_service_id = 102;
    link.i_linkage_type = 0x08;
    link.i_handover_type = 1;
    link.i_origin_type = 0;
    link.i_network_id = 0x3085;
    link.i_initial_service_id = 103;
    link.i_private_data_length = 2;
    link.i_private_data[0] = 0xAB;
    link.i_private_data[1] = 0xCD;
    d = dvbpsi_GenLinkageDr(&link, false);
    // The generator can return null; the ASSERT stops the test before d is used.
    ASSERT_NE(d, nullptr);
    dvbpsi_eit_event_descriptor_add(ev, d->i_tag, d->i_length, d->p_data);
    dvbpsi_DeleteDescriptors(d);

    Bytes pdc = {0xF2, 0x3C, 0x5A};
    dvbpsi_eit_event_descriptor_add(ev, 0x69, 3, pdc.data());
  }
  // Our parser gets every generated section and must dispatch exactly one, so these three events
  // are expected to fit in a single section.
  auto sections = Sections(dvbpsi_eit_sections_generate(gen, &eit, 0x50));
  dvbpsi_eit_empty(&eit);
  dvbpsi_delete(gen);
  auto packets = Packets(0x12, sections);

  // libdvbpsi's EIT decoder hands a table out when its section repeats, as
  // broadcasts repeat them.
  TPeer peer(Packets(0x12, {sections[0], sections[0]}));
  TOurs ours(0x12, {0x50}, packets);
  ASSERT_EQ(peer.eits.size(), 1u);
  ASSERT_EQ(ours.sections.size(), 1u);
  const auto* o = ours.Get<TEventInformationSection>(0);
  const dvbpsi_eit_t* p = peer.eits[0];
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->Name(), "eit_schedule_actual");
  EXPECT_EQ(o->ServiceId(), p->i_extension);
  EXPECT_EQ(o->TransportStreamId, p->i_ts_id);
  EXPECT_EQ(o->OriginalNetworkId, p->i_network_id);
  EXPECT_EQ(o->SegmentLastSectionNumber, p->i_segment_last_section_number);
  EXPECT_EQ(o->LastTableId, p->i_last_table_id);
  size_t i = 0;
  for (dvbpsi_eit_event_t* pe = p->p_first_event; pe; pe = pe->p_next, ++i) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, o->Events().size());
    const TEvent& e = o->Events()[i];
    EXPECT_EQ(e.EventId, pe->i_event_id);
    const uint64_t st = pe->i_start_time;
    // The peer's packed time is unpacked with our own MJD and BCD helpers, so this compares field
    // extraction on both sides, not the helpers themselves.
    EXPECT_DOUBLE_EQ(e.StartTime, DecodeMjdDate(uint16_t(st >> 24)) +
                                      DecodeBcdTime(uint8_t(st >> 16), uint8_t(st >> 8), uint8_t(st)));
    EXPECT_DOUBLE_EQ(e.Duration,
                     DecodeBcdTime(uint8_t(pe->i_duration >> 16), uint8_t(pe->i_duration >> 8), uint8_t(pe->i_duration)));
    EXPECT_EQ(e.RunningStatus, pe->i_running_status);
    EXPECT_EQ(e.FreeToAir, !pe->b_free_ca);
    // An event is a 12-byte header (event_id, start_time, duration, status and loop length) plus
    // its descriptor loop.
    EXPECT_EQ(e.Size, 12u + pe->i_descriptors_length);
    EXPECT_EQ(OurDescriptors(e), PeerDescriptors(pe->p_first_descriptor));

    // Checks each tag it knows against the first descriptor of that tag on our event; other tags
    // are covered only by the byte comparison above.
    for (dvbpsi_descriptor_t* d = pe->p_first_descriptor; d; d = d->p_next) {
      SCOPED_TRACE(int(d->i_tag));
      if (d->i_tag == 0x4D) {
        auto* pd = dvbpsi_DecodeShortEventDr(d);
        const auto* od = e.FindDescriptor<TShortEventDescriptor>(0x4D);
        // A single ASSERT so neither side's null result is dereferenced.
        ASSERT_TRUE(pd && od);
        EXPECT_EQ(od->Language, "deu");  // "GER" lower-cased and normalised
        EXPECT_EQ(od->EventName, Str(pd->i_event_name, size_t(pd->i_event_name_length)));
        EXPECT_EQ(od->Text, Str(pd->i_text, size_t(pd->i_text_length)));
      } else if (d->i_tag == 0x4E) {
        auto* pd = dvbpsi_DecodeExtendedEventDr(d);
        const auto* od = e.FindDescriptor<TExtendedEventDescriptor>(0x4E);
        ASSERT_TRUE(pd && od);
        EXPECT_EQ(od->DescriptorNumber, pd->i_descriptor_number);
        EXPECT_EQ(od->LastDescriptorNumber, pd->i_last_descriptor_number);
        // ASSERT because the loop indexes the peer's arrays with our count.
        ASSERT_EQ(od->Count(), pd->i_entry_count);
        for (int k = 0; k < od->Count(); ++k) {
          EXPECT_EQ(od->GetItem(k).Description, Str(pd->i_item_description[k], pd->i_item_description_length[k]));
          EXPECT_EQ(od->GetItem(k).Item, Str(pd->i_item[k], pd->i_item_length[k]));
        }
        EXPECT_EQ(od->GetItem(1).Description, "");  // a zero-length description keeps its item
        EXPECT_EQ(od->GetItem(1).Item, "Bob");
        EXPECT_EQ(od->Text, Str(pd->i_text, size_t(pd->i_text_length)));
      } else if (d->i_tag == 0x54) {
        auto* pd = dvbpsi_DecodeContentDr(d);
        const auto* od = e.FindDescriptor<TContentDescriptor>(0x54);
        ASSERT_TRUE(pd && od);
        ASSERT_EQ(od->Count(), pd->i_contents_number);
        for (int k = 0; k < od->Count(); ++k) {
          EXPECT_EQ(od->GetItem(k).Nibble1, pd->p_content[k].i_type >> 4);
          EXPECT_EQ(od->GetItem(k).Nibble2, pd->p_content[k].i_type & 0x0F);
          EXPECT_EQ(od->GetItem(k).User1 << 4 | od->GetItem(k).User2, pd->p_content[k].i_user_byte);
        }
        EXPECT_EQ(od->GetItem(0).Content, 0x20);
        EXPECT_EQ(od->GetItem(1).Content, 0xBF);  // nibble 1 = 0xF
        EXPECT_EQ(od->GetItem(1).Nibble1, 0xF);
      } else if (d->i_tag == 0x50) {
        auto* pd = dvbpsi_DecodeComponentDr(d);
        const auto* od = e.FindDescriptor<TComponentDescriptor>(0x50);
        ASSERT_TRUE(pd && od);
        EXPECT_EQ(od->StreamContent, pd->i_stream_content);
        EXPECT_EQ(od->ComponentType, pd->i_component_type);
        EXPECT_EQ(od->ComponentTag, pd->i_component_tag);
        EXPECT_EQ(od->Text, Str(pd->i_text, size_t(pd->i_text_length)));
        EXPECT_EQ(ComponentText(od->StreamContent, od->ComponentType), "[16:9] [H.264] [HD]");
      } else if (d->i_tag == 0x55) {
        auto* pd = dvbpsi_DecodeParentalRatingDr(d);
        const auto* od = e.FindDescriptor<TParentalRatingDescriptor>(0x55);
        ASSERT_TRUE(pd && od);
        ASSERT_EQ(od->Count(), pd->i_ratings_number);
        for (int k = 0; k < od->Count(); ++k) EXPECT_EQ(od->GetItem(k).Rating, pd->p_parental_rating[k].i_rating);
        // A country stays the country it names ("cze" is not turned into "ces").
        EXPECT_EQ(od->GetItem(0).Country, "cze");
        EXPECT_EQ(RatingText(od->GetItem(0).Rating), "12");
        EXPECT_EQ(RatingText(od->GetItem(1).Rating), "defined by broadcaster");
      } else if (d->i_tag == 0x4A) {
        // libdvbpsi 1.3.3 decodes the hand-over byte of its own linkage
        // descriptors wrongly (type 14, no network id): the fields after
        // the common ones are checked against what was generated.
        auto* pd = dvbpsi_DecodeLinkageDr(d);
        const auto* od = e.FindDescriptor<TLinkageDescriptor>(0x4A);
        ASSERT_TRUE(pd && od);
        EXPECT_EQ(od->TransportStreamId, pd->i_transport_stream_id);
        EXPECT_EQ(od->OriginalNetworkId, pd->i_original_network_id);
        EXPECT_EQ(od->ServiceId, pd->i_service_id);
        EXPECT_EQ(od->LinkageType, pd->i_linkage_type);
        // These expectations come from the link struct filled above, not from the peer.
        EXPECT_EQ(od->HandOverType, 1);
        EXPECT_EQ(od->OriginType, 0);
        EXPECT_EQ(od->NetworkId, 0x3085);
        EXPECT_EQ(od->InitialServiceId, 103);
        EXPECT_EQ(od->PrivateData, (Bytes{0xAB, 0xCD}));  // length - 8 - 2 - 2
      } else if (d->i_tag == 0x69) {
        const auto* od = e.FindDescriptor<TPDCDescriptor>(0x69);
        ASSERT_NE(od, nullptr);
        EXPECT_EQ(od->ProgrammeIdentificationLabel, 0x23C5Au);
      }
    }
  }
  // i counts the peer's events, so this checks all three generated events were decoded.
  EXPECT_EQ(i, std::size(events));
  EXPECT_FALSE(o->EventsMalformed());
}

TEST(SiTablesPeer, TdtAndTotWithLocalTimeOffsets) {
  dvbpsi_t* gen = NewHandle();
  // One UTC value, 0xE4C7123456, shared by the TDT and the TOT.
  const uint64_t utc = MjdBcd(0xE4C7, 0x12, 0x34, 0x56);
  dvbpsi_tot_t tdt;
  dvbpsi_tot_init(&tdt, 0x70, 0, 0, true, utc);
  // The TDT section comes first and the TOT is appended after it, so index 0 is the TDT and index
  // 1 the TOT.
  auto sections = Sections(dvbpsi_tot_sections_generate(gen, &tdt));
  dvbpsi_tot_empty(&tdt);
  dvbpsi_tot_t tot;
  dvbpsi_tot_init(&tot, 0x73, 0, 0, true, utc);
  // Germany +01:00, changing to +02:00; Georgia +04:00 (a country, not Georgian).
  Bytes lto = {'D', 'E', 'U', 0x02, 0x01, 0x00, 0xE4, 0xD0, 0x01, 0x00, 0x00, 0x02, 0x00,
               'G', 'E', 'O', 0x00, 0x04, 0x00, 0xE4, 0xD0, 0x01, 0x00, 0x00, 0x04, 0x00};
  // Two entries of 13 bytes each, 26 bytes in all, as one local time offset descriptor.
  dvbpsi_tot_descriptor_add(&tot, 0x58, uint8_t(lto.size()), lto.data());
  for (const Bytes& b : Sections(dvbpsi_tot_sections_generate(gen, &tot))) sections.push_back(b);
  dvbpsi_tot_empty(&tot);
  dvbpsi_delete(gen);
  ASSERT_EQ(sections.size(), 2u);
  // A TDT is a short section: three header bytes and five UTC bytes, with no CRC.
  EXPECT_EQ(sections[0].size(), 8u);
  // libdvbpsi 1.3.3 writes the TOT's section_length without its CRC_32 (the
  // CRC is computed over that field): correct both, as a real multiplexer
  // writes them. libdvbpsi's own decoder agrees: it drops the TOT as
  // generated and takes the corrected one.
  const Bytes totAsGenerated = sections[1];
  Bytes& totBytes = sections[1];
  // The CRC checks as generated, so the next check concerns the length field alone.
  ASSERT_TRUE(SectionCrcOk(totBytes));
  // The stored section_length is size - 7, four less than the bytes that follow the header.
  ASSERT_EQ((totBytes[1] & 0x0F) << 8 | totBytes[2], int(totBytes.size()) - 7);
  // The new length counts every byte after the header, CRC included: a 40-byte TOT goes from 33 to
  // 37. Only byte 2 is written, so this holds while the length stays below 256.
  totBytes[2] = uint8_t(totBytes.size() - 3);
  // The changed length invalidates the old CRC, so it is dropped and recomputed.
  totBytes.resize(totBytes.size() - 4);
  test::AppendCrc(totBytes);
  auto packets = Packets(0x14, sections);

  EXPECT_EQ(TPeer(Packets(0x14, {sections[0], totAsGenerated})).tots.size(), 1u);
  TPeer peer(packets);
  TOurs ours(0x14, {0x70, 0x73}, packets);
  ASSERT_EQ(peer.tots.size(), 2u);
  ASSERT_EQ(ours.sections.size(), 2u);
  const auto* tdtOurs = ours.Get<TTimeDateSection>(0);
  const auto* totOurs = ours.Get<TTimeOffsetSection>(1);
  ASSERT_TRUE(tdtOurs && totOurs);
  // Our section is picked by the peer's table id, so the check holds whatever order the peer
  // delivered its tables in.
  for (const dvbpsi_tot_t* p : peer.tots) {
    const double t = DecodeMjdDate(uint16_t(p->i_utc_time >> 24)) +
                     DecodeBcdTime(uint8_t(p->i_utc_time >> 16), uint8_t(p->i_utc_time >> 8), uint8_t(p->i_utc_time));
    EXPECT_DOUBLE_EQ((p->i_table_id == 0x70 ? tdtOurs->UtcTime : totOurs->UtcTime), t);
  }
  EXPECT_EQ(FormatDateTime(tdtOurs->UtcTime), "2019-03-25 12:34:56");
  // The TDT is a short section with no version or current_next bits; the parser reports 255 and
  // false for it.
  EXPECT_EQ(tdtOurs->Version, 255);
  EXPECT_FALSE(tdtOurs->CurrentNext);
  EXPECT_EQ(OurDescriptors(*totOurs), PeerDescriptors(peer.tots[1]->p_first_descriptor));
  const auto* o = totOurs->FindDescriptor<TLocalTimeOffsetDescriptor>(0x58);
  auto* pd = dvbpsi_DecodeLocalTimeOffsetDr(peer.tots[1]->p_first_descriptor);
  ASSERT_TRUE(o && pd);
  ASSERT_EQ(o->Count(), pd->i_local_time_offsets_number);
  // Country codes come back lower-cased but otherwise as written: "GEO" stays "geo".
  EXPECT_EQ(o->Items[0].Country, "deu");
  EXPECT_EQ(o->Items[1].Country, "geo");
  // Offsets are in minutes: +01:00 is 60, the next +02:00 is 120, and +04:00 is 240.
  EXPECT_EQ(o->Items[0].OffsetMinutes, 60);
  EXPECT_EQ(o->Items[0].NextOffsetMinutes, 120);
  EXPECT_EQ(o->Items[1].OffsetMinutes, 240);
  EXPECT_EQ(FormatDateTime(o->Items[0].TimeOfChange), "2019-04-03 01:00:00");
}

}  // namespace
}  // namespace orvane
