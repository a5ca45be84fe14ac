#!/bin/sh
# Bad input to scripts/fetch-dxc.sh, with a stand-in for npm: each case must
# stop with a message saying which fault it met, and leave no compiler in the
# cache. A cache whose files were changed after the check is fetched again.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-fetch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A stand-in npm: `npm pack <spec>` does what $FAKE_NPM_MODE says.
cat >"$work/npm" <<'FAKE'
#!/bin/sh
case "$FAKE_NPM_MODE" in
  fail) echo "npm error code E404" >&2; exit 1 ;;
  nothing) exit 0 ;;
  garbage) head -c 4096 /dev/urandom >webgpu-0.6.2.tgz ;;
esac
FAKE
chmod +x "$work/npm"

# case: mode, expected message, whether to plant a changed cache first
check() {
  mode=$1
  expected=$2
  cache=$work/cache-$mode
  rm -rf "$cache"
  if [ "${3:-}" = changed-cache ]; then
    mkdir -p "$cache/dxc/webgpu-0.6.2"
    echo "not the compiler" >"$cache/dxc/webgpu-0.6.2/dxcompiler.dll"
    echo "licence" >"$cache/dxc/webgpu-0.6.2/dxcompiler-LICENSE.TXT"
  fi
  output=$(VANTOR_CACHE_DIR=$cache VANTOR_NPM=$work/npm FAKE_NPM_MODE=$mode "$root/scripts/fetch-dxc.sh" 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    echo "FAIL $mode: fetch-dxc.sh succeeded"; failures=$((failures + 1)); return
  fi
  case "$output" in
    *"$expected"*) ;;
    *) echo "FAIL $mode: no '$expected' in: $output"; failures=$((failures + 1)); return ;;
  esac
  if [ -z "${3:-}" ] && [ -e "$cache/dxc/webgpu-0.6.2/dxcompiler.dll" ]; then
    echo "FAIL $mode: a compiler was left in the cache"; failures=$((failures + 1)); return
  fi
  echo "ok   $mode${3:+ ($3)}: $expected"
}

check fail "download failed: 'npm pack webgpu@0.6.2' did not succeed"
check nothing "download failed: npm wrote no webgpu-0.6.2.tgz"
check garbage "corrupt download: integrity mismatch"
check fail "download failed" changed-cache

passed=$((4 - failures))
echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
