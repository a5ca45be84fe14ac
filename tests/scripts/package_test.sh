#!/bin/sh
# scripts/package.sh on a Windows build: the zip holds exactly the add-on, the
# players' README and the licences, the add-on byte for byte the built one
# (with its version in the version resource and in the attach log text); two
# packs of one build are the same bytes; a build without the DLL, a folder that
# was never configured and bad options stop with a clear message and write no
# zip.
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

# Two packs of one build are the same bytes, even when they are made in
# different seconds (the zip stores no packing time, access or creation time).
second=$(date +%s)
while [ "$(date +%s)" = "$second" ]; do sleep 0.2; done
if "$root/scripts/package.sh" --no-build --build-dir "$build_dir" --out "$work/dist2" >"$work/out2.log" 2>&1; then
  cmp "$work/dist/$name.zip" "$work/dist2/$name.zip" && ok "two packs are byte-identical" ||
    fail "two packs of one build differ"
else
  cat "$work/out2.log"; fail "the second pack failed"
fi
# Members in sorted order, each with the same permissions and the same time.
cmake -E tar tvf "$work/dist/$name.zip" >"$work/members.txt"
members=$(awk '{ print $NF }' "$work/members.txt")
[ "$members" = "$(printf '%s\n' "$members" | LC_ALL=C sort)" ] && ok "members in sorted order" ||
  fail "members not sorted: $members"
[ "$(awk '{ print $1 }' "$work/members.txt" | sort -u)" = "-rw-r--r--" ] && ok "members are -rw-r--r--" ||
  fail "member permissions: $(awk '{ print $1 }' "$work/members.txt" | sort -u | tr '\n' ' ')"
[ "$(awk '{ print $(NF-3), $(NF-2), $(NF-1) }' "$work/members.txt" | sort -u | wc -l)" -eq 1 ] &&
  ok "members share one time" || fail "member times differ: $(cat "$work/members.txt")"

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

# The players' README: plain text with Windows line endings, lines a text
# editor shows whole, no Markdown, the version, and the sections a player
# looks for, Troubleshooting among them.
readme=$package/README.txt
[ "$(awk '!/\r$/ { n++ } END { print n + 0 }' "$readme")" = 0 ] && ok "README.txt: every line ends in CR LF" ||
  fail "README.txt: lines without CR LF: $(awk '!/\r$/ { print FNR }' "$readme" | head -n 5 | tr '\n' ' ')"
long=$(awk '{ sub(/\r$/, "") } length > 78 { print FNR ": " $0 }' "$readme")
[ -z "$long" ] && ok "README.txt: no line longer than 78 columns" || fail "README.txt: long lines:
$long"
markup=$(tr -d '\r' <"$readme" | grep -nE '^#|^ *\||\*\*|`|\]\(|^(=+|-+) *$|<!--|@[A-Z_]+@')
[ -z "$markup" ] && ok "README.txt: no Markdown or placeholders" || fail "README.txt: markup:
$markup"
for heading in "WHAT YOU NEED" "INSTALLING" "THE SETTINGS" "TROUBLESHOOTING" "REPORTING A PROBLEM" "UNINSTALLING" \
  "LICENCES"; do
  tr -d '\r' <"$readme" | grep -qx "$heading" || fail "README.txt has no section $heading"
done
for text in "version $version" "full add-on support" "must be version 18 or newer" \
  "Peak Brightness (48 to 4000 nits, default 1000)" "restart of the game always starts on Preset #1" \
  'There is no "Vantor" line in ReShade' "The picture does not change." "How to know HDR is on." \
  "Warning and error lines in the log." "Params not created for" "ReShade.log" \
  "addon::Entry(Vantor <version> attached)" "LICENSE-dxcompiler.txt"; do
  grep -qF -- "$text" "$readme" || fail "README.txt lacks: $text"
done
grep -q "release-readme\|Building\|vantor-preview" "$readme" && fail "README.txt holds developers' parts"
ok "README.txt checked"

# Licences are the source files unchanged.
dxc_licence=$(dirname "$(sed -n 's/^VANTOR_DXCOMPILER:INTERNAL=//p' "$build_dir/CMakeCache.txt")")/dxcompiler-LICENSE.TXT
for pair in "$root/LICENSE:LICENSE-vantor.txt" "$dxc_licence:LICENSE-dxcompiler.txt" \
  "/usr/share/doc/robin-map-dev/copyright:COPYRIGHT-robin-map.txt"; do
  cmp -s "${pair%%:*}" "$package/licences/${pair#*:}" || fail "licences/${pair#*:} is not ${pair%%:*}"
done
grep -q "University of Illinois/NCSA" "$package/licences/LICENSE-dxcompiler.txt" || fail "DXC's licence is not the NCSA licence"
ok "licences"

# --- the link buttons: the package says which it carries, and warns when none
if grep -q '^VANTOR_LINK_[A-Z_]*:STRING=.' "$build_dir/CMakeCache.txt"; then
  grep -q "^package: link buttons: " "$work/out.log" && ok "the links are named" ||
    fail "the package does not name its links: $(cat "$work/out.log")"
else
  grep -q "^package: warning: the package carries no link buttons: no VANTOR_LINK_\* address was set when $build_dir was configured" \
    "$work/out.log" && ok "no links: warned" || fail "no warning for a package without links: $(cat "$work/out.log")"
fi
# A build configured with the source's address and a chat code without its prefix.
mkdir -p "$work/links/version"
cp -p "$build_dir/vantor-halcyon2.addon64" "$work/links/"
cp -p "$build_dir/version/version.txt" "$work/links/version/"
sed -e 's|^VANTOR_LINK_[A-Z_]*:STRING=.*||' "$build_dir/CMakeCache.txt" >"$work/links/CMakeCache.txt"
printf '%s\n' "VANTOR_LINK_SOURCE:STRING=https://source.example/" "VANTOR_LINK_VANTOR_CHAT_CODE:STRING=vantor" \
  >>"$work/links/CMakeCache.txt"
"$root/scripts/package.sh" --no-build --build-dir "$work/links" --out "$work/dist-links" >"$work/links.log" 2>&1 ||
  fail "package.sh failed on a build with links: $(cat "$work/links.log")"
grep -qx "package: link buttons: Github (https://source.example/)" "$work/links.log" &&
  grep -q "^package: warning: VANTOR_LINK_VANTOR_CHAT_CODE is set but VANTOR_LINK_CHAT_INVITE_PREFIX is not" "$work/links.log" &&
  ! grep -q "carries no link buttons" "$work/links.log" && ok "one link: named, the lone chat code warned" ||
  fail "one link: $(cat "$work/links.log")"
(cd "$work/dist-links" && cmake -E tar xf "$name.zip") && tr -d '\r' <"$work/dist-links/$name/README.txt" |
  grep -qx "The project's page: https://source.example/" && ok "one link: README.txt names the project's page" ||
  fail "one link: README.txt does not name the project's page"
tr -d '\r' <"$package/README.txt" | grep -q "The project's page" && fail "README.txt names a page the build has none of"
rm -rf "$work/dist-links"  # the bad invocations below must leave no zip anywhere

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

# --- bad invocations: each its message and exit status, and no zip anywhere
# (--out is always a fresh folder, the package would land there).
mkdir -p "$work/unconfigured"
: >"$work/a-file"
# Each case: exit status | text the message holds | the arguments, ;-separated.
while IFS='|' read -r expected_status expected_text args; do
  [ -n "$expected_status" ] || continue
  case_out=$work/out-bad-$expected_status-$(echo "$args" | cksum | cut -d' ' -f1)
  expand() { echo "$1" | sed "s|@OUT@|$case_out|g; s|@WORK@|$work|g; s|@BUILD@|$build_dir|g"; }
  args=$(expand "$args")
  expected_text=$(expand "$expected_text")
  old_ifs=$IFS; IFS=';'
  # shellcheck disable=SC2086
  set -- $args
  IFS=$old_ifs
  output=$("$root/scripts/package.sh" "$@" 2>&1 </dev/null)
  status=$?
  label="package.sh $(echo "$args" | tr ';' ' ')"
  if [ $status -ne "$expected_status" ]; then
    fail "$label: exit $status, expected $expected_status: $output"
  else
    case "$output" in
      *"$expected_text"*) ok "$label: $expected_status, $output" ;;
      *) fail "$label: message lacks \"$expected_text\": $output" ;;
    esac
  fi
  zips=$(find "$work" -name '*.zip*' ! -path "$work/dist/*" ! -path "$work/dist2/*")
  [ -z "$zips" ] || { fail "$label left a zip: $zips"; rm -f $zips; }
done <<CASES
2|--build-dir needs a folder|--no-build;--out;@OUT@;--build-dir
2|--out needs a folder|--no-build;--build-dir;@BUILD@;--out
2|--build-dir needs a folder|--no-build;--build-dir;--out;@OUT@
2|--out needs a folder|--no-build;--out;;--build-dir;@BUILD@
2|usage: scripts/package.sh|--no-build;--bogus;--out;@OUT@
1|@WORK@/unconfigured is not a configured build|--no-build;--build-dir;@WORK@/unconfigured;--out;@OUT@
1|@WORK@/missing is not a configured build|--no-build;--build-dir;@WORK@/missing;--out;@OUT@
1|@WORK@/unconfigured is not a configured build|--build-dir;@WORK@/unconfigured;--out;@OUT@
1|cannot write the package to @WORK@/a-file|--no-build;--build-dir;@BUILD@;--out;@WORK@/a-file
CASES
[ -z "$(ls -A "$work/unconfigured")" ] || fail "the unconfigured folder was written to: $(ls -A "$work/unconfigured")"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
