#!/bin/sh
# Makes the release package dist/vantor-halcyon2-<version>.zip from the Windows
# build: the add-on, a players' README.txt (the parts of README.md marked
# "release-readme") and the licences of what is inside the DLL or built it:
#   vantor-halcyon2-<version>/vantor-halcyon2.addon64
#   vantor-halcyon2-<version>/README.txt
#   vantor-halcyon2-<version>/licences/...
# The version is the one the build wrote (build/windows/version/version.txt:
# the project version and the git description), as in the DLL's attach log line
# and version resource.
#
#   scripts/package.sh [--no-build] [--build-dir DIR] [--out DIR]
#
# Without --no-build it configures and builds the add-on (windows preset) first.
# Stops with a message and writes no zip when something is missing: the DLL,
# its version, a licence, or the replacement programs (a build without them).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/windows
out_dir=$root/dist
build=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build=0 ;;
    --build-dir) build_dir=$2; shift ;;
    --out) out_dir=$2; shift ;;
    *) echo "usage: scripts/package.sh [--no-build] [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "package: $*" >&2; }

if [ $build -eq 1 ]; then
  (cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows --target vantor-halcyon2)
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
trap 'rm -rf "$work"' EXIT INT TERM
stage=$work/$name
mkdir -p "$stage/licences"
cp "$dll" "$stage/vantor-halcyon2.addon64"
while [ $# -gt 0 ]; do
  cp "$1" "$stage/licences/$2"
  shift 2
done

{
  printf 'Vantor for Halcyon 2, version %s\n\n' "$version"
  awk '/^<!-- release-readme:begin/ { on = 1; next } /^<!-- release-readme:end/ { on = 0; print ""; next } on' "$root/README.md"
  cat <<'LICENCES'
## Licences

The files in `licences/`:

- `LICENSE-vantor.txt`: Vantor's own licence.
- `LICENSE-dxcompiler.txt`: the DirectX shader compiler (LLVM Release License,
  University of Illinois/NCSA), which compiled the programs embedded in the add-on.
- `COPYRIGHT-mingw-w64-runtime.txt`, `COPYRIGHT-gcc-runtime.txt`,
  `COPYRIGHT-robin-map.txt`: the C runtime, winpthreads, the C++ runtime and the
  hash map built into the add-on (Debian's copyright files of their packages).
LICENCES
} >"$stage/README.txt"
grep -q "## Installing" "$stage/README.txt" || { say "README.md has no marked players' part; no package written"; exit 1; }

# The files' times are the commit's (or a fixed date), so the same source
# packs to the same bytes.
stamp=$(TZ=UTC git -C "$root" log -1 --date=format-local:'%Y-%m-%d %H:%M:%S' --format=%cd 2>/dev/null ||
  echo "2026-01-01 00:00:00")
stamp="$stamp UTC"
mkdir -p "$out_dir"
(cd "$work" && find "$name" -type f | LC_ALL=C sort >files.txt &&
  cmake -E tar cf "$work/$name.zip" --format=zip --mtime="$stamp" --files-from=files.txt)
mv -f "$work/$name.zip" "$out_dir/$name.zip"
echo "$out_dir/$name.zip"
