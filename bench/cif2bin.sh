#!/usr/bin/env bash
# Measures cif2bin on dense CIF images of 10 MB, 100 MB and 800 MB, side by side in one run
# with two commands that need no CPU work of their own:
#   cp     cp --sparse=never of the image (no sync; what copying the input costs),
#   floor  dd bs=1M conv=fsync of the BIN that cif2bin wrote, its source in the page cache:
#          writing that many bytes durably, which cif2bin cannot beat by much.
# Each round runs the three in turn, each after its old output is removed and everything is
# synced (neither timed), so that none of them pays for another's writeback; the table gives
# the best of BENCH_RUNS rounds (5 unless told), cif2bin's time over the floor's, and
# cif2bin's peak resident memory.
# Usage: bench/cif2bin.sh   (after building into ./build); needs about 3.5 GB of disk.
# CIF2BIN=path measures another build of cif2bin instead of ./build/cif2bin.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${BENCH_DIR:-build-bench}"
runs="${BENCH_RUNS:-5}"
cif2bin="${CIF2BIN:-./build/cif2bin}"
mkdir -p "$out"

ms_of() { # command... : prints its wall time in milliseconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

fresh() { # files... : removes them and lets the disk settle
  rm -f "$@"
  sync
}

peak_kib() { # command... : its peak resident memory in KiB
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%M" -o "$out/rss" "$@" >/dev/null
    cat "$out/rss"
    return
  fi
  # No GNU time: the high-water mark that /proc shows while the command runs.
  "$@" >/dev/null &
  local pid=$! hwm=0 v
  while v=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) && [ -n "$v" ]; do
    hwm=$v
    sleep 0.01
  done
  wait "$pid"
  echo "$hwm"
}

min() { # a b : the smaller, a when b is empty
  if [ -z "$2" ] || [ "$1" -lt "$2" ]; then echo "$1"; else echo "$2"; fi
}

echo "$(date), $(nproc) CPUs, $(uname -sm), best of $runs rounds"
printf "| image | BIN size | cif2bin (ms) | cp (ms) | floor (ms) | cif2bin / floor | cif2bin peak RSS (KiB) |\n"
printf "|---|---|---|---|---|---|---|\n"
for size in 10000000 100000000 800000000; do
  # A dense image: the sample disc with its last MPEG track padded, holes filled in.
  ./build/tools/make_sample "$out/sparse.cif" --size "$size" >/dev/null
  cp --sparse=never "$out/sparse.cif" "$out/image.cif"
  rm -f "$out/sparse.cif"
  cat "$out/image.cif" >/dev/null # warm the page cache
  c="" p="" f=""
  for _ in $(seq "$runs"); do
    fresh "$out/out.bin" "$out/out.cue"
    c=$(min "$(ms_of "$cif2bin" "$out/image.cif" "$out/out.cue")" "$c")
    fresh "$out/copy.cif"
    p=$(min "$(ms_of cp --sparse=never "$out/image.cif" "$out/copy.cif")" "$p")
    cat "$out/out.bin" >/dev/null # the floor's source in the page cache, as cif2bin's is
    fresh "$out/floor.bin"
    f=$(min "$(ms_of dd if="$out/out.bin" of="$out/floor.bin" bs=1M conv=fsync)" "$f")
  done
  fresh "$out/out.bin" "$out/out.cue"
  m=$(peak_kib "$cif2bin" "$out/image.cif" "$out/out.cue")
  printf "| %d MB | %d | %d | %d | %d | %s | %d |\n" $((size / 1000000)) \
    "$(stat -c %s "$out/out.bin")" "$c" "$p" "$f" "$(awk -v c="$c" -v f="$f" \
      'BEGIN { printf "%.2f", c / f }')" "$m"
  rm -f "$out/image.cif" "$out/copy.cif" "$out/out.bin" "$out/out.cue" "$out/floor.bin"
done
