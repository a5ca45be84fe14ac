#!/bin/sh
# Builds everything and runs every test: native unit and GPU tests, the same
# code under AddressSanitizer and UndefinedBehaviorSanitizer, and the real
# Windows DLL under Wine.
set -eu
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

for preset in native sanitize windows; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in native sanitize windows; do
  echo "== $preset: tests"
  ctest --preset "$preset" || status=1
done
exit $status
