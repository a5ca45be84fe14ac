#!/bin/sh
# Makes the release package dist/vantor-halcyon2-<version>.zip from the Windows
# build: the add-on, the players' README.txt (docs/README.txt, in plain text
# with Windows line endings) and the licences of what is inside the DLL or
# built it:
#   vantor-halcyon2-<version>/vantor-halcyon2.addon64
#   vantor-halcyon2-<version>/README.txt
#   vantor-halcyon2-<version>/licences/...
# The version is the one the build wrote (build/windows/version/version.txt:
# the project version and the git description), as in the DLL's attach log line
# and version resource.
#
#   scripts/package.sh [--no-build] [--build-dir DIR] [--out DIR]
#
# Without --no-build it builds the add-on first (and configures the windows
# preset when DIR is its folder, build/windows). Stops with a message and
# writes no zip when something is missing: an option's value, a configured
# build folder, the DLL, its version, a licence, or the replacement programs (a
# build without them), or when the output folder cannot be written.
# It says which link buttons the add-on carries (the VANTOR_LINK_* addresses
# of the build), and warns when there are none.
# The same source packs to the same bytes: the members are stored in sorted
# order with the commit's time and one permission, and no extra time or owner
# fields (Info-ZIP's zip -X).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
default_build_dir=$root/build/windows
build_dir=$default_build_dir
out_dir=$root/dist
build=1
usage="usage: scripts/package.sh [--no-build] [--build-dir DIR] [--out DIR]"
# An option's value: present, not empty, and not the next option.
value() {
  case ${2-} in
    "" | -*) echo "package: $1 needs a folder ($usage)" >&2; exit 2 ;;
  esac
}
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=0 ;;
    --build-dir) value "$@"; build_dir=$2; shift ;;
    --out) value "$@"; out_dir=$2; shift ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "package: unknown argument '$1'; $usage" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "package: $*" >&2; }

command -v zip >/dev/null 2>&1 || { say "no zip program (Debian package zip); no package written"; exit 1; }

if [ $build -eq 1 ] && [ "$build_dir" = "$default_build_dir" ]; then
  (cd "$root" && cmake --preset windows >/dev/null)
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  say "$build_dir is not a configured build (no CMakeCache.txt): configure it first (cmake --preset windows); no package written"
  exit 1
fi
if [ $build -eq 1 ]; then
  cmake --build "$build_dir" --target vantor-halcyon2 -j 2
fi

dll=$build_dir/vantor-halcyon2.addon64
if [ ! -f "$dll" ]; then
  say "no add-on at $dll: build it first (cmake --preset windows && cmake --build --preset windows --target vantor-halcyon2); no package written"
  exit 1
fi
version_file=$build_dir/version/version.txt
version=$(cat "$version_file" 2>/dev/null || true)
if [ -z "$version" ]; then
  say "no version at $version_file (it is written when the add-on is built); no package written"
  exit 1
fi
if [ "$dll" -ot "$version_file" ]; then
  say "the add-on at $dll is older than its version file $version_file: rebuild it; no package written"
  exit 1
fi

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" 2>/dev/null; }
if [ "$(cache_value VANTOR_DXIL_PROGRAMS)" != ON ]; then
  say "the build in $build_dir carries no replacement programs (VANTOR_DXIL_PROGRAMS is not ON); no package written"
  exit 1
fi
# The link buttons the add-on draws: the VANTOR_LINK_* addresses the build was
# configured with (a chat invite needs the prefix and its code).
links=""
link() { [ -z "$2" ] || links="${links:+$links, }$1 ($2)"; }
prefix=$(cache_value VANTOR_LINK_CHAT_INVITE_PREFIX)
for chat in VANTOR:Vantor NITLAB:Nitlab; do
  code=$(cache_value "VANTOR_LINK_${chat%%:*}_CHAT_CODE")
  if [ -n "$code" ] && [ -z "$prefix" ]; then
    say "warning: VANTOR_LINK_${chat%%:*}_CHAT_CODE is set but VANTOR_LINK_CHAT_INVITE_PREFIX is not: no ${chat#*:} Discord button"
  fi
  [ -z "$code" ] || [ -z "$prefix" ] || link "${chat#*:} Discord" "$prefix$code"
done
link "More Mods" "$(cache_value VANTOR_LINK_MORE_MODS)"
link "Github" "$(cache_value VANTOR_LINK_SOURCE)"
link "Corwen's Ko-Fi" "$(cache_value VANTOR_LINK_FIX_AUTHOR_DONATION)"
link "Brightwick's Ko-Fi" "$(cache_value VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION)"
if [ -n "$links" ]; then
  say "link buttons: $links"
else
  say "warning: the package carries no link buttons: no VANTOR_LINK_* address was set when $build_dir was configured (README.md, \"Link buttons\")"
fi

dxcompiler=$(cache_value VANTOR_DXCOMPILER)
dxc_licence=$(dirname "$dxcompiler")/dxcompiler-LICENSE.TXT

# Licences: ours, DXC's (it compiled the embedded programs), and those of the
# code linked into the DLL: mingw-w64's C runtime and winpthreads, GCC's
# libgcc and libstdc++, robin-map (Debian's copyright files of their packages).
set -- \
  "$root/LICENSE" LICENSE-vantor.txt \
  "$dxc_licence" LICENSE-dxcompiler.txt \
  /usr/share/doc/mingw-w64-x86-64-dev/copyright COPYRIGHT-mingw-w64-runtime.txt \
  /usr/share/doc/gcc-mingw-w64-base/copyright COPYRIGHT-gcc-runtime.txt \
  /usr/share/doc/robin-map-dev/copyright COPYRIGHT-robin-map.txt
for source in "$@"; do
  case $source in
    /*) [ -s "$source" ] || { say "no licence file at $source; no package written"; exit 1; } ;;
  esac
done

name=vantor-halcyon2-$version
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
stage=$work/$name
mkdir -p "$stage/licences"
cp "$dll" "$stage/vantor-halcyon2.addon64"
while [ $# -gt 0 ]; do
  cp "$1" "$stage/licences/$2"
  shift 2
done

# The players' README: docs/README.txt with the version and Windows line
# endings. Where to report a problem: the source's address when the build has
# one (VANTOR_LINK_SOURCE).
readme_source=$root/docs/README.txt
grep -q "@VERSION@" "$readme_source" 2>/dev/null || { say "no players' README at $readme_source; no package written"; exit 1; }
source_link=$(cache_value VANTOR_LINK_SOURCE | sed 's/[&|\\]/\\&/g')
if [ -n "$source_link" ]; then
  source_page="s|^@SOURCE_PAGE@\$|The project's page: $source_link|"
else
  source_page='/^@SOURCE_PAGE@$/d'
fi
sed -e "s|@VERSION@|$version|g" -e "$source_page" -e 's/$/\r/' "$readme_source" >"$stage/README.txt"

# The files' times are the commit's (or a fixed date), so the same source
# packs to the same bytes. zip stores the local time: read it in UTC.
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
[ -n "$stamp" ] || stamp=$(TZ=UTC date -d "2026-01-01 00:00:00" +%s)
export TZ=UTC
find "$stage" -type f -exec chmod 0644 {} + -exec touch -d "@$stamp" {} +
if ! mkdir -p "$out_dir" 2>/dev/null || [ ! -d "$out_dir" ] || [ ! -w "$out_dir" ]; then
  say "cannot write the package to $out_dir (not a writable folder); no package written"
  exit 1
fi
# -X: no extra fields (times, owners); -D: no folder entries; -@: the names,
# sorted, from the standard input.
(cd "$work" && find "$name" -type f | LC_ALL=C sort | zip -q -X -D -9 "$work/$name.zip" -@)
# Copied next to its place, then renamed: an interrupted copy leaves no zip.
partial=$out_dir/.$name.zip.partial
trap 'rm -rf "$work"; rm -f "$partial"' EXIT
trap 'exit 1' INT TERM
cp "$work/$name.zip" "$partial"
mv -f "$partial" "$out_dir/$name.zip"
echo "$out_dir/$name.zip"
