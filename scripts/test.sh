#!/bin/sh
# Builds everything and runs every test: native unit and GPU tests, the same
# code under AddressSanitizer and UndefinedBehaviorSanitizer, and the real
# Windows DLL under Wine; then one short repetition of each benchmark (a smoke
# run: they still build and run; scripts/bench.sh measures), a short run of
# every fuzz target, and the thread stress and the shader and state unit tests
# under ThreadSanitizer.
set -eu

usage() {
  cat <<'USAGE'
usage: scripts/test.sh
Builds everything and runs every test: native, sanitizers, the Windows DLL
under Wine, a benchmark smoke run, a short fuzz run and ThreadSanitizer.
Takes no arguments.
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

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

# A short run of every fuzz target (builds only the targets), failing on any finding.
echo "== fuzz: smoke run"
scripts/fuzz.sh 8 || status=1

# The thread stress and the shader and state unit tests under ThreadSanitizer
# (builds only those two test programs).
echo "== tsan: stress and unit"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan || status=1
exit $status
