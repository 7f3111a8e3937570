#!/usr/bin/env bash
# Runs one browser test file (tests/browser/*.test.mjs) with node. Without node it says so
# and is skipped (status 77), unless PBCMEND_REQUIRE_DISCS=1, where that fails.
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null 2>&1; then
  if [ "${PBCMEND_REQUIRE_DISCS:-0}" = 1 ]; then
    echo "FAIL: node is missing (Debian: nodejs) (PBCMEND_REQUIRE_DISCS=1)"
    exit 1
  fi
  echo "skipped: node is missing (Debian: nodejs)"
  exit 77
fi
exec node "$here/$1"
