#!/usr/bin/env bash
# Draws the navigation of the sample image before and after the mend, for docs/sample.md:
# docs/sample-before.{dot,svg} and docs/sample-after.{dot,svg}. The tests check that the
# .dot files are what pbcinfo draws today; and docs/navigator.png, the navigator's page in
# headless chromium. Usage: docs/make_pictures.sh (after building into ./build and running
# the make_discs test; needs Graphviz's dot, and node with web/node_modules for the page).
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

# The navigator's page on menus.cue with a menu showing (docs/navigator.png), when pbcinfo
# has --serve and node, playwright-core (web/node_modules) and chromium are there.
if ./build/pbcinfo --help 2>&1 | grep -q -- --serve && [ -f build/tests/discs/menus.cue ]; then
  node tests/browser/screenshot.mjs build/tests/discs/menus.cue docs/navigator.png
else
  echo "make_pictures.sh: docs/navigator.png not made (needs pbcinfo --serve and build/tests/discs)" >&2
fi
