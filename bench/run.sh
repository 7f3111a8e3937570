#!/usr/bin/env bash
# Measures the tool on sparse images of 10 MB, 100 MB and 800 MB next to a minimal program
# that does only the reads and writes a mending run needs, then on the same discs as BIN/CUE
# images (made by cif2bin). Prints a table of wall time (best of 5), bytes read and written
# on the image's files, and system calls.
# Usage: bench/run.sh   (after building into ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-bench
mkdir -p "$out"
g++ -std=c++20 -O2 -o "$out/minimal" bench/minimal.cpp
command -v strace >/dev/null || { echo "bench needs strace" >&2; exit 1; }

# Bytes moved by read/pread and write/pwrite calls on the image's files (fd 3 and up: the
# CIF image, or the cue sheet and its BIN), and all syscalls.
io_figures() {
  strace -f -qq -e trace=read,pread64,write,pwrite64 -e signal=none -o "$out/trace" "$@" >/dev/null
  awk '/^[0-9]+ +(read|pread64)\([3-9],/ {split($0,a,"= "); r+=a[length(a)]}
       /^[0-9]+ +(write|pwrite64)\([3-9],/ {split($0,a,"= "); w+=a[length(a)]}
       END {printf "%d %d", r, w}' "$out/trace"
  strace -f -c -o "$out/count" "$@" >/dev/null
  awk '/total/ {printf " %d", $4}' "$out/count"
}

best_ms() {
  local best=""
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf "%d.%03d" $((best / 1000)) $((best % 1000))
}

# One timed run, in microseconds.
best_once() {
  local t0 t1
  t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}

printf "| image | program | wall time (ms, best of 5) | bytes read | bytes written | system calls |\n"
printf "|---|---|---|---|---|---|\n"
for size in 10000000 100000000 800000000; do
  img="$out/image-$size.cif"
  ./build/tools/make_sample "$img" --size "$size" >/dev/null
  for prog in pbcmend minimal; do
    if [ "$prog" = pbcmend ]; then cmd=(./build/pbcmend "$img"); else cmd=("$out/minimal" "$img"); fi
    ./build/tools/make_sample "$img" --size "$size" >/dev/null
    read -r r w calls <<<"$(io_figures "${cmd[@]}")"
    ./build/tools/make_sample "$img" --size "$size" >/dev/null
    t=$(best_ms "${cmd[@]}")
    printf "| %d MB | %s | %s | %d | %d | %d |\n" $((size / 1000000)) "$prog" "$t" "$r" "$w" "$calls"
  done
  # The same disc as BIN/CUE; the BIN is remade before each measured run.
  ./build/tools/make_sample "$img" --size "$size" >/dev/null
  ./build/cif2bin --force "$img" "$out/master.cue" >/dev/null
  # Synced, so that the mend's own sync does not also write out the fresh copy.
  fresh_bin() { cp --reflink=auto "$out/master.bin" "$out/disc.bin"; sync "$out/disc.bin"; sed 's/master.bin/disc.bin/' \
    "$out/master.cue" >"$out/disc.cue"; }
  fresh_bin
  read -r r w calls <<<"$(io_figures ./build/pbcmend "$out/disc.cue")"
  best=""
  for _ in 1 2 3 4 5; do
    fresh_bin
    t=$(best_once ./build/pbcmend "$out/disc.cue")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf "| %d MB BIN/CUE | pbcmend | %d.%03d | %d | %d | %d |\n" \
    $(( $(stat -c %s "$out/disc.bin") / 1000000 )) $((best / 1000)) $((best % 1000)) "$r" "$w" "$calls"
  rm -f "$img" "$out"/master.* "$out"/disc.*
done
