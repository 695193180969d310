// PES payloads of a DVB subtitle stream into one display set, one after the
// other: the input is a list of items, each a 2-byte big-endian length and
// that many bytes (the last item takes what is left). The canvas never grows
// past the capped display and every item is counted.
#include <cstdint>
#include <cstdlib>

#include "subtitles/dvb_display_set.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSubCanvas canvas;
  TDVBDisplaySet set(canvas);
  if (size > 0 && (data[0] & 1)) set.SetPageFilter(1);
  uint64_t items = 0;
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t len = size_t(data[pos] << 8 | data[pos + 1]);
    pos += 2;
    len = std::min(len, size - pos);
    TSubQueueItem item;
    item.Data.assign(data + pos, data + pos + len);
    set.DecodeItem(item);
    ++items;
    pos += len;
    const TSubBitmap& b = canvas.Bitmap;
    if (b.Width() > 4096 || b.Height() > 2160) std::abort();
    if (!b.Empty()) {
      volatile uint32_t last = b.Row(b.Height() - 1)[b.Width() - 1];  // the whole canvas is addressable
      (void)last;
    }
  }
  if (set.Stats().Items != items) std::abort();
  set.ClearDisplay();
  return 0;
}
