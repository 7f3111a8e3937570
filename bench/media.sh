#!/usr/bin/env bash
# Measures the remux of a long track read from a BIN/CUE image: the authored disc menus.bin
# with a fifth track of about 800 MB in a BIN of its own (a 60-second program stream made by
# ffmpeg, repeated, in raw Form 2 sectors), remuxed to MPEG-TS by media::remux_ts (through
# the test binary's disabled bench case), against cp of the track's BIN to /dev/null and of
# the payload alone (and to a file: no sync); and the remux's peak memory against that of a
# short track.
# Usage: bench/media.sh   (after building into ./build with the navigator and copying or
# making the authored discs); needs about 1.7 GB of disk in $BENCH_DIR (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${BENCH_DIR:-build-bench}/media"
mb="${BENCH_MB:-800}"
tests=./build/tests/pbcmend_media_tests
discs=./build/tests/discs
mkdir -p "$out"
cp "$discs/menus.bin" "$out/menus.bin"
if [ ! -f "$out/long.bin" ] || [ "$(stat -c %s "$out/long.bin")" -lt $((mb * 1000000)) ]; then
  ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi \
    -i sine=frequency=440:sample_rate=44100 -t 60 -c:v mpeg1video -b:v 1150k -c:a mp2 \
    -b:a 224k -f vcd "$out/clip.mpg"
  python3 - "$out/clip.mpg" "$out/long.bin" "$out/payload.mpg" "$mb" <<'PY'
import sys
clip = open(sys.argv[1], 'rb').read()
clip += bytes(-len(clip) % 2324)
chunks = [clip[i:i + 2324] for i in range(0, len(clip), 2324)]
want = int(sys.argv[4]) * 1000000 // 2352
sync = b'\x00' + b'\xff' * 10 + b'\x00'
with open(sys.argv[2], 'wb') as raw, open(sys.argv[3], 'wb') as payload:
    for k in range(want):
        c = chunks[k % len(chunks)]
        raw.write(sync + bytes([0, 0, 0, 2]) + bytes([0, 0, 0x62, 0, 0, 0, 0x62, 0]) + c + bytes(4))
        payload.write(c)
PY
fi
{ cat "$discs/menus.cue"
  printf 'FILE "long.bin" BINARY\n  TRACK 05 MODE2/2352\n    INDEX 01 00:00:00\n'; } >"$out/menus.cue"

best() { # command... : the best wall time of 3 runs, in seconds
  local b="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N)
    t=$(((t1 - t0) / 1000000)); if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  printf '%d.%03d' $((b / 1000)) $((b % 1000))
}
cat "$out/long.bin" >/dev/null # into the page cache, as for the others
echo "cp of the track's BIN: $(best cp "$out/long.bin" /dev/null) s"
echo "cp of its payload:     $(best cp "$out/payload.mpg" /dev/null) s"
echo "cp of its payload to a file: $(best cp "$out/payload.mpg" "$out/copy.mpg") s"
rm -f "$out/copy.mpg"
for item in 4 5; do
  PBCMEND_MEDIA_IMAGE="$out/menus.cue" PBCMEND_MEDIA_ITEM=$item "$tests" \
    --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_RemuxOfAnImage' | grep '^item'
done
