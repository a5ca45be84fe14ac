#!/bin/sh
# The main job: builds the add-on and loads it into the test host under Wine,
# printing the add-on's log lines, packs the release zip into dist/
# (scripts/package.sh), then renders the preview pictures and plot into
# build/preview.
set -eu

usage() {
  cat <<'USAGE'
usage: scripts/run.sh
Builds the add-on and loads it into the test host under Wine (its log lines),
packs the release zip into dist/ and renders the preview pictures and plot
into build/preview. Takes no arguments.
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."

scripts/bootstrap.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target vantor-halcyon2 vantor-testhost
# The host's settings file, where the add-on saves its settings (the test host
# wants it to exist).
[ -f build/windows/testhost-config.ini ] || : >build/windows/testhost-config.ini

echo "== built build/windows/vantor-halcyon2.addon64"
echo "== loading it into vantor-testhost.exe under Wine and playing a few frames of the game"
cmake/wine-run.sh build/windows/vantor-testhost.exe --config build/windows/testhost-config.ini --play-frame \
  build/windows/vantor-halcyon2.addon64 >build/windows/play-frame.log 2>&1 || {
  cat build/windows/play-frame.log
  exit 1
}
cat build/windows/play-frame.log
if grep -q "Attached Custom Shaders: 7 " build/windows/play-frame.log; then
  echo "== the add-on carries its seven replacement programs (DXIL)"
else
  echo "== the add-on carries NO replacement programs: it changes nothing in the game (built with VANTOR_DXIL_PROGRAMS=OFF?)"
fi

echo "== packing the release"
package=$(scripts/package.sh --no-build)
echo "== the release package is $package"

echo "== rendering the preview (Vanilla and Vanilla+ at 400, 1000 and 4000 nits) on Mesa's CPU Vulkan device"
cmake --preset native >/dev/null
cmake --build --preset native --target vantor-preview
build/native/tools/preview/vantor-preview --out build/preview
