// Every elementary-stream header parser and the TS payload collector over
// arbitrary bytes. Byte 0 picks the parser, byte 1 the input flags; the rest
// is the data. A record that a parser fills is also turned into texts and
// media types and back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "si/format/format_info.h"
#include "si/format/media_type.h"
#include "si/format/pes_payload.h"

using namespace orvane;

namespace {

void Exercise(const TFormatInfo& f) {
  (void)KindText(f);
  (void)AudioText(f);
  (void)VideoText(f);
  (void)AspectClass(f);
  (void)AspectRatio(f);
  TMediaType mt = MediaTypeForKind(f.kind);
  TFormatInfo back;
  if (ToAudioMediaType(f, mt)) FromAudioMediaType(mt, back);
  if (ToVideoMediaType(f, mt)) FromVideoMediaType(mt, back);
  (void)VideoChanges(f, back);
  (void)AudioChanges(f, back);
}

using TCheck = bool (*)(TBytes, TFormatInfo&);
using TSearch = int (*)(TBytes, TFormatInfo&);

struct TParser {
  TCheck check;
  TSearch search;
};

const TParser kParsers[] = {
    {CheckMpegAudioHeader, SearchMpegAudioHeader}, {CheckAc3Header, SearchAc3Header},
    {CheckTrueHdHeader, SearchTrueHdHeader},       {CheckAdtsHeader, SearchAdtsHeader},
    {CheckLatmHeader, SearchLatmHeader},           {CheckAes3Header, SearchAes3Header},
    {CheckMpeg2SequenceHeader, SearchMpeg2SequenceHeader}, {CheckH264Sps, SearchH264Sps},
    {CheckHevcSps, SearchHevcSps},
};
constexpr size_t kParserCount = sizeof(kParsers) / sizeof(kParsers[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  TFormatInfo info;
  info.flags = data[1];
  TBytes body(data + 2, size - 2);
  size_t which = selector % (kParserCount + 1);
  if (which == kParserCount) {
    // Transport stream bytes for the payload collector, PID from the selector.
    TPesPayloadCollector c(static_cast<uint16_t>(0x100 + (selector >> 4)), 1 << 16);
    size_t half = body.size() / 2;
    c.Push(body.first(half));
    c.Push(body.subspan(half));
    for (size_t start : c.PesStarts())
      if (start > c.Payload().size()) __builtin_trap();
    return 0;
  }
  const TParser& p = kParsers[which];
  if (p.check(body, info)) Exercise(info);
  TFormatInfo searched;
  searched.flags = data[1];
  int pos = p.search(body, searched);
  if (pos >= static_cast<int>(body.size())) __builtin_trap();
  if (pos >= 0) Exercise(searched);
  // LATM frames that reuse a known configuration.
  if (which == 4 && pos >= 0) CheckLatmHeader(body, searched);
  return 0;
}
