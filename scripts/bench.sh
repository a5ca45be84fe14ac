#!/bin/sh
# Runs every benchmark and writes one summary table, build/bench/summary.md:
#   native  vantor_bench (Google Benchmark): command actions and shader hash
#   wine    vantor_wine_bench.exe: the real Windows add-on under Wine
#   gpu     vantor_gpu_bench: the replacement programs on Mesa's CPU Vulkan device
# Each figure is a ratio against a baseline measured in the same run (or a
# time, with its spread). The full outputs are kept beside the table.
#
#   scripts/bench.sh            full run (about ten minutes on two cores)
#   scripts/bench.sh --smoke    one short repetition of each: proves that they
#                               build and run; its figures mean nothing
set -eu

usage() {
  cat <<'USAGE'
usage: scripts/bench.sh [--smoke]
Runs every benchmark (native, the Windows add-on under Wine, GPU) and writes
the summary table build/bench/summary.md.
  --smoke     one short repetition of each, into build/bench-smoke: proves
              that they build and run; its figures mean nothing
  -h, --help  print this
USAGE
}
smoke=0
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --smoke) [ $smoke -eq 0 ] || { echo "bench.sh: unknown argument: $arg" >&2; usage >&2; exit 2; }; smoke=1 ;;
    *) echo "bench.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
out=build/bench
[ $smoke -eq 1 ] && out=build/bench-smoke
mkdir -p "$out"

cmake --preset native >/dev/null
cmake --build --preset native --target vantor_bench vantor_gpu_bench >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target vantor_wine_bench >/dev/null

if [ $smoke -eq 1 ]; then
  native_args="--benchmark_min_time=0.001"
  wine_args="--quick"
  gpu_args="--width 64 --height 64 --warmup 0 --rounds 1"
else
  native_args="--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
  wine_args=""
  gpu_args=""
fi

echo "== native (Google Benchmark)"
# shellcheck disable=SC2086
build/native/bench/vantor_bench --benchmark_filter='CommandAction|ShaderHash/|ZlibCrc32' $native_args \
  --benchmark_counters_tabular=false >"$out/native.txt" 2>&1
cat "$out/native.txt"

echo "== Windows add-on under Wine"
# shellcheck disable=SC2086
cmake/wine-run.sh build/windows/bench/wine/vantor_wine_bench.exe $wine_args \
  build/windows/vantor-halcyon2.addon64 build/windows/bench/wine/vantor_null_addon.dll >"$out/wine.raw" 2>&1
tr -d '\r' <"$out/wine.raw" >"$out/wine.txt"  # the Windows program ends its lines with CR LF
cat "$out/wine.txt"

echo "== GPU (Mesa's CPU Vulkan device)"
# shellcheck disable=SC2086
build/native/bench/gpu/vantor_gpu_bench $gpu_args >"$out/gpu.txt" 2>&1
cat "$out/gpu.txt"

# The summary: one row per figure. Native rows are the medians (or, in a
# smoke run, the single runs) of Google Benchmark with their counters.
{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)), $(wine --version 2>/dev/null || echo 'no Wine'), GPU: $(sed -n 's/^GPU benchmark on \(.*\): [0-9]*x[0-9]*.*/\1/p' "$out/gpu.txt")"
  [ $smoke -eq 1 ] && echo "(smoke run: one short repetition, the figures mean nothing)"
  echo
  echo "| where | what | result | detail |"
  echo "| --- | --- | --- | --- |"
  if [ $smoke -eq 1 ]; then pattern='^(CommandAction|ShaderHash|ZlibCrc32)'; else pattern='_median'; fi
  awk -v pattern="$pattern" '$0 ~ pattern && $1 !~ /^-/ {
      name = $1; sub(/_median$/, "", name)
      detail = ""
      for (i = 7; i <= NF; ++i) detail = detail (detail == "" ? "" : " ") $i
      printf "| native | %s | %s %s | %s |\n", name, $2, $3, detail
    }' "$out/native.txt"
  awk -F '\t' '$1 == "result" { printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }' "$out/wine.txt" "$out/gpu.txt"
} >"$out/summary.md"

echo "== summary ($out/summary.md)"
cat "$out/summary.md"
