#pragma once
// Double-precision CPU reference of the colour-table builder, the composites'
// scene effects and the output stage, written step by step from the programs'
// description; the GPU tests compare the shaders against it.
#include <array>
#include <cstdint>
#include <vector>

#include "game/shader_inject_data.hpp"
#include "game_inputs.hpp"

namespace vantor::gpu_tests::reference {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

// Clamp-to-edge texture sampling as Vulkan defines it (texel centres at
// (i + 0.5) / size), nearest or linear.
struct Texture3D {
  const std::vector<float>* texels = nullptr;  // 32^3 RGBA
  Vec4 Load(int x, int y, int z) const;
  Vec4 Sample(const Vec3& uvw, bool linear) const;
};
struct Texture2D {
  const preview::HostImage* image = nullptr;
  Vec4 Load(int x, int y) const;
  Vec4 Sample(double u, double v, bool linear) const;
};

// One texel (x, y, z) of the colour table built with `tables` grading tables.
Vec4 BuilderTexel(const preview::LookupGrade& grade, const game::ShaderInjectData& injection, int tables,
                  const std::vector<std::vector<float>>& grading, bool linear_grading, int x, int y, int z);

// The builder's display curve and its Newton inversion (W = 300, k = 1e-4).
double DisplayCurveC(double display_scale);
double DisplayCurve300(double x, double c);

// Scene effects of a composite for the pixel at dispatch index (x, y): the
// scene colour and the exposure handed to the output stage.
struct SceneResult {
  Vec3 scene;
  double exposure;
  int screen_x, screen_y;
};
SceneResult BlurSceneEffects(const preview::CompositeSettings& s, const preview::CompositeInputs& in, int x, int y);
SceneResult LensSceneEffects(const preview::CompositeSettings& s, const preview::CompositeInputs& in, int x, int y);

struct OutputResult {
  Vec4 u0;
  Vec4 u1;
  bool u1_written;
};
OutputResult OutputStage(const preview::CompositeSettings& s, const game::ShaderInjectData& injection,
                         const std::vector<float>& colour_table, const preview::HostImage& ui, const SceneResult& scene);

// The Vanilla+ shadow curve: luminance after the Shadows setting s (1 neutral).
double ShadowCurve(double luminance, double s);

// Decodes a PQ value to nits.
double PqToNits(double pq);
// PQ of a luminance in nits.
double NitsToPq(double nits);

// The analysis views. The Nits Map's scale colour, as BT.2020 nits at the
// map's fixed light, for a luminance in nits; and the HDR10 value the Nits Map
// writes for a pixel whose output would be `nits` (BT.2020, per channel) at
// screen position (x, y).
Vec3 NitsScaleNits(double nits);
Vec3 NitsMapPq(const Vec3& nits, double peak_nits, int x, int y);
// The BT.2020 nits of an sRGB colour (0..1, or 0xRRGGBB) shown at the Nits
// Map's fixed light.
Vec3 FixedLightNits(const Vec3& srgb);
Vec3 FixedLightNits(uint32_t srgb);

}  // namespace vantor::gpu_tests::reference
