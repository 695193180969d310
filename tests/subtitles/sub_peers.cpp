/*
 * Helpers for the subtitle tests that read transport streams and build DVB subtitle streams.
 * ExtractPes and FindSubtitlePid walk the 188-byte packets directly: the first reassembles the PES
 * packets of one PID, and the second follows the PAT to the PMT and on to its subtitling
 * descriptor. TLibavDvbSub passes PES payloads to libavcodec's DVB subtitle decoder and paints the
 * rectangles it returns onto a canvas, which CanvasDifferences then compares. OwnSubtitleStream
 * and ColourfulSets build a stream with the tswriter encoder, and the fixture functions hand that
 * stream, or spumux output, to ffmpeg through ToolFixture.
 */
#include "subtitles/sub_peers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>
#include <map>

#include "subtitles/png_writer.h"
#include "support/test_support.h"
#include "support/ts_builder.h"
#include "tswriter/ts_writer.h"

namespace orvane::test {

std::vector<TPesPacket> ExtractPes(const std::vector<uint8_t>& ts, uint16_t pid) {
  std::vector<TPesPacket> out;
  std::vector<uint8_t> pes;
  auto finish = [&] {
    // A PES needs the 9 fixed header bytes up to PES_header_data_length; anything shorter is
    // dropped without a record.
    if (pes.size() < 9) return;
    const size_t length = size_t(pes[4] << 8 | pes[5]);
    // A nonzero PES_packet_length counts the bytes after the first 6, so the bytes collected past
    // that end are cut; e.g. a length of 100 keeps 106 bytes. A length of 0 keeps everything.
    if (length && pes.size() > length + 6) pes.resize(length + 6);
    TPesPacket p;
    p.StreamId = pes[3];
    // The PTS is read only when the top bit of PTS_DTS_flags is set; -1 means no PTS.
    p.Pts = (pes[7] & 0x80) ? DecodePesTimestamp(&pes[9]) : -1;
    // The payload begins after the 9 fixed bytes and the optional header fields. If that offset
    // runs past the collected bytes, Data stays empty but the packet is still recorded.
    const size_t start = 9 + size_t(pes[8]);
    if (start <= pes.size()) p.Data.assign(pes.begin() + long(start), pes.end());
    out.push_back(std::move(p));
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    // Packets without the sync byte, on other PIDs, or without a payload (bit 0x10 of
    // adaptation_field_control) are skipped.
    if (p[0] != 0x47 || TsPid(p) != pid || !(p[3] & 0x10)) continue;
    size_t start = 4;
    // An adaptation field moves the payload past its length byte and its body; a length that
    // points beyond the packet makes the packet be skipped.
    if (p[3] & 0x20) start = 5 + size_t(p[4]);
    if (start > 188) continue;
    // payload_unit_start_indicator ends the PES collected so far and starts a new one.
    if (p[1] & 0x40) {
      finish();
      pes.clear();
    }
    pes.insert(pes.end(), p + start, p + 188);
  }
  // The last PES has no later start to close it, so it is finished here with whatever bytes it
  // has.
  finish();
  return out;
}

uint16_t FindSubtitlePid(const std::vector<uint8_t>& ts, uint16_t* compositionPage) {
  uint16_t pmtPid = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    const uint16_t pid = TsPid(p);
    // Only packets that start a section and carry a payload are examined, so a section is read
    // only from its first packet.
    if (!(p[1] & 0x40) || !(p[3] & 0x10)) continue;
    const size_t payload = (p[3] & 0x20) ? 5 + size_t(p[4]) : 4;
    // The section begins after the pointer_field, and its fixed header bytes read below must fit
    // inside this packet.
    if (payload + 1 + p[payload] + 12 > 188) continue;
    const uint8_t* s = p + payload + 1 + p[payload];
    const size_t room = 188 - size_t(s - p);
    // The PAT gives the PMT PID from the first entry of its program loop; only the first PAT found
    // is used.
    if (pid == 0 && !pmtPid && s[0] == 0) pmtPid = uint16_t((s[10] & 0x1F) << 8 | s[11]);
    if (pmtPid && pid == pmtPid && s[0] == 2) {
      // section_length counts the bytes after byte 3, the 4-byte CRC included, so the stream loop
      // ends at 3 + length - 4. The end is clipped to what this packet holds.
      const size_t sectionEnd = std::min<size_t>(3 + size_t((s[1] & 0x0F) << 8 | s[2]) - 4, room);
      // Stream entries begin after the 12 header bytes and the program_info_length bytes of
      // program descriptors.
      size_t pos = 12 + size_t((s[10] & 0x0F) << 8 | s[11]);
      while (pos + 5 <= sectionEnd) {
        const uint8_t type = s[pos];
        const uint16_t es = uint16_t((s[pos + 1] & 0x1F) << 8 | s[pos + 2]);
        const size_t len = size_t((s[pos + 3] & 0x0F) << 8 | s[pos + 4]);
        // Each ES descriptor is a tag, a length and a body. Tag 0x59 is the subtitling descriptor;
        // in its first entry, a 3-byte language and subtitling_type come before
        // composition_page_id, which sits at s[d+6] and s[d+7].
        for (size_t d = pos + 5; d + 2 <= pos + 5 + len; d += 2 + s[d + 1])
          if (type == 6 && s[d] == 0x59 && s[d + 1] >= 8) {
            if (compositionPage) *compositionPage = uint16_t(s[d + 6] << 8 | s[d + 7]);
            return es;
          }
        pos += 5 + len;
      }
    }
  }
  // No subtitle stream, or a PMT that never fits in a single packet, gives 0.
  return 0;
}

// Holds the libavcodec objects outside the class definition; one packet is reused for every Decode
// call.
struct TLibavDvbSub::TImpl {
  AVCodecContext* Ctx = nullptr;
  AVPacket* Pkt = nullptr;
};

TLibavDvbSub::TLibavDvbSub() : impl_(std::make_unique<TImpl>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
  impl_->Ctx = avcodec_alloc_context3(codec);
  AVDictionary* opts = nullptr;
  // Turns off CLUT computation, so the colours come from the CLUT segments in the stream.
  av_dict_set(&opts, "compute_clut", "0", 0);
  avcodec_open2(impl_->Ctx, codec, &opts);
  av_dict_free(&opts);
  impl_->Pkt = av_packet_alloc();
}

TLibavDvbSub::~TLibavDvbSub() {
  av_packet_free(&impl_->Pkt);
  avcodec_free_context(&impl_->Ctx);
}

bool TLibavDvbSub::Decode(const std::vector<uint8_t>& data, int64_t pts) {
  // The decoder takes the segments after data_identifier and stream id.
  if (data.size() < 3 || data[0] != 0x20) return false;
  // Drops data_identifier and subtitle_stream_id. The copy gets the zeroed padding that libavcodec
  // expects after its input, while pkt->size counts only the real bytes.
  std::vector<uint8_t> buf(data.begin() + 2, data.end());
  buf.resize(buf.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVPacket* pkt = impl_->Pkt;
  pkt->data = buf.data();
  pkt->size = int(data.size() - 2);
  pkt->pts = pts;
  AVSubtitle sub{};
  int got = 0;
  // A failed decode, or a packet that completes no subtitle, leaves the previous canvas, rect
  // count and end time unchanged.
  if (avcodec_decode_subtitle2(impl_->Ctx, &sub, &got, pkt) < 0 || !got) return false;
  // When the context has no display size, 720x576 is used.
  const int w = impl_->Ctx->width > 0 ? impl_->Ctx->width : 720;
  const int h = impl_->Ctx->height > 0 ? impl_->Ctx->height : 576;
  // Each decoded subtitle is painted onto a canvas cleared to 0, which is fully transparent.
  canvas_.Reset(w, h, 0);
  rects_ = int(sub.num_rects);
  endMs_ = sub.end_display_time;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    // For a bitmap rect, data[1] is its palette of 32-bit colours and data[0] holds one index byte
    // per pixel, with linesize[0] bytes in each row.
    const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
    for (int y = 0; y < r->h; ++y)
      for (int x = 0; x < r->w; ++x) {
        const int cx = r->x + x, cy = r->y + y;
        // Pixels that fall outside the canvas are clipped; the canvas is never made larger.
        if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
        const uint8_t index = r->data[0][y * r->linesize[0] + x];
        // An index at or past nb_colors paints a transparent 0.
        canvas_.Row(cy)[cx] = index < r->nb_colors ? palette[index] : 0;
      }
  }
  // Frees the rects the decoder allocated; the canvas already holds the painted pixels.
  avsubtitle_free(&sub);
  return true;
}

size_t CanvasDifferences(const TSubBitmap& a, const TSubBitmap& b, std::string* first) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    if (first)
      *first = "sizes " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " and " +
               std::to_string(b.Width()) + "x" + std::to_string(b.Height());
    // size_t(-1) marks canvases of different sizes and cannot be mistaken for a real count of
    // pixels.
    return size_t(-1);
  }
  size_t n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const uint32_t p = a.At(x, y), q = b.At(x, y);
      // When both pixels have alpha 0 they count as equal, whatever their colour bytes.
      if (p == q || ((p >> 24) == 0 && (q >> 24) == 0)) continue;
      // Only the first difference is described; any later ones are only counted.
      if (n++ == 0 && first) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d,%d): %08x and %08x", x, y, p, q);
        *first = text;
      }
    }
  return n;
}

std::vector<uint8_t> OwnSubtitleStream(const std::vector<TTimedSet>& sets) {
  constexpr uint16_t kPmt = 0x100, kSub = 0x120;
  TTsBuilder ts;
  // The PAT maps program 1 to the PMT PID. The PMT puts the PCR on the subtitle PID and lists that
  // PID as stream type 6 with a subtitling descriptor.
  const Bytes pat = MakePat(1, 0, {{1, kPmt}});
  const Bytes pmt = MakePmt(1, 0, kSub, {}, {{0x06, kSub, tswriter::SubtitlingDescriptor("deu", 0x10, 1, 1)}});
  auto tables = [&] {
    // Each table is sent as a section after a pointer_field of 0, in a packet that has the start
    // flag set.
    Bytes s = {0};
    s.insert(s.end(), pat.begin(), pat.end());
    ts.Packet(0, s, true);
    Bytes m = {0};
    m.insert(m.end(), pmt.begin(), pmt.end());
    ts.Packet(kPmt, m, true);
  };
  // The clock starts 45000 ticks (500 ms at 90 kHz) before the first set.
  int64_t clock = sets.empty() ? 0 : sets.front().Pts - 45000;
  for (const TTimedSet& t : sets) {
    // Tables and the clock every 100 ms up to 400 ms before the set's time.
    for (; clock <= t.Pts - 36000; clock += 9000) {
      tables();
      // PCR counts at 27 MHz, 300 times the 90 kHz clock. For a first set at PTS 90000, the clock
      // starts at 45000 and the loop sends rounds at 45000 and 54000.
      ts.Pcr(kSub, clock * 300);
    }
    // Each set is encoded into one PES with its PTS and cut into 184-byte payloads; only the first
    // packet carries the start flag.
    const tswriter::TBytes pes = tswriter::DvbSubtitlePes(tswriter::EncodeDvbSubtitles(t.Set), t.Pts);
    for (size_t pos = 0; pos < pes.size(); pos += 184)
      ts.Packet(kSub, std::span<const uint8_t>(pes.data() + pos, std::min<size_t>(184, pes.size() - pos)), pos == 0);
  }
  // Twenty more rounds of tables and PCR carry the clock 2 s past the last set.
  for (int i = 0; i < 20; ++i, clock += 9000) {
    tables();
    ts.Pcr(kSub, clock * 300);
  }
  return ts.Take();
}

std::vector<TTimedSet> ColourfulSets(int depth) {
  // A depth of 2 gives 4 colours and 4 gives 16; any other depth, 8 included, gives 64.
  const int colours = depth == 2 ? 4 : depth == 4 ? 16 : 64;
  std::vector<uint32_t> palette(static_cast<size_t>(colours), 0u);
  for (int i = 0; i < colours; ++i) {
    // Entry 0 is fully transparent. The other entries take alpha from i % 3, cycling through 0xFF,
    // 0x40 and 0x80, and their colour bytes are multiples of i masked to 8 bits.
    const uint32_t alpha = i == 0 ? 0 : (i % 3 == 0 ? 0x80 : i % 3 == 1 ? 0xFF : 0x40);
    palette[size_t(i)] = alpha << 24 | uint32_t((i * 73) & 0xFF) << 16 | uint32_t((i * 151 + 40) & 0xFF) << 8 |
                         uint32_t((255 - i * 29) & 0xFF);
  }
  std::vector<TTimedSet> sets;
  for (int n = 0; n < 3; ++n) {
    tswriter::TSubRegion r;
    // The three regions differ in place and size; e.g. n = 2 gives 334x52 at (140, 440).
    r.X = 60 + n * 40;
    r.Y = 380 + n * 30;
    r.Width = 300 + n * 17;
    r.Height = 48 + 2 * n;
    r.Palette = palette;
    // libavcodec leaves the end code of an 8-bit line that fills its region
    // unread and drops the object's later lines: keep a margin for it.
    r.ExtraWidth = depth == 8 ? 2 : 0;
    r.Codes.resize(size_t(r.Width) * size_t(r.Height));
    // The codes form vertical bands 3 + n pixels wide that shift by 7 every 5 rows, plus 1
    // wherever x*y is a multiple of 11. Taking the result modulo the colour count keeps every
    // index inside the palette.
    for (int y = 0; y < r.Height; ++y)
      for (int x = 0; x < r.Width; ++x)
        r.Codes[size_t(y) * size_t(r.Width) + size_t(x)] =
            uint8_t(((x / (3 + n)) + (y / 5) * 7 + ((x * y) % 11 == 0 ? 1 : 0)) % colours);
    tswriter::TSubDisplaySet set;
    set.Version = uint8_t(n);
    set.TimeOutSeconds = uint8_t(5 + n);
    set.Regions.push_back(r);
    // Each set shows at n + 1 seconds and is followed 0.5 s later by an empty set with its own
    // version, which clears it; the versions run 0-2 and 8-10.
    sets.push_back({90000 * (n + 1), set});
    tswriter::TSubDisplaySet clear;
    clear.Version = uint8_t(8 + n);
    sets.push_back({90000 * (n + 1) + 45000, clear});
  }
  return sets;
}

std::filesystem::path SpumuxDvbFixture() {
  // Two pictures of four colours each (transparent, opaque and 50 % colours).
  static TTempDir dir;
  auto picture = [](int w, int h, uint32_t a, uint32_t b) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), 0);
    // A 4-pixel transparent border surrounds the picture, with opaque black bars 4 rows deep at
    // the top and bottom and stripes 9 pixels wide alternating a and b in between.
    for (int y = 4; y < h - 4; ++y)
      for (int x = 4; x < w - 4; ++x) px[size_t(y) * size_t(w) + size_t(x)] = (y < 8 || y >= h - 8) ? 0xFF000000u : ((x / 9) % 2 ? a : b);
    return EncodePngArgb(w, h, px.data());
  };
  const auto p1 = picture(200, 44, 0xFFFFFFFFu, 0xFFFFFF00u), p2 = picture(150, 36, 0xFF00FF00u, 0xFF0000FFu);
  WriteFile(dir / "a.png", std::string(p1.begin(), p1.end()));
  WriteFile(dir / "b.png", std::string(p2.begin(), p2.end()));
  WriteFile(dir / "subs.xml",
            "<subpictures><stream>\n"
            "<spu start=\"00:00:00.60\" end=\"00:00:01.60\" image=\"" + (dir / "a.png").string() +
                "\" xoffset=\"100\" yoffset=\"420\"/>\n"
            "<spu start=\"00:00:02.00\" end=\"00:00:03.00\" image=\"" + (dir / "b.png").string() +
                "\" xoffset=\"380\" yoffset=\"60\"/>\n"
            "</stream></subpictures>\n");
  const std::string d = dir.Path().string();
  // The command makes a 4 s MPEG-2 DVD stream, muxes the subpictures into it with spumux, and then
  // re-encodes only the subtitles as dvbsub in MPEG-TS at {out}.
  return ToolFixture(
      "subtitles-spumux-dvbsub-v1.ts",
      "ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=d=4:s=720x576:r=25 -c:v mpeg2video -f dvd " + d +
          "/v.mpg && spumux -s0 " + d + "/subs.xml < " + d + "/v.mpg > " + d + "/vs.mpg 2>/dev/null && " +
          "ffmpeg -y -hide_banner -loglevel error -i " + d + "/vs.mpg -map 0:v -map 0:s -c:v copy -c:s dvbsub -f mpegts {out}");
}

std::filesystem::path TranscodedFixture(int depth) {
  static TTempDir dir;
  const std::filesystem::path in = dir / ("own" + std::to_string(depth) + ".ts");
  // Our stream of the given depth is written to disk, and only its subtitle stream is re-encoded
  // by ffmpeg's dvbsub encoder.
  const std::vector<uint8_t> ts = OwnSubtitleStream(ColourfulSets(depth));
  WriteFile(in, std::string(ts.begin(), ts.end()));
  return ToolFixture("subtitles-own-dvbsub-" + std::to_string(depth) + "bit-v1.ts",
                     "ffmpeg -y -hide_banner -loglevel error -i " + in.string() +
                         " -map 0:s -c:s dvbsub -f mpegts {out}");
}

}  // namespace orvane::test
