#!/bin/sh
# Zap time on the demo multiplex: from the first packet after tuning to the
# first decoded video frame, for the MPEG-2 service (101) and an H.264
# service (102), against mpv and ffmpeg in one run.
#
# For each start offset the service's packets (PAT, SDT, its PMT and
# streams: what a tuner's PID filter delivers) are cut from the demo file
# from that offset on. Every player gets exactly these bytes at the pace of
# their PCR:
#   orvane   `orvane-cli play --live CUT --service SID`: the file device,
#            tuned through the device pool, feeds the live renderer; its
#            zap_ms is measured inside (first packet to first decoded frame).
#   mpv      `mpv --vo=null --ao=null --frames=1 -` on a pipe fed in real time
#            by PCR; from the first byte written to its exit.
#   ffmpeg   `ffmpeg -i pipe:0 -map 0:v:0 -frames:v 1 -f null -` likewise.
#   mpv-fastprobe, ffmpeg-fastprobe: the same with stream probing cut to half
#            a second (the peers' defaults probe for about 5 s).
# Prints every figure, the medians per service and player and the ratios of
# the peers' medians to Orvane's.
# usage: bench/playback/zap_time.sh [build-dir] [offsets in seconds...]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
cli="$build/orvane-cli"
demo="$build/orvane-demo.ts"
[ -x "$cli" ] || { echo "no $cli; build orvane-cli first" >&2; exit 1; }
[ -f "$demo" ] || { echo "no $demo; build the orvane_demo target first" >&2; exit 1; }
command -v mpv >/dev/null || { echo "mpv is missing (scripts/install-deps installs it)" >&2; exit 1; }
offsets=${*:-"1.3 4.7 8.2 11.9 15.4"}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$cli" "$demo" "$dir" $offsets <<'EOF'
import json, os, statistics, subprocess, sys, time

cli, demo, work = sys.argv[1], sys.argv[2], sys.argv[3]
offsets = [float(x) for x in sys.argv[4:]]
# service id -> (PMT PID, PCR PID, stream PIDs), as the demo is laid out
services = {101: (0x100, 0x101, [0x101, 0x102]), 102: (0x200, 0x201, [0x201, 0x202, 0x203])}
CUT_SECONDS = 8.0

data = open(demo, "rb").read()
packets = len(data) // 188

def pid_of(p):
    return ((p[1] & 0x1F) << 8) | p[2]

def pcr_of(p):
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        b = p[6:12]
        base = (b[0] << 25) | (b[1] << 17) | (b[2] << 9) | (b[3] << 1) | (b[4] >> 7)
        return base / 90000.0
    return None

# The PCR time of each packet index on the first service's PCR PID, to find offsets.
first_pcr = None
def index_at(seconds, pcr_pid):
    global first_pcr
    for i in range(packets):
        p = data[i * 188:(i + 1) * 188]
        if pid_of(p) != pcr_pid:
            continue
        t = pcr_of(p)
        if t is None:
            continue
        if first_pcr is None:
            first_pcr = t
        if t - first_pcr >= seconds:
            return i
    return None

def cut(sid, offset):
    pmt, pcr, streams = services[sid]
    keep = {0, 0x11, pmt, *streams}
    start = index_at(offset, pcr)
    if start is None:
        return None
    out, t0 = bytearray(), None
    for i in range(start, packets):
        p = data[i * 188:(i + 1) * 188]
        pid = pid_of(p)
        if pid not in keep:
            continue
        if pid == pcr:
            t = pcr_of(p)
            if t is not None:
                t0 = t if t0 is None else t0
                if t - t0 > CUT_SECONDS:
                    break
        out += p
    path = os.path.join(work, "cut_%d_%.1f.ts" % (sid, offset))
    open(path, "wb").write(out)
    return path

def feed(cmd, path, pcr_pid):
    """Writes the file to the command's stdin paced by its PCR; ms from the first byte to its exit."""
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    buf = open(path, "rb").read()
    t_first, base, chunk = None, None, bytearray()
    try:
        for i in range(len(buf) // 188):
            p = buf[i * 188:(i + 1) * 188]
            if pid_of(p) == pcr_pid:
                t = pcr_of(p)
                if t is not None:
                    now = time.monotonic()
                    if base is None:
                        base = now - t
                    wait = base + t - now
                    if chunk:
                        if t_first is None:
                            t_first = time.monotonic()
                        proc.stdin.write(chunk)
                        proc.stdin.flush()
                        chunk = bytearray()
                    if wait > 0:
                        time.sleep(wait)
            chunk += p
            if proc.poll() is not None:
                break
        if chunk and proc.poll() is None:
            proc.stdin.write(chunk)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    rc = proc.wait(timeout=60)
    end = time.monotonic()
    return (end - t_first) * 1000.0 if t_first is not None and rc == 0 else None

def orvane(path, sid):
    r = subprocess.run([cli, "play", "--live", path, "--service", str(sid), "--seconds", "0.2", "--json"],
                       capture_output=True, text=True, timeout=120)
    try:
        v = json.loads(r.stdout)["zap_ms"]
    except (ValueError, KeyError):
        return None
    return float(v) if v >= 0 else None

players = {
    "orvane": None,
    "mpv": ["mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--frames=1", "-"],
    "ffmpeg": ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-map", "0:v:0",
               "-frames:v", "1", "-f", "null", "-"],
    # The same with stream probing cut to half a second, as a live player would set it.
    "mpv-fastprobe": ["mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--frames=1",
                      "--demuxer-lavf-analyzeduration=0.5", "--demuxer-lavf-probesize=262144", "-"],
    "ffmpeg-fastprobe": ["ffmpeg", "-hide_banner", "-loglevel", "error", "-analyzeduration", "500000",
                         "-probesize", "262144", "-i", "pipe:0", "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-"],
}
names = {101: "MPEG-2 (service 101)", 102: "H.264 (service 102)"}
results = {sid: {k: [] for k in players} for sid in services}
for sid in services:
    for off in offsets:
        path = cut(sid, off)
        if not path:
            print("offset %.1f s is past the end of the demo" % off)
            continue
        row = []
        for name, cmd in players.items():
            ms = orvane(path, sid) if cmd is None else feed(cmd, path, services[sid][1])
            if ms is not None:
                results[sid][name].append(ms)
            row.append("%s %s" % (name, "failed" if ms is None else "%.0f ms" % ms))
        print("%s at %4.1f s: %s" % (names[sid], off, ", ".join(row)))

print()
for sid in services:
    med = {k: statistics.median(v) for k, v in results[sid].items() if v}
    line = ", ".join("%s %.0f ms" % (k, v) for k, v in med.items())
    ratios = ""
    if "orvane" in med and med["orvane"] > 0:
        ratios = "; ratio " + ", ".join("%s/orvane %.2f" % (k, v / med["orvane"]) for k, v in med.items() if k != "orvane")
    print("median zap %s: %s%s" % (names[sid], line, ratios))
EOF
