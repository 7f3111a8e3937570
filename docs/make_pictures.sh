#!/usr/bin/env bash
# Draws the navigation of the sample image before and after the mend, for the README:
# docs/sample-before.{dot,svg} and docs/sample-after.{dot,svg}. The tests check that the
# .dot files are what pbcinfo draws today. Usage: docs/make_pictures.sh (after building
# into ./build; needs Graphviz's dot).
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
./build/tools/make_sample "$tmp/sample.cif" >/dev/null
for when in before after; do
  opt=()
  [ "$when" = after ] && opt=(--after)
  ./build/pbcinfo "${opt[@]}" --dot "$tmp/sample.cif" >"docs/sample-$when.dot" 2>/dev/null || true
  dot -Tsvg "docs/sample-$when.dot" >"docs/sample-$when.svg"
done
