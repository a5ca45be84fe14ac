// Pieces of the output stage checked in isolation with probe programs: the
// display scale's round trip through the colour table's alpha, and the
// inversion of the display curve.
#include <bit>
#include <cstring>
#include <span>

#include "gpu_fixture.hpp"

namespace vantor::gpu_tests {
namespace probes {
std::span<const unsigned char> ProbeSpirv(std::size_t index);
}
namespace {

namespace vk = shaders::vulkan;
using preview::Binding;
using preview::BindingKind;
using preview::BufferKind;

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
    g.Dispatch(Probe(0), read, 1, 1, 1);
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
    g.Dispatch(Probe(0), read, 1, 1, 1);
    float decoded;
    std::memcpy(&decoded, g.ReadBuffer(result).data(), 4);
    EXPECT_EQ(decoded, 0.0f) << outside;
  }
}

TEST_F(ProbeTest, DisplayCurveInversionRecoversX) {
  preview::GpuContext& g = gpu();
  const int count = 4096;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> log_x(std::log(1e-4), std::log(1e3));
  std::uniform_real_distribution<double> scale(0.1, 10.0);
  std::vector<double> xs(count);
  std::vector<float> data(count * 4);
  for (int i = 0; i < count; ++i) {
    xs[i] = std::exp(log_x(rng));
    double c = reference::DisplayCurveC(scale(rng));
    data[i * 4 + 0] = float(300 * reference::DisplayCurve300(xs[i], c));
    data[i * 4 + 1] = float(c);
  }
  auto buffer = g.CreateBuffer(BufferKind::kStorage, std::span<const float>(data));
  game::ShaderInjectData injection{};
  auto injection_buffer = g.CreateBuffer(BufferKind::kUniform, std::span<const game::ShaderInjectData>(&injection, 1));
  const Binding bindings[] = {
      {vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer, injection_buffer},
      {0, vk::kStructuredBufferBinding + 2, BindingKind::kStorageBuffer, buffer}};
  g.Dispatch(Probe(1), bindings, count / 64, 1, 1);
  std::vector<std::byte> bytes = g.ReadBuffer(buffer);
  std::vector<float> out(count * 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  double worst = 0;
  for (int i = 0; i < count; ++i) {
    double err = std::abs(out[i * 4 + 2] - xs[i]) / xs[i];
    worst = std::max(worst, err);
    EXPECT_LE(err, 1e-4) << "x " << xs[i] << " solved as " << out[i * 4 + 2];
    if (HasFailure()) break;
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

}  // namespace
}  // namespace vantor::gpu_tests
