/*
 * Builds the scan fixtures in a folder: two streams encoded by ffmpeg, plus three streams written
 * packet by packet through WriteTables (one with a NIT, one that never carries a PAT, one ATSC).
 * It also writes a Filedevice.dat map of frequency;path lines for the file device. WriteTables
 * emits every table once per 50 ms of PCR, keeping a continuity counter per PID, and the NIT's
 * transport stream loop is assembled by hand from satellite delivery descriptors.
 * MakeScanTransponders returns the map path, or an empty path with error set when ffmpeg fails.
 */
#include "scan_support.h"

#include <fstream>

#include "support/atsc_builder.h"
#include "support/test_support.h"
#include "support/ts_builder.h"

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

// Sections repeated on their PIDs every 50 ms of PCR (so the file device
// paces the file like a transponder), with null packets between.
void WriteTables(const fs::path& out, const std::vector<std::pair<uint16_t, Bytes>>& sections, int repeats,
                 uint16_t pcrPid) {
  // A continuity counter per PID, kept across repeats so each PID's packets count on modulo 16.
  std::ofstream f(out, std::ios::binary);
  std::map<uint16_t, uint8_t> cc;
  for (int r = 0; r < repeats; ++r) {
    TTsBuilder b;
    // PCR runs at 27 MHz, or 27000 ticks per millisecond, so repeat r sits at r times 50 ms;
    // repeat 2 is at 2,700,000.
    b.Pcr(pcrPid, int64_t(r) * 27000 * 50);
    const Bytes pcr = b.Take();
    f.write(reinterpret_cast<const char*>(pcr.data()), std::streamsize(pcr.size()));
    for (const auto& [pid, s] : sections) {
      TPacketiser p(pid, cc[pid]);
      p.Add(s);
      for (const Bytes& pkt : p.Packets()) {
        f.write(reinterpret_cast<const char*>(pkt.data()), std::streamsize(pkt.size()));
        cc[pid] = uint8_t((cc[pid] + 1) & 0x0F);
      }
    }
    // Twenty 188-byte null packets on PID 0x1FFF pad each repeat.
    Bytes null = Packet(0x1FFF, false, 0, {});
    for (int i = 0; i < 20; ++i) f.write(reinterpret_cast<const char*>(null.data()), 188);
  }
}

}  // namespace

fs::path MakeScanTransponders(const fs::path& folder, std::string& error) {
  const fs::path alpha = FfmpegFixture(
      "scan_alpha.ts",
      "-f lavfi -i testsrc=s=160x120:d=2:r=10 -f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=880:d=2 "
      "-f lavfi -i sine=f=220:d=2 -map 0 -map 1 -map 2 -map 3 -c:v mpeg2video -c:a mp2 "
      "-metadata:s:a:0 language=deu -metadata:s:a:1 language=eng "
      "-program title=Alpha:program_num=101:st=0:st=1:st=2 -program title=Beta:program_num=102:st=3 "
      "-mpegts_transport_stream_id 1001 -mpegts_original_network_id 8472 -f mpegts");
  // ffmpeg writes a name that is not ASCII as UTF-8 behind its selector.
  const fs::path umlaut = FfmpegFixture(
      "scan_umlaut.ts",
      "-f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=660:d=2 -map 0 -map 1 -c:a mp2 "
      "-program title=Grüße:program_num=201:st=0 -program title=Zwei:program_num=202:st=1 "
      "-mpegts_transport_stream_id 1002 -mpegts_original_network_id 8472 -f mpegts");
  if (alpha.empty() || umlaut.empty()) {
    error = "ffmpeg could not make the transponders";
    return {};
  }
  // Our own transponder with a NIT: the network names 11000 V (the umlaut
  // transponder) and itself, symbol rate 0 (the file device then paces the
  // file by its PCR, as for the list entries of the tests).
  auto satDelivery = [](uint32_t mhz, bool vertical) {
    // 11000 MHz is 1100000 in 10 kHz units; as the eight BCD digits 01100000 it becomes the bytes
    // 0x01 0x10 0x00 0x00.
    const uint32_t f = mhz * 100;  // 10 kHz units, BCD
    uint32_t bcd = 0;
    // Each pass puts the lowest remaining decimal digit into the next nibble up.
    for (int i = 0, v = int(f); i < 8; ++i, v /= 10) bcd |= uint32_t(v % 10) << (4 * i);
    // Descriptor 0x43 carries the four frequency bytes first; the seventh byte is 0x21 for
    // vertical and 0x01 otherwise.
    return Descriptor(0x43, Bytes{uint8_t(bcd >> 24), uint8_t(bcd >> 16), uint8_t(bcd >> 8), uint8_t(bcd), 0x01, 0x92,
                                  uint8_t(vertical ? 0x21 : 0x01), 0x00, 0x00, 0x00, 0x03});
  };
  Bytes loop = Cat({satDelivery(11000, true)});
  Bytes loop2 = Cat({satDelivery(11200, false)});
  Bytes nitBody = {0xF0, 0x00};  // no network descriptors
  // Each transport stream entry is 6 bytes (tsid, network id, descriptor length) plus its
  // descriptors.
  const size_t tsLoopLen = (6 + loop.size()) + (6 + loop2.size());
  // The top four bits are set, with the length's high bits below them, followed by its low byte.
  nitBody.push_back(uint8_t(0xF0 | tsLoopLen >> 8));
  nitBody.push_back(uint8_t(tsLoopLen));
  for (auto [tsid, d] : {std::pair<uint16_t, Bytes>{1002, loop}, {1003, loop2}}) {
    // 0x21 0x18 is network id 8472, the same as in the ffmpeg streams.
    Bytes e = {uint8_t(tsid >> 8), uint8_t(tsid), 0x21, 0x18, uint8_t(0xF0 | d.size() >> 8), uint8_t(d.size())};
    nitBody.insert(nitBody.end(), e.begin(), e.end());
    nitBody.insert(nitBody.end(), d.begin(), d.end());
  }
  const fs::path nit = folder / "nit.ts";
  // PAT program 0 points at PID 16, where the NIT goes, and program 301 at the PMT on 0x100. The
  // PMT lists one 0x03 audio stream on 0x101 with language descriptor 0x0A, and 0x101 also carries
  // the PCR. 200 repeats give 10 s of PCR.
  WriteTables(nit,
              {{0, MakePat(1003, 0, {{0, 16}, {301, 0x100}})},
               {0x100, MakePmt(301, 0, 0x101, {}, {{0x03, 0x101, Descriptor(0x0A, Bytes{'f', 'r', 'a', 0})}})},
               {0x11, MakeSdt(1003, 8472, 0, {{301, 0x02, "Radio", std::string("\x10\x00\x01" "Caf\xe9", 8)}})},
               {16, MakeSection(0x40, 77, 0, nitBody)}},
              200, 0x101);
  const fs::path dead = folder / "dead.ts";
  // Only one unknown table on 0x200, which also carries the PCR: tuning succeeds, but no PAT ever
  // arrives.
  WriteTables(dead, {{0x200, MakeSection(0x99, 1, 0, Bytes{1, 2, 3})}}, 50, 0x200);

  // ATSC: PAT, PMT (AC-3 as 0x81), VCT on 0x1FFB.
  const fs::path atsc = folder / "atsc.ts";
  TVctChannel ch{};
  ch.ShortName = u"KABC";
  ch.Major = 7;
  ch.Minor = 1;
  ch.Modulation = 4;
  ch.Tsid = 1005;
  ch.Program = 1;
  ch.ServiceType = 2;
  // The scanner test expects this source id, 42, as the channel's network id.
  ch.SourceId = 42;
  // Video 0x02 on 0x31 carries the PCR; the AC-3 audio is listed as type 0x81 on 0x34.
  WriteTables(atsc,
              {{0, MakePat(1005, 0, {{1, 0x30}})},
               {0x30, MakePmt(1, 0, 0x31, {}, {{0x02, 0x31, {}}, {0x81, 0x34, {}}})},
               {0x1FFB, MakeVct(0xC8, 1005, 0, {ch})}},
              200, 0x31);

  const fs::path map = folder / "Filedevice.dat";
  // One frequency;path line per fixture, keyed by the MHz constants of scan_support.h.
  WriteFile(map, std::to_string(kFreqAlpha) + ";" + alpha.string() + "\n" + std::to_string(kFreqUmlaut) + ";" +
                     umlaut.string() + "\n" + std::to_string(kFreqNit) + ";" + nit.string() + "\n" +
                     std::to_string(kFreqDead) + ";" + dead.string() + "\n" + std::to_string(kFreqAtsc) + ";" +
                     atsc.string() + "\n");
  return map;
}

}  // namespace orvane::test
