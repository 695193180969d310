// Feeds arbitrary bytes to the teletext parser as 188-byte packets (the first
// byte chooses whether the sync byte is forced), then reads every stored page
// back through the text renderer, so that whatever the intake stored (rows,
// X/26 positions, FLOF links, set designations) is also rendered.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "teletext/tele_parser.h"
#include "teletext/tele_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::teletext;
  if (size < 1) return 0;
  const bool forceSync = data[0] & 1;
  const bool lines = data[0] & 2;
  ++data;
  --size;
  TTeleParser parser;
  if (lines) {
    for (size_t off = 0; off + 42 <= size; off += 42) parser.PushLine(data + off);
  } else {
    uint8_t packet[188];
    for (size_t off = 0; off < size; off += 188) {
      std::memset(packet, 0xFF, sizeof packet);
      std::memcpy(packet, data + off, size - off < 188 ? size - off : 188);
      if (forceSync) packet[0] = 0x47;
      parser.PushPacket(packet);
    }
  }
  parser.Flush();
  TVTTextRenderer renderer(&parser);
  renderer.SetPageEntry("1");
  for (uint32_t key : parser.Keys()) {
    renderer.RenderPage(key, key & 1);
    (void)parser.NextPage(key);
    (void)parser.PreviousPage(key);
  }
  return 0;
}
