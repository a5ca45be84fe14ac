#!/bin/sh
# The scripts on bad command lines: run.sh, test.sh, bench.sh and fuzz.sh
# answer --help and refuse what they do not know with a message and a non-zero
# exit, before they build anything (cmake, wine and wineboot are stand-ins
# here that only note they were called); cmake/wine-run.sh names a missing
# program.
#   tests/scripts/args_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-args-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/build"
for tool in cmake wine wineboot; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 99\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
: >"$work/build/CMakeCache.txt"
failures=0

# check NAME EXPECTED-EXIT EXPECTED-TEXT (an extended regular expression) -- COMMAND...
# The command runs from the repository with the stand-ins first on PATH. Exit
# 99 is a stand-in's: the arguments were taken and the job got to its build;
# any other exit must come before the build.
check() {
  name=$1 want_code=$2 want_text=$3
  shift 4
  rm -f "$work/called"
  (cd "$root" && PATH="$work/bin:$PATH" VANTOR_WINE_BUILD_DIR="$work/build" "$@") >"$work/out" 2>&1 </dev/null
  code=$?
  problem=""
  [ "$code" -eq "$want_code" ] || problem="exit $code, expected $want_code"
  [ -z "$want_text" ] || grep -Eq -- "$want_text" "$work/out" || problem="${problem:+$problem; }no line matching: $want_text"
  if [ "$want_code" -eq 99 ]; then
    [ -f "$work/called" ] || problem="${problem:+$problem; }did not get to its build"
  elif [ -f "$work/called" ]; then
    problem="${problem:+$problem; }ran $(head -n 1 "$work/called")"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    sed 's/^/    | /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

for script in run test bench fuzz; do
  check "$script.sh --help"          0 "^usage: scripts/$script\\.sh"                            -- sh "scripts/$script.sh" --help
  check "$script.sh -h"              0 "^usage: scripts/$script\\.sh"                            -- sh "scripts/$script.sh" -h
done
check "run.sh --fast"                2 '^run\.sh: unknown argument: --fast$'                    -- sh scripts/run.sh --fast
check "run.sh extra"                 2 '^run\.sh: unknown argument: windows$'                   -- sh scripts/run.sh windows
check "test.sh --native"             2 '^test\.sh: unknown argument: --native$'                 -- sh scripts/test.sh --native
check "test.sh extra"                2 '^test\.sh: unknown argument: wine$'                     -- sh scripts/test.sh wine
check "bench.sh --quick"             2 '^bench\.sh: unknown argument: --quick$'                 -- sh scripts/bench.sh --quick
check "bench.sh --smoke extra"       2 '^bench\.sh: unknown argument: 5$'                       -- sh scripts/bench.sh --smoke 5
check "fuzz.sh abc"                  2 "^fuzz\\.sh: 'abc' is not a number of seconds"           -- sh scripts/fuzz.sh abc
check "fuzz.sh -5"                   2 "^fuzz\\.sh: '-5' is not a number of seconds"            -- sh scripts/fuzz.sh -5
check "fuzz.sh 0"                    2 "^fuzz\\.sh: '0' is not a number of seconds"             -- sh scripts/fuzz.sh 0
check "fuzz.sh 1.5"                  2 "^fuzz\\.sh: '1\\.5' is not a number of seconds"         -- sh scripts/fuzz.sh 1.5
check "fuzz.sh empty"                2 "^fuzz\\.sh: '' is not a number of seconds"              -- sh scripts/fuzz.sh ""
check "fuzz.sh --long"               2 "^fuzz\\.sh: unknown argument: --long$"                  -- sh scripts/fuzz.sh --long
check "fuzz.sh two times"            2 "^fuzz\\.sh: unknown argument: 20$"                      -- sh scripts/fuzz.sh 10 20
check "fuzz.sh unknown target"       2 "^fuzz\\.sh: unknown fuzz target in FUZZ_TARGETS: fuzz_nope \\(the targets: fuzz_config_text " \
  -- env FUZZ_TARGETS="fuzz_config_text fuzz_nope" sh scripts/fuzz.sh 5
check "fuzz.sh no target"            2 "^fuzz\\.sh: FUZZ_TARGETS names no target"               -- env FUZZ_TARGETS=" " sh scripts/fuzz.sh 5
check "wine-run.sh missing program"  127 "^wine-run\\.sh: no program $work/build/missing\\.exe \\(missing\\)$" \
  -- sh cmake/wine-run.sh "$work/build/missing.exe"
check "wine-run.sh no program"       2 '^usage: cmake/wine-run\.sh PROGRAM'                     -- sh cmake/wine-run.sh

# What .ci/run and test.sh call still gets past the checks to the build.
check "run.sh"                       99 '' -- sh scripts/run.sh
check "test.sh"                      99 '' -- sh scripts/test.sh
check "bench.sh"                     99 '' -- sh scripts/bench.sh
check "bench.sh --smoke"             99 '' -- sh scripts/bench.sh --smoke
check "fuzz.sh"                      99 '' -- sh scripts/fuzz.sh
check "fuzz.sh 8"                    99 '' -- sh scripts/fuzz.sh 8
check "fuzz.sh 3600, two targets"    99 '' -- env FUZZ_TARGETS=" fuzz_dxil_container  fuzz_config_text " sh scripts/fuzz.sh 3600
check "wine-run.sh a program"        99 '' -- sh cmake/wine-run.sh "$work/build/CMakeCache.txt"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
