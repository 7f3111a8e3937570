#!/usr/bin/env bash
# Measures the navigator on a Video CD of about 900 MB (one track of 76 minutes, authored by
# vcdxbuild from ffmpeg's test pattern):
#   first picture  from the start of `pbcinfo --serve` to the first picture drawn by the page
#                  in headless Chromium (the browser already running), best of BENCH_RUNS;
#   memory         the server's resident memory while the whole track streams to a client,
#                  against the same for a track of two seconds (flat: no growth with size);
#   --html         `pbcinfo --html` of the disc against cp of the MPEG payload it holds (the
#                  program stream vcdxbuild was given), both into the same folder, best of
#                  BENCH_RUNS, and their ratio; then the same with each command's files made
#                  durable (fsync of every file it wrote) before the clock stops.
# BENCH_SKIP_FIRST_PICTURE=1 leaves out the first picture (it needs the page and chromium).
# Usage: bench/navigator.sh   (after building into ./build with the navigator); needs ffmpeg,
# vcdimager, chromium, node and web/node_modules (npm ci in web/), and about 4 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="${BENCH_DIR:-build-bench}/navigator"
runs="${BENCH_RUNS:-3}"
pbcinfo="${PBCINFO:-$root/build/pbcinfo}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cd "$out"

# The disc: 5 minutes of test pattern and tone, repeated to 76 minutes without re-encoding.
if [ ! -f big.cue ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=duration=300:size=352x240:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:duration=300" -target ntsc-vcd clip.mpg
  ffmpeg -nostdin -loglevel error -y -stream_loop 14 -i clip.mpg -c copy -f vcd long.mpg
  cat >big.xml <<'XML'
<?xml version="1.0"?>
<!DOCTYPE videocd PUBLIC "-//GNU//DTD VideoCD//EN" "http://www.gnu.org/software/vcdimager/videocd.dtd">
<videocd xmlns="http://www.gnu.org/software/vcdimager/1.0/" class="vcd" version="2.0">
  <info><album-id>BIG</album-id><volume-count>1</volume-count><volume-number>1</volume-number>
    <restriction>0</restriction></info>
  <pvd><volume-id>BIG</volume-id><system-id>CD-RTOS CD-BRIDGE</system-id></pvd>
  <sequence-items><sequence-item src="long.mpg" id="long"/></sequence-items>
  <pbc>
    <playlist id="all"><wait>0</wait><play-item ref="long"/></playlist>
    <endlist id="end"/>
  </pbc>
</videocd>
XML
  vcdxbuild --quiet -c big.cue -b big.bin big.xml >/dev/null
  rm -f clip.mpg
fi
echo "image: $(du -m big.bin | cut -f1) MB; payload (long.mpg): $(du -m long.mpg | cut -f1) MB"

if [ "${BENCH_SKIP_FIRST_PICTURE:-0}" != 1 ]; then
  PBCINFO="$pbcinfo" BENCH_RUNS="$runs" NODE_PATH="$root/web/node_modules" \
    node "$root/bench/navigator_first_picture.mjs" "$out/big.cue"
fi

# Memory while a track streams: peak resident memory of the server, sampled every 50 ms.
stream_peak() { # image item
  local log="$out/serve.log" pid url peak=0 rss
  "$pbcinfo" --serve "$1" >"$log" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do grep -q '^Serving' "$log" 2>/dev/null && break; sleep 0.05; done
  url=$(sed -n 's/^Serving .* at \(http[^ ]*\)$/\1/p' "$log")
  curl -s -o /dev/null "${url}media/$2.ts" &
  local client=$!
  while kill -0 "$client" 2>/dev/null; do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.05
  done
  wait "$client"
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$peak"
}
small="$root/build/tests/discs/menus.cue"
echo "server peak RSS while the 76-minute track streams: $(stream_peak big.cue 2) KiB"
if [ -f "$small" ]; then
  echo "server peak RSS while a 2-second track streams:    $(stream_peak "$small" 2) KiB"
fi

ms_of() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
html_durable() { "$pbcinfo" --html html big.cue || true; find html -type f -exec sync {} +; }
cp_durable() { cp long.mpg cp/ && sync cp/long.mpg; }
compare() { # label html-command... -- cp-command...
  local label=$1 best_html=0 best_cp=0 t
  shift
  local -a h=() c=()
  while [ "$1" != -- ]; do h+=("$1"); shift; done
  shift
  c=("$@")
  for _ in $(seq "$runs"); do
    rm -rf html cp && sync
    t=$(ms_of "${h[@]}")
    { [ "$best_html" = 0 ] || [ "$t" -lt "$best_html" ]; } && best_html=$t
    rm -rf html && mkdir cp && sync
    t=$(ms_of "${c[@]}")
    { [ "$best_cp" = 0 ] || [ "$t" -lt "$best_cp" ]; } && best_cp=$t
  done
  rm -rf html cp
  echo "--html${label}: ${best_html} ms; cp of the payload${label}: ${best_cp} ms; ratio $(awk "BEGIN {printf \"%.2f\", $best_html / $best_cp}")"
}
compare "" "$pbcinfo" --html html big.cue -- cp long.mpg cp/
compare " (durable)" html_durable -- cp_durable
