// Throughput of the compressed and ISDB text decoders, in MB/s of input:
//   Huffman/<table>: a 2 KiB English text compressed with each table.
//   Arib/Japanese:   a Kanji, hiragana and katakana text with controls.
//   Arib/Ascii:      the alphanumeric set after LS1.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "si/text/arib.h"
#include "si/text/huffman.h"
#include "support/huffman_encoder.h"

using namespace orvane;

namespace {

std::string EnglishText() {
  std::string s;
  while (s.size() < 2000)
    s += "The Evening News: weather at 11, sport and a look at the stories of the day from around the world. ";
  return s;
}

void BM_Huffman(benchmark::State& state) {
  const int table = int(state.range(0));
  test::THuffmanEncoder enc(table);
  const std::vector<uint8_t> bytes = enc.Encode(EnglishText());
  size_t out = 0;
  for (auto _ : state) {
    std::string s = HuffmanDecode(table, bytes);
    out = s.size();
    benchmark::DoNotOptimize(s);
  }
  // Only the length from the last iteration is checked, not the characters.
  if (out != EnglishText().size()) state.SkipWithError("decoded text differs");
  // Bytes are counted on the compressed input, while chars/s counts the decoded output.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["chars/s"] = benchmark::Counter(double(state.iterations()) * double(out), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Huffman)->Arg(kHuffmanAtscTitles)->Arg(kHuffmanAtscDescriptions)->Arg(kHuffmanFreesat1)->Arg(kHuffmanFreesat2);

std::vector<uint8_t> JapaneseText() {
  // 日本の ニュース with size and colour controls, repeated.
  const std::vector<uint8_t> unit = {0x89, 0x46, 0x7C, 0x4B, 0x5C, 0xCE, 0x1B, 0x7C, 0xCB, 0xE5, 0xFC, 0xB9,
                                     0x1B, 0x7D, 0x90, 0x47, 0x8A, 0x30, 0x21, 0x3B, 0x7A, 0x20, 0xA2};
  std::vector<uint8_t> out;
  while (out.size() < 2000) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

void BM_AribJapanese(benchmark::State& state) {
  const std::vector<uint8_t> bytes = JapaneseText();
  for (auto _ : state) {
    std::string text;
    // A failure marks the run as an error, but the loop still runs to the end.
    if (!DecodeAribText(bytes, true, text)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AribJapanese);

void BM_AribAscii(benchmark::State& state) {
  // The LS1 control byte at the front selects the alphanumeric set for the English bytes that
  // follow.
  std::vector<uint8_t> bytes = {0x0E};
  const std::string s = EnglishText();
  bytes.insert(bytes.end(), s.begin(), s.end());
  for (auto _ : state) {
    std::string text;
    if (!DecodeAribText(bytes, true, text)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AribAscii);

}  // namespace

BENCHMARK_MAIN();
