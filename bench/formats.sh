#!/usr/bin/env bash
# Measures a mend of one large disc (the menus disc of the disc tests, its first track 700 MB) in every image format the tools read,
# next to a floor program that does only the reads and writes a mend needs (bench/floor_map.cpp).
# The disc is authored by vcdxbuild as BIN/CUE, MODE2/2336 cue sheet, Nero and cdrdao TOC
# images, and made into CloneCD and Alcohol images by the project's test tool (build/tests/
# make_image) when it is built. Each mend is undone before the next (pbcmend --undo), so each
# runs on the authored image. Prints a table: wall time (best of BENCH_RUNS, 5 unless told),
# bytes read and written on the image's files, and system calls.
# Usage: bench/formats.sh   (after building into ./build, or BUILD=folder); needs ffmpeg,
# vcdxbuild, strace and
# about 5 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${BENCH_DIR:-build-bench}/formats"
runs="${BENCH_RUNS:-5}"
copies="${BENCH_COPIES:-200}" # of a 20 s clip (3.5 MB): 700 MB
rm -rf "$out"
mkdir -p "$out"
g++ -std=c++20 -O2 -o "$out/floor" bench/floor_map.cpp
for tool in ffmpeg vcdxbuild strace; do
  command -v "$tool" >/dev/null || { echo "bench/formats.sh needs $tool" >&2; exit 1; }
done
root=$(pwd)
cd "$out"

# The menus disc of the disc tests, its first track a long one.
clip() { # name seconds pattern
  ffmpeg -nostdin -loglevel error -f lavfi -i "$3=duration=$2:size=352x240:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:duration=$2" -target ntsc-vcd "$1.mpg"
}
clip clip 20 testsrc
for _ in $(seq 1 "$copies"); do cat clip.mpg; done >seq1.mpg
clip seq2 2 smptebars
clip seq3 1 rgbtestsrc
clip seg1 1 testsrc2
cp "$root/tests/discs/menus.xml" big.xml
q() { vcdxbuild --quiet "$@" big.xml >/dev/null 2>&1; }
q -c bincue.cue -b bincue.bin
q --sector-2336 -c m2336.cue -b m2336.bin
q -i nrg --nrg-file=nero.nrg
q -i cdrdao --cdrdao-file=cdrdao
rm -f ./*.mpg
# image | the file of track 1 | its sector size | where a subheader starts
formats=("bincue.cue bincue.bin 2352 16" "m2336.cue m2336.bin 2336 0" "nero.nrg nero.nrg 2336 0"
  "cdrdao.toc cdrdao_01.img 2352 16")
make_image="$root/${BUILD:-build}/tests/make_image"
if [ -x "$make_image" ]; then
  "$make_image" ccd bincue.cue clone >/dev/null && formats+=("clone.ccd clone.img 2352 16")
  "$make_image" mds bincue.cue alcohol >/dev/null && formats+=("alcohol.mds alcohol.mdf 2352 16")
  "$make_image" mds-sub bincue.cue alsub >/dev/null && formats+=("alsub.mds alsub.mdf 2448 16")
fi
pbcmend="$root/${BUILD:-build}/pbcmend"

# Bytes moved by read/pread and write/pwrite calls on files (descriptor 3 and up: a TOC set
# opens many), and all syscalls.
io_figures() {
  strace -f -qq -e trace=read,pread64,write,pwrite64 -e signal=none -o trace "$@" >/dev/null
  awk '/^[0-9]+ +(read|pread64)\(([3-9]|[1-9][0-9]+),/ {split($0,a,"= "); r+=a[length(a)]}
       /^[0-9]+ +(write|pwrite64)\(([3-9]|[1-9][0-9]+),/ {split($0,a,"= "); w+=a[length(a)]}
       END {printf "%d %d", r, w}' trace
  strace -f -c -o count "$@" >/dev/null
  awk '/total/ {printf " %d", $4}' count
}
us_of() {
  local t0 t1
  t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
ms() { printf "%d.%03d" $(($1 / 1000)) $(($1 % 1000)); }

echo "$(date), $(nproc) CPUs, $(uname -sm), best of $runs rounds"
printf "| image | size of its files | program | wall time (ms) | bytes read | bytes written | system calls |\n"
printf "|---|---|---|---|---|---|---|\n"
for f in "${formats[@]}"; do
  read -r image data stride skip <<<"$f"
  size=$(du -cb --apparent-size "${image%.*}"* | tail -1 | cut -f1)
  if ! "$pbcmend" --dry-run "$image" >/dev/null 2>&1; then
    printf "| %s | %d MB | pbcmend | refused | | | |\n" "$image" $((size / 1000000))
    continue
  fi
  read -r r w calls <<<"$(io_figures "$pbcmend" "$image")"
  "$pbcmend" --undo "$image" >/dev/null
  best=""
  for _ in $(seq 1 "$runs"); do
    sync
    t=$(us_of "$pbcmend" "$image")
    "$pbcmend" --undo "$image" >/dev/null
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf "| %s | %d MB | pbcmend | %s | %d | %d | %d |\n" "$image" $((size / 1000000)) "$(ms "$best")" "$r" "$w" "$calls"
  read -r r w calls <<<"$(io_figures ./floor "$data" "$stride" "$skip")"
  best=""
  for _ in $(seq 1 "$runs"); do
    sync
    t=$(us_of ./floor "$data" "$stride" "$skip")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf "| %s | | floor | %s | %d | %d | %d |\n" "$image" "$(ms "$best")" "$r" "$w" "$calls"
done
