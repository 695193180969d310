// The SI table writer and the demo layout, checked with libdvbpsi as the
// independent decoder, and the demo channel list as the channels library reads it.
#include <gtest/gtest.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
}

#include <map>
#include <string>

#include "channels/channel_list.h"
#include "devices/file_device.h"
#include "mkdemo/demo_layout.h"
#include "support/test_support.h"
#include "tswriter/ts_writer.h"

namespace orvane {
namespace {

using namespace tswriter;

// Collects what the libdvbpsi callbacks deliver across several Decode calls. Tables counts every
// table handed to any callback.
struct TDecoded {
  std::vector<std::pair<uint16_t, uint16_t>> Programs;  // PAT
  std::vector<std::tuple<uint8_t, uint16_t, std::string>> Streams;  // PMT: type, pid, language
  uint16_t PcrPid = 0;
  std::map<uint16_t, std::string> Names;  // SDT
  std::vector<uint16_t> NitTs;
  uint64_t Utc = 0;
  int Tables = 0;
};

// Returns the payload of the first descriptor with this tag as raw bytes, or an empty string if
// there is none.
std::string Descr(dvbpsi_descriptor_t* d, uint8_t tag) {
  for (; d; d = d->p_next)
    if (d->i_tag == tag) return std::string(reinterpret_cast<const char*>(d->p_data), d->i_length);
  return {};
}

// Each callback owns the table it is given and deletes it after copying out the fields.
void OnPat(void* ctx, dvbpsi_pat_t* pat) {
  auto* r = static_cast<TDecoded*>(ctx);
  for (auto* p = pat->p_first_program; p; p = p->p_next) r->Programs.push_back({p->i_number, p->i_pid});
  ++r->Tables;
  dvbpsi_pat_delete(pat);
}

void OnPmt(void* ctx, dvbpsi_pmt_t* pmt) {
  auto* r = static_cast<TDecoded*>(ctx);
  r->PcrPid = pmt->i_pcr_pid;
  for (auto* es = pmt->p_first_es; es; es = es->p_next) {
    // Tag 0x0A is the ISO 639 language descriptor, and its first three bytes are the language
    // code. A stream without one gets an empty string, since substr of an empty string is empty.
    std::string lang = Descr(es->p_first_descriptor, 0x0A).substr(0, 3);
    r->Streams.emplace_back(es->i_type, es->i_pid, lang);
  }
  ++r->Tables;
  dvbpsi_pmt_delete(pmt);
}

void OnSdt(void* ctx, dvbpsi_sdt_t* sdt) {
  auto* r = static_cast<TDecoded*>(ctx);
  for (auto* s = sdt->p_first_service; s; s = s->p_next) {
    // Tag 0x48 is the service descriptor: type, provider length, provider, name length, then name.
    // Services without one are skipped.
    std::string d = Descr(s->p_first_descriptor, 0x48);
    if (d.size() < 2) continue;
    size_t provider = static_cast<uint8_t>(d[1]);
    size_t nameLen = static_cast<uint8_t>(d[2 + provider]);
    // Example: provider "Prov" has length 4 at d[1], so the name length is at d[6] and the name
    // starts at d[7].
    r->Names[s->i_service_id] = d.substr(3 + provider, nameLen);
  }
  ++r->Tables;
  dvbpsi_sdt_delete(sdt);
}

void OnNit(void* ctx, dvbpsi_nit_t* nit) {
  auto* r = static_cast<TDecoded*>(ctx);
  for (auto* ts = nit->p_first_ts; ts; ts = ts->p_next) r->NitTs.push_back(ts->i_ts_id);
  ++r->Tables;
  dvbpsi_nit_delete(nit);
}

void OnTot(void* ctx, dvbpsi_tot_t* tot) {
  auto* r = static_cast<TDecoded*>(ctx);
  r->Utc = tot->i_utc_time;
  ++r->Tables;
  dvbpsi_tot_delete(tot);
}

// Demux callback for new subtables. SDT 0x42 and NIT 0x40 get their own decoders, and TDT 0x70 and
// TOT 0x73 both go to the TOT decoder. Any other table ID is ignored.
void OnNewTable(dvbpsi_t* h, uint8_t tableId, uint16_t ext, void* ctx) {
  if (tableId == 0x42) dvbpsi_sdt_attach(h, tableId, ext, OnSdt, ctx);
  if (tableId == 0x40) dvbpsi_nit_attach(h, tableId, ext, OnNit, ctx);
  if (tableId == 0x73 || tableId == 0x70) dvbpsi_tot_attach(h, tableId, ext, OnTot, ctx);
}

// Feeds packets to a fresh libdvbpsi handle set up by attach.
enum class TDetach { Pat, Pmt, Demux };
template <typename F>
void Decode(const std::vector<TPacket>& packets, F attach, TDetach detach = TDetach::Demux) {
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ASSERT_NE(h, nullptr);
  attach(h);
  for (auto p : packets) dvbpsi_packet_push(h, p.data());
  switch (detach) {
    case TDetach::Pat: dvbpsi_pat_detach(h); break;
    case TDetach::Pmt: dvbpsi_pmt_detach(h); break;
    case TDetach::Demux: dvbpsi_DetachDemux(h); break;
  }
  dvbpsi_delete(h);
}

TEST(SiWriterTest, LibdvbpsiDecodesTheDemoTables) {
  using namespace demo;
  TDecoded r;
  // Program 0 carries the network PID 0x10, so the PAT has one entry more than there are services.
  std::vector<TPatProgram> programs = {{0, 0x10}};
  for (const auto& s : kServices) programs.push_back({s.Sid, s.PmtPid});
  TSectionPacketizer pat(0);
  Decode(pat.Packetize(BuildPAT(kTsid, 3, programs)), [&](dvbpsi_t* h) { dvbpsi_pat_attach(h, OnPat, &r); }, TDetach::Pat);
  ASSERT_EQ(r.Programs.size(), 5u);
  // Entry 0 is the network entry, so index 2 is the second service.
  EXPECT_EQ(r.Programs[2], (std::pair<uint16_t, uint16_t>{102, 0x200}));

  const TDemoService& two = kServices[1];
  TSectionPacketizer pmt(two.PmtPid);
  // The PMT decoder is bound to one program number and must be given that service's Sid.
  Decode(pmt.Packetize(BuildPMT(two.Sid, 0, two.PcrPid, {}, PmtStreams(two))),
         [&](dvbpsi_t* h) { dvbpsi_pmt_attach(h, two.Sid, OnPmt, &r); }, TDetach::Pmt);
  EXPECT_EQ(r.PcrPid, 0x201);
  ASSERT_EQ(r.Streams.size(), 3u);
  EXPECT_EQ(r.Streams[0], std::make_tuple(uint8_t(0x1B), uint16_t(0x201), std::string()));
  EXPECT_EQ(r.Streams[1], std::make_tuple(uint8_t(0x06), uint16_t(0x202), std::string("eng")));
  EXPECT_EQ(r.Streams[2], std::make_tuple(uint8_t(0x03), uint16_t(0x203), std::string("fra")));

  std::vector<TSdtService> services;
  for (const auto& s : kServices) services.push_back({s.Sid, s.ServiceType, kProvider, s.Name});
  services.push_back({200, 1, "Prov", "Straße"});  // non-ASCII goes out as UTF-8
  TSectionPacketizer sdt(0x11), nit(0x10), tot(0x14);
  // One decoder per PID, as libdvbpsi expects.
  Decode(sdt.Packetize(BuildSDT(kTsid, kOnid, 0, services)), [&](dvbpsi_t* h) { dvbpsi_AttachDemux(h, OnNewTable, &r); });
  Decode(nit.Packetize(BuildNIT(kNetworkId, 0, NetworkNameDescriptor(kNetworkName),
                                {{kTsid, kOnid, SatelliteDeliveryDescriptor(kFrequencyMHz, 192, true, 0, 27500, 3)}})),
         [&](dvbpsi_t* h) { dvbpsi_AttachDemux(h, OnNewTable, &r); });
  EXPECT_EQ(r.Names.at(101), "Orvane Eins");
  EXPECT_EQ(r.Names.at(104), "Orvane Radio");
  // The decoded name keeps the leading 0x15 byte, which in DVB text selects UTF-8.
  EXPECT_EQ(r.Names.at(200), "\x15Straße");
  EXPECT_EQ(r.NitTs, std::vector<uint16_t>{kTsid});

  // 2026-01-01 12:00:00 UTC: MJD 61041 (0xEE71), 12:00:00 in BCD.
  Decode(tot.Packetize(BuildTOT(kDemoStartUtc, LocalTimeOffsetDescriptor("DEU", 60, kDemoStartUtc, 120))),
         [&](dvbpsi_t* h) { dvbpsi_AttachDemux(h, OnNewTable, &r); });
  EXPECT_EQ(r.Utc, 0xEE71120000ull);
  TSectionPacketizer tdt(0x14);
  Decode(tdt.Packetize(BuildTDT(kDemoStartUtc + 3661)), [&](dvbpsi_t* h) { dvbpsi_AttachDemux(h, OnNewTable, &r); });
  // The TDT is 3661 s (1 h 1 min 1 s) past the same start, so the BCD time reads 13:01:01 on the
  // same MJD.
  EXPECT_EQ(r.Utc, 0xEE71130101ull);
  // Six tables in all: PAT, PMT, SDT, NIT, TOT and TDT.
  EXPECT_EQ(r.Tables, 6);
}

TEST(SiWriterTest, LongSectionsSpanPacketsWithContinuityCounters) {
  std::vector<TSdtService> services;
  // Thirty services make one SDT section too long for a single packet.
  for (uint16_t i = 0; i < 30; ++i) services.push_back({i, 1, "Provider", "Service number " + std::to_string(i)});
  TSectionPacketizer pz(0x11);
  auto packets = pz.Packetize(BuildSDT(1, 1, 0, services));
  ASSERT_GT(packets.size(), 3u);
  for (size_t i = 0; i < packets.size(); ++i) {
    // The continuity counter starts at 0 and wraps at 16, one step per packet.
    EXPECT_EQ(packets[i][3] & 0x0F, i % 16);
    // The payload-unit-start bit is set only on the first packet, because the whole output is one
    // section.
    EXPECT_EQ((packets[i][1] & 0x40) != 0, i == 0);
  }
  TDecoded r;
  Decode(packets, [&](dvbpsi_t* h) { dvbpsi_AttachDemux(h, OnNewTable, &r); });
  // All 30 names coming back shows that libdvbpsi put the section together across the packets.
  EXPECT_EQ(r.Names.size(), 30u);
}

TEST(DemoTest, ChannelListAndFileMapMatchTheLayout) {
  test::TTempDir dir;
  // Only the channel list is built; the test reads it back with the channels library.
  ASSERT_EQ(test::RunShell(test::BuiltProgram("mkdemo") + " --channels-only --out " + dir.Path().string()), 0);
  TChannelList list;
  ASSERT_EQ(list.LoadFromFile(dir / "channels.dat"), 4);
  std::map<std::string, int> kinds;
  for (int i = 0; i < list.Count(); ++i) {
    TBaseChannel* ch = list.Get(i);
    EXPECT_EQ(ch->Rec.Frequency, demo::kFrequencyMHz);
    EXPECT_EQ(ch->Rec.Symbolrate, 0u);  // played in real time by the file device
    kinds[ch->Name()] = ch->ServiceKind();
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"Orvane Eins", 1}, {"Orvane Two", 1}, {"Orvane Tres", 1}, {"Orvane Radio", 2}}));
  TBaseChannel* two = list.Get(1);
  // The second sub-channel must carry the French audio stream that the PMT test decodes at PID
  // 0x203.
  ASSERT_EQ(two->SubChannelCount(), 2);
  EXPECT_EQ(two->SubChannel(1)->Rec.APID, 0x203);
  EXPECT_EQ(LanguageText(two->SubChannel(1)->Rec), "fra");
  EXPECT_EQ(AudioType(two->Rec), kAudioAC3);
  EXPECT_EQ(VideoType(two->Rec), kVideoH264);
  // The file device's map is read from the source tree, and its single entry ties the demo
  // frequency to the demo file.
  auto map = LoadFileMap(std::string(ORVANE_SOURCE_DIR) + "/data/Filedevice.dat");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].Number, demo::kFrequencyMHz);
  EXPECT_EQ(map[0].Path, demo::kDemoFileName);
}

}  // namespace
}  // namespace orvane
