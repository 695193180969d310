#!/bin/sh
# First picture of a file: `orvane-cli play FILE` (real time, headless sinks;
# its first_video_ms counts from opening the file to the first picture handed
# to the video sink's consumer) against the wall time of `ffmpeg -i FILE
# -frames:v 1 -f null -` and of gst-launch-1.0 decoding one frame, on the same
# five files made by ffmpeg, in one run. Prints each figure, the medians over
# the repetitions and the ratios orvane/ffmpeg and orvane/gst.
# usage: bench/playback/first_frame.sh [build-dir] [repetitions]
set -eu
build=${1:-build}
reps=${2:-5}
cli="$build/orvane-cli"
[ -x "$cli" ] || { echo "no $cli; build orvane-cli first" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mk() {
  name=$1
  shift
  ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 "$@" -f mpegts "$dir/$name.ts"
}
mk mpeg2_mp2 -c:v mpeg2video -b:v 4M -g 12 -c:a mp2
mk h264_aac -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac
mk h264_ac3 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a ac3
mk hevc_mp2 -c:v libx265 -preset veryfast -x265-params log-level=none -g 25 -pix_fmt yuv420p -c:a mp2
mk mpeg2_ac3 -c:v mpeg2video -b:v 6M -g 15 -c:a ac3

python3 - "$cli" "$dir" "$reps" <<'PY'
import json, statistics, subprocess, sys, time
cli, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = ["mpeg2_mp2", "h264_aac", "h264_ac3", "hevc_mp2", "mpeg2_ac3"]

def wall(cmd):
    t = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return (time.monotonic() - t) * 1000.0 if r.returncode == 0 else None

def orvane(path):
    r = subprocess.run([cli, "play", path, "--seconds", "2.5", "--json"], capture_output=True, text=True, timeout=60)
    try:
        v = json.loads(r.stdout)["first_video_ms"]
    except (ValueError, KeyError):
        return None
    return float(v) if v >= 0 else None

rows = {"orvane": [], "ffmpeg": [], "gst": []}
for n in names:
    path = "%s/%s.ts" % (work, n)
    got = {"orvane": [], "ffmpeg": [], "gst": []}
    for _ in range(reps):
        got["orvane"].append(orvane(path))
        got["ffmpeg"].append(wall(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v:0",
                                   "-frames:v", "1", "-f", "null", "-"]))
        got["gst"].append(wall(["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "decodebin", "!",
                                "videoconvert", "!", "fakesink", "num-buffers=1"]))
    med = {}
    for k, v in got.items():
        ok = [x for x in v if x is not None]
        med[k] = statistics.median(ok) if ok else None
        if med[k] is not None:
            rows[k].append(med[k])
    print("%-10s " % n + ", ".join("%s %s" % (k, "failed" if v is None else "%.0f ms" % v) for k, v in med.items()))
tot = {k: statistics.median(v) for k, v in rows.items() if v}
print("median over files: " + ", ".join("%s %.0f ms" % (k, v) for k, v in tot.items()))
if "orvane" in tot:
    print("ratio orvane/ffmpeg %.2f, orvane/gst %.2f" % (tot["orvane"] / tot.get("ffmpeg", float("nan")),
                                                       tot["orvane"] / tot.get("gst", float("nan"))))
PY
