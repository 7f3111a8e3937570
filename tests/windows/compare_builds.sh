#!/usr/bin/env bash
# Runs the same commands with the Linux and the Windows build (under Wine) and checks that
# they leave the same bytes: every file written, standard output, standard error and the
# exit status.
#   tests/windows/compare_builds.sh LINUX_BUILD WINDOWS_BUILD [DISC_DIR]
# DISC_DIR: the vcdimager-authored discs of the Linux test run (build/tests/discs), which are
# mended too when given.
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
discs=${3:-}
wine=${PBCMEND_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEDEBUG=-all

# The programs are self-contained: they import only DLLs that every Windows has, none that
# would have to be shipped beside them (the C++ runtime or the thread library, say).
for exe in pbcmend cif2bin img2bin pbcinfo tools/make_sample tests/pbcmend_tests; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$windows/$exe.exe" | sed -n 's/^\s*DLL Name: //p')
  others=$(grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|shell32\.dll|advapi32\.dll|user32\.dll' \
    <<<"$dlls" || true)
  if [ -n "$others" ]; then
    echo "$exe.exe needs DLLs that are not part of Windows: $others"
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
"$linux/tools/make_sample" "$work/sample.cif" >/dev/null
cp "$work/sample.cif" "$work/linux/"
cp "$work/sample.cif" "$work/windows/"

compared=0
failed=0

# run TOOL ARGS...: the tool of each build in its folder; then every file of the two folders
# and the run's output are compared.
run() {
  local tool=$1
  shift
  local step=$((compared + 1))
  (cd "$work/linux" && set +e && "$linux/$tool" "$@" >"../out.linux" 2>"../err.linux"
   echo $? >"../status.linux")
  (cd "$work/windows" && set +e && "$wine" "$windows/$tool.exe" "$@" >"../out.windows" \
     2>"../err.windows"
   echo $? >"../status.windows")
  compared=$((compared + 1))
  local what="$tool $*"
  if [ -n "${without_navigator:-}" ]; then
    # The Windows build has no navigator (pbcinfo --serve and --html), and its usage text
    # says so where the Linux build's lists the two: the rest of the text must agree.
    for build in linux windows; do
      sed -i -e '/--serve\|--html\|--port\|--force\|interrupted (Ctrl-C)/d' \
        -e '/left out of this build\|FFmpeg.s libraries, cpp-httplib and npm/d' \
        "$work/err.$build"
    done
  fi
  for part in out err status; do
    if ! cmp -s "$work/$part.linux" "$work/$part.windows"; then
      echo "DIFFERS: $what: standard ${part/status/exit status}"
      diff <(od -c "$work/$part.linux") <(od -c "$work/$part.windows") | head -10 || true
      failed=$((failed + 1))
    fi
  done
  if ! diff -r -q "$work/linux" "$work/windows" >"$work/files.diff"; then
    echo "DIFFERS: $what: the files it leaves"
    cat "$work/files.diff"
    failed=$((failed + 1))
  fi
  echo "step $step: $what: exit status $(cat "$work/status.linux")"
}

run pbcinfo sample.cif
run pbcinfo --after --dot sample.cif
run pbcinfo --json sample.cif
run pbcmend --dry-run -d sample.cif
run pbcmend -d sample.cif
run pbcmend -d sample.cif
run pbcinfo sample.cif
run cif2bin sample.cif "disc one.cue"
run img2bin "disc one.cue" copy.cue
run pbcmend --undo sample.cif
# An edit of the sample's description (the menu's selections reversed), applied, found
# applied, shown, undone; and a description that is no JSON.
"$linux/pbcinfo" --json "$work/sample.cif" 2>/dev/null |
  sed 's/"selections": \[3, 4, 5\]/"selections": [5, 4, 3]/' >"$work/nav.json" || true
cp "$work/nav.json" "$work/linux/"
cp "$work/nav.json" "$work/windows/"
run pbcmend --apply nav.json --dry-run -d sample.cif
run pbcmend --apply nav.json -d sample.cif
run pbcmend --apply nav.json sample.cif
run pbcinfo --json sample.cif
run pbcmend --undo sample.cif
run pbcmend --apply sample.cif sample.cif
run pbcmend -1d "disc one.cue"
run pbcmend --undo "disc one.cue"
run pbcmend --no-undo "disc one.cue"
run pbcmend "disc one.bin"
run pbcmend -x sample.cif
run pbcmend missing.cif
run pbcmend .
run pbcinfo .
run pbcmend
run pbcmend --help
run pbcinfo --version
run cif2bin sample.cif
run img2bin "disc one.bin" copy.cue
without_navigator=1 run pbcinfo

if [ -n "$discs" ]; then
  for cue in "$discs"/*.cue; do
    name=$(basename "$cue" .cue)
    case $name in *.*) continue ;; esac # the MODE2/2336 cue sheets: below
    for side in linux windows; do
      mkdir -p "$work/$side/$name"
      cp "$cue" "$discs/$name.bin" "$work/$side/$name/"
    done
    run pbcmend -d "$name/$name.cue"
    run pbcinfo "$name/$name.cue"
  done
  # The menus disc in the other formats that vcdxbuild writes: a MODE2/2336 cue sheet, a Nero
  # image, a cdrdao TOC with a data file for each track and pregap; and where the Linux build
  # has the test tool make_image, a CloneCD image, Alcohol images (plain, with subchannel, and
  # split over several data files) and a cue sheet of a MODE2/2336 BIN and a MODE2/2352 one,
  # each in a folder named for its kind.
  images=(menus.2336.cue menus.nrg menus.toc)
  make_image="$linux/tests/make_image"
  if [ -x "$make_image" ]; then
    for kind in ccd mds mds-sub mds-split cue-mixed; do
      mkdir -p "$work/made/$kind"
      "$make_image" $kind "$discs/menus.cue" "$work/made/$kind/menus" >/dev/null
    done
    images+=(ccd/menus.ccd mds/menus.mds mds-sub/menus.mds mds-split/menus.mds
      cue-mixed/menus.cue)
  fi
  # The menus disc's description edited (the first menu's selections reversed), applied to each
  # image and undone; then each image converted to BIN/CUE.
  "$linux/pbcinfo" --json "$discs/menus.cue" 2>/dev/null |
    sed 's/"selections": \[4, 5, 6\]/"selections": [6, 5, 4]/' >"$work/menus.json" || true
  cp "$work/menus.json" "$work/linux/"
  cp "$work/menus.json" "$work/windows/"
  for image in "${images[@]}"; do
    case $image in
    */*) dir=${image%/*} ;;
    *) dir=${image//./-} ;;
    esac
    path=$dir/${image#*/}
    for side in linux windows; do
      mkdir -p "$work/$side/$dir"
      case $image in
      */*) cp "$work/made/$dir"/* "$work/$side/$dir/" ;;
      *.cue) cp "$discs/$image" "$discs/${image%.cue}.bin" "$work/$side/$dir/" ;;
      *.toc) cp "$discs/$image" "$discs"/menus_*.img "$work/$side/$dir/" ;;
      *) cp "$discs/$image" "$work/$side/$dir/" ;;
      esac
    done
    run pbcinfo --json "$path"
    run pbcmend --dry-run "$path"
    run pbcmend -d "$path"
    run pbcinfo --after "$path"
    run pbcmend --undo "$path"
    run pbcmend --apply menus.json "$path"
    run pbcmend --undo "$path"
    run img2bin "$path" "$dir/copy.cue"
  done
  # A Super Video CD's description edited (a menu's area moved, the end list's next disc),
  # applied, shown and undone.
  if [ -f "$discs/svcd.cue" ]; then
    "$linux/pbcinfo" --json "$discs/svcd.cue" 2>/dev/null |
      sed -e 's/"area": \[20, 20, 120, 90\]/"area": [24, 20, 124, 90]/' \
        -e 's/"next_disc": 2/"next_disc": 3/' >"$work/svcd.json" || true
    cp "$work/svcd.json" "$work/linux/"
    cp "$work/svcd.json" "$work/windows/"
    run pbcmend --apply svcd.json -d svcd/svcd.cue
    run pbcinfo --json svcd/svcd.cue
    run pbcmend --undo svcd/svcd.cue
  fi
fi

echo "$compared runs compared, $failed differences"
[ "$failed" -eq 0 ]
