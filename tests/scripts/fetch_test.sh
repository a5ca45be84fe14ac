#!/bin/sh
# Bad input to the scripts that take files from npm packages (fetch-dxc.sh,
# fetch-hdri.sh), with a stand-in for npm: each case must stop with a message
# saying which fault it met and leave nothing in the cache. A cache whose files
# were changed after the check is fetched again.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-fetch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# A stand-in npm: `npm pack <package>@<version>` does what $FAKE_NPM_MODE says, writing
# $FAKE_TARBALL where a download would land.
cat >"$work/npm" <<'FAKE'
#!/bin/sh
case "$FAKE_NPM_MODE" in
  fail) echo "npm error code E404" >&2; exit 1 ;;
  nothing) exit 0 ;;
  garbage) head -c 4096 /dev/urandom >"$FAKE_TARBALL" ;;
esac
FAKE
chmod +x "$work/npm"

# check SCRIPT PACKAGE@VERSION TARBALL CACHED_DIR CACHED_FILE MODE EXPECTED [changed-cache]
check() {
  script=$1 package=$2 tarball=$3 dir=$4 file=$5 mode=$6 expected=$7 plant=${8:-}
  cases=$((cases + 1))
  cache=$work/cache-$script-$mode
  rm -rf "$cache"
  if [ "$plant" = changed-cache ]; then
    mkdir -p "$cache/$dir"
    echo "not the file that was checked" >"$cache/$dir/$file"
  fi
  output=$(VANTOR_CACHE_DIR=$cache VANTOR_NPM=$work/npm FAKE_NPM_MODE=$mode FAKE_TARBALL=$tarball \
    "$root/scripts/$script" 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    echo "FAIL $script $mode: succeeded"; failures=$((failures + 1)); return
  fi
  case "$output" in
    *"$expected"*) ;;
    *) echo "FAIL $script $mode: no '$expected' in: $output"; failures=$((failures + 1)); return ;;
  esac
  if [ -z "$plant" ] && [ -n "$(ls -A "$cache/$dir" 2>/dev/null)" ]; then
    echo "FAIL $script $mode: files were left in the cache"; failures=$((failures + 1)); return
  fi
  echo "ok   $script $mode${plant:+ ($plant)}: $expected"
}

dxc="fetch-dxc.sh webgpu@0.6.2 webgpu-0.6.2.tgz dxc/webgpu-0.6.2 dxcompiler.dll"
hdri="fetch-hdri.sh @pmndrs/assets@1.7.0 pmndrs-assets-1.7.0.tgz hdri/pmndrs-assets-1.7.0 night.exr"
for fetcher in "$dxc" "$hdri"; do
  set -- $fetcher
  package=$2 tarball=$3
  check "$@" fail "download failed: 'npm pack $package' did not succeed"
  check "$@" nothing "download failed: npm wrote no $tarball"
  check "$@" garbage "corrupt download: integrity mismatch for $tarball"
  check "$@" fail "download failed" changed-cache
done

echo "$((cases - failures)) passed, $failures failed"
[ $failures -eq 0 ]
