#!/bin/sh
# Side by side, one run, same file in the page cache: demultiplexing one video
# and one audio PID of a large transport stream into PES buffers with
#   - Orvane's demultiplexer (bench_demux_file),
#   - GStreamer's tsdemux -> fakesink (both pads),
#   - ffmpeg -map 0:v -map 0:a -c copy -f null.
# Each runs REPS times; the best wall time counts. Prints the ratios.
#
# usage: bench/playback/demux_vs_peers.sh [BUILD_DIR] [SECONDS] [REPS]
set -eu
BUILD=${1:-build}
SECS=${2:-120}
REPS=${3:-5}
PROG="$BUILD/bench_demux_file"
[ -x "$PROG" ] || { echo "build bench_demux_file first ($PROG)" >&2; exit 2; }
FILE="$BUILD/fixtures/bench_demux_${SECS}s.ts"
mkdir -p "$BUILD/fixtures"
if [ ! -s "$FILE" ]; then
  echo "making $FILE ($SECS s of 720x576 MPEG-2 video at 8 Mbit/s and MPEG audio)" >&2
  ffmpeg -y -hide_banner -loglevel error \
    -f lavfi -i "testsrc=size=720x576:rate=25:duration=$SECS" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECS" \
    -c:v mpeg2video -b:v 8M -maxrate 8M -bufsize 2M -g 12 -c:a mp2 -b:a 192k \
    -f mpegts "$FILE.part"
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

SIZE=$(stat -c %s "$FILE")
CAT=$(best cat "$FILE")
ORV=$(best "$PROG" "$FILE" 0x100 0x101)
GST=$(best gst-launch-1.0 -q filesrc location="$FILE" blocksize=96256 ! tsdemux name=d \
  d.video_0_0100 ! fakesink sync=false d.audio_0_0101 ! fakesink sync=false)
FFM=$(best ffmpeg -hide_banner -loglevel error -i "$FILE" -map 0:v -map 0:a -c copy -f null -)

mbps() { echo "scale=1; $SIZE / $1 / 1000000" | bc -l; }
printf "file: %s (%d MB)\n" "$FILE" $((SIZE / 1000000))
printf "%-28s %8.3f s  %8s MB/s\n" "read (cat)" "$CAT" "$(mbps "$CAT")"
printf "%-28s %8.3f s  %8s MB/s\n" "orvane demultiplexer" "$ORV" "$(mbps "$ORV")"
printf "%-28s %8.3f s  %8s MB/s\n" "gstreamer tsdemux" "$GST" "$(mbps "$GST")"
printf "%-28s %8.3f s  %8s MB/s\n" "ffmpeg -c copy -f null" "$FFM" "$(mbps "$FFM")"
printf "speed vs tsdemux: %.2fx   vs ffmpeg: %.2fx\n" "$(echo "$GST / $ORV" | bc -l)" "$(echo "$FFM / $ORV" | bc -l)"
