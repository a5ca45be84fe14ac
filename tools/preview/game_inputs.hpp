#pragma once
// The game-side inputs of the replacement programs: the constant buffers the
// game binds (with their exact layouts), the injected settings block, and the
// resource bindings of each program, plus helpers that build a colour table
// and run a composite on a GpuContext.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/shader_inject_data.hpp"
#include "gpu_context.hpp"
#include "shaders/spirv_programs.hpp"

namespace vantor::preview {

// ToneMapLookupCB (b2 of the colour-table builders), 13 rows of four floats.
struct LookupGrade {
  float colourMatrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float exposureLog2 = 0, outputLog2 = 0, shadowPivot = 0, highlightPivot = 0;
  float hueShift = 0, contrast = 1, saturation = 0, baseColourfulness = 0;
  float lift[3] = {0, 0, 0};
  float displayScale = 1;
  float gamma[3] = {0, 0, 0};
  float curveWhite = 300;
  float gain[3] = {0, 0, 0};
  float curveBlack = 1e-4f;
  float shadowCompress[3] = {0, 0, 0};
  float shadowColourfulness = 0;
  float midtonePull[3] = {0, 0, 0};
  float midtoneColourfulness = 0;
  float highlightExpand[3] = {0, 0, 0};
  float highlightColourfulness = 0;
  float enableLiftGammaGain = 0, enableToneZones = 0, unused11z = 0, greyscale = 0;
  float tableWeights[4] = {0, 0, 0, 0};
};
static_assert(sizeof(LookupGrade) == 208);

// The game's grade used by the preview: neutral but for a lift that raises the
// blacks (as the game's night grade does), with the game's display curve.
LookupGrade DefaultGrade();

// The composites' constant buffer (ToneMapCBufferUBO / ToneMapCB), 14 rows of
// four 32-bit slots. Integer fields are stored as integer bits; the two
// variants share every position they both use.
struct CompositeConstants {
  std::array<uint32_t, 56> slots{};
  void SetFloat(int row, int component, float value) { std::memcpy(&slots[row * 4 + component], &value, 4); }
  void SetInt(int row, int component, int32_t value) { std::memcpy(&slots[row * 4 + component], &value, 4); }
  float Float(int row, int component) const {
    float v;
    std::memcpy(&v, &slots[row * 4 + component], 4);
    return v;
  }
  int32_t Int(int row, int component) const {
    int32_t v;
    std::memcpy(&v, &slots[row * 4 + component], 4);
    return v;
  }
};

// Named fields of the composites' constants.
struct CompositeSettings {
  uint32_t width = 64, height = 64;
  int32_t mirrorWidth = 0;
  int32_t pixelOffset[2] = {0, 0};
  float grainSize[2] = {8, 8};
  int32_t grainOffset[2] = {0, 0};
  float grainStrength = 0;
  float fringeAspect = 1;
  float exposureScale = 1;
  float vignetteScale[2] = {0, 0};
  float vignetteRadius = 0;
  float sharpenCentre = 1, sharpenEdge = 0, sharpenCorner = 0;
  float hdrGamma = 2.2f;
  float fringeStrength = 0, fringeRadiusScale = 0, fringeRadiusOffset = 0, fringeBlend = 0;
  float uiTransform[4] = {2, 2, -1, -1};  // whole screen maps to [-1, 1]
  float fadeColour[3] = {0, 0, 0};
  float fadeAmount = 0;
  float tableScale = 1, tableScaleEnable = 0;
  float hdrWhiteNits = 300;
  float blurInner = 0, blurOuter = 1, blurRadius = 0, blurSampleScale = 0;
  int32_t blurMode = 0;
  float flareOffset[2] = {0, 0};
  int32_t glowEnable = 0, grainEnable = 0, sharpenEnable = 0, fringeEnable = 0, flareEnable = 0;
  float writeSceneOutput = 1;
  // GlobalViewportCBufferUBO (CompositeBlur only).
  float frameCounter = 0, frameJitter = 0;

  CompositeConstants ToConstants() const;
  std::array<float, 38 * 4> ToViewportConstants() const;
};

// The injected block as the settings subsystem fills it on a fresh install.
game::ShaderInjectData DefaultInjection();

// A 2-D RGBA float image on the host.
struct HostImage {
  uint32_t width = 0, height = 0;
  std::vector<float> rgba;
  float* At(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const float* At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Inputs of a composite besides the constants. Empty images become 1x1 black.
struct CompositeInputs {
  HostImage scene;   // t6 (blur) / t1 (lens)
  HostImage ui;      // t9
  HostImage glow, additive, flareSource, flareModulation, fringeBlend;  // lens t2..t6
  HostImage grain;   // t7
  float exposure = 1.0f;  // element 1 of the exposure buffer
};

struct CompositeOutputs {
  HostImage u0, u1;
};

// Runs the colour-table builder with `tables` grading tables (each 32^3 RGBA
// floats, or empty) and returns the 32x32x32 RGBA table.
std::vector<float> BuildColourTable(GpuContext& gpu, uint32_t table_count, const LookupGrade& grade,
                                    const game::ShaderInjectData& injection,
                                    const std::vector<std::vector<float>>& grading_tables = {},
                                    Filter grading_filter = Filter::kLinear);

// A program's resources made on the device, ready to dispatch (or to time with
// GpuContext::TimeDispatches) any number of times.
struct PreparedProgram {
  GpuContext::TimedDispatch dispatch;
  ResourceId output;             // the colour table, or the composite's u0
  ResourceId scene_output;       // the composite's u1
  uint32_t output_width = 0, output_height = 0;
};

PreparedProgram PrepareColourTable(GpuContext& gpu, uint32_t table_count, const LookupGrade& grade,
                                   const game::ShaderInjectData& injection,
                                   const std::vector<std::vector<float>>& grading_tables = {},
                                   Filter grading_filter = Filter::kLinear);

PreparedProgram PrepareComposite(GpuContext& gpu, shaders::Program program, const CompositeSettings& settings,
                                 const game::ShaderInjectData& injection, const std::vector<float>& colour_table,
                                 const CompositeInputs& inputs, float u1_initial = 0.0f);

// Runs a composite over settings.width x settings.height pixels. `u1_initial`
// fills u1 before the dispatch (to see whether it is written).
CompositeOutputs RunComposite(GpuContext& gpu, shaders::Program program, const CompositeSettings& settings,
                              const game::ShaderInjectData& injection, const std::vector<float>& colour_table,
                              const CompositeInputs& inputs, float u1_initial = 0.0f);

}  // namespace vantor::preview
