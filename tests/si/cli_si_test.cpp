// `orvane-cli si`: on a stream made by ffmpeg, compared with libdvbpsi's
// reading of the same file; on a stream of our own that carries every table
// kind the SI parser decodes, with a damaged section among them; and its
// exit codes.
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
#include <string>
#include <vector>

#include "si/text/text_convert.h"
#include "si/ts_packet.h"
#include "support/atsc_builder.h"
#include "support/huffman_encoder.h"
#include "support/test_support.h"
#include "si/mini_json.h"

namespace orvane {
namespace {

using test::Bytes;
using test::TJson;

// rc stays -1 and parsed false unless the child ran and printed JSON.
struct TCliRun {
  int rc = -1;
  std::string out;
  TJson json;
  bool parsed = false;
};

// Runs the built CLI with "si" and the given arguments, waiting up to 120000 ms; a failed start is
// recorded but the wait still runs.
TCliRun RunSi(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::BuiltProgram("orvane-cli"), "si"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::TChild child;
  EXPECT_TRUE(child.Start(argv));
  TCliRun r;
  r.rc = child.Wait(120000);
  r.out = child.Output();
  r.parsed = test::ParseJson(r.out, r.json);
  return r;
}

// libdvbpsi's reading of PAT, PMTs and SDT from a file.
struct TPeerFile {
  uint16_t tsid = 0;
  std::map<uint16_t, uint16_t> programs;
  std::map<uint16_t, std::vector<std::pair<uint8_t, uint16_t>>> streams;  // program -> (type, pid)
  std::map<uint16_t, std::string> names;
  std::map<uint16_t, dvbpsi_t*> pmts;

  // Program 0 is stored too, so the map compares with the CLI's full PAT list; the table is
  // deleted here since the callback receives it.
  static void OnPat(void* d, dvbpsi_pat_t* pat) {
    auto* self = static_cast<TPeerFile*>(d);
    self->tsid = pat->i_ts_id;
    for (auto* p = pat->p_first_program; p; p = p->p_next) self->programs[p->i_number] = p->i_pid;
    dvbpsi_pat_delete(pat);
  }
  static void OnPmt(void* d, dvbpsi_pmt_t* pmt) {
    auto* self = static_cast<TPeerFile*>(d);
    auto& list = self->streams[pmt->i_program_number];
    // Cleared first so a repeated PMT replaces the stream list instead of appending to it.
    list.clear();
    for (auto* es = pmt->p_first_es; es; es = es->p_next) list.emplace_back(es->i_type, es->i_pid);
    dvbpsi_pmt_delete(pmt);
  }
  // Only service descriptors (tag 0x48) are decoded; the name bytes are kept raw, with no
  // character set conversion.
  static void OnSdt(void* d, dvbpsi_sdt_t* sdt) {
    auto* self = static_cast<TPeerFile*>(d);
    for (auto* s = sdt->p_first_service; s; s = s->p_next)
      for (auto* dr = s->p_first_descriptor; dr; dr = dr->p_next)
        if (auto* sd = dr->i_tag == 0x48 ? dvbpsi_DecodeServiceDr(dr) : nullptr)
          self->names[s->i_service_id] = std::string(reinterpret_cast<char*>(sd->i_service_name), sd->i_service_name_length);
    dvbpsi_sdt_delete(sdt);
  }
  // Only table 0x42 is decoded from the SDT PID.
  static void OnNew(dvbpsi_t* h, uint8_t id, uint16_t ext, void* d) {
    if (id == 0x42) dvbpsi_sdt_attach(h, id, ext, OnSdt, d);
  }
  // Reads the file in 188-byte steps with no sync check; a partial packet at the end is skipped.
  explicit TPeerFile(const std::vector<uint8_t>& file) {
    dvbpsi_t* pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_t* sdt = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(pat, OnPat, this);
    dvbpsi_AttachDemux(sdt, OnNew, this);
    for (size_t off = 0; off + 188 <= file.size(); off += 188) {
      Bytes p(file.begin() + std::ptrdiff_t(off), file.begin() + std::ptrdiff_t(off + 188));
      const uint16_t pid = TsPid(p.data());
      if (pid == 0) {
        dvbpsi_packet_push(pat, p.data());
        // After each PAT packet, decoders are made for PMT PIDs not yet known; program 0 is
        // skipped, and PMT packets seen before the PAT was decoded are not replayed.
        for (auto [program, pmtPid] : programs) {
          if (program == 0 || pmts.count(pmtPid)) continue;
          dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
          dvbpsi_pmt_attach(h, program, OnPmt, this);
          pmts[pmtPid] = h;
        }
      } else if (pid == 0x11) {
        dvbpsi_packet_push(sdt, p.data());
      } else if (pmts.count(pid)) {
        dvbpsi_packet_push(pmts[pid], p.data());
      }
    }
    // Every handle is detached before it is deleted.
    dvbpsi_pat_detach(pat);
    dvbpsi_delete(pat);
    dvbpsi_DetachDemux(sdt);
    dvbpsi_delete(sdt);
    for (auto& [pid, h] : pmts) {
      dvbpsi_pmt_detach(h);
      dvbpsi_delete(h);
    }
  }
};

// Two programs, 10 with the video and the first tone, 20 with the second tone; the fixture path is
// empty when ffmpeg is absent.
TEST(CliSi, FfmpegStreamAgreesWithLibdvbpsi) {
  auto path = test::FfmpegFixture(
      "si_cli_ffmpeg.ts",
      "-f lavfi -i testsrc=d=2:s=160x120:r=25 -f lavfi -i sine=d=2 -f lavfi -i sine=d=2:frequency=880 "
      "-map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 -program title=One:program_num=10:st=0:st=1 "
      "-program title=Two:program_num=20:st=2 -metadata service_provider=ORV -f mpegts");
  ASSERT_FALSE(path.empty()) << "ffmpeg is needed for this test";
  TPeerFile peer(test::ReadBytes(path));
  TCliRun r = RunSi({path.string(), "--json"});
  ASSERT_EQ(r.rc, 0);
  ASSERT_TRUE(r.parsed) << r.out;
  // Sanitising changes nothing, so the CLI wrote valid UTF-8.
  EXPECT_EQ(SanitizeUtf8(r.out), r.out);
  ASSERT_EQ(r.json["pat"].items.size(), 1u);
  const TJson& pat = r.json["pat"][0];
  EXPECT_EQ(pat["transport_stream_id"].Int(), peer.tsid);
  std::map<uint16_t, uint16_t> programs;
  for (const TJson& p : pat["programs"].items) programs[uint16_t(p["program_number"].Int())] = uint16_t(p["pid"].Int());
  EXPECT_EQ(programs, peer.programs);
  ASSERT_EQ(peer.streams.size(), 2u);
  ASSERT_EQ(r.json["pmt"].items.size(), 2u);
  for (const TJson& pmt : r.json["pmt"].items) {
    const uint16_t program = uint16_t(pmt["program_number"].Int());
    SCOPED_TRACE(program);
    // programs[program] inserts 0 for an unknown program number, which then fails the comparison.
    EXPECT_EQ(pmt["pid"].Int(), programs[program]);
    std::vector<std::pair<uint8_t, uint16_t>> streams;
    for (const TJson& s : pmt["streams"].items) streams.emplace_back(uint8_t(s["stream_type"].Int()), uint16_t(s["pid"].Int()));
    EXPECT_EQ(streams, peer.streams[program]);
  }
  ASSERT_EQ(r.json["sdt_actual"].items.size(), 1u);
  std::map<uint16_t, std::string> names;
  for (const TJson& s : r.json["sdt_actual"][0]["services"].items)
    names[uint16_t(s["service_id"].Int())] = s["descriptors"][0]["service_name"].str;
  EXPECT_EQ(names, peer.names);
  EXPECT_EQ(names[10], "One");
  EXPECT_EQ(r.json["dropped"]["crc"].Int(), 0);
}

// Every table kind, each on the PID the program looks on, and one SDT
// section with a broken CRC that must be counted, not shown.
std::vector<Bytes> OwnStream() {
  using namespace test;
  std::vector<Bytes> packets;
  // Each call packetises its sections on one PID and appends them, so tables appear in the order
  // below.
  auto add = [&](uint16_t pid, const std::vector<Bytes>& sections) {
    TPacketiser p(pid);
    for (const Bytes& s : sections) p.Add(s);
    for (Bytes& b : p.Packets()) packets.push_back(std::move(b));
  };
  // Program 0 points at the NIT PID 0x10, program 101 at PMT PID 0x100.
  add(0x0000, {MakePat(0x0A01, 1, {{0, 0x10}, {101, 0x100}})});
  add(0x0100, {MakePmt(101, 1, 0x101, {}, {{0x02, 0x101, {}}, {0x03, 0x102, Descriptor(0x0A, "deu\x01")}})});
  const Bytes nitLoop = Cat({Descriptor(0x41, Bytes{0x00, 101, 0x01})});
  Bytes nitBody = {0xF0, 0x05};
  Append(nitBody, Descriptor(0x40, "Net"));
  // Network descriptors length 5 is the 2-byte header plus "Net"; the transport loop length adds 6
  // fixed bytes (ts id, network id, descriptors length) to the inner loop.
  nitBody.insert(nitBody.end(), {0xF0, uint8_t(6 + nitLoop.size()), 0x0A, 0x01, 0x00, 0x85, 0xF0,
                                 uint8_t(nitLoop.size())});
  Append(nitBody, nitLoop);
  // Same body under table id 0x41 and another network id, for nit_other.
  Bytes nitOther = nitBody;
  add(0x0010, {MakeSection(0x40, 0x3085, 1, nitBody), MakeSection(0x41, 0x3086, 1, nitOther)});
  // Service names: plain, Latin-1 without selector (system code page), and
  // Freesat-compressed.
  THuffmanEncoder fs(kHuffmanFreesat1);
  // The 0x1F, 0x01 lead bytes mark the text as Freesat-compressed; the CLI must undo it to print
  // "EastEnders".
  Bytes freesat = {0x1F, 0x01};
  Append(freesat, fs.Encode("EastEnders"));
  Bytes sdtBody = {0x00, 0x85, 0xFF};
  auto service = [&](uint16_t sid, const Bytes& name) {
    // Service type 0x01, provider "ORV" (length 3), then the name length and name.
    Bytes sd = {0x01, 0x03, 'O', 'R', 'V', uint8_t(name.size())};
    Append(sd, name);
    Bytes loop = Descriptor(0x48, sd);
    // Service id, 0xFC, then 0x80 (running status 4) with the top bits of the 12-bit descriptor
    // loop length.
    sdtBody.insert(sdtBody.end(), {uint8_t(sid >> 8), uint8_t(sid), 0xFC, uint8_t(0x80 | loop.size() >> 8), uint8_t(loop.size())});
    Append(sdtBody, loop);
  };
  service(101, Bytes{'E', 'i', 'n', 's'});
  // 0xE9 with no selector byte; the CLI must turn it into "Café".
  service(102, Bytes{'C', 'a', 'f', 0xE9});
  service(103, freesat);
  Bytes broken = MakeSection(0x42, 0x0A01, 2, sdtBody);
  // The byte is flipped after MakeSection has computed the CRC, so this section fails its check
  // and is counted in dropped.crc.
  broken[20] ^= 0x55;
  Bytes batBody = {0xF0, 0x00, 0xF0, 0x00};
  add(0x0011, {MakeSection(0x42, 0x0A01, 1, sdtBody), MakeSection(0x46, 0x0A02, 1, sdtBody), broken,
               MakeSection(0x4A, 0x1234, 1, batBody)});
  auto eit = [](uint8_t tableId) {
    Bytes d = Descriptor(0x4D, Bytes{'e', 'n', 'g', 4, 'N', 'e', 'w', 's', 0});
    // Event 1 with start date, BCD start 19:30:00 and BCD duration 00:45:00, then running status
    // and loop length.
    Bytes body = {0x0A, 0x01, 0x00, 0x85, 0x00, tableId, 0x00, 0x01, 0xE4, 0xC7, 0x19, 0x30, 0x00, 0x00, 0x45, 0x00,
                  uint8_t(0x80), uint8_t(d.size())};
    Append(body, d);
    return MakeSection(tableId, 101, 1, body);
  };
  // p/f actual, p/f other, schedule actual and schedule other.
  add(0x0012, {eit(0x4E), eit(0x4F), eit(0x50), eit(0x60)});
  // The TDT is raw: length 5 covers the five time bytes and no CRC is added; the TOT's length is
  // 10 - 3 + 4 = 11, counting its CRC.
  add(0x0014, {{0x70, 0x70, 0x05, 0xE4, 0xC7, 0x12, 0x34, 0x56},
               [] {
                 Bytes tot = {0x73, 0x70, 0x00, 0xE4, 0xC7, 0x12, 0x34, 0x56, 0xF0, 0x00};
                 tot[2] = uint8_t(tot.size() - 3 + 4);
                 AppendCrc(tot);
                 return tot;
               }()});
  // The MGT lists 0x1D00 and 0x1E00, the PIDs the ATSC EIT and ETT are added on next.
  add(0x1FFB, {MakeMgt(1, {{0x0100, 0x1D00, 1, 100, {}}, {0x0200, 0x1E00, 1, 100, {}}}),
               MakeVct(0xC8, 0x0A01, 1, {{u"KQED-HD", 9, 1, 4, 0, 1, 1, 0, false, false, false, 2, 7, {}}}),
               MakeVct(0xC9, 0x0A01, 1, {{u"KQED", 9, 1, 4, 0, 1, 1, 0, false, false, false, 2, 7, {}}}),
               MakeStt(1394128818, 18, 0)});
  add(0x1D00, {MakeAtscEit(7, 1, {{1, 1394128818, 1, 1800, Mss({{"eng", "Newshour"}}), {}}})});
  add(0x1E00, {MakeEtt(1, 1, EtmId(7, 1), Mss({{"eng", "Nightly news."}}))});
  return packets;
}

TEST(CliSi, EveryTableKindAndTheDroppedSections) {
  test::TTempDir dir;
  std::string bytes;
  // Plain 188-byte packets, back to back.
  for (const Bytes& p : OwnStream()) bytes.append(p.begin(), p.end());
  test::WriteFile(dir / "own.ts", bytes);
  TCliRun r = RunSi({(dir / "own.ts").string(), "--json"});
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(r.parsed) << r.out;
  EXPECT_EQ(SanitizeUtf8(r.out), r.out);
  // Each kind appears once; the broken SDT section is not listed, so sdt_actual still holds one.
  const char* kinds[] = {"pat", "pmt", "nit_actual", "nit_other", "sdt_actual", "sdt_other", "bat", "eit_pf_actual",
                         "eit_pf_other", "eit_schedule_actual", "eit_schedule_other", "tdt", "tot", "mgt", "tvct",
                         "cvct", "stt", "atsc_eit", "ett"};
  for (const char* k : kinds) EXPECT_EQ(r.json[k].items.size(), 1u) << k;
  EXPECT_EQ(r.json["dropped"]["crc"].Int(), 1);
  const TJson& services = r.json["sdt_actual"][0]["services"];
  ASSERT_EQ(services.items.size(), 3u);
  EXPECT_EQ(services[0]["descriptors"][0]["service_name"].str, "Eins");
  EXPECT_EQ(services[1]["descriptors"][0]["service_name"].str, "Café");
  EXPECT_EQ(services[2]["descriptors"][0]["service_name"].str, "EastEnders");
  EXPECT_EQ(r.json["nit_actual"][0]["descriptors"][0]["text"].str, "Net");
  EXPECT_EQ(r.json["tdt"][0]["utc_time"].str, "2019-03-25 12:34:56");
  EXPECT_EQ(r.json["tvct"][0]["channels"][0]["short_name"].str, "KQED-HD");
  EXPECT_EQ(r.json["atsc_eit"][0]["events"][0]["title"][0]["text"].str, "Newshour");
  EXPECT_EQ(r.json["ett"][0]["text"][0]["text"].str, "Nightly news.");
  EXPECT_EQ(r.json["stt"][0]["utc_time"].str, "2024-03-10 18:00:00");
  EXPECT_EQ(r.json["eit_pf_actual"][0]["events"][0]["descriptors"][0]["event_name"].str, "News");

  // The same stream as 192-byte packets (a 4-byte time code before each).
  std::string m2ts;
  for (const Bytes& p : OwnStream()) {
    m2ts.append(4, '\x01');
    m2ts.append(p.begin(), p.end());
  }
  test::WriteFile(dir / "own.m2ts", m2ts);
  TCliRun m = RunSi({(dir / "own.m2ts").string(), "--json"});
  ASSERT_EQ(m.rc, 0);
  ASSERT_TRUE(m.parsed);
  EXPECT_EQ(m.json["packet_size"].Int(), 192);
  EXPECT_EQ(m.json["sections"].Int(), r.json["sections"].Int());
  EXPECT_EQ(m.json["dropped"]["crc"].Int(), 1);

  // The text form names the same tables; --pid keeps to one PID.
  TCliRun text = RunSi({(dir / "own.ts").string()});
  EXPECT_EQ(text.rc, 0);
  EXPECT_NE(text.out.find("service_name \"EastEnders\""), std::string::npos) << text.out;
  // Only PID 0x14 is read, so TDT and TOT appear and the PAT and SDT lists stay empty.
  TCliRun one = RunSi({(dir / "own.ts").string(), "--json", "--pid", "0x14"});
  ASSERT_EQ(one.rc, 0);
  ASSERT_TRUE(one.parsed);
  EXPECT_EQ(one.json["tdt"].items.size(), 1u);
  EXPECT_EQ(one.json["tot"].items.size(), 1u);
  EXPECT_EQ(one.json["pat"].items.size(), 0u);
  EXPECT_EQ(one.json["sdt_actual"].items.size(), 0u);
}

TEST(CliSi, ExitCodes) {
  test::TTempDir dir;
  // Fifty packets on PID 0x1FFF (payload only, 0xFF filler), a readable stream with no tables.
  test::WriteFile(dir / "nulls.ts", [] {
    std::string s;
    for (int i = 0; i < 50; ++i) {
      std::string p(188, '\xFF');
      p[0] = 0x47;
      p[1] = 0x1F;
      p[2] = char(0xFF);
      p[3] = 0x10;
      s += p;
    }
    return s;
  }());
  test::WriteFile(dir / "empty.ts", "");
  // Usage errors (no file, PID 8192 past the 13-bit range, a non-number, unknown option, two
  // files) give 2; a missing file, a directory, an empty file or a stream without tables gives 1.
  struct {
    std::vector<std::string> Args;
    int Rc;
  } cases[] = {
      {{}, 2},
      {{"--json"}, 2},
      {{(dir / "nulls.ts").string(), "--pid", "8192"}, 2},
      {{(dir / "nulls.ts").string(), "--pid", "x"}, 2},
      {{(dir / "nulls.ts").string(), "--bogus"}, 2},
      {{(dir / "nulls.ts").string(), (dir / "empty.ts").string()}, 2},
      {{(dir / "missing.ts").string()}, 1},
      {{(dir / "nulls.ts").string()}, 1},
      {{(dir / "empty.ts").string(), "--json"}, 1},
      {{dir.Path().string()}, 1},
      {{(dir / "nulls.ts").string(), "--json"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    TCliRun r = RunSi(c.Args);
    EXPECT_EQ(r.rc, c.Rc);
  }
  // A stream without tables still gives its JSON, with every list empty.
  TCliRun nothing = RunSi({(dir / "nulls.ts").string(), "--json"});
  ASSERT_TRUE(nothing.parsed) << nothing.out;
  EXPECT_EQ(nothing.json["packets"].Int(), 50);
  EXPECT_EQ(nothing.json["pat"].items.size(), 0u);
}

}  // namespace
}  // namespace orvane
