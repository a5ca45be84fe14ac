// Pieces of the output stage checked in isolation with probe programs: the
// display scale's round trip through the colour table's alpha, the inversion
// of the display curve, the shadow curve, the HDR10 encode and the Nits Map's
// scale, each against what can be derived without the programs' description.
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <cstring>
#include <span>

#include "game/nits_scale.hpp"
#include "gpu_fixture.hpp"
#include "reference_math.hpp"

namespace vantor::gpu_tests {
namespace probes {
std::span<const unsigned char> ProbeSpirv(std::size_t index);
}
namespace {

namespace vk = shaders::vulkan;
using preview::Binding;
using preview::BindingKind;
using preview::BufferKind;

enum ProbeKind : std::size_t {
  kDisplayScale = 0,
  kCurveInversion = 1,
  kShadowCurve = 2,
  kHdr10Encode = 3,
  kNitsMap = 4
};

std::span<const uint32_t> Probe(std::size_t index) {
  auto bytes = probes::ProbeSpirv(index);
  return {reinterpret_cast<const uint32_t*>(bytes.data()), bytes.size() / 4};
}

class ProbeTest : public GpuTest {};

TEST_F(ProbeTest, DisplayScaleSurvivesTheTripThroughTheTable) {
  preview::GpuContext& g = gpu();
  game::ShaderInjectData injection = preview::DefaultInjection();
  preview::LookupGrade grade = preview::DefaultGrade();
  auto injection_buffer = g.CreateBuffer(BufferKind::kUniform, std::span<const game::ShaderInjectData>(&injection, 1));
  auto grade_buffer = g.CreateBuffer(BufferKind::kUniform, std::span<const preview::LookupGrade>(&grade, 1));
  auto table = g.CreateImage(preview::ImageDim::k3D, 32, 32, 32);
  const float zero[4] = {};
  auto result = g.CreateBuffer(BufferKind::kStorage, std::span<const float>(zero));
  const Binding build[] = {{vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer, injection_buffer},
                           {0, 2, BindingKind::kUniformBuffer, grade_buffer},
                           {0, vk::kUavBinding + 0, BindingKind::kStorageImage, table}};
  const Binding read[] = {{vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer, injection_buffer},
                          {0, vk::kTextureBinding + 0, BindingKind::kSampledImage, table},
                          {0, vk::kStructuredBufferBinding + 2, BindingKind::kStorageBuffer, result}};
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> in_range(0.1f, 10.0f);
  int mismatches = 0;
  for (int i = 0; i < 10000; ++i) {
    float scale = in_range(rng);
    if (scale <= 0.1f || scale >= 10.0f) continue;
    grade.displayScale = scale;
    g.WriteBuffer(grade_buffer, std::as_bytes(std::span(&grade, 1)));
    // Only the first two groups: they write the sixteen texels that carry the scale.
    g.Dispatch(shaders::SpirvCode(shaders::Program::LookupBuild0), build, 2, 1, 1);
    g.Dispatch(Probe(kDisplayScale), read, 1, 1, 1);
    uint32_t bits;
    std::memcpy(&bits, g.ReadBuffer(result).data(), 4);
    if (bits != std::bit_cast<uint32_t>(scale) && ++mismatches <= 3) {
      ADD_FAILURE() << "display scale " << scale << " read back as " << std::bit_cast<float>(bits);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Outside (0.1, 10) the scale reads back as 0: Vanilla+ is then skipped.
  for (float outside : {0.05f, 0.1f, 10.0f, 25.0f, -1.0f}) {
    grade.displayScale = outside;
    g.WriteBuffer(grade_buffer, std::as_bytes(std::span(&grade, 1)));
    g.Dispatch(shaders::SpirvCode(shaders::Program::LookupBuild0), build, 2, 1, 1);
    g.Dispatch(Probe(kDisplayScale), read, 1, 1, 1);
    float decoded;
    std::memcpy(&decoded, g.ReadBuffer(result).data(), 4);
    EXPECT_EQ(decoded, 0.0f) << outside;
  }
}

// Runs a probe over `data` (float4 per item, a multiple of 64 items) and returns the result.
std::vector<float> RunProbe(preview::GpuContext& g, ProbeKind kind, const std::vector<float>& data,
                            const game::ShaderInjectData& injection = {}) {
  auto buffer = g.CreateBuffer(BufferKind::kStorage, std::span<const float>(data));
  auto injection_buffer = g.CreateBuffer(BufferKind::kUniform, std::span<const game::ShaderInjectData>(&injection, 1));
  const Binding bindings[] = {
      {vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer, injection_buffer},
      {0, vk::kStructuredBufferBinding + 2, BindingKind::kStorageBuffer, buffer}};
  g.Dispatch(Probe(kind), bindings, uint32_t(data.size() / 4 / 64), 1, 1);
  std::vector<std::byte> bytes = g.ReadBuffer(buffer);
  std::vector<float> out(data.size());
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The display curve (W = 300, k = 1e-4, times 300) solved for x by bisection
// in double, independently of the programs' Newton steps.
double SolveCurveByBisection(double z, double c) {
  double lo = std::log(1e-9), hi = std::log(1e6);
  for (int i = 0; i < 200; ++i) {
    double m = (lo + hi) / 2;
    (300 * reference::DisplayCurve300(std::exp(m), c) < z ? lo : hi) = m;
  }
  return std::exp((lo + hi) / 2);
}

// Over the whole range the table can hold: from the curve's black up to the
// table white (about 5117 for the game's grade) and a little beyond, at display
// scales across (0.1, 10).
TEST_F(ProbeTest, DisplayCurveInversionMatchesBisectionUpToTheTableWhite) {
  const int count = 8192;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> log_x(std::log(1e-4), std::log(6000.0));
  std::uniform_real_distribution<double> scale(0.1, 10.0);
  std::vector<double> expected(count);
  std::vector<float> data(count * 4);
  for (int i = 0; i < count; ++i) {
    // Every eighth item sits at the top of the range, where the curve is flattest.
    double x = i % 8 == 0 ? 5117.0 * (1 + 0.1 * (i % 16 == 0)) : std::exp(log_x(rng));
    double c = reference::DisplayCurveC(scale(rng));
    data[i * 4 + 0] = float(300 * reference::DisplayCurve300(x, c));
    data[i * 4 + 1] = float(c);
    expected[i] = SolveCurveByBisection(data[i * 4 + 0], data[i * 4 + 1]);
  }
  std::vector<float> out = RunProbe(gpu(), kCurveInversion, data);
  double worst = 0;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    double err = std::abs(out[i * 4 + 2] - expected[i]) / expected[i];
    worst = std::max(worst, err);
    if (!(err <= 2e-5) && ++failures <= 5) {
      ADD_FAILURE() << "z " << data[i * 4] << " C " << data[i * 4 + 1] << ": bisection " << expected[i]
                    << ", programs " << out[i * 4 + 2];
    }
  }
  EXPECT_EQ(failures, 0) << "worst relative error " << worst;
  RecordProperty("worst_relative_error", std::to_string(worst));
}

// The shadow curve for every slider value (0..100 in steps of 1, s = value x
// 0.02): positive and increasing over the whole range, neutral at 50, and, where
// the plain formula is sound, that formula.
TEST_F(ProbeTest, ShadowCurveStaysPositiveAndIncreasing) {
  const int per_s = 1024;
  std::vector<float> data;
  for (int slider = 0; slider <= 100; ++slider)
    for (int i = 0; i < per_s; ++i) {
      double Y = 1e-8 * std::pow(1e11, double(i) / (per_s - 1));
      data.insert(data.end(), {float(Y), float(slider * 0.02f), 0.0f, 0.0f});
    }
  while (data.size() % 256) data.insert(data.end(), {1.0f, 1.0f, 0.0f, 0.0f});
  std::vector<float> out = RunProbe(gpu(), kShadowCurve, data);
  int failures = 0;
  auto fail = [&](int slider, double Y, const std::string& what) {
    if (++failures <= 8) ADD_FAILURE() << "Shadows " << slider << ", luminance " << Y << ": " << what;
  };
  for (int slider = 0; slider <= 100; ++slider) {
    const double s = slider * 0.02f;
    for (int i = 0; i < per_s; ++i) {
      const float* p = &out[(slider * per_s + i) * 4];
      const double Y = p[0], Yp = p[2];
      if (!(Yp > 0)) fail(slider, Y, "not positive: " + std::to_string(Yp));
      if (i > 0) {
        // Strictly where the curve rises by more than single precision resolves
        // (the lift of Shadows near 100 is flat at the very bottom, where a few
        // units in the last place of noise remain).
        const double prev_Y = out[(slider * per_s + i - 1) * 4], prev = out[(slider * per_s + i - 1) * 4 + 2];
        const double rise = reference::ShadowCurve(Y, s) - reference::ShadowCurve(prev_Y, s);
        if (rise > 1e-6 * Yp ? !(Yp > prev) : !(Yp >= prev * (1 - 1e-5))) fail(slider, Y, "not increasing");
      }
      // The plain formula y (1 + b), where 1 + b is at least 0.6 (0.5 is where the toe takes over).
      double yn = Y / 0.18;
      double w = Y > 0.01125 ? std::clamp(-0.25 * std::log2(yn), 0.0, 1.0) : 1.0;
      double q = w * w * w * (6 * w * w - 15 * w + 10);
      double b = q * 0.0324 * (s >= 1 ? std::pow(yn, 1 - s) - 1 : 1 - std::pow(yn, s - 1));
      if (slider == 50 && std::abs(Yp - Y) > 2e-6 * Y) fail(slider, Y, "Shadows 50 is not neutral: " + std::to_string(Yp));
      if (1 + b >= 0.6 && std::abs(Yp - Y * (1 + b)) > 2e-5 * Y * (1 + b)) {
        fail(slider, Y, "differs from the plain formula: " + std::to_string(Yp) + " vs " + std::to_string(Y * (1 + b)));
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // Zero stays zero.
  std::vector<float> zero(64 * 4, 0.0f);
  for (int i = 0; i < 64; ++i) zero[i * 4 + 1] = i * 0.03f;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(RunProbe(gpu(), kShadowCurve, zero)[i * 4 + 2], 0.0f) << "s " << i * 0.03f;
}

// BT.709 to BT.2020 derived in double from the two sets of primaries and the
// D65 white point (chromaticities as published), and PQ from its published
// definition (the constants as the fractions of SMPTE ST 2084).
reference::Mat3 PrimariesToXyz(const double (&xy)[3][2], double wx, double wy) {
  reference::Mat3 p;
  for (int c = 0; c < 3; ++c) {
    p[0][c] = xy[c][0] / xy[c][1];
    p[1][c] = 1;
    p[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
  }
  const reference::Vec3 white{wx / wy, 1, (1 - wx - wy) / wy};
  reference::Mat3 inv = reference::Inverse(p);
  reference::Vec3 k = reference::Mul(inv, white);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] *= k[c];
  return p;
}

double PublishedPqToLinear(double e) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double c1 = c3 - c2 + 1;
  double p = std::pow(e, 1 / m2);
  return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

TEST_F(ProbeTest, Hdr10EncodeMatchesPrimariesAndPublishedPq) {
  const double bt709[3][2] = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
  const double bt2020[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
  const reference::Mat3 m = reference::MatMul(reference::Inverse(PrimariesToXyz(bt2020, 0.3127, 0.3290)),
                                              PrimariesToXyz(bt709, 0.3127, 0.3290));
  std::vector<reference::Vec3> inputs;
  for (int i = 0; i < 40; ++i) {
    double v = 1e-6 * std::pow(1e6, i / 39.0);  // 0.01 to 10000 nits
    inputs.push_back({v, v, v});
    inputs.push_back({v, 0, 0});
    inputs.push_back({0, v, 0});
    inputs.push_back({0, 0, v});
    inputs.push_back({v, 0.3 * v, 0.05 * v});
  }
  while (inputs.size() % 64) inputs.push_back({0.5, 0.5, 0.5});
  std::vector<float> data;
  for (const auto& v : inputs) data.insert(data.end(), {float(v[0]), float(v[1]), float(v[2]), 0.0f});
  std::vector<float> out = RunProbe(gpu(), kHdr10Encode, data);
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    reference::Vec3 in{data[i * 4], data[i * 4 + 1], data[i * 4 + 2]};
    reference::Vec3 expected = reference::Mul(m, in);
    double sum = in[0] + in[1] + in[2];
    for (int c = 0; c < 3; ++c) {
      double got = PublishedPqToLinear(out[i * 4 + c]);
      // The programs use the four-digit matrix (each coefficient within 5e-5 of
      // the derived one) and evaluate PQ in single precision.
      double tolerance = 5e-5 * sum + 1e-4 * expected[c] + 1e-10;
      if (!(std::abs(got - expected[c]) <= tolerance) && ++failures <= 5) {
        ADD_FAILURE() << "input (" << in[0] << ", " << in[1] << ", " << in[2] << ") channel " << c << ": " << got
                      << ", derived " << expected[c];
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// The Nits Map: each anchor luminance gives its anchor's colour; between two
// anchors the light moves along the straight line from one anchor's light to
// the next, by the fraction of the decade; black below the lowest anchor, for
// NaN and for negative light; a pixel the display clips (any channel over
// Peak Brightness) is magenta on the stripes and its scale colour between.
TEST_F(ProbeTest, NitsMapFollowsItsScaleAndMarksClippedPixels) {
  constexpr int kPerDecade = 64;
  const double lowest = game::kNitsScale[0].log10_nits;
  const int decades = int(std::size(game::kNitsScale)) - 1;
  game::ShaderInjectData injection{};
  injection.toneMapPeakNits = 10000.0f;  // nothing on the scale is clipped
  // Grey light (every channel the luminance), on a column off the stripes.
  const int kOffStripe = 4;
  std::vector<float> data;
  for (int i = 0; i <= decades * kPerDecade; ++i) {
    const float light = float(std::pow(10.0, lowest + double(i) / kPerDecade) * 1e-4);
    data.insert(data.end(), {light, light, light, float(kOffStripe)});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const size_t specials = data.size() / 4;
  const float below[][3] = {{0, 0, 0}, {1e-8f, 1e-8f, 1e-8f}, {nan, nan, nan}, {-1, -1, -1}};
  for (const auto& v : below) data.insert(data.end(), {v[0], v[1], v[2], float(kOffStripe)});
  while (data.size() % 256) data.insert(data.end(), {0, 0, 0, 0});
  std::vector<float> out = RunProbe(gpu(), kNitsMap, data, injection);

  auto nits_at = [&](size_t i) {
    return reference::Vec3{reference::PqToNits(out[i * 4]), reference::PqToNits(out[i * 4 + 1]),
                           reference::PqToNits(out[i * 4 + 2])};
  };
  int failures = 0;
  for (int d = 0; d < decades; ++d) {
    const reference::Vec3 a = reference::FixedLightNits(game::kNitsScale[d].srgb);
    const reference::Vec3 b = reference::FixedLightNits(game::kNitsScale[d + 1].srgb);
    double previous = -1;
    for (int j = 0; j <= kPerDecade; ++j) {
      const size_t i = size_t(d) * kPerDecade + j;
      const double nits = std::pow(10.0, lowest + d + double(j) / kPerDecade);
      const reference::Vec3 c = nits_at(i);
      // Where c lies on the line from a to b, and how far off it.
      double along = 0, length = 0, off = 0;
      for (int ch = 0; ch < 3; ++ch) {
        along += (c[ch] - a[ch]) * (b[ch] - a[ch]);
        length += (b[ch] - a[ch]) * (b[ch] - a[ch]);
      }
      const double f = along / length;
      for (int ch = 0; ch < 3; ++ch) off = std::max(off, std::abs(a[ch] + f * (b[ch] - a[ch]) - c[ch]));
      std::ostringstream where;
      where << nits << " nits: light (" << c[0] << ", " << c[1] << ", " << c[2] << ") nits";
      // Within 0.02% of the brighter anchor's light off the line and along it
      // (the PQ encode's own precision on this device is about 0.01%).
      const double tolerance = 2e-4 * std::max({a[0], a[1], a[2], b[0], b[1], b[2]});
      if (!(off < tolerance && std::abs(f - double(j) / kPerDecade) < tolerance / std::sqrt(length) + 1e-4) &&
          ++failures <= 5) {
        ADD_FAILURE() << where.str() << " is not " << j << "/" << kPerDecade << " of the way from anchor " << d
                      << " to " << d + 1 << " (fraction " << f << ", off the line by " << off << " nits)";
      }
      if (!(f > previous) && ++failures <= 5) ADD_FAILURE() << where.str() << ": the ramp does not rise";
      previous = f;
    }
  }
  EXPECT_EQ(failures, 0);
  for (size_t k = 0; k < std::size(below); ++k) {
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_LT(reference::PqToNits(out[(specials + k) * 4 + ch]), 1e-6)
          << "light (" << below[k][0] << ", ...) shows black, channel " << ch;
    }
  }

  // Clipped pixels at Peak Brightness 400: a grey over the peak, and a red
  // whose luminance is under it but whose red channel is over it; columns 0
  // to 7 cross one stripe (0..3) and one gap (4..7).
  injection.toneMapPeakNits = 400.0f;
  const reference::Vec3 lights[] = {{0.06, 0.06, 0.06}, {0.06, 0, 0}, {0.0399, 0.0399, 0.0399}};
  std::vector<float> clipped;
  for (const auto& l : lights)
    for (int x = 0; x < 8; ++x) clipped.insert(clipped.end(), {float(l[0]), float(l[1]), float(l[2]), float(x)});
  while (clipped.size() % 256) clipped.insert(clipped.end(), {0, 0, 0, 0});
  out = RunProbe(gpu(), kNitsMap, clipped, injection);
  for (size_t l = 0; l < std::size(lights); ++l)
    for (int x = 0; x < 8; ++x) {
      const reference::Vec3 nits{lights[l][0] * 1e4, lights[l][1] * 1e4, lights[l][2] * 1e4};
      const reference::Vec3 expected = reference::NitsMapPq(nits, 400.0, x, 0);
      const reference::Vec3 c = nits_at(l * 8 + x), m = reference::FixedLightNits(game::kNitsScaleAbovePeak);
      const bool magenta = std::abs(c[0] / m[0] - 1) < 1e-3 && std::abs(c[1] - m[1]) < 1e-3 * m[0] &&
                           std::abs(c[2] / m[2] - 1) < 1e-3;
      EXPECT_EQ(magenta, l < 2 && x < 4) << "light " << l << ", column " << x;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(out[(l * 8 + x) * 4 + ch], expected[ch], 2e-5) << "light " << l << ", column " << x;
      }
    }
}

}  // namespace
}  // namespace vantor::gpu_tests
