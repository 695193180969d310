// Throughput of DecodeDvbText for 8-bit, double-byte and UTF-8 texts of
// event-description size (about 240 bytes), in MB/s of input. With
// libgstmpegts, the same texts decoded by GStreamer (inside a service
// descriptor, so slightly more work) run alongside for a ratio.
//   build/bench_si_text --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "si/text/dvb_text.h"

#ifdef ORVANE_HAVE_GST_MPEGTS
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>
#endif

namespace {

std::vector<uint8_t> Repeat(const std::string& selector, const std::string& unit, size_t size) {
  std::string s = selector;
  while (s.size() + unit.size() <= size) s += unit;
  return {s.begin(), s.end()};
}

const std::vector<uint8_t>& Text(int kind) {
  static const std::vector<uint8_t> texts[] = {
      // Cyrillic, ISO/IEC 8859-5
      Repeat("\x01", "\xBF\xE0\xD8\xD2\xD5\xE2 \xDC\xD8\xE0, ", 240),
      // Table 00 with diacritic prefixes (ISO 6937 flag)
      Repeat("", "Caf\xC2" "e \xC8" "uber Stra\xFB" "e, ", 240),
      // GB 2312
      Repeat("\x13", "\xD6\xD0\xCE\xC4\xB5\xE7\xCA\xD3 ", 240),
      // Big5
      Repeat("\x14", "\xA4\xA4\xA4\xE5\xB9\x71\xB5\xF8 ", 240),
      // UTF-8
      Repeat("\x15", "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD\xE6\x96\x87 \xD0\x9F ", 240),
      // UCS-2
      Repeat("\x11", std::string("\x00H\x00\xE9\x4E\x2D\x00 ", 8), 240),
  };
  return texts[kind];
}

const char* const kNames[] = {"Iso8859_5", "Iso6937", "Gb2312", "Big5", "Utf8", "Ucs2"};

void BM_DecodeDvbText(benchmark::State& state) {
  const auto& text = Text(int(state.range(0)));
  orvane::TTextOptions o;
  o.AsISO6937 = true;
  for (auto _ : state) {
    auto r = orvane::DecodeDvbText(text, int(text.size()), "", o);
    benchmark::DoNotOptimize(r.Text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DecodeDvbText)->DenseRange(0, 5);

void BM_DecodeDvbTextAnsi(benchmark::State& state) {
  auto text = Text(int(state.range(0)));
  text.insert(text.begin(), uint8_t(text.size()));
  text.resize(std::min<size_t>(text.size(), 256));
  text[0] = uint8_t(text.size() - 1);
  orvane::TTextOptions o;
  o.AsISO6937 = true;
  for (auto _ : state) benchmark::DoNotOptimize(orvane::DecodeDvbTextAnsi(text, o).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DecodeDvbTextAnsi)->Arg(0)->Arg(2)->Arg(4);

// Reference: the same GB 2312 text through an iconv handle opened and closed
// per call, which the decoder avoids by caching one handle per thread.
void BM_IconvOpenPerCall(benchmark::State& state) {
  const auto& text = Text(2);
  std::string out(text.size() * 2, '\0');
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data())) + 1;
    size_t inLeft = text.size() - 1;
    char* o = out.data();
    size_t oLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IconvOpenPerCall);

#ifdef ORVANE_HAVE_GST_MPEGTS
void BM_GstServiceDescriptor(benchmark::State& state) {
  static const bool init = [] {
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return true;
  }();
  (void)init;
  const auto& text = Text(int(state.range(0)));
  std::vector<uint8_t> d = {0x48, 0, 0x01, uint8_t(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0);
  d[1] = uint8_t(d.size() - 2);
  GPtrArray* all = gst_mpegts_parse_descriptors(d.data(), d.size());
  auto* desc = static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(all, 0));
  for (auto _ : state) {
    GstMpegtsDVBServiceType type;
    gchar* name = nullptr;
    gchar* provider = nullptr;
    gst_mpegts_descriptor_parse_dvb_service(desc, &type, &name, &provider);
    benchmark::DoNotOptimize(provider);
    g_free(name);
    g_free(provider);
  }
  g_ptr_array_unref(all);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(kNames[state.range(0)]);
}
// GStreamer reads 0x14 as UCS-2 (not Big5), so the Big5 row is left out.
BENCHMARK(BM_GstServiceDescriptor)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(5);
#endif

}  // namespace

BENCHMARK_MAIN();
