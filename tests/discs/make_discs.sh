#!/usr/bin/env bash
# Authors the Video CDs that the disc tests read: a few seconds of MPEG-1 from ffmpeg's test
# sources, laid out on discs by vcdxbuild from the XML files beside this script. Each disc D is
# written in every image format vcdxbuild writes, from the same clips: D.cue and D.bin (BIN/CUE
# of 2352-byte sectors), D.2336.cue and D.2336.bin (a cue sheet of MODE2/2336 tracks), D.nrg (a
# Nero image) and D.toc (a cdrdao TOC, with D_NN.img for each track NN and D_NN_pregap.img for
# the pregap of each track after the first). vcdxbuild's Nero writer stops at a track's second
# entry point (an INDEX 02 it cannot map), so the discs with chapters (chapters, hotspots, svcd) have
# no D.nrg. svcd and svcdpal are Super Video CDs (MPEG-2, control files in SVCD/), NTSC and PAL.
#
#   make_discs.sh OUTDIR
#
# Without ffmpeg or vcdxbuild it writes nothing and succeeds, so that a build without them
# can still run the rest of the tests; with PBCMEND_REQUIRE_DISCS=1 their absence fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: make_discs.sh OUTDIR}"

for tool in ffmpeg perl vcdxbuild vcd-info; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "${PBCMEND_REQUIRE_DISCS:-0}" = 1 ]; then
      echo "make_discs.sh: $tool is missing (Debian: apt-get install ffmpeg vcdimager)" >&2
      exit 1
    fi
    echo "make_discs.sh: $tool is missing; the disc tests will be skipped" >&2
    rm -rf "$out"
    exit 0
  fi
done

work="$out.tmp"
rm -rf "$work" "$out"
mkdir -p "$work"
cd "$work"

# Clips of NTSC Video CD MPEG-1: a test pattern and a tone, each with its own look. FFmpeg's
# MPEG encoders cut a picture into a slice for each thread they run, so the encodes run on one
# thread; vcdxbuild dates the files of the discs it lays out from an XML file with a date of its
# own, not the clock's: the discs are the same bytes on every machine, and the images of one
# disc hold the same sectors in every format.
clip() { # name seconds pattern
  ffmpeg -nostdin -loglevel error -f lavfi -i "$3=duration=$2:size=352x240:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:duration=$2" -target ntsc-vcd -bitexact -threads 1 "$1.mpg"
}
# Super Video CD clips: MPEG-2 in the SVCD profile, NTSC and PAL.
sclip() { # name seconds pattern size rate target
  ffmpeg -nostdin -loglevel error -f lavfi -i "$3=duration=$2:size=$4:rate=$5" \
    -f lavfi -i "sine=frequency=660:duration=$2" -target "$6" -bitexact -threads 1 "$1.mpg"
}
clip seq1 2 testsrc
clip seq2 2 smptebars
clip seq3 1 rgbtestsrc
clip seg1 1 testsrc2
clip seg2 2 testsrc2
# Still pictures: one I-picture each, in the stream that marks a still (0xE1 a normal one,
# 0xE2 one of high resolution) in its packets and in the system header.
still() { # name size rate stream-id
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=duration=0.1:size=$2:rate=$3" \
    -frames:v 1 -an -c:v mpeg1video -q:v 2 -bitexact -threads 1 -f vcd "$1.motion.mpg"
  perl -0777 -pe "s/\x00\x00\x01\xe0/\x00\x00\x01\x$4/g; s/(\x00\x00\x01\xbb.{8})\xe0/\$1\x$4/gs" \
    "$1.motion.mpg" >"$1.mpg"
  rm "$1.motion.mpg"
}
still palhi 704x576 25 e2
still ntscstill 352x240 30000/1001 e1

sclip sseq1 2 testsrc 480x480 30000/1001 ntsc-svcd
sclip sseq2 1 smptebars 480x480 30000/1001 ntsc-svcd
sclip sseg1 1 testsrc2 480x480 30000/1001 ntsc-svcd
sclip pseq1 1 testsrc 480x576 25 pal-svcd
sclip pseq2 1 rgbtestsrc 480x576 25 pal-svcd

for disc in menus chapters hotspots fields svcd svcdpal; do
  cp "$here/$disc.xml" .
done

# A disc of 150 play lists in one chain (PSD.VCD and PSD_X.VCD of two sectors each), for
# descriptions that shrink its PSD and grow it back.
{
  sed -n '1,/<sequence-items>/p' "$here/chapters.xml" | sed -e 's/CHAPTERS/MANY/' \
    -e '/<!--/,/-->/c <!-- 150 play lists, each into the next, the last back to the first. -->' \
    -e '/<entry /d'
  echo '    <sequence-item src="seq1.mpg" id="seq1"/>'
  echo '    <sequence-item src="seq2.mpg" id="seq2"/>'
  echo '  </sequence-items>'
  echo '  <pbc>'
  for i in $(seq 1 150); do
    echo "    <playlist id=\"p$i\"><next ref=\"p$((i % 150 + 1))\"/><wait>0</wait><play-item ref=\"seq$((i % 2 + 1))\"/></playlist>"
  done
  echo '    <endlist id="end"/>'
  echo '  </pbc>'
  echo '</videocd>'
} >many.xml

for disc in menus chapters hotspots many fields svcd svcdpal; do
  vcdxbuild --quiet -c "$disc.cue" -b "$disc.bin" "$disc.xml" >/dev/null
  vcdxbuild --quiet --sector-2336 -c "$disc.2336.cue" -b "$disc.2336.bin" "$disc.xml" >/dev/null
  vcdxbuild --quiet -i cdrdao --cdrdao-file="$disc" "$disc.xml" >/dev/null
  case $disc in
  chapters | hotspots | svcd) ;;
  *) vcdxbuild --quiet -i nrg --nrg-file="$disc.nrg" "$disc.xml" >/dev/null ;;
  esac
done
# The clips are kept for the tests that author the same discs as other image types.
mkdir clips
mv ./*.mpg clips/
cd - >/dev/null
mv "$work" "$out"
