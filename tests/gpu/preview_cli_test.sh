#!/bin/sh
# Runs vantor-preview as a person would: the default run, an input image, bad
# input (one error line, non-zero exit, nothing left behind), and a font or a
# Vulkan device that fails (the other pictures still written).
set -u
preview="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. Default run: twelve pictures, the sheet and the plot, HDR10 pictures
# 16-bit, and the three pictures of the settings page.
"$preview" --out "$work/out" > "$work/log" 2>&1 || fail "default run exited $?: $(cat "$work/log")"
for stem in vanilla vanillaplus_400nits vanillaplus_1000nits vanillaplus_4000nits; do
  for kind in hdr10 sdr shadows; do
    f="$work/out/${kind}_${stem}.png"
    [ -s "$f" ] || fail "missing $f"
    grep -q "$f" "$work/log" || fail "$f not reported"
  done
  depth=$(od -An -tu1 -j24 -N1 "$work/out/hdr10_${stem}.png" | tr -d ' ')
  [ "$depth" = 16 ] || fail "hdr10_${stem}.png has bit depth $depth"
done
[ -s "$work/out/plot.png" ] || fail "missing plot.png"
[ -s "$work/out/sheet.png" ] || fail "missing sheet.png"
grep -q "the game's cap [0-9]* nits" "$work/log" || fail "the game's cap is not shown"
grep -q '\[4/4\]' "$work/log" || fail "no progress shown"
for page in settings-page settings-page-vanilla settings-page-notice; do
  f="$work/out/$page.png"
  [ -s "$f" ] || fail "missing $f"
  grep -q "$f" "$work/log" || fail "$f not reported"
done
[ "$(ls "$work/out" | wc -l)" = 17 ] || fail "unexpected files: $(ls "$work/out")"

# 2. A Radiance image as input (8x8 flat RGBE pixels of 1.0).
{ printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n'; i=0; while [ $i -lt 64 ]; do printf '\200\200\200\201'; i=$((i + 1)); done; } > "$work/in.hdr"
"$preview" --out "$work/hdr" --input "$work/in.hdr" --peak 600 > "$work/log" 2>&1 || fail "hdr input exited $?: $(cat "$work/log")"
[ -s "$work/hdr/hdr10_vanillaplus_600nits.png" ] || fail "hdr input: no picture"

# 3. Bad input: one line on stderr, non-zero exit, no output folder, no staging folder.
check_bad() {
  expected_exit="$1"; shift
  rm -rf "$work/bad"
  "$preview" --out "$work/bad" "$@" > "$work/stdout" 2> "$work/stderr"
  status=$?
  [ "$status" = "$expected_exit" ] || fail "$* exited $status, expected $expected_exit"
  [ "$(wc -l < "$work/stderr")" = 1 ] || fail "$*: error is not one line: $(cat "$work/stderr")"
  [ ! -e "$work/bad" ] || fail "$*: output folder left behind"
  ls "$work" | grep -q partial && fail "$*: staging folder left behind"
  return 0
}
check_bad 2 --peak 5000
check_bad 2 --night-black-fix -1
check_bad 2 --frobnicate
check_bad 2 --gamma-fix
check_bad 1 --input "$work/does-not-exist.exr"
echo "not an image" > "$work/broken.hdr"
check_bad 1 --input "$work/broken.hdr"
check_bad 1 --input "$work/in.png"

# 4. A part that cannot run: the preview says which, writes the other part's
# pictures and exits 1.
check_partial() {
  what="$1"; expected="$2"; shift 2
  rm -rf "$work/part"
  "$@" --out "$work/part" > "$work/stdout" 2> "$work/stderr"
  status=$?
  [ "$status" = 1 ] || fail "$what: exited $status, expected 1"
  [ "$(wc -l < "$work/stderr")" = 1 ] || fail "$what: error is not one line: $(cat "$work/stderr")"
  got=$(ls "$work/part" 2>/dev/null | tr '\n' ' ')
  [ "$got" = "$expected" ] || fail "$what: wrote '$got', expected '$expected'"
  ls "$work" | grep -q partial && fail "$what: staging folder left behind"
  return 0
}
pages="settings-page-notice.png settings-page-vanilla.png settings-page.png "
scene="hdr10_vanilla.png hdr10_vanillaplus_1000nits.png plot.png sdr_vanilla.png sdr_vanillaplus_1000nits.png \
shadows_vanilla.png shadows_vanillaplus_1000nits.png sheet.png "
VK_ICD_FILENAMES="$work/no-such-icd.json" check_partial "no Vulkan device" "$pages" "$preview" --peak 1000
grep -q "cannot start the Vulkan device.*mesa-vulkan-drivers" "$work/stderr" ||
  fail "no-device error does not say so or name mesa-vulkan-drivers: $(cat "$work/stderr")"
check_partial "missing font" "$scene" "$preview" --peak 1000 --font "$work/no-such-font.ttf"
grep -q "settings page.*cannot open the font file $work/no-such-font.ttf" "$work/stderr" ||
  fail "missing-font error does not name the font: $(cat "$work/stderr")"
echo "not a font" > "$work/broken.ttf"
check_partial "broken font" "$scene" "$preview" --peak 1000 --font "$work/broken.ttf"
grep -q "$work/broken.ttf is not a TrueType or OpenType font" "$work/stderr" ||
  fail "broken-font error does not say so: $(cat "$work/stderr")"

if [ "$failures" = 0 ]; then echo "preview CLI: all checks passed"; exit 0; fi
exit 1
