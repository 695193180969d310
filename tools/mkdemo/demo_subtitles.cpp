#include "mkdemo/demo_subtitles.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tswriter/dvbsub_writer.h"

namespace orvane::demo {

using namespace tswriter;

void TDemoSubtitles::Add(std::vector<TPacket>& out, const TBytes& pes) {
  for (size_t pos = 0; pos < pes.size(); pos += 184) {
    TPacket p;
    p.fill(0xFF);
    const size_t take = std::min<size_t>(184, pes.size() - pos);
    p[0] = 0x47;
    p[1] = uint8_t((pos == 0 ? 0x40 : 0) | kSubtitlePid >> 8);
    p[2] = uint8_t(kSubtitlePid);
    size_t at = 4;
    if (take < 184) {  // the last packet: stuffing in the adaptation field
      p[3] = uint8_t(0x30 | cc_);
      p[4] = uint8_t(183 - take);
      if (p[4] > 0) p[5] = 0x00;
      at = 5 + p[4];
    } else {
      p[3] = uint8_t(0x10 | cc_);
    }
    std::copy(pes.begin() + long(pos), pes.begin() + long(pos + take), p.begin() + long(at));
    cc_ = uint8_t((cc_ + 1) & 0x0F);
    out.push_back(p);
  }
}

std::vector<TPacket> TDemoSubtitles::Due(int64_t pcr90) {
  std::vector<TPacket> out;
  if (first_ < 0) first_ = pcr90;
  // Set n shows at 1 s + n periods after the first clock value; its clear
  // follows kSubtitleShowMs later. Even steps show, odd ones clear.
  for (;;) {
    const int n = next_ / 2;
    const bool clear = next_ % 2 == 1;
    const int64_t pts = first_ + (1000 + n * kSubtitlePeriodMs + (clear ? kSubtitleShowMs : 0)) * 90;
    if (pcr90 < pts - 600 * 90) break;
    TSubDisplaySet set;
    set.PageId = kSubtitlePage;
    set.Version = uint8_t(next_ & 0x0F);
    set.PageState = 2;
    set.TimeOutSeconds = uint8_t(kSubtitleShowMs / 1000 + 1);
    if (!clear) {
      const std::string text = "Orvane demo subtitle " + std::to_string(n + 1);
      // Transparent, white letters, black edges, a half-transparent plate.
      TSubRegion r = TextRegion(text, 3, 1, 2, {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0x80202020u});
      std::replace(r.Codes.begin(), r.Codes.end(), uint8_t(0), uint8_t(3));
      r.X = (720 - r.Width) / 2;
      r.Y = 576 - 40 - r.Height;
      set.Regions.push_back(std::move(r));
      ++sets_;
    }
    Add(out, DvbSubtitlePes(EncodeDvbSubtitles(set), pts & ((int64_t(1) << 33) - 1)));
    ++next_;
  }
  return out;
}

}  // namespace orvane::demo
