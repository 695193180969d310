#!/bin/sh
# Side by side, one run, same file in the page cache: demultiplexing one video
# and one audio PID of a large transport stream into PES buffers with
#   - Orvane's demultiplexer (bench_demux_file),
#   - GStreamer's tsdemux -> fakesink (both pads),
#   - ffmpeg -map 0:v -map 0:a -c copy -f null.
# Each runs REPS times; the best wall time counts. Prints the ratios.
#
# usage: bench/playback/demux_vs_peers.sh [BUILD_DIR] [LOOPS] [REPS]
#   LOOPS copies of a 20 s clip (720x576 MPEG-2 video, MPEG audio) make the file.
set -eu
BUILD=${1:-build}
LOOPS=${2:-20}
REPS=${3:-5}
PROG="$BUILD/bench_demux_file"
[ -x "$PROG" ] || { echo "build bench_demux_file first ($PROG)" >&2; exit 2; }
mkdir -p "$BUILD/fixtures"
CLIP="$BUILD/fixtures/bench_demux_clip.ts"
FILE="$BUILD/fixtures/bench_demux_x$LOOPS.ts"
if [ ! -s "$CLIP" ]; then
  ffmpeg -y -hide_banner -loglevel error \
    -f lavfi -i "testsrc=size=720x576:rate=25:duration=20,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
    -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 2M -g 12 -c:a mp2 -b:a 192k \
    -f mpegts "$CLIP.part"
  mv "$CLIP.part" "$CLIP"
fi
if [ ! -s "$FILE" ]; then
  ffmpeg -y -hide_banner -loglevel error -stream_loop $((LOOPS - 1)) -i "$CLIP" -map 0 -c copy -f mpegts "$FILE.part"
  mv "$FILE.part" "$FILE"
fi
cat "$FILE" > /dev/null  # into the page cache

now() { date +%s.%N; }
best() {  # best wall time of REPS runs of "$@"
  b=""
  i=0
  while [ $i -lt "$REPS" ]; do
    t0=$(now); "$@" > /dev/null 2>&1; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

SIZE=$(stat -L -c %s "$FILE")
CAT=$(best cat "$FILE")
ORV=$(best "$PROG" "$FILE" 0x100 0x101)
GST=$(best gst-launch-1.0 -q filesrc location="$FILE" blocksize=96256 ! tsdemux name=d \
  d.video_0_0100 ! fakesink sync=false async=false d.audio_0_0101 ! fakesink sync=false async=false)
FFM=$(best ffmpeg -hide_banner -loglevel error -i "$FILE" -map 0:v -map 0:a -c copy -f null -)

mbps() { echo "scale=1; $SIZE / $1 / 1000000" | bc -l; }
printf "file: %s (%d MB)\n" "$FILE" $((SIZE / 1000000))
printf "%-28s %8.3f s  %8s MB/s\n" "read (cat)" "$CAT" "$(mbps "$CAT")"
printf "%-28s %8.3f s  %8s MB/s\n" "orvane demultiplexer" "$ORV" "$(mbps "$ORV")"
printf "%-28s %8.3f s  %8s MB/s\n" "gstreamer tsdemux" "$GST" "$(mbps "$GST")"
printf "%-28s %8.3f s  %8s MB/s\n" "ffmpeg -c copy -f null" "$FFM" "$(mbps "$FFM")"
printf "speed vs tsdemux: %.2fx   vs ffmpeg: %.2fx\n" "$(echo "$GST / $ORV" | bc -l)" "$(echo "$FFM / $ORV" | bc -l)"
