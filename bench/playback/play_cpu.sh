#!/bin/sh
# CPU time (user + system) of playing one 1080p H.264 + AAC transport stream
# (10 s, made by ffmpeg) with `orvane-cli play` (real time, PCR-paced, decoded
# to headless sinks) against `ffmpeg -i f.ts -f null -` and `gst-launch-1.0
# playbin` to fakesink, in one run; prints each and the ratios to orvane.
# usage: bench/playback/play_cpu.sh [build-dir]
set -eu
build=${1:-build}
cli="$build/orvane-cli"
[ -x "$cli" ] || { echo "no $cli; build orvane-cli first" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ts="$dir/f.ts"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -preset veryfast -b:v 6M -g 25 -pix_fmt yuv420p -c:a aac -b:a 128k -f mpegts "$ts"

# CPU seconds (user + system) of a command and its children.
cpu() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.2f" % (r.ru_utime + r.ru_stime))' "$@"
}

o=$(cpu "$cli" play "$ts")
f=$(cpu ffmpeg -hide_banner -loglevel error -i "$ts" -f null -)
g=$(cpu gst-launch-1.0 -q playbin uri="file://$ts" video-sink="fakesink sync=true" audio-sink="fakesink sync=true")
echo "cpu seconds: orvane-cli play $o, ffmpeg -f null $f, gst-launch playbin $g"
awk -v o="$o" -v f="$f" -v g="$g" 'BEGIN {
  printf "ratio orvane/ffmpeg %.2f, orvane/playbin %.2f\n", o / (f > 0 ? f : 0.01), o / (g > 0 ? g : 0.01) }'
