// GPU cost of the replacement programs on Mesa's CPU Vulkan device (lavapipe):
// the Vanilla and the Vanilla+ composite on the same scene with the same
// inputs (only the tone-map mode of the injected block differs), and the
// colour-table build. Each program is timed with GPU timestamp queries around
// each of many dispatches, after warm-up rounds; the programs take turns
// within each round, so that a change of load on the machine reaches all of
// them alike. Vanilla+ / Vanilla is the median over rounds of the two
// composites' times in the same round, against two baselines: the same
// program in Vanilla mode, and the program built with Vanilla+ compiled out
// (lavapipe runs both sides of a branch, so there the first also pays for
// Vanilla+; a GPU skips a branch that no pixel takes). Vanilla+ with the
// analysis view off is also timed against the program built with the views
// compiled out: what the views cost while off. Beside the GPU timestamps it shows the
// CPU time the process spent on each dispatch: on a CPU device that is the
// work itself, and other processes loading the machine do not inflate it.
//
//   vantor_gpu_bench [--width 1920] [--height 1080] [--warmup 2] [--rounds 15]
//                    [--program NAME]...
//
// Prints a table, then one "result" line per figure for scripts/bench.sh.
// --program (by the name in the table's first column) times just the programs
// named and prints their rows, not the figures: for a profiler, which counts
// the instructions a program runs whatever else loads the machine, e.g.
//   valgrind --tool=callgrind vantor_gpu_bench --width 256 --height 128
//     --warmup 0 --rounds 1 --program "CompositeBlur Vanilla+".
#include <algorithm>
#include <span>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_inputs.hpp"
#include "gpu_context.hpp"
#include "scene.hpp"

namespace vantor::gpu_bench {
// generated: blur and lens without Vanilla+, then blur and lens without the analysis views
std::span<const unsigned char> VariantSpirv(std::size_t index);
}

namespace {

using namespace vantor;

enum Variant : size_t { kBlurVanillaOnly, kLensVanillaOnly, kBlurWithoutViews, kLensWithoutViews };

std::span<const uint32_t> VariantProgram(Variant variant) {
  const std::span<const unsigned char> bytes = gpu_bench::VariantSpirv(variant);
  return {reinterpret_cast<const uint32_t*>(bytes.data()), bytes.size() / sizeof(uint32_t)};
}
using namespace vantor::preview;

struct Stats {
  double median = 0, low = 0, high = 0;  // low/high: 10th and 90th percentiles
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(std::lround(q * double(v.size() - 1)))]; };
  return {at(0.5), at(0.1), at(0.9)};
}

int Usage() {
  std::fprintf(stderr,
               "usage: vantor_gpu_bench [--width N] [--height N] [--warmup N] [--rounds N] [--program NAME]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 1920, height = 1080, warmup = 2, rounds = 15;
  std::vector<std::string> programs;  // --program: time just these
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--program") {
      programs.emplace_back(argv[++i]);
      continue;
    }
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value < (arg == "--warmup" ? 0 : 1)) return Usage();
    if (arg == "--width") width = uint32_t(value);
    else if (arg == "--height") height = uint32_t(value);
    else if (arg == "--warmup") warmup = uint32_t(value);
    else if (arg == "--rounds") rounds = uint32_t(value);
    else return Usage();
  }
  width = std::max<uint32_t>(64, (width + 7) / 8 * 8);  // the scene's own limits
  height = std::max<uint32_t>(64, height);

  std::string error;
  auto gpu = GpuContext::Create(error);
  if (!gpu) {
    std::fprintf(stderr, "vantor_gpu_bench: %s\n", error.c_str());
    return 1;
  }
  try {
    const PreviewScene scene = DefaultScene(width, height);
    CompositeInputs inputs;
    inputs.scene = scene.scene;
    inputs.ui = scene.ui;
    CompositeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.hdrGamma = 2.2f;
    settings.hdrWhiteNits = 300.0f;
    const game::ShaderInjectData vanilla_plus = DefaultInjection();
    game::ShaderInjectData vanilla = vanilla_plus;
    vanilla.toneMapTypeV2 = 0.0f;
    const std::vector<float> table = BuildColourTable(*gpu, 0, DefaultGrade(), vanilla_plus);

    struct Entry {
      const char* name;
      PreparedProgram program;
      double pixels;
    };
    const double frame_pixels = double(width) * height;
    std::vector<Entry> entries = {
        {"CompositeBlur Vanilla", PrepareComposite(*gpu, shaders::Program::CompositeBlur, settings, vanilla, table, inputs), frame_pixels},
        {"CompositeBlur Vanilla+", PrepareComposite(*gpu, shaders::Program::CompositeBlur, settings, vanilla_plus, table, inputs), frame_pixels},
        {"CompositeLens Vanilla", PrepareComposite(*gpu, shaders::Program::CompositeLens, settings, vanilla, table, inputs), frame_pixels},
        {"CompositeLens Vanilla+", PrepareComposite(*gpu, shaders::Program::CompositeLens, settings, vanilla_plus, table, inputs), frame_pixels},
        {"LookupBuild0 (colour table)", PrepareColourTable(*gpu, 0, DefaultGrade(), vanilla_plus), 32.0 * 32 * 32},
        {"CompositeBlur Vanilla only", PrepareComposite(*gpu, shaders::Program::CompositeBlur, settings, vanilla, table, inputs), frame_pixels},
        {"CompositeLens Vanilla only", PrepareComposite(*gpu, shaders::Program::CompositeLens, settings, vanilla, table, inputs), frame_pixels},
        {"CompositeBlur V+ no views", PrepareComposite(*gpu, shaders::Program::CompositeBlur, settings, vanilla_plus, table, inputs), frame_pixels},
        {"CompositeLens V+ no views", PrepareComposite(*gpu, shaders::Program::CompositeLens, settings, vanilla_plus, table, inputs), frame_pixels},
    };
    // Entries 5 and 6 run the composites built with Vanilla+ compiled out, 7
    // and 8 those built with the analysis views compiled out.
    entries[5].program.dispatch.spirv = VariantProgram(kBlurVanillaOnly);
    entries[6].program.dispatch.spirv = VariantProgram(kLensVanillaOnly);
    entries[7].program.dispatch.spirv = VariantProgram(kBlurWithoutViews);
    entries[8].program.dispatch.spirv = VariantProgram(kLensWithoutViews);
    if (!programs.empty()) {
      std::vector<Entry> named;
      for (const std::string& name : programs) {
        auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return name == x.name; });
        if (e == entries.end()) {
          std::fprintf(stderr, "vantor_gpu_bench: no program \"%s\" (the names are the table's first column)\n",
                       name.c_str());
          return 2;
        }
        named.push_back(*e);
      }
      entries = std::move(named);
    }
    std::vector<GpuContext::TimedDispatch> dispatches;
    for (const Entry& e : entries) dispatches.push_back(e.program.dispatch);
    const GpuContext::Timings times = gpu->TimeDispatches(dispatches, warmup, rounds);

    std::printf("GPU benchmark on %s: %ux%u, %u warm-up and %u timed rounds\n", gpu->DeviceName().c_str(), width,
                height, warmup, rounds);
    std::printf("%-28s %11s %9s %9s %12s %11s %12s\n", "program", "GPU ms", "p10", "p90", "GPU ns/texel", "CPU ms",
                "CPU ns/texel");
    for (size_t i = 0; i < entries.size(); ++i) {
      const Stats g = Summarise(times.gpu_ns[i]), c = Summarise(times.cpu_ns[i]);
      std::printf("%-28s %11.3f %9.3f %9.3f %12.2f %11.3f %12.2f\n", entries[i].name, g.median * 1e-6, g.low * 1e-6,
                  g.high * 1e-6, g.median / entries[i].pixels, c.median * 1e-6, c.median / entries[i].pixels);
      std::printf("result\tgpu\t%s\t%.3f ms GPU\tp10-p90 %.3f-%.3f ms; %.1f ns per texel; process CPU time %.3f ms\n",
                  entries[i].name, g.median * 1e-6, g.low * 1e-6, g.high * 1e-6, g.median / entries[i].pixels,
                  c.median * 1e-6);
    }
    if (!programs.empty()) return 0;
    // The two modes must take different paths: Vanilla+ changes the picture.
    for (size_t i : {size_t{0}, size_t{2}}) {
      const std::vector<float> a = gpu->ReadImage(entries[i].program.output);
      const std::vector<float> b = gpu->ReadImage(entries[i + 1].program.output);
      size_t differing = 0;
      for (size_t k = 0; k + 3 < a.size(); k += 4) differing += std::memcmp(&a[k], &b[k], 3 * sizeof(float)) != 0;
      const std::vector<float> c = gpu->ReadImage(entries[i == 0 ? 5 : 6].program.output);
      std::printf("%s: Vanilla+ output differs from Vanilla in %.1f%% of the pixels; the program without Vanilla+ "
                  "gives %s\n",
                  entries[i].name, 100.0 * double(differing) / double(a.size() / 4),
                  std::memcmp(a.data(), c.data(), a.size() * sizeof(float)) == 0 ? "the same pixels"
                                                                                  : "OTHER PIXELS");
    }
    // Per pixel: both composites cover the same pixels, so the ratio of times is the ratio per pixel.
    // Two baselines: the same program in Vanilla mode (which on lavapipe also
    // runs the Vanilla+ branch, as a CPU device runs both sides of a branch),
    // and the program built without Vanilla+ (what Vanilla costs on a device
    // that skips the unused branch, as GPUs do for a uniform one).
    for (size_t i : {size_t{0}, size_t{2}}) {
      const size_t only = i == 0 ? 5 : 6;
      auto ratios = [&](const std::vector<std::vector<double>>& t, size_t baseline) {
        std::vector<double> r;
        for (uint32_t k = 0; k < rounds; ++k) r.push_back(t[i + 1][k] / t[baseline][k]);
        return Summarise(r);
      };
      const Stats g = ratios(times.gpu_ns, i), c = ratios(times.cpu_ns, i);
      const Stats go = ratios(times.gpu_ns, only), co = ratios(times.cpu_ns, only);
      const char* composite = i == 0 ? "CompositeBlur" : "CompositeLens";
      const char* verdict = go.median <= 1.5 ? "met" : "not met";
      std::printf("%s Vanilla+ / Vanilla per pixel: %.2fx against the same program in Vanilla mode (GPU timestamps, "
                  "p10 %.2f, p90 %.2f; CPU time %.2fx), %.2fx against the program without Vanilla+ (p10 %.2f, p90 "
                  "%.2f; CPU time %.2fx); goal <= 1.5x: %s\n",
                  composite, g.median, g.low, g.high, c.median, go.median, go.low, go.high, co.median, verdict);
      std::printf("result\tgpu\t%s Vanilla+ / Vanilla per pixel\t%.2fx\tagainst the program without Vanilla+ (GPU "
                  "timestamps, p10-p90 %.2f-%.2f; CPU time %.2fx); %.2fx against the same program in Vanilla mode "
                  "(CPU time %.2fx); goal <= 1.5x: %s\n",
                  composite, go.median, go.low, go.high, co.median, g.median, c.median, verdict);
    }
    // The analysis views while off: Vanilla+ (view off) against the same
    // program built without the views, which must draw the same pixels.
    for (size_t i : {size_t{1}, size_t{3}}) {
      const size_t without = i == 1 ? 7 : 8;
      std::vector<double> gr, cr;
      for (uint32_t k = 0; k < rounds; ++k) {
        gr.push_back(times.gpu_ns[i][k] / times.gpu_ns[without][k]);
        cr.push_back(times.cpu_ns[i][k] / times.cpu_ns[without][k]);
      }
      const Stats g = Summarise(gr), c = Summarise(cr);
      const std::vector<float> a = gpu->ReadImage(entries[i].program.output);
      const std::vector<float> b = gpu->ReadImage(entries[without].program.output);
      const bool same = std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
      const char* composite = i == 1 ? "CompositeBlur" : "CompositeLens";
      std::printf("%s Vanilla+ with the analysis view off / without the views: %.3fx (GPU timestamps, p10 %.3f, p90 "
                  "%.3f; CPU time %.3fx); same pixels: %s\n",
                  composite, g.median, g.low, g.high, c.median, same ? "yes" : "NO");
      std::printf("result\tgpu\t%s Vanilla+ view off / without views\t%.3fx\tGPU timestamps, p10-p90 %.3f-%.3f; CPU "
                  "time %.3fx; same pixels: %s\n",
                  composite, g.median, g.low, g.high, c.median, same ? "yes" : "NO");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor_gpu_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
