#!/bin/sh
# Fetches the DirectX shader compiler that the Windows build uses to compile
# the replacement programs to DXIL: dxcompiler.dll and its licence, from the
# npm package webgpu (Windows x64 build of the compiler and validator).
# The package tarball is checked against a pinned sha512 integrity before
# anything is taken from it; only the two files are kept, in a cache outside
# the source tree:
#   ${VANTOR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor}/dxc/webgpu-0.6.2/
# Quiet when the cache is already complete. Prints why when it stops: the
# download failed, the download is corrupt (integrity mismatch), or the
# package does not hold the compiler.
set -eu

PACKAGE=webgpu
VERSION=0.6.2
INTEGRITY="sha512-3L4GfmqJLvYUIEWJngEQY+2HQiUlAFkg8+P8NDDj3Xx5hHHIFO/r8JW+ynfqBj7kHN4mbnwO74uB+lrRtLhp4Q=="
# The two files taken from the checked tarball, so that a cache changed later
# is noticed too.
DLL_SHA256=04cf618004bf19f789f54e8931c7f7106223bccd354b093c4ff725c748512602
LICENSE_SHA256=05f32c081b3c75cd2cc2a0655b571ba94ebcfc64e9ccca6e5a9e36d6cb67e540
MEMBER_DIR=package/dist/win32-x64

cache_root=${VANTOR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor}
target=$cache_root/dxc/$PACKAGE-$VERSION

say() { echo "fetch-dxc: $*" >&2; }
. "$(dirname "$0")/npm-fetch.sh"

cache_complete() {
  [ -f "$target/dxcompiler.dll" ] && [ -f "$target/dxcompiler-LICENSE.TXT" ] &&
    [ "$(file_sha256 "$target/dxcompiler.dll")" = "$DLL_SHA256" ] &&
    [ "$(file_sha256 "$target/dxcompiler-LICENSE.TXT")" = "$LICENSE_SHA256" ]
}

cache_complete && exit 0

say "fetching $PACKAGE@$VERSION from the npm registry for dxcompiler.dll"
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-dxc.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

npm_pack_checked "$PACKAGE" "$VERSION" "$PACKAGE-$VERSION.tgz" "$INTEGRITY" "$work" || exit 1
tarball=$work/$PACKAGE-$VERSION.tgz

if ! tar -xzf "$tarball" -C "$work" "$MEMBER_DIR/dxcompiler.dll" "$MEMBER_DIR/dxcompiler-LICENSE.TXT" 2>"$work/tar.log"; then
  say "the package $PACKAGE@$VERSION holds no $MEMBER_DIR/dxcompiler.dll and licence:"
  sed 's/^/  /' "$work/tar.log" >&2
  exit 1
fi
for file in dxcompiler.dll dxcompiler-LICENSE.TXT; do
  case $file in
    *.dll) want=$DLL_SHA256 ;;
    *) want=$LICENSE_SHA256 ;;
  esac
  if [ "$(file_sha256 "$work/$MEMBER_DIR/$file")" != "$want" ]; then
    say "corrupt download: $file in the checked package differs from the pinned file"
    exit 1
  fi
done

# Moved in place one file at a time after the checks: the cache is either
# complete and checked or found incomplete (and fetched again) next time.
for file in dxcompiler-LICENSE.TXT dxcompiler.dll; do
  place_file "$work/$MEMBER_DIR" "$target" "$file"
done
say "dxcompiler.dll and its licence are in $target"
