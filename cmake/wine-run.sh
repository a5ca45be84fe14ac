#!/bin/sh
# Runs a Windows program under Wine with a prefix that lives in the build tree,
# so tests never touch the user's own prefix and need no display.
# The build tree is the one that holds the program (or, failing that, the
# working directory).
if [ $# -eq 0 ] || [ -z "$1" ]; then
  echo "usage: cmake/wine-run.sh PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
if [ ! -f "$1" ]; then
  echo "wine-run.sh: no program $1 (missing)" >&2
  exit 127
fi
start=$(cd "$(dirname "$1")" && pwd)
build_dir=${VANTOR_WINE_BUILD_DIR:-$start}
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != "/" ]; do
  build_dir=$(dirname "$build_dir")
done
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "wine-run.sh: $start is not inside a build tree" >&2
  exit 2
fi
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# VANTOR_WINE names another wine program (tests use it to show a Wine that
# cannot start).
wine=${VANTOR_WINE:-wine}
if ! command -v "$wine" >/dev/null 2>&1; then
  echo "wine-run.sh: Wine cannot start: no program '$wine' (Debian package wine64)" >&2
  exit 127
fi
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
