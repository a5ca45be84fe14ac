#!/bin/sh
# Runs vantor-preview as a person would: the default run, input images, bad
# input (one error line naming the problem, its exit status, nothing rendered
# and nothing left behind), a part that cannot run (no font, no Vulkan device,
# no gnuplot: the other pictures still written), the analysis views, an output
# path with a quote and an interrupt.
#   tests/gpu/preview_cli_test.sh <vantor-preview>
set -u
preview="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first 256 bytes of a file (a PNG's chunks before its image data) as one line of hex.
hex() { head -c 256 "$1" | od -An -tx1 -v | tr -d ' \n'; }
# Little-endian integers for the image files below.
le32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
# A Radiance file of W x H pixels of 1.0, each row run-length encoded (runs of
# at most 127): rle_hdr W H > file.
rle_hdr() {
  printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n' "$2" "$1"
  y=0
  while [ $y -lt "$2" ]; do
    printf '\002\002'; printf "$(printf '\\%03o\\%03o' $(($1 >> 8)) $(($1 & 255)))"
    for value in 200 200 200 201; do
      left=$1
      while [ $left -gt 0 ]; do
        n=$left; [ $n -gt 127 ] && n=127
        printf "$(printf '\\%03o\\%03o' $((128 + n)) $value)"
        left=$((left - n))
      done
    done
    y=$((y + 1))
  done
}

# 1. Default run: twelve pictures, the sheet and the plot, HDR10 pictures
# 16-bit and marked as PQ BT.2020 (a cICP chunk 9 16 0 1 before the image
# data; the SDR pictures have none), and the three pictures of the settings page.
"$preview" --out "$work/out" > "$work/log" 2>&1 || fail "default run exited $?: $(cat "$work/log")"
cicp=000000046349435009100001  # length 4, "cICP", BT.2020, PQ, RGB, full range
for stem in vanilla vanillaplus_400nits vanillaplus_1000nits vanillaplus_4000nits; do
  for kind in hdr10 sdr shadows; do
    f="$work/out/${kind}_${stem}.png"
    [ -s "$f" ] || fail "missing $f"
    grep -q "$f" "$work/log" || fail "$f not reported"
  done
  depth=$(od -An -tu1 -j24 -N1 "$work/out/hdr10_${stem}.png" | tr -d ' ')
  [ "$depth" = 16 ] || fail "hdr10_${stem}.png has bit depth $depth"
  bytes=$(hex "$work/out/hdr10_${stem}.png")
  at=$(awk -v h="$bytes" -v c="$cicp" 'BEGIN { print index(h, c) }')
  data=$(awk -v h="$bytes" 'BEGIN { print index(h, "49444154") }')  # IDAT
  [ "$at" -gt 0 ] && [ "$at" -lt "$data" ] || fail "hdr10_${stem}.png: no cICP 9 16 0 1 before the image data"
  hex "$work/out/sdr_${stem}.png" | grep -q 63494350 && fail "sdr_${stem}.png has a cICP chunk"
done
[ -s "$work/out/plot.png" ] || fail "missing plot.png"
[ -s "$work/out/sheet.png" ] || fail "missing sheet.png"
grep -q "the game's cap [0-9]* nits" "$work/log" || fail "the game's cap is not shown"
grep -q '\[4/4\]' "$work/log" || fail "no progress shown"
for page in settings-page settings-page-vanilla settings-page-notice settings-page-nits-map; do
  f="$work/out/$page.png"
  [ -s "$f" ] || fail "missing $f"
  grep -q "$f" "$work/log" || fail "$f not reported"
done
[ "$(ls "$work/out" | wc -l)" = 18 ] || fail "unexpected files: $(ls "$work/out")"
# --help's default Paper White at 1000 nits is the one the run used.
help_white=$("$preview" --help | sed -n "s/.*the game's at each peak, \([0-9.]*\) at 1000.*/\1/p")
run_white=$(sed -n 's/.*Vanilla+ at 1000 nits, paper white \([0-9.]*\):.*/\1/p' "$work/log")
[ -n "$run_white" ] && [ "$help_white" = "$run_white" ] ||
  fail "--help says Paper White $help_white at 1000 nits, the run used ${run_white:-none}"

# 2. A Radiance image as input (8x8 flat RGBE pixels of 1.0): no plot, and the
# run says so.
{ printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n'; i=0; while [ $i -lt 64 ]; do printf '\200\200\200\201'; i=$((i + 1)); done; } > "$work/in.hdr"
"$preview" --out "$work/hdr" --input "$work/in.hdr" --peak 600 > "$work/log" 2>&1 || fail "hdr input exited $?: $(cat "$work/log")"
[ -s "$work/hdr/hdr10_vanillaplus_600nits.png" ] || fail "hdr input: no picture"
[ -s "$work/hdr/sheet.png" ] || fail "hdr input: no sheet"
[ -e "$work/hdr/plot.png" ] && fail "hdr input: a plot of the built-in scene's ramp"
grep -q "^no plot: " "$work/log" || fail "hdr input: the run does not say that no plot is written: $(cat "$work/log")"

# 3. An OpenEXR image (4x2 pixels, 32-bit float, uncompressed) with a NaN and
# an infinity: rendered, and the two pixels counted.
{
  printf '\166\057\061\001\002\000\000\000'
  printf 'channels\000chlist\000'; le32 55
  for channel in B G R; do printf '%s\000' $channel; le32 2; printf '\000\000\000\000'; le32 1; le32 1; done
  printf '\000'
  printf 'compression\000compression\000'; le32 1; printf '\000'
  for window in dataWindow displayWindow; do printf '%s\000box2i\000' $window; le32 16; le32 0; le32 0; le32 3; le32 1; done
  printf 'lineOrder\000lineOrder\000'; le32 1; printf '\000'
  printf 'pixelAspectRatio\000float\000'; le32 4; printf '\000\000\200\077'
  printf 'screenWindowCenter\000v2f\000'; le32 8; le32 0; le32 0
  printf 'screenWindowWidth\000float\000'; le32 4; printf '\000\000\200\077'
  printf '\000'
} > "$work/header.exr"
one='\000\000\200\077' nan='\000\000\300\177' inf='\000\000\200\177'
start=$(($(wc -c < "$work/header.exr") + 16))
{
  cat "$work/header.exr"; le32 $start; le32 0; le32 $((start + 56)); le32 0
  le32 0; le32 48; printf "$one$one$one$one" ; printf "$one$one$one$one"; printf "$nan$one$one$one"
  le32 1; le32 48; printf "$one$one$one$one" ; printf "$one$one$one$one"; printf "$one$inf$one$one"
} > "$work/nan.exr"
"$preview" --out "$work/nan" --input "$work/nan.exr" --peak 1000 > "$work/log" 2> "$work/stderr" ||
  fail "NaN input exited $?: $(cat "$work/log" "$work/stderr")"
[ -s "$work/nan/hdr10_vanillaplus_1000nits.png" ] || fail "NaN input: no picture"
grep -q "warning: 2 of 8 pixels of $work/nan.exr are NaN or infinite" "$work/stderr" ||
  fail "NaN input: the pixels are not counted: $(cat "$work/stderr")"

# 4. Bad input: its exit status, one line on stderr that says what is wrong,
# nothing rendered (stdout empty: every check comes first), no output folder
# and no staging folder.
printf 'not an image\n' > "$work/broken.hdr"
: > "$work/a-file"
head -c 150 "$work/in.hdr" > "$work/cut-flat.hdr"                  # a header of 45 bytes, 3 rows of 32 and a bit
rle_hdr 16 8 > "$work/rle.hdr"
head -c $((46 + 5 * 12 + 7)) "$work/rle.hdr" > "$work/cut-rle.hdr"  # a header of 46 bytes, 5 rows of 12 and a bit
rle_hdr 2000 4 > "$work/wide.hdr"
rle_hdr 8 40 > "$work/tall.hdr"
printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 20000\n' > "$work/large.hdr"
# Each case: exit status | an extended regular expression for stderr | the
# arguments, ;-separated (@W@ is the work folder).
while IFS='|' read -r expected_exit expected_text args; do
  [ -n "$expected_exit" ] || continue
  expected_text=$(printf '%s' "$expected_text" | sed "s|@W@|$work|g")
  args=$(printf '%s' "$args" | sed "s|@W@|$work|g")
  old_ifs=$IFS; IFS=';'
  # shellcheck disable=SC2086
  set -- $args
  IFS=$old_ifs
  rm -rf "$work/bad"
  "$preview" "$@" > "$work/stdout" 2> "$work/stderr"
  status=$?
  label="$*"
  [ "$status" = "$expected_exit" ] || fail "$label: exited $status, expected $expected_exit"
  [ "$(wc -l < "$work/stderr")" = 1 ] || fail "$label: error is not one line: $(cat "$work/stderr")"
  grep -Eq -- "$expected_text" "$work/stderr" || fail "$label: error does not match '$expected_text': $(cat "$work/stderr")"
  [ -s "$work/stdout" ] && fail "$label: rendered before the error: $(head -n 3 "$work/stdout")"
  [ ! -e "$work/bad" ] || fail "$label: output folder left behind"
  partial=$(find "$work" /sys -maxdepth 2 -name '*.partial.*' 2>/dev/null)
  [ -z "$partial" ] || { fail "$label: staging folder left behind: $partial"; rm -rf $partial; }
done <<CASES
2|^vantor-preview: --peak 5000 is outside 48\.\.4000 \(see --help\)$|--out;@W@/bad;--peak;5000
2|^vantor-preview: --night-black-fix -1 is outside 0\.\.100|--out;@W@/bad;--night-black-fix;-1
2|^vantor-preview: unknown option --frobnicate|--out;@W@/bad;--frobnicate
2|^vantor-preview: --gamma-fix needs a value|--out;@W@/bad;--gamma-fix
2|^vantor-preview: --out DIR is required|--peak;1000
1|^vantor-preview: error: cannot read OpenEXR image @W@/does-not-exist\.exr|--out;@W@/bad;--input;@W@/does-not-exist.exr
1|^vantor-preview: error: cannot open input image @W@/does-not-exist\.hdr$|--out;@W@/bad;--input;@W@/does-not-exist.hdr
1|^vantor-preview: error: cannot read Radiance image @W@/broken\.hdr: not a Radiance file$|--out;@W@/bad;--input;@W@/broken.hdr
1|^vantor-preview: error: input image @W@/in\.png is neither a Radiance \.hdr nor an OpenEXR \.exr file$|--out;@W@/bad;--input;@W@/in.png
1|^vantor-preview: error: cannot read Radiance image @W@/cut-flat\.hdr: the file is cut short \(3 of 8 rows|--out;@W@/bad;--input;@W@/cut-flat.hdr
1|^vantor-preview: error: cannot read Radiance image @W@/cut-rle\.hdr: the file is cut short \(5 of 8 rows|--out;@W@/bad;--input;@W@/cut-rle.hdr
1|^vantor-preview: error: input image @W@/large\.hdr is 20000x2 pixels: the preview takes 1 to 16384 pixels a side$|--out;@W@/bad;--input;@W@/large.hdr
1|^vantor-preview: error: input image @W@/wide\.hdr is 2000x4 pixels: the sheet takes pictures at most 16 times as wide as they are tall$|--out;@W@/bad;--input;@W@/wide.hdr
1|^vantor-preview: error: input image @W@/tall\.hdr is 8x40 pixels: the sheet takes pictures at most 4 times as tall as they are wide$|--out;@W@/bad;--input;@W@/tall.hdr
1|^vantor-preview: error: cannot write the output folder @W@/a-file: it exists and is not a folder$|--out;@W@/a-file
1|^vantor-preview: error: cannot write the output folder @W@/a-file/bad/deeper: @W@/a-file is not a folder$|--out;@W@/a-file/bad/deeper
1|^vantor-preview: error: cannot write the output folder /sys/vantor-preview-test/bad: |--out;/sys/vantor-preview-test/bad
CASES
# The RLE file whole is a picture (the cut-short case above is not about the encoding).
"$preview" --out "$work/rle" --input "$work/rle.hdr" --peak 1000 > "$work/log" 2>&1 || fail "whole RLE file exited $?: $(cat "$work/log")"

# 5. A part that cannot run: the preview says which, writes the other parts'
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
  find "$work" -name '*.partial.*' | grep -q . && fail "$what: staging folder left behind"
  return 0
}
pages="settings-page-nits-map.png settings-page-notice.png settings-page-vanilla.png settings-page.png "
scene="hdr10_vanilla.png hdr10_vanillaplus_1000nits.png plot.png sdr_vanilla.png sdr_vanillaplus_1000nits.png \
shadows_vanilla.png shadows_vanillaplus_1000nits.png sheet.png "
VK_ICD_FILENAMES="$work/no-such-icd.json" check_partial "no Vulkan device" "$pages" "$preview" --peak 1000
grep -q "cannot start the Vulkan device.*mesa-vulkan-drivers" "$work/stderr" ||
  fail "no-device error does not say so or name mesa-vulkan-drivers: $(cat "$work/stderr")"
# The page's build time is SOURCE_DATE_EPOCH when it is set: pictures of one
# time are the same bytes, of another time not (only the pages, no device).
for epoch in 0 86400 0; do
  SOURCE_DATE_EPOCH=$epoch VK_ICD_FILENAMES="$work/no-such-icd.json" "$preview" --peak 1000 --out "$work/epoch$epoch.new" \
    > /dev/null 2>&1
  [ -e "$work/epoch$epoch" ] && { cmp -s "$work/epoch$epoch/settings-page.png" "$work/epoch$epoch.new/settings-page.png" ||
    fail "SOURCE_DATE_EPOCH=$epoch drew two different pages"; }
  rm -rf "$work/epoch$epoch"; mv "$work/epoch$epoch.new" "$work/epoch$epoch"
done
cmp -s "$work/epoch0/settings-page.png" "$work/epoch86400/settings-page.png" &&
  fail "the settings page does not show SOURCE_DATE_EPOCH as its build time"
check_partial "missing font" "$scene" "$preview" --peak 1000 --font "$work/no-such-font.ttf"
grep -q "settings page.*cannot open the font file $work/no-such-font.ttf" "$work/stderr" ||
  fail "missing-font error does not name the font: $(cat "$work/stderr")"
echo "not a font" > "$work/broken.ttf"
check_partial "broken font" "$scene" "$preview" --peak 1000 --font "$work/broken.ttf"
grep -q "$work/broken.ttf is not a TrueType or OpenType font" "$work/stderr" ||
  fail "broken-font error does not say so: $(cat "$work/stderr")"
check_partial "no gnuplot" "hdr10_vanilla.png hdr10_vanillaplus_600nits.png sdr_vanilla.png \
sdr_vanillaplus_600nits.png $pages" env PATH="$work/no-such-folder" "$preview" --peak 600
grep -q "error: gnuplot is not on the PATH (Debian package gnuplot-nox), so the shadow views, the sheet and the plot are not drawn" \
  "$work/stderr" || fail "no-gnuplot error does not say so: $(cat "$work/stderr")"
mv "$work/part" "$work/peak600"

# 6. An output path with a quote, at another peak and paper white: every
# picture, and the settings page's pictures follow --peak (the no-gnuplot run
# at 600 against the default run at 1000) and --paper-white (250 against the
# game's at 600).
quoted="$work/it's \"here\""
"$preview" --out "$quoted" --peak 600 --paper-white 250 > "$work/log" 2>&1 || fail "quoted path exited $?: $(cat "$work/log")"
[ "$(ls "$quoted" 2>/dev/null | wc -l)" = 12 ] || fail "quoted path: wrote $(ls "$quoted" 2>/dev/null | tr '\n' ' ')"
cmp -s "$work/out/settings-page.png" "$work/peak600/settings-page.png" &&
  fail "the settings page at --peak 600 is the one at 1000"
cmp -s "$work/peak600/settings-page.png" "$quoted/settings-page.png" &&
  fail "the settings page with --paper-white 250 is the one with the game's paper white"

# The analysis views: each view's HDR10 picture (16-bit, marked PQ BT.2020)
# and SDR picture, and the three side by side.
"$preview" --out "$work/views" --peak 1000 --views > "$work/log" 2>&1 || fail "--views exited $?: $(cat "$work/log")"
for view in peak_calibration nits_map split_compare; do
  for kind in hdr10 sdr; do
    [ -s "$work/views/${kind}_view_${view}.png" ] || fail "--views: missing ${kind}_view_${view}.png"
  done
  hex "$work/views/hdr10_view_${view}.png" | grep -q "$cicp" || fail "--views: hdr10_view_${view}.png has no cICP"
done
[ -s "$work/views/views.png" ] || fail "--views: missing views.png"
[ -e "$work/out/views.png" ] && fail "views.png written without --views"

# 7. An interrupt while the pictures are written removes the staging folder and
# ends the run by the signal (status 130).
env --default-signal=INT "$preview" --out "$work/interrupted" > /dev/null 2>&1 &
pid=$!
tries=0
until find "$work" -path '*interrupted.partial.*/*.png' | grep -q .; do
  tries=$((tries + 1))
  [ $tries -lt 600 ] || break
  sleep 0.1
done
kill -INT $pid
wait $pid
status=$?
[ $status = 130 ] || fail "interrupt: exited $status, expected 130"
[ -z "$(find "$work" -name '*interrupted*')" ] || fail "interrupt: left $(find "$work" -name '*interrupted*')"

if [ "$failures" = 0 ]; then echo "preview CLI: all checks passed"; exit 0; fi
exit 1
