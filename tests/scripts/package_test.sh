#!/bin/sh
# scripts/package.sh on a Windows build: the zip holds exactly the add-on, the
# players' README and the licences, the add-on byte for byte the built one
# (with its version in the version resource and in the attach log text); a
# build without the DLL stops with a clear message and writes no zip.
#   tests/scripts/package_test.sh <windows build dir>
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

version=$(cat "$build_dir/version/version.txt")
name=vantor-halcyon2-$version

# --- the package of the build
if ! "$root/scripts/package.sh" --no-build --build-dir "$build_dir" --out "$work/dist" >"$work/out.log" 2>&1; then
  cat "$work/out.log"
  echo "FAIL package.sh failed on the build in $build_dir"
  exit 1
fi
[ "$(ls "$work/dist")" = "$name.zip" ] && ok "one zip, $name.zip" || fail "dist holds: $(ls "$work/dist")"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$work/dist/$name.zip") || fail "the zip does not unpack"
listing=$(cd "$work/unpacked" && find . -type f | LC_ALL=C sort)
expected="./$name/README.txt
./$name/licences/COPYRIGHT-gcc-runtime.txt
./$name/licences/COPYRIGHT-mingw-w64-runtime.txt
./$name/licences/COPYRIGHT-robin-map.txt
./$name/licences/LICENSE-dxcompiler.txt
./$name/licences/LICENSE-vantor.txt
./$name/vantor-halcyon2.addon64"
[ "$listing" = "$expected" ] && ok "contents" || fail "contents:
$listing"

package=$work/unpacked/$name
dll=$package/vantor-halcyon2.addon64
cmp -s "$dll" "$build_dir/vantor-halcyon2.addon64" && ok "the add-on is the built one, byte for byte" ||
  fail "the add-on in the zip differs from $build_dir/vantor-halcyon2.addon64"

# The version resource holds the version text (UTF-16, as Windows reads it) and
# the attach log line's text holds it as plain bytes.
objdump=x86_64-w64-mingw32-objdump
if $objdump -h "$dll" | grep -q '\.rsrc'; then ok "the add-on has a resource section"; else fail "no .rsrc section in the add-on"; fi
x86_64-w64-mingw32-strings -el "$dll" >"$work/wide.txt"
grep -qx "$version" "$work/wide.txt" && grep -qx "vantor-halcyon2.addon64" "$work/wide.txt" &&
  ok "the version resource says $version" || fail "no version $version in the add-on's version resource"
grep -qF "$version" "$work/unpacked/$name/vantor-halcyon2.addon64" && ok "the add-on's own text holds $version" ||
  fail "no $version in the add-on's code (attach log line)"

# The players' README: the marked parts of README.md, with the version.
readme=$package/README.txt
for text in "version $version" "## Installing" "| **Peak Brightness** |" "| 400-nit monitor" "| 1000-nit TV" \
  "| 4000-nit mastering display" "## Uninstalling" "ReShade.log" "addon::Entry(Vantor <version> attached)" "## Licences"; do
  grep -qF -- "$text" "$readme" || fail "README.txt lacks: $text"
done
grep -q "release-readme\|## Building\|vantor-preview" "$readme" && fail "README.txt holds developers' parts"
ok "README.txt checked"

# Licences are the source files unchanged.
dxc_licence=$(dirname "$(sed -n 's/^VANTOR_DXCOMPILER:INTERNAL=//p' "$build_dir/CMakeCache.txt")")/dxcompiler-LICENSE.TXT
for pair in "$root/LICENSE:LICENSE-vantor.txt" "$dxc_licence:LICENSE-dxcompiler.txt" \
  "/usr/share/doc/robin-map-dev/copyright:COPYRIGHT-robin-map.txt"; do
  cmp -s "${pair%%:*}" "$package/licences/${pair#*:}" || fail "licences/${pair#*:} is not ${pair%%:*}"
done
grep -q "University of Illinois/NCSA" "$package/licences/LICENSE-dxcompiler.txt" || fail "DXC's licence is not the NCSA licence"
ok "licences"

# --- a build folder without the DLL: a clear message, no zip
mkdir -p "$work/nodll/version"
cp "$build_dir/version/version.txt" "$work/nodll/version/"
cp "$build_dir/CMakeCache.txt" "$work/nodll/"
output=$("$root/scripts/package.sh" --no-build --build-dir "$work/nodll" --out "$work/dist-nodll" 2>&1)
status=$?
if [ $status -eq 0 ]; then
  fail "package.sh succeeded without a DLL"
else
  case "$output" in
    *"no add-on at $work/nodll/vantor-halcyon2.addon64"*"no package written"*) ok "missing DLL: $output" ;;
    *) fail "missing DLL: unclear message: $output" ;;
  esac
fi
[ -z "$(ls -A "$work/dist-nodll" 2>/dev/null)" ] || fail "a zip was written without a DLL: $(ls "$work/dist-nodll")"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
