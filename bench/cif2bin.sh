#!/usr/bin/env bash
# Measures cif2bin on a dense 800 MB CIF image: wall time (best of 3, warm page cache) next
# to cp of the same image, and cif2bin's peak resident memory, also on images of 100 MB and
# 10 MB to show that it does not grow with the size.
# Usage: bench/cif2bin.sh   (after building into ./build); needs about 2.5 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${BENCH_DIR:-build-bench}"
mkdir -p "$out"

best_ms() { # command...
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

peak_kib() { # command...
  /usr/bin/time -f "%M" -o "$out/rss" "$@" >/dev/null
  cat "$out/rss"
}

printf "| image | cif2bin (ms, best of 3) | cp (ms, best of 3) | cif2bin peak RSS (KiB) | BIN size |\n"
printf "|---|---|---|---|---|\n"
for size in 10000000 100000000 800000000; do
  # A dense image: the sample disc with its last MPEG track padded, holes filled in.
  ./build/tools/make_sample "$out/sparse.cif" --size "$size" >/dev/null
  cp --sparse=never "$out/sparse.cif" "$out/image.cif"
  rm -f "$out/sparse.cif"
  cat "$out/image.cif" >/dev/null # warm the page cache
  c=$(best_ms ./build/cif2bin --force "$out/image.cif" "$out/out.cue")
  p=$(best_ms cp --sparse=never "$out/image.cif" "$out/copy.cif")
  m=$(peak_kib ./build/cif2bin --force "$out/image.cif" "$out/out.cue")
  printf "| %d MB | %d | %d | %d | %d |\n" $((size / 1000000)) "$c" "$p" "$m" "$(stat -c %s "$out/out.bin")"
  rm -f "$out/image.cif" "$out/copy.cif" "$out/out.bin" "$out/out.cue"
done
