// orvane-cli subs FILE [--pid PID] [--json] [--png-dir DIR]: the DVB subtitles
// of a transport stream file as they would be shown. The file's subtitle
// stream (the first subtitle track of the first programme's PMT, or the one
// on --pid) goes through the program's own finder and decoder, with the
// file's PCR as the playback clock; each presented display set is listed
// with when it appears and when it is cleared (seconds after the first video
// PTS), and --png-dir writes each shown canvas as an RGBA PNG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "si/si_section.h"
#include "si/timestamps.h"
#include "si/ts_framer.h"
#include "subtitles/dvb_display_set.h"
#include "subtitles/png_writer.h"
#include "subtitles/sub_decoder.h"
#include "subtitles/sub_info.h"

namespace orvane::cli {

// Declared ahead for the usage errors in RunSubs; defined at the end of the file.
extern const TCommand kSubsCommand;

namespace {

// FILE is the one positional argument, read as Positional()[0].
constexpr TOption kOptions[] = {
    {"--pid", TOptionKind::Value}, {"--json", TOptionKind::Flag}, {"--png-dir", TOptionKind::Value}};
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

constexpr int64_t kPcrWrap = int64_t(1) << 33;  // in 90 kHz units (the PCR base)
constexpr int64_t kFlushMs = 60000;             // after the end: time-outs still run

// The file's programme clock as the stream source would report it.
class TPcrClock : public ISubTimeSource {
 public:
  // 27 MHz value of a PCR, unwrapped.
  void Update(int64_t pcr27) {
    // On the first call, the start and the last value are both this PCR. A value more than half a
    // wrap period (kPcrWrap * 150 ticks) below the last one is taken as a wrap. A full period
    // (kPcrWrap * 300) is then added to the offset, which applies to every later PCR.
    if (first_ < 0) first_ = last_ = pcr27;
    while (pcr27 + offset_ < last_ - kPcrWrap * 150) offset_ += kPcrWrap * 300;
    // last_ keeps the unwrapped value that the next wrap test compares against.
    last_ = pcr27 + offset_;
  }
  bool Known() const { return first_ >= 0; }
  // Both times convert 27 MHz ticks to milliseconds by dividing by 27000, e.g. 54,000,000 ticks is
  // 2000 ms.
  int64_t FirstMs() const { return first_ / 27000; }
  int64_t ElapsedMs() const { return (last_ - first_) / 27000; }
  // Kind 6 gets the first PCR and kind 3 the time since it, each scaled from 27 MHz ticks by 10/27
  // to units of 100 ns. Other kinds, and any kind before the first PCR, give no time.
  std::optional<int64_t> CurrentTime(int kind) override {
    if (!Known()) return std::nullopt;
    if (kind == 6) return first_ * 10 / 27;
    if (kind == 3) return (last_ - first_) * 10 / 27;
    return std::nullopt;
  }

 private:
  // first_ is -1 until the first PCR; last_ and offset_ are in unwrapped 27 MHz ticks.
  int64_t first_ = -1, last_ = 0, offset_ = 0;
};

// One presented display set, with its timing and what Measure found in the decoder's canvas.
struct TShown {
  int64_t Pts = NoTime;
  int64_t StartMs = 0;  // on the decoder's clock (ms after the first PCR)
  // Unset while the set is still on screen; closeOpen fills it when the next set or the page's
  // time-out arrives.
  std::optional<int64_t> EndMs;
  TDvbPresentation Page;
  TSubRect Box;
  // The count of non-transparent pixels, and the most frequent non-transparent ARGB value.
  uint64_t Pixels = 0;
  uint32_t Dominant = 0;
  int Width = 0, Height = 0;
  std::string Png;
};

// Formats an ARGB value as #rrggbbaa, moving alpha to the end, e.g. 0x80FF0000 becomes #ff000080.
std::string Hex8(uint32_t argb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                argb >> 24);
  return text;
}

// Counts every pixel with a non-zero alpha, grows the bounding box over them and picks the most
// frequent colour. Because the map is ordered and only a larger count replaces the best, a tie
// goes to the smaller ARGB value. A fully transparent canvas leaves Pixels at 0 and Box empty.
void Measure(const TSubBitmap& b, TShown& s) {
  std::map<uint32_t, uint64_t> counts;
  TSubRect box;
  for (int y = 0; y < b.Height(); ++y) {
    const uint32_t* row = b.Row(y);
    for (int x = 0; x < b.Width(); ++x) {
      if ((row[x] >> 24) == 0) continue;
      ++s.Pixels;
      ++counts[row[x]];
      box = box.Union({x, y, x + 1, y + 1});
    }
  }
  s.Box = box;
  uint64_t best = 0;
  for (const auto& [colour, n] : counts)
    if (n > best) best = n, s.Dominant = colour;
  s.Width = b.Width();
  s.Height = b.Height();
}

// Reads the file once and pushes each packet through PAT, PMT, PCR, first-video-PTS and subtitle
// handling in that order, then prints the collected display sets.
int RunSubs(const TParsedArgs& args) {
  const std::string& file = args.Positional()[0];
  std::optional<uint16_t> wantPid;
  if (args.Has("--pid")) {
    uint16_t pid = 0;
    const std::string text = args.Value("--pid").value_or("");
    if (!ParsePid(text, pid)) return UsageError(kSubsCommand, "invalid PID '" + text + "' (1 to 8190)");
    wantPid = pid;
  }
  std::string pngDir;
  if (args.Has("--png-dir")) {
    pngDir = args.Value("--png-dir").value_or("");
    if (pngDir.empty()) return UsageError(kSubsCommand, "--png-dir needs a folder");
  }
  std::string error;
  if (!CheckInputFile(file, error)) return Failure("subs", error);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure("subs", "cannot open " + file);
  if (!pngDir.empty()) {
    std::error_code ec;
    // The creation error is ignored; only whether the path ends up as a directory decides.
    std::filesystem::create_directories(pngDir, ec);
    if (!std::filesystem::is_directory(pngDir)) return Failure("subs", "cannot make the folder " + pngDir);
  }

  // PAT -> the first programme's PMT PID; the PMT gives the clock and video PIDs.
  uint16_t program = 0, pmtPid = 0, pcrPid = 0x1FFF, videoPid = 0;
  TPATSection pat;
  pat.SetPid(0);
  pat.OnSection = [&](TSISection&, std::span<const uint8_t> s) {
    // Programme entries are 4 bytes each, from offset 8 up to the 4-byte CRC. Number 0 is skipped,
    // and the loop stops at the first other programme, so only that programme is followed.
    for (size_t at = 8; at + 4 <= s.size() - 4 && !pmtPid; at += 4) {
      const uint16_t number = uint16_t(s[at] << 8 | s[at + 1]);
      if (number != 0) program = number, pmtPid = uint16_t((s[at + 2] & 0x1F) << 8 | s[at + 3]);
    }
    return false;
  };
  TPMTSection pmt(0, 0);
  // Sections for other programmes on the same PID are skipped by the table id extension check
  // below.
  pmt.SetTableIdRange(2, 2);
  pmt.OnSection = [&](TSISection&, std::span<const uint8_t> s) {
    if (s.size() < 16 || SectionTableIdExtension(s) != program) return false;
    // The PCR PID comes from bytes 8-9. Elementary stream entries start after the programme info,
    // whose length is in bytes 10-11, and each takes 5 bytes plus its own info length.
    pcrPid = uint16_t((s[8] & 0x1F) << 8 | s[9]);
    const size_t end = s.size() - 4;
    size_t pos = 12 + size_t((s[10] & 0x0F) << 8 | s[11]);
    while (pos + 5 <= end) {
      const uint8_t type = s[pos];
      const uint16_t pid = uint16_t((s[pos + 1] & 0x1F) << 8 | s[pos + 2]);
      // The first PID whose stream type is one of these four video types becomes the video PID
      // used for the zero time.
      if (!videoPid && (type == 0x01 || type == 0x02 || type == 0x1B || type == 0x24)) videoPid = pid;
      pos += 5 + size_t((s[pos + 3] & 0x0F) << 8 | s[pos + 4]);
    }
    return false;
  };
  // This state is shared by the packet handler and the decoder callbacks below. All of it lives
  // until RunSubs returns, which the by-reference captures need.
  std::unique_ptr<TSubInfo> finder;
  auto clock = std::make_shared<TPcrClock>();
  TManualSubTimer* timer = nullptr;
  std::unique_ptr<TSubStreamDecoder> decoder;
  std::optional<TSubTrack> chosen;
  int64_t firstVideoPts = NoTime;
  std::vector<TShown> shown;
  int pngFailures = 0;

  // The decoder's clock in ms since the first PCR, or 0 before a decoder exists.
  auto nowMs = [&] { return int64_t(timer ? timer->Elapsed() : 0); };
  // Ends the last display set at `at` if it is still open; does nothing when none is open.
  auto closeOpen = [&](int64_t at) {
    if (!shown.empty() && !shown.back().EndMs) shown.back().EndMs = at;
  };
  // Builds the decoder for the chosen track. It gets a manual timer starting at 0 that the PCR
  // handler advances, a page filter and PID from the track, and the PCR clock as its time source.
  auto makeDecoder = [&] {
    auto t = std::make_unique<TManualSubTimer>(0);
    timer = t.get();
    decoder = std::make_unique<TSubStreamDecoder>(finder->Kind(), std::move(t));
    decoder->SetPageFilter(chosen->Key);
    decoder->Pid = chosen->Pid;
    decoder->SetTimeSource(clock);
    // Only presentations that change the screen are recorded; each one ends the previous set at
    // the same moment and starts a new one.
    decoder->OnDecoded = [&](const TSubQueueItem& item, bool changed) {
      if (!changed) return;
      closeOpen(nowMs());
      TShown s;
      s.Pts = item.Pts;
      s.StartMs = nowMs();
      if (auto* dvb = dynamic_cast<TDVBDisplaySet*>(decoder->DisplaySet())) s.Page = dvb->LastPresentation();
      Measure(decoder->Bitmap(), s);
      // Empty canvases get no picture. File names follow the set's position in the list, e.g. the
      // fifth set is subs-0005.png, so numbers skip where sets were empty. A failed write is
      // counted and the set is kept.
      if (!pngDir.empty() && s.Pixels > 0) {
        char name[32];
        std::snprintf(name, sizeof name, "subs-%04zu.png", shown.size() + 1);
        const std::string path = (std::filesystem::path(pngDir) / name).string();
        std::string e;
        if (WritePngFile(path, decoder->Bitmap().Width(), decoder->Bitmap().Height(), decoder->Bitmap().Pixels().data(), e))
          s.Png = path;
        else
          ++pngFailures;
      }
      shown.push_back(std::move(s));
    };
    // The StartMs test keeps a change reported in the same millisecond as a presentation from
    // ending that presentation at once.
    decoder->OnChanged = [&](TSubDecoder& d) {
      // A change without a new presentation is the page's time-out.
      if (!shown.empty() && !shown.back().EndMs && shown.back().StartMs != nowMs()) closeOpen(nowMs());
      (void)d;
    };
  };

  TTsFramer framer;
  auto onPacket = [&](const uint8_t* p) {
    const uint16_t pid = TsPid(p);
    // Until the PAT names a PMT PID, only PID 0 is acted on; after that, PID 0 is no longer given
    // to the PAT parser.
    if (pid == 0 && !pmtPid) {
      pat.PushPacket(p);
      if (pmtPid) {
        pmt.SetPid(pmtPid);
        // The subtitle finder is created for this PMT PID and programme as soon as they are known.
        finder = std::make_unique<TSubInfo>(pmtPid, false, nullptr, program);
      }
      return;
    }
    if (pid == pmtPid && pmtPid) pmt.PushPacket(p);
    // The clock: a PCR in the adaptation field of the PCR PID.
    if (pid == pcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
      // The PCR sits in bytes 6-11, after the adaptation length and flags. Each valid PCR moves
      // the clock and, once a decoder exists, its timer to the elapsed ms.
      const int64_t pcr = DecodePcr(p + 6);
      if (pcr != NoTime) {
        clock->Update(pcr);
        if (timer) timer->AdvanceTo(clock->ElapsedMs());
      }
    }
    // Only the first video PES start counts; with an adaptation field, the payload starts after
    // its length byte. The 00 00 01 start code, the PTS flag and room for 14 header bytes inside
    // the packet are checked before the PTS at offset 9 is read.
    if (pid == videoPid && videoPid && firstVideoPts == NoTime && (p[1] & 0x40)) {
      const size_t start = (p[3] & 0x20) ? 5 + size_t(p[4]) : 4;
      if (start + 14 <= kTsPacketSize && p[start] == 0 && p[start + 1] == 0 && p[start + 2] == 1 &&
          (p[start + 7] & 0x80))
        firstVideoPts = DecodePesTimestamp(p + start + 9);
    }
    if (!finder) return;
    finder->PushPacket(p);
    // The decoder waits until the clock has a PCR and the finder reports DVB subtitles. Then the
    // first track, or the first on --pid, is chosen; if none matches, the choice is tried again on
    // later packets.
    if (!decoder && clock->Known() && finder->Kind() == TSubKind::Dvb) {
      for (const TSubTrack& t : finder->GetTracks())
        if (!chosen && (!wantPid || t.Pid == *wantPid)) chosen = t;
      if (chosen) makeDecoder();
    }
    // Only packets of the chosen PID reach the decoder, and only after it exists, so subtitle
    // packets before then are not decoded.
    if (decoder && pid == decoder->Pid) decoder->PushPacket(p);
  };
  // Each chunk holds 2048 packets of 188 bytes; a short last read is fed with its real size.
  std::vector<uint8_t> chunk(188 * 2048);
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    framer.Feed(std::span<const uint8_t>(chunk.data(), size_t(got)), onPacket);
  }
  framer.Flush(onPacket);
  // A read error is reported only after everything read before it has been handled.
  if (in.bad()) return Failure("subs", "read error on " + file);
  // Runs the decoder's clock a further kFlushMs past the last PCR so pending time-outs can still
  // close the last sets.
  if (timer) timer->AdvanceTo(clock->ElapsedMs() + kFlushMs);

  const TSubInfoArray tracks = finder ? finder->GetTracks() : TSubInfoArray{};
  const bool isDvb = finder && finder->Kind() == TSubKind::Dvb;
  // Times in seconds after the first video PTS (or the first PCR without video).
  const int64_t zeroMs = firstVideoPts != NoTime ? (firstVideoPts + 45) / 90 : clock->FirstMs();
  // Decoder times count from the first PCR, so the first PCR's ms are added back before zero is
  // subtracted. With the first PCR at 10,000 ms and zero at 10,500 ms, a set at decoder time 2000
  // prints as 1.5 s.
  auto seconds = [&](int64_t decoderMs) { return double(decoderMs + clock->FirstMs() - zeroMs) / 1000.0; };

  if (args.Has("--json")) {
    TJson j;
    j["file"] = ValidUtf8(file);
    TJson jt = TJson::array();
    // Tracks are listed only when the finder found DVB subtitles.
    if (isDvb)
      for (const TSubTrack& t : tracks) {
        TJson e;
        e["pid"] = t.Pid;
        e["language"] = LanguageText(std::string_view(t.Language.data(), 3));
        e["type"] = t.SubType;
        e["composition_page"] = t.CompositionPage();
        e["ancillary_page"] = t.AncillaryPage();
        jt.push_back(e);
      }
    j["tracks"] = jt;
    // null when no track was chosen.
    j["pid"] = chosen ? TJson(chosen->Pid) : TJson(nullptr);
    TJson sets = TJson::array();
    for (const TShown& s : shown) {
      TJson e;
      e["pts"] = s.Pts == NoTime ? TJson(nullptr) : TJson(s.Pts);
      e["start_s"] = seconds(s.StartMs);
      e["end_s"] = s.EndMs ? TJson(seconds(*s.EndMs)) : TJson(nullptr);
      e["page_state"] = s.Page.PageState;
      TJson regions = TJson::array();
      for (const auto& r : s.Page.Regions)
        regions.push_back({{"id", r.Id}, {"x", r.X}, {"y", r.Y}, {"w", r.Width}, {"h", r.Height}, {"depth", r.Depth == 1 ? 2 : r.Depth == 2 ? 4 : 8}});
      e["regions"] = regions;
      e["bbox"] = s.Box.Empty() ? TJson(nullptr)
                                : TJson({{"x", s.Box.Left}, {"y", s.Box.Top}, {"w", s.Box.Width()}, {"h", s.Box.Height()}});
      e["pixels"] = s.Pixels;
      e["dominant_rgba"] = s.Pixels ? TJson(Hex8(s.Dominant)) : TJson(nullptr);
      e["canvas"] = {{"w", s.Width}, {"h", s.Height}};
      if (!s.Png.empty()) e["png"] = ValidUtf8(s.Png);
      sets.push_back(e);
    }
    j["display_sets"] = sets;
    // Drop counters appear only when a decoder was made; the segment counters are 0 when its
    // display set is not a DVB one.
    if (decoder) {
      const TSubStreamStats& st = decoder->Stats();
      auto* dvb = dynamic_cast<TDVBDisplaySet*>(decoder->DisplaySet());
      j["dropped"] = {{"continuity", st.ContinuityErrors.load()},
                      {"no_pts", st.NoPts.load() + st.BadPts.load()},
                      {"too_short", st.TooShort.load()},
                      {"other_stream_id", st.OtherStreamId.load()},
                      {"abandoned", st.Abandoned.load()},
                      {"truncated_segments", dvb ? dvb->Stats().Truncated : 0},
                      {"malformed_segments", dvb ? dvb->Stats().Malformed : 0},
                      {"capped_sizes", dvb ? dvb->Stats().CappedSizes : 0}};
    }
    PrintJson(j, TJsonStyle::Spaced);
  } else {
    for (const TSubTrack& t : (isDvb ? tracks : TSubInfoArray{}))
      std::printf("track pid %u %s type 0x%02x page %u/%u\n", t.Pid,
                  LanguageText(std::string_view(t.Language.data(), 3)).c_str(), t.SubType, t.CompositionPage(),
                  t.AncillaryPage());
    for (const TShown& s : shown) {
      // Sets still open at the end print "-" as their end time.
      char end[32] = "-";
      if (s.EndMs) std::snprintf(end, sizeof end, "%.3f", seconds(*s.EndMs));
      std::printf("%8.3f %8s  %zu region(s)", seconds(s.StartMs), end, s.Page.Regions.size());
      if (s.Pixels)
        std::printf("  %dx%d at %d,%d  %llu pixels  %s", s.Box.Width(), s.Box.Height(), s.Box.Left, s.Box.Top,
                    static_cast<unsigned long long>(s.Pixels), Hex8(s.Dominant).c_str());
      else
        std::printf("  empty");
      std::printf("\n");
    }
  }
  // Output is printed before any failure status. Picture write failures are reported first, then a
  // missing DVB track, then a --pid that matched no track.
  if (pngFailures) return Failure("subs", std::to_string(pngFailures) + " picture(s) could not be written to " + pngDir);
  if (!isDvb || tracks.empty()) return Failure("subs", "no DVB subtitle track in " + file);
  if (wantPid && !chosen) return Failure("subs", "no subtitle track on PID " + std::to_string(*wantPid));
  return kExitDone;
}

}  // namespace

extern const TCommand kSubsCommand = {"subs", "FILE [--pid PID] [--json] [--png-dir DIR]",
                                      "shows the DVB subtitles of a file as they would appear", &kSyntax, false,
                                      RunSubs};

}  // namespace orvane::cli
