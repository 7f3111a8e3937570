#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer, ASan and UBSan and runs it for a bounded
# time. Usage: fuzz/run.sh [SECONDS] [JOBS] [TARGET]
# TARGET is "update" (fuzz/fuzz_update.cpp, the default) or "json" (fuzz/fuzz_json.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-90}"
jobs="${2:-0}"
target="${3:-update}"
case "$target" in
  update) out=build-fuzz; regressions=fuzz/regressions ;;
  json) out=build-fuzz-json; regressions=fuzz/regressions-json ;;
  *) echo "fuzz/run.sh: unknown target $target (update or json)" >&2; exit 2 ;;
esac
rm -rf "$out/artifacts"
mkdir -p "$out/corpus" "$out/artifacts"
# Each fuzzing process works in a scratch folder of its own in /dev/shm, named for this run;
# those of this run go when it ends, however it ends, and another run's are left alone.
export PBCMEND_FUZZ_RUN=$$
trap 'find /dev/shm /tmp -maxdepth 1 -name "pbcmend-fuzz-$PBCMEND_FUZZ_RUN-*" -exec rm -rf {} + 2>/dev/null || true' EXIT

CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Werror
       -Isrc -Itests/support -DPBCMEND_BINARY='"pbcmend"')
# The POSIX side of the platform layer, not the Windows one.
srcs=(src/common/*.cpp src/vcd/*.cpp src/platform/*_common.cpp src/platform/*_posix.cpp src/diag/*.cpp
      src/image/*.cpp src/psd/*.cpp src/control/*.cpp src/convert/*.cpp src/inspect/*.cpp src/player/*.cpp src/nav/*.cpp src/journal/*.cpp src/driver/run.cpp
      src/plan/plan.cpp
      src/driver/pbcinfo.cpp src/driver/options.cpp src/driver/cif2bin.cpp
      tests/support/cif_builder.cpp)
# The JSON reader needs nothing but itself.
if [ "$target" = json ]; then srcs=(src/common/json.cpp); fi

# Builds OUTPUT from the target and its sources with the flags that follow: each source is
# compiled on its own, as many at once as there are cores, into OBJDIR, then they are linked.
build() {
  local output=$1 objdir=$2
  shift 2
  rm -rf "$objdir"
  mkdir -p "$objdir"
  local objs=() running=() src obj
  for src in "fuzz/fuzz_$target.cpp" "${srcs[@]}"; do
    obj="$objdir/${src//\//_}.o"
    objs+=("$obj")
    "$CXX" "$@" -c "$src" -o "$obj" &
    running+=($!)
    if [ "${#running[@]}" -ge "$cores" ]; then
      wait "${running[0]}"
      running=("${running[@]:1}")
    fi
  done
  for pid in "${running[@]}"; do wait "$pid"; done
  "$CXX" "$@" "${objs[@]}" -o "$output"
}
cores=$(nproc)
build "$out/fuzz_$target" "$out/obj-fuzz" "${flags[@]}" -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all
build "$out/seeds" "$out/obj-seeds" "${flags[@]}" -DPBCMEND_FUZZ_SEEDS
"$out/seeds" "$out/corpus"

# Inputs that once broke an invariant are kept as regression cases; run them first.
if compgen -G "$regressions/*" >/dev/null; then
  "$out/fuzz_$target" "$regressions"/*
fi

"$out/fuzz_$target" "$out/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  $( [ "$jobs" -gt 0 ] && echo "-fork=$jobs" ) 2>&1 | tee "$out/fuzz.log" | grep -E 'DONE|stat::|ERROR|invariant|Done' || true
if grep -qE 'ERROR|SUMMARY|invariant broken|deadly signal' "$out/fuzz.log" ||
   compgen -G "$out/artifacts/*" >/dev/null; then
  echo "fuzzing found a failure; see $out/fuzz.log and $out/artifacts/" >&2
  exit 1
fi
