#!/usr/bin/env bash
# Installs the build in BUILD into PREFIX and checks what lands where.
set -euo pipefail
build="$1"
prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in pbcmend cif2bin img2bin pbcinfo; do
  test -x "$prefix/bin/$tool" || { echo "missing bin/$tool" >&2; exit 1; }
  "$prefix/bin/$tool" --version | grep -q "1.0" || { echo "$tool --version" >&2; exit 1; }
  page="$prefix/share/man/man1/$tool.1"
  test -f "$page" || { echo "missing share/man/man1/$tool.1" >&2; exit 1; }
  if command -v man >/dev/null 2>&1; then
    # Rendered without a warning, and naming the tool.
    out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || { echo "$page: $out" >&2; exit 1; }
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "$tool" || { echo "$page renders empty" >&2; exit 1; }
  fi
done
