#!/bin/sh
# Renders the preview pictures that the README shows into docs/: the built-in
# scene's plot and sheet, the four pictures of the settings page, and the
# sheets of two real HDR photographs (the night sky and the sunset over a city
# square, from scripts/fetch-hdri.sh's cache),
# each through Vanilla and Vanilla+ at 400, 1000 and 4000 nits with the default
# settings, and the add-on's three analysis views of each. Small sheets, so
# that the repository stays light.
#
# Run twice on one source it writes the same bytes: the renderer on Mesa's CPU
# device gives the same pixels run to run, the PNGs carry no time, and the
# build time that the settings page shows is a fixed one (SOURCE_DATE_EPOCH,
# 2026-01-01 unless set), so that a commit that changes nothing the pictures
# show leaves them as they are.
set -eu
cd "$(dirname "$0")/.."
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(TZ=UTC date -d "2026-01-01 00:00:00" +%s)}
export SOURCE_DATE_EPOCH

scripts/bootstrap.sh
cmake --preset native >/dev/null
cmake --build --preset native --target vantor-preview
preview=build/native/tools/preview/vantor-preview
hdri=${VANTOR_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor}/hdri/pmndrs-assets-1.7.0
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$preview" --out "$work/synthetic" --sheet-width 320 >/dev/null
cp "$work/synthetic/plot.png" docs/preview-plot.png
cp "$work/synthetic/sheet.png" docs/preview-synthetic.png
for page in settings-page settings-page-vanilla settings-page-notice settings-page-nits-map; do
  cp "$work/synthetic/$page.png" "docs/$page.png"
done
for name in night sunset; do
  "$preview" --out "$work/$name" --input "$hdri/$name.exr" --sheet-width 200 >/dev/null
  cp "$work/$name/sheet.png" "docs/preview-$name.png"
done
# The add-on's analysis views (Peak Calibration, Nits Map, Split Compare) of
# Vanilla+ at 1000 nits, on the built-in scene and the two photographs.
"$preview" --out "$work/views-synthetic" --peak 1000 --views --sheet-width 320 >/dev/null
cp "$work/views-synthetic/views.png" docs/preview-views-synthetic.png
for name in night sunset; do
  "$preview" --out "$work/views-$name" --input "$hdri/$name.exr" --peak 1000 --views --sheet-width 320 >/dev/null
  cp "$work/views-$name/views.png" "docs/preview-views-$name.png"
done
# The shadow view of Vanilla+ at 1000 nits with Night Black Fix 0, 50 and 100.
for fix in 0 50 100; do
  "$preview" --out "$work/fix$fix" --peak 1000 --night-black-fix "$fix" --sheet-width 320 >/dev/null
  cp "$work/fix$fix/shadows_vanillaplus_1000nits.png" "docs/preview-shadows-fix$fix.png"
done
ls -l docs/preview-*.png docs/settings-page*.png
