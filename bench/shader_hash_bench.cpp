// The shader hash against zlib's crc32 on the same buffers, in the same run.
// Read the ratio from the bytes_per_second columns:
//   vantor_bench --benchmark_filter=ShaderHash
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "utils/shader/shader_hash.hpp"

namespace {

namespace shader = vantor::utils::shader;

// Hands out the same 1 MiB buffer whatever size is asked for; callers read only their first n
// bytes, so n must not exceed 1 << 20.
const std::vector<uint8_t>& Buffer(size_t size) {
  // Filled once, on the first call, which each benchmark makes before its timed loop. The fixed
  // seed gives every benchmark the same bytes.
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(size_t{1} << 20);
    std::mt19937 rng(7);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  (void)size;
  return bytes;
}

void BM_ZlibCrc32(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& b = Buffer(n);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, b.data(), static_cast<uInt>(n)));
  // Total bytes over all iterations, from which the library derives bytes_per_second; at 4 KiB,
  // 1000 iterations count as 4,096,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_ShaderHash(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& b = Buffer(n);
  for (auto _ : state) benchmark::DoNotOptimize(shader::ComputeHash(b.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  // Any choice other than carryless is labelled slice_by_8, so a further implementation would need
  // its own case here.
  state.SetLabel(shader::ChosenImplementation() == shader::HashImplementation::carryless ? "carryless"
                                                                                         : "slice_by_8");
}

template <shader::HashImplementation kImplementation>
void BM_ShaderHashWith(benchmark::State& state) {
  // Checked before the loop, so an implementation this processor lacks shows as an error instead
  // of being run.
  if (!shader::IsAvailable(kImplementation)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& b = Buffer(n);
  // Starts from 0, as the zlib call does, and covers the n bytes in one call.
  for (auto _ : state) benchmark::DoNotOptimize(shader::ExtendHashWith(kImplementation, 0, b.data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// 4 KiB and 1 MiB; the larger uses the whole buffer.
BENCHMARK(BM_ZlibCrc32)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_ShaderHash)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_ShaderHashWith, shader::HashImplementation::slice_by_8)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_ShaderHashWith, shader::HashImplementation::bytewise)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
