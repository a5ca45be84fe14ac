#!/bin/sh
# vantor-testhost.exe on bad command lines: each gives its own message and a
# non-zero exit, and loads nothing; --help and -h print the usage and succeed.
#   tests/wine/testhost_args_test.sh <wine-run.sh> <vantor-testhost.exe> <add-on DLL>
set -u
wine_run=$1
exe=$2
addon=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-testhost-args.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder.ini"
failures=0

# check NAME EXPECTED-EXIT EXPECTED-TEXT (an extended regular expression) -- ARGS...
check() {
  name=$1 want_code=$2 want_text=$3
  shift 4
  "$wine_run" "$exe" "$@" >"$work/out" 2>&1
  code=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  problem=""
  [ "$code" -eq "$want_code" ] || problem="exit $code, expected $want_code"
  grep -Eq -- "$want_text" "$work/out.txt" || problem="${problem:+$problem; }no line matching: $want_text"
  # Only the cases that name the add-on and get past the options may load it.
  if [ "$want_code" -ne 0 ] && [ "$want_code" -ne 1 ] && grep -q '^loading:' "$work/out.txt"; then
    problem="${problem:+$problem; }loaded add-ons anyway"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    sed 's/^/    | /' "$work/out.txt"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "--help"                       0 '^usage: vantor-testhost .*ADDON'             -- --help
check "-h"                           0 '^usage: vantor-testhost .*ADDON'             -- -h
check "no add-on"                    2 '^usage: vantor-testhost'                     --
check "unknown option"               2 '^vantor-testhost: unknown option: --frobnicate$' -- --frobnicate "$addon"
check "--config without its value"   2 '^vantor-testhost: --config needs a value$'   -- "$addon" --config
check "--refuse-version without its value" 2 '^vantor-testhost: --refuse-version needs a value$' -- "$addon" --refuse-version
check "--refuse-version abc"         2 "^vantor-testhost: --refuse-version: 'abc' is not a version number" -- --refuse-version abc "$addon"
check "--refuse-version -1"          2 "^vantor-testhost: --refuse-version: '-1' is not a version number" -- --refuse-version -1 "$addon"
check "--refuse-version 18x"         2 "^vantor-testhost: --refuse-version: '18x' is not a version number" -- --refuse-version 18x "$addon"
check "--refuse-version too large"   2 "^vantor-testhost: --refuse-version: '4294967296' is not a version number" -- --refuse-version 4294967296 "$addon"
check "--refuse-version empty"       2 "^vantor-testhost: --refuse-version: '' is not a version number" -- --refuse-version "" "$addon"
check "--config missing"             2 "^vantor-testhost: --config: .*no-such\\.ini does not exist" -- --config "$work/no-such.ini" "$addon"
check "--config a folder"            2 "^vantor-testhost: --config: .*folder\\.ini is a folder" -- --config "$work/folder.ini" "$addon"
# A load failure: the system's own words with the code.
check "missing add-on"               1 '^load failed: no-such\.addon64 \(error 126: [A-Za-z].*\)$' -- "$work/no-such.addon64"
# The good line still works, with a version refused that the add-on does not use.
check "good line"                    0 '^registered: vantor-halcyon2\.addon64 version 18$' -- --refuse-version 17 "$addon"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
