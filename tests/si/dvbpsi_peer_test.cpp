// The same packets through libdvbpsi and through our section filters and
// decoders: PAT, PMT and SDT must agree, whatever the packet layout.
#include <gtest/gtest.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/dr_48.h>
}

#include <map>
#include <set>
#include <string>

#include "si/pmt_info.h"
#include "si/sdt.h"
#include "si/si_section.h"
#include "si/ts_packet.h"
#include "support/test_support.h"
#include "si/pat.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Cat;
using test::Descriptor;

// One elementary stream as libdvbpsi reports it, kept in a form both sides can be compared on.
struct TEsView {
  uint8_t type;
  uint16_t pid;
  std::map<uint8_t, Bytes> descriptors;  // first of each tag
};
struct TPmtView {
  uint16_t pcr = 0;
  std::vector<TEsView> es;
};
struct TSdtServiceView {
  bool freeCa = false;
  uint8_t type = 0;
  std::string provider, name;
};
// The tables both decoders fill, so ExpectAgreement can compare them field by field.
struct TTables {
  uint16_t tsid = 0;
  std::map<uint16_t, uint16_t> programs;  // program -> PMT PID
  std::map<uint16_t, TPmtView> pmts;
  uint16_t onid = 0;
  std::map<uint16_t, TSdtServiceView> services;
};

// --- libdvbpsi side ------------------------------------------------------

struct TDvbpsiRun {
  TTables t;
  // Each handle is created only once the PAT has named its PID.
  std::map<uint16_t, dvbpsi_t*> pmtHandles;  // by PID

  // libdvbpsi hands the decoded table to the callback, which deletes it after copying what it
  // needs. Entry 0 maps to the network PID and is kept in programs.
  static void OnPat(void* data, dvbpsi_pat_t* pat) {
    auto* self = static_cast<TDvbpsiRun*>(data);
    self->t.tsid = pat->i_ts_id;
    for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next) self->t.programs[p->i_number] = p->i_pid;
    dvbpsi_pat_delete(pat);
  }
  static void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
    auto* self = static_cast<TDvbpsiRun*>(data);
    TPmtView v;
    v.pcr = pmt->i_pcr_pid;
    for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) {
      TEsView e{es->i_type, es->i_pid, {}};
      // Only the first descriptor of each tag is kept, to match TEsView.
      for (dvbpsi_descriptor_t* d = es->p_first_descriptor; d; d = d->p_next)
        if (!e.descriptors.count(d->i_tag)) e.descriptors[d->i_tag] = Bytes(d->p_data, d->p_data + d->i_length);
      v.es.push_back(e);
    }
    self->t.pmts[pmt->i_program_number] = v;
    dvbpsi_pmt_delete(pmt);
  }
  // Only the first service descriptor (0x48) that libdvbpsi can decode is used. A service without
  // one keeps type 0 and empty strings.
  static void OnSdt(void* data, dvbpsi_sdt_t* sdt) {
    auto* self = static_cast<TDvbpsiRun*>(data);
    self->t.onid = sdt->i_network_id;
    for (dvbpsi_sdt_service_t* s = sdt->p_first_service; s; s = s->p_next) {
      TSdtServiceView v;
      v.freeCa = s->b_free_ca;
      for (dvbpsi_descriptor_t* d = s->p_first_descriptor; d; d = d->p_next) {
        if (d->i_tag != 0x48) continue;
        dvbpsi_service_dr_t* sd = dvbpsi_DecodeServiceDr(d);
        if (!sd) continue;
        v.type = sd->i_service_type;
        v.provider.assign(reinterpret_cast<char*>(sd->i_service_provider_name), sd->i_service_provider_name_length);
        v.name.assign(reinterpret_cast<char*>(sd->i_service_name), sd->i_service_name_length);
        break;
      }
      self->t.services[s->i_service_id] = v;
    }
    dvbpsi_sdt_delete(sdt);
  }
  // The demux calls this for every new table id and extension on PID 0x11. Only 0x42 gets an SDT
  // decoder, so sections with other table ids there are ignored.
  static void OnNewTable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* data) {
    if (tableId == 0x42) dvbpsi_sdt_attach(h, tableId, extension, OnSdt, data);
  }

  explicit TDvbpsiRun(const std::vector<Bytes>& packets) {
    dvbpsi_t* pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_t* sdt = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(pat, OnPat, this);
    dvbpsi_AttachDemux(sdt, OnNewTable, this);
    for (const Bytes& p : packets) {
      // dvbpsi_packet_push takes a non-const pointer, so each packet is copied before it is
      // pushed.
      Bytes copy = p;
      const uint16_t pid = TsPid(copy.data());
      if (pid == 0) {
        dvbpsi_packet_push(pat, copy.data());
        // After every PAT packet, handles are added for PMT PIDs not seen before. PMT packets that
        // arrive before then are not pushed anywhere.
        for (auto [program, pmtPid] : t.programs) {
          if (program == 0 || pmtHandles.count(pmtPid)) continue;
          dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
          dvbpsi_pmt_attach(h, program, OnPmt, this);
          pmtHandles[pmtPid] = h;
        }
      } else if (pid == 0x11) {
        dvbpsi_packet_push(sdt, copy.data());
      } else if (pmtHandles.count(pid)) {
        dvbpsi_packet_push(pmtHandles[pid], copy.data());
      }
    }
    // Each decoder is detached before its handle is deleted.
    for (auto& [pid, h] : pmtHandles) {
      dvbpsi_pmt_detach(h);
      dvbpsi_delete(h);
    }
    dvbpsi_pat_detach(pat);
    dvbpsi_delete(pat);
    dvbpsi_DetachDemux(sdt);
    dvbpsi_delete(sdt);
  }
};

// --- our side -------------------------------------------------------------

struct TOurRun {
  TTables t;
  // Keyed by the program number found in each PMT section, not by the filter's PID.
  std::map<uint16_t, TPmtInfo> infos;  // by program
  std::map<uint16_t, std::unique_ptr<TPMTSection>> pmtFilters;

  explicit TOurRun(const std::vector<Bytes>& packets) {
    TPATSection pat;
    TSDTSection sdt(false);
    pat.OnSection = [&](TSISection&, std::span<const uint8_t> s) {
      TPat decoded;
      EXPECT_TRUE(DecodePat(s, decoded));
      t.tsid = decoded.TransportStreamId;
      for (const TPatProgram& entry : decoded.Programs) {
        const uint16_t program = entry.Number;
        // The first entry of a program wins, as in FindPmtPid.
        t.programs[program] = program != 0 ? FindPmtPid(s, program) : entry.PmtPid;
        // Program 0 names the network PID and gets no PMT filter. A PID shared by two programs
        // gets only one filter, made for the first program.
        if (program == 0 || pmtFilters.count(t.programs[program])) continue;
        auto f = std::make_unique<TPMTSection>(t.programs[program], program);
        f->OnSection = [this](TSISection&, std::span<const uint8_t> pmt) {
          TPmtInfo info;
          uint8_t mode = 0;
          EXPECT_TRUE(DecodePmt(pmt, info, mode));
          infos[SectionTableIdExtension(pmt)] = info;
          return false;
        };
        pmtFilters[t.programs[program]] = std::move(f);
      }
      return false;
    };
    sdt.OnSection = [&](TSISection&, std::span<const uint8_t> s) {
      TSdt d;
      EXPECT_TRUE(DecodeSdt(s, d));
      t.onid = d.OriginalNetworkId;
      for (const TSdtService& e : d.Services)
        t.services[e.ServiceId] = {e.FreeCaMode, e.Service.ServiceType, e.Service.Provider, e.Service.Name};
      return false;
    };
    // Packets are routed by PID as on the peer side. Filters added inside the PAT callback receive
    // packets from the next one on.
    for (const Bytes& p : packets) {
      const uint16_t pid = TsPid(p.data());
      if (pid == 0) pat.PushPacket(p.data());
      else if (pid == 0x11) sdt.PushPacket(p.data());
      else if (pmtFilters.count(pid)) pmtFilters[pid]->PushPacket(p.data());
    }
  }
};

// What the summary must say, derived from libdvbpsi's ES list.
void ExpectSummaryMatches(const TPmtView& v, const TPmtInfo& info) {
  EXPECT_EQ(info.PcrPid, v.pcr);
  uint16_t video = 0;
  std::vector<uint16_t> audio;
  std::map<uint16_t, std::string> languages;
  for (const TEsView& e : v.es) {
    // Streams on PIDs IsValidPid rejects count for neither video nor audio.
    if (!IsValidPid(e.pid)) continue;
    const bool isVideo = e.type == 0x01 || e.type == 0x02 || e.type == 0x1B || e.type == 0x24 || e.type == 0x27;
    if (isVideo && !video) video = e.pid;
    bool isAudio = e.type == 0x03 || e.type == 0x04 || e.type == 0x0F || e.type == 0x11;
    // Private data (0x06) counts as audio only with an AC-3 (0x6A) or enhanced AC-3 (0x7A)
    // descriptor; types 0x81 and 0x87 count only with a language descriptor (0x0A).
    if (e.type == 0x06 && (e.descriptors.count(0x6A) || e.descriptors.count(0x7A))) isAudio = true;
    if ((e.type == 0x81 || e.type == 0x87) && e.descriptors.count(0x0A)) isAudio = true;
    // A PID listed twice is counted once, at its first place.
    if (isAudio && std::find(audio.begin(), audio.end(), e.pid) == audio.end()) {
      audio.push_back(e.pid);
      if (e.descriptors.count(0x0A) && e.descriptors.at(0x0A).size() >= 3)
        languages[e.pid] = std::string(e.descriptors.at(0x0A).begin(), e.descriptors.at(0x0A).begin() + 3);
    }
  }
  EXPECT_EQ(info.VideoPid, video);
  ASSERT_EQ(size_t(info.AudioCount), audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(info.AudioPids[i], audio[i]);
    // strnlen stops at 3, so a full code with no terminator still compares correctly.
    EXPECT_EQ(std::string(info.AudioLanguages[i].data(), strnlen(info.AudioLanguages[i].data(), 3)),
              languages.count(audio[i]) ? languages[audio[i]] : "");
  }
}

void ExpectAgreement(const std::vector<Bytes>& packets, size_t expectPrograms) {
  TDvbpsiRun peer(packets);
  TOurRun ours(packets);
  EXPECT_EQ(ours.t.tsid, peer.t.tsid);
  EXPECT_EQ(ours.t.programs, peer.t.programs);
  // A fixed program count guards against both sides silently decoding nothing and still agreeing.
  ASSERT_EQ(peer.t.pmts.size(), expectPrograms);
  ASSERT_EQ(ours.infos.size(), peer.t.pmts.size());
  for (const auto& [program, view] : peer.t.pmts) {
    SCOPED_TRACE("program " + std::to_string(program));
    ASSERT_TRUE(ours.infos.count(program));
    ExpectSummaryMatches(view, ours.infos[program]);
  }
  EXPECT_EQ(ours.t.onid, peer.t.onid);
  ASSERT_EQ(ours.t.services.size(), peer.t.services.size());
  for (const auto& [sid, s] : peer.t.services) {
    // operator[] gives an empty view for a service only the peer found, so a key mismatch shows up
    // as differing fields.
    const TSdtServiceView& o = ours.t.services[sid];
    EXPECT_EQ(o.name, s.name);
    EXPECT_EQ(o.provider, s.provider);
    EXPECT_EQ(o.type, s.type);
    EXPECT_EQ(o.freeCa, s.freeCa);
  }
}

std::vector<Bytes> SplitPackets(const std::vector<uint8_t>& file) {
  std::vector<Bytes> packets;
  // A trailing partial packet is dropped; there is no sync-byte check.
  for (size_t at = 0; at + 188 <= file.size(); at += 188) packets.emplace_back(file.begin() + at, file.begin() + at + 188);
  return packets;
}

TEST(DvbpsiPeer, FfmpegMultiProgramStream) {
  // Program 10 carries streams 0 to 2 (MPEG-2 video, MP2 "deu", AC-3 "eng") and program 20 carries
  // streams 3 and 4 (H.264, AAC), so two PMTs are expected.
  auto path = test::FfmpegFixture(
      "psi_dvbpsi_multi.ts",
      "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i sine=d=1 -map 0:v -map 1:a -map 1:a -map 0:v -map 1:a "
      "-c:v:0 mpeg2video -c:v:1 libx264 -c:a:0 mp2 -c:a:1 ac3 -c:a:2 aac -metadata:s:a:0 language=deu "
      "-metadata:s:a:1 language=eng -program title=One:program_num=10:st=0:st=1:st=2 "
      "-program title=Two:program_num=20:st=3:st=4 -f mpegts");
  // Without ffmpeg the path is empty and the test fails rather than skips.
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the fixture";
  ExpectAgreement(SplitPackets(test::ReadBytes(path)), 2);
}

TEST(DvbpsiPeer, OddPacketLayouts) {
  // Sections that start mid-packet, share packets and span packets, with a
  // duplicate packet and a packet flagged with a transport error in between.
  std::vector<test::TEs> streams = {{0x02, 0x101, {}}};
  // 20 audio streams, each with a language descriptor, make the PMT longer than one packet's
  // payload.
  for (uint16_t i = 0; i < 20; ++i)
    streams.push_back({0x03, uint16_t(0x200 + i), Descriptor(0x0A, Bytes{'a', uint8_t('a' + i), 'x', 0})});
  streams.push_back({0x06, 0x300, Cat({Descriptor(0x0A, Bytes{'e', 'n', 'g', 0}), Descriptor(0x6A, Bytes{0})})});
  std::vector<test::TSdtEntry> services;
  // Twelve services with long names make the SDT span packets; every third service sets free CA
  // mode.
  for (uint16_t i = 1; i <= 12; ++i)
    services.push_back({i, 1, "Provider " + std::to_string(i), "Service number " + std::to_string(i), i % 3 == 0});

  test::TPacketiser pat(0), pmt(0x100), sdt(0x11);
  // The same PAT, with transport stream id 0x4321 and version 3, is added twice: the network on
  // 0x10 and program 1 on 0x100.
  pat.Add(test::MakePat(0x4321, 3, {{0, 0x10}, {1, 0x100}}));
  pat.Add(test::MakePat(0x4321, 3, {{0, 0x10}, {1, 0x100}}));
  // Three identical PMTs for program 1, version 2, PCR on 0x101, each with a CA descriptor (0x09).
  for (int i = 0; i < 3; ++i) pmt.Add(test::MakePmt(1, 2, 0x101, Descriptor(0x09, Bytes{1, 2, 0xE0, 0x20}), streams));
  sdt.Add(test::MakeSdt(0x4321, 0x85, 4, services));
  sdt.Add(test::MakeSdt(0x4321, 0x85, 4, services));
  std::vector<Bytes> packets;
  auto patPackets = pat.Packets(), pmtPackets = pmt.Packets(), sdtPackets = sdt.Packets();
  packets.insert(packets.end(), patPackets.begin(), patPackets.end());
  // PMT and SDT packets are interleaved so sections of the two PIDs alternate in the stream.
  for (size_t i = 0; i < std::max(pmtPackets.size(), sdtPackets.size()); ++i) {
    if (i < pmtPackets.size()) {
      packets.push_back(pmtPackets[i]);
      // The repeated packet must not add its payload twice on either side.
      if (i == 1) packets.push_back(pmtPackets[i]);  // duplicate
    }
    if (i < sdtPackets.size()) packets.push_back(sdtPackets[i]);
    if (i == 2) {
      // The packet flagged with a transport error on the PMT PID goes in after the third round.
      // The tables must still agree whatever each side does with it.
      Bytes bad = test::Packet(0x100, true, 0, Bytes(183, 0x02), -1, true, 0, true);
      packets.push_back(bad);
    }
  }
  // Only program 1 has a PMT, so one is expected.
  ExpectAgreement(packets, 1);
}

}  // namespace
}  // namespace orvane
