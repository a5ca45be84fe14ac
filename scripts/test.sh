#!/bin/sh
# Builds everything and runs every test: native unit and GPU tests, the same
# code under AddressSanitizer and UndefinedBehaviorSanitizer, and the real
# Windows DLL under Wine; then one short repetition of each benchmark (a smoke
# run: they still build and run; scripts/bench.sh measures).
set -eu
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

for preset in native sanitize windows; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
echo "== benchmarks: smoke run"
scripts/bench.sh --smoke >build/bench-smoke.log 2>&1 || { cat build/bench-smoke.log; status=1; }
tail -n 25 build/bench-smoke.log
for preset in native sanitize windows; do
  echo "== $preset: tests"
  ctest --preset "$preset" || status=1
done
exit $status
