#!/bin/sh
# Builds the fuzz targets (the `fuzz` preset: clang, libFuzzer, AddressSanitizer
# and UBSan) and runs each for SECONDS (default 10), starting from the seeds in
# fuzz/corpus/<target> and the corpus earlier runs grew in build/fuzz/corpus.
# Any crash, sanitizer report, leak or time-out is a finding: the input is kept
# in build/fuzz/findings/<target>/ and the script fails. One line per target
# gives executions and seconds.
#
#   scripts/fuzz.sh            # 10 s each
#   scripts/fuzz.sh 3600       # a long run: an hour each
#   FUZZ_TARGETS="fuzz_layout_injection" scripts/fuzz.sh 600
#   scripts/fuzz.sh --help
set -eu

all_targets="fuzz_config_text fuzz_settings_loader fuzz_layout_injection fuzz_dxil_container"
usage() {
  cat <<USAGE
usage: scripts/fuzz.sh [SECONDS]
Builds the fuzz targets and runs each for SECONDS (a whole number above 0,
default 10); any finding fails the run and is kept in build/fuzz/findings/.
FUZZ_TARGETS chooses the targets (default: all of them):
  $all_targets
USAGE
}
bad() {
  echo "fuzz.sh: $1" >&2
  usage >&2
  exit 2
}

seconds=10
if [ $# -ge 1 ]; then
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --?*) bad "unknown argument: $1" ;;
    "" | *[!0-9]* | 0*) bad "'$1' is not a number of seconds (a whole number above 0)" ;;
  esac
  seconds=$1
fi
[ $# -le 1 ] || bad "unknown argument: $2"

targets=${FUZZ_TARGETS:-$all_targets}
case "$targets" in
  *[!\ \	]*) ;;
  *) bad "FUZZ_TARGETS names no target (the targets: $all_targets)" ;;
esac
for target in $targets; do
  case " $all_targets " in
    *" $target "*) ;;
    *) bad "unknown fuzz target in FUZZ_TARGETS: $target (the targets: $all_targets)" ;;
  esac
done

cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
for target in $targets; do
  work=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  log=build/fuzz/$target.log
  mkdir -p "$work" "$findings"
  # New inputs go into the first directory; the seeds in the repository stay as they are.
  if build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    took=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s (${took:-?}/s), no finding"
  else
    echo "fuzz: $target: FINDING (inputs in $findings/)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
