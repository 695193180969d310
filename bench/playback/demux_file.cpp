// bench_demux_file FILE VIDEO_PID AUDIO_PID: demultiplexes two PIDs of a
// transport stream file into PES buffers (released at once, as a sink would)
// and prints the payload bytes; the side-by-side script times it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "playback/ts_demuxer.h"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_demux_file FILE VIDEO_PID AUDIO_PID\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  TTSDemuxer d;
  TDemuxSetup s;
  s.Video = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0) & 0x1FFF);  // MPEG-2 video
  s.Audio = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 0) & 0x1FFF);  // MPEG audio
  d.Setup(s);
  TDemuxOptions o;
  o.CheckTimestamps = false;
  d.SetOptions(o);
  d.Start();
  d.Run();
  std::vector<uint8_t> chunk(188 * 512);
  uint64_t bytes[2] = {0, 0};
  auto drain = [&] {
    for (int st = 0; st < 2; ++st)
      while (TStreamBuffer* b = d.NextBuffer(st, std::chrono::milliseconds(0))) {
        bytes[st] += b->Length;
        d.ReleaseBuffer(b);
      }
  };
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    d.Receive(chunk.data(), static_cast<size_t>(n));
    drain();
  }
  d.Receive(nullptr, 0);
  drain();
  close(fd);
  std::printf("video bytes %llu audio bytes %llu\n", static_cast<unsigned long long>(bytes[0]),
              static_cast<unsigned long long>(bytes[1]));
  // A run that lost data measured less work: say so.
  uint32_t overflows = d.ErrorCount(kDemuxErrorBufferOverflow);
  if (overflows) std::fprintf(stderr, "buffer overflows: %u\n", overflows);
  return overflows ? 1 : 0;
}
