/*
 * Packs named preview settings into the constant layouts the shaders read, and gathers the
 * resources each program binds. PrepareColourTable and PrepareComposite check their input, create
 * everything on the GpuContext and return a PreparedProgram that holds ids, while the context
 * keeps the resources. BuildColourTable and RunComposite go one step further: they dispatch once
 * and read the result back. Data flows from a grade to a 32^3 colour table, and from that table
 * with the input images to the composite's two outputs.
 */
#include "game_inputs.hpp"

#include <algorithm>
#include <stdexcept>

#include "game/paper_white.hpp"

namespace vantor::preview {
namespace vk = shaders::vulkan;

// LookupGrade leaves enableLiftGammaGain at 0, so the switch is set here together with the lift.
LookupGrade DefaultGrade() {
  LookupGrade g;
  g.enableLiftGammaGain = 1;
  // The night grade's raised black level, as the panel's paper-white model assumes it.
  for (int c = 0; c < 3; ++c) g.lift[c] = game::kNightGradeLift[c];
  // These four values equal LookupGrade's own defaults; setting them here keeps the preview's
  // grade fixed if those defaults change.
  g.contrast = 1.0f;
  g.displayScale = 1.0f;
  g.curveWhite = 300.0f;
  g.curveBlack = 1e-4f;
  return g;
}

CompositeConstants CompositeSettings::ToConstants() const {
  CompositeConstants c;
  // The reciprocal of the size, 0.015625 for the default 64. A width or height of zero would give
  // infinity.
  c.SetFloat(0, 0, 1.0f / float(width));
  c.SetFloat(0, 1, 1.0f / float(height));
  c.SetInt(0, 2, mirrorWidth);
  c.SetInt(1, 0, pixelOffset[0]);
  c.SetInt(1, 1, pixelOffset[1]);
  c.SetFloat(2, 0, grainSize[0]);
  c.SetFloat(2, 1, grainSize[1]);
  // Grain size is stored with its reciprocal, 8 and 0.125 by default, so neither component may be
  // zero.
  c.SetFloat(2, 2, 1.0f / grainSize[0]);
  c.SetFloat(2, 3, 1.0f / grainSize[1]);
  c.SetInt(3, 0, grainOffset[0]);
  c.SetInt(3, 1, grainOffset[1]);
  c.SetFloat(3, 2, grainStrength);
  c.SetFloat(3, 3, fringeAspect);
  c.SetFloat(4, 0, exposureScale);
  c.SetFloat(4, 1, vignetteScale[0]);
  c.SetFloat(4, 2, vignetteScale[1]);
  c.SetFloat(4, 3, vignetteRadius);
  c.SetFloat(5, 0, sharpenCentre);
  c.SetFloat(5, 1, sharpenEdge);
  c.SetFloat(5, 2, sharpenCorner);
  c.SetFloat(5, 3, hdrGamma);
  c.SetFloat(6, 0, fringeStrength);
  c.SetFloat(6, 1, fringeRadiusScale);
  c.SetFloat(6, 2, fringeRadiusOffset);
  c.SetFloat(6, 3, fringeBlend);
  for (int i = 0; i < 4; ++i) c.SetFloat(7, i, uiTransform[i]);
  for (int i = 0; i < 3; ++i) c.SetFloat(8, i, fadeColour[i]);
  c.SetFloat(8, 3, fadeAmount);
  c.SetFloat(9, 2, tableScale);
  c.SetFloat(9, 3, tableScaleEnable);
  c.SetFloat(10, 0, hdrWhiteNits);
  c.SetFloat(10, 1, blurInner);
  c.SetFloat(10, 2, blurOuter);
  c.SetFloat(10, 3, blurRadius);
  c.SetFloat(11, 0, blurSampleScale);
  c.SetInt(11, 1, blurMode);
  c.SetFloat(11, 2, flareOffset[0]);
  c.SetFloat(11, 3, flareOffset[1]);
  c.SetInt(12, 0, glowEnable);
  c.SetInt(12, 1, grainEnable);
  c.SetInt(12, 2, sharpenEnable);
  c.SetInt(12, 3, fringeEnable);
  c.SetInt(13, 0, flareEnable);
  // Stored as a float, unlike the integer switches just before it.
  c.SetFloat(13, 2, writeSceneOutput);
  return c;
}

// Fills a 38-row buffer with zeros except for two values: row 28 component 2 is element 114 and
// row 33 component 3 is element 135, out of 152.
std::array<float, 38 * 4> CompositeSettings::ToViewportConstants() const {
  std::array<float, 38 * 4> v{};
  v[28 * 4 + 2] = frameCounter;
  v[33 * 4 + 3] = frameJitter;
  return v;
}

game::ShaderInjectData DefaultInjection() {
  // The braces initialise the whole block, so fields not assigned below hold their default or zero
  // instead of stray bytes.
  game::ShaderInjectData d{};
  d.toneMapPeakNits = 1000.0f;
  d.toneMapUINits = 203.0f;
  d.toneMapTypeV2 = 4.0f;
  d.paperWhiteV2 = 1.0013f;
  d.colorGradeShadows = 1.0f;
  d.colorGradeSaturation = 1.0f;
  d.gammaFix = 2.4f;
  d.nightLiftFix = 0.5f;
  return d;
}

namespace {

Binding Bind(uint32_t set, uint32_t binding, BindingKind kind, ResourceId id) { return Binding{set, binding, kind, id}; }

// Only the width decides whether an image counts as empty. A shader binding needs some image
// behind it, hence the single black texel. For other images rgba must hold width * height * 4
// floats, or be empty, which leaves the image zeroed; GpuContext throws on another count.
ResourceId Upload2D(GpuContext& gpu, const HostImage& image) {
  if (image.width == 0) {
    const float black[4] = {0, 0, 0, 0};
    return gpu.CreateImage(ImageDim::k2D, 1, 1, 1, black);
  }
  return gpu.CreateImage(ImageDim::k2D, image.width, image.height, 1, image.rgba);
}

}  // namespace

// table_count picks both the shader variant and the number of grading textures bound, so the two
// agree. Nothing is dispatched here.
PreparedProgram PrepareColourTable(GpuContext& gpu, uint32_t table_count, const LookupGrade& grade,
                                   const game::ShaderInjectData& injection,
                                   const std::vector<std::vector<float>>& grading_tables, Filter grading_filter) {
  if (table_count > 4) throw std::invalid_argument("BuildColourTable: at most four grading tables");
  std::vector<Binding> bindings;
  bindings.push_back(Bind(vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer,
                          gpu.CreateBuffer(BufferKind::kUniform, std::span(&injection, 1))));
  // Bindings are a base per register class plus the register number, so b2 becomes
  // kConstantBufferBinding + 2.
  bindings.push_back(Bind(0, vk::kConstantBufferBinding + 2, BindingKind::kUniformBuffer,
                          gpu.CreateBuffer(BufferKind::kUniform, std::span(&grade, 1))));
  if (table_count > 0) {
    bindings.push_back(Bind(0, vk::kSamplerBinding + 2, BindingKind::kSampler, gpu.CreateSampler(grading_filter)));
    for (uint32_t t = 0; t < table_count; ++t) {
      // A table that is absent from the list or empty is still bound, as a 32^3 image of zeros.
      std::vector<float> texels = t < grading_tables.size() ? grading_tables[t] : std::vector<float>{};
      // 32 * 32 * 32 * 4 is 131072 floats.
      if (!texels.empty() && texels.size() != 32u * 32 * 32 * 4) {
        throw std::invalid_argument("BuildColourTable: a grading table holds 32^3 RGBA texels");
      }
      bindings.push_back(Bind(0, vk::kTextureBinding + t, BindingKind::kSampledImage,
                              gpu.CreateImage(ImageDim::k3D, 32, 32, 32, texels)));
    }
  }
  ResourceId table = gpu.CreateImage(ImageDim::k3D, 32, 32, 32);
  bindings.push_back(Bind(0, vk::kUavBinding + 0, BindingKind::kStorageImage, table));
  PreparedProgram prepared;
  // With thread groups of 8 x 8 x 1, 4 x 4 x 32 groups give 32 x 32 x 32 threads, one per texel.
  prepared.dispatch = {shaders::SpirvCode(shaders::LookupBuildProgram(table_count)), std::move(bindings), 4, 4, 32};
  prepared.output = table;
  prepared.output_width = prepared.output_height = 32;
  return prepared;
}

// The returned floats run along x first, then y, then z: texel (1, 2, 3) starts at ((3 * 32 + 2) *
// 32 + 1) * 4 = 12548.
std::vector<float> BuildColourTable(GpuContext& gpu, uint32_t table_count, const LookupGrade& grade,
                                    const game::ShaderInjectData& injection,
                                    const std::vector<std::vector<float>>& grading_tables, Filter grading_filter) {
  const PreparedProgram p = PrepareColourTable(gpu, table_count, grade, injection, grading_tables, grading_filter);
  gpu.Dispatch(p.dispatch.spirv, p.dispatch.bindings, p.dispatch.groups_x, p.dispatch.groups_y, p.dispatch.groups_z);
  return gpu.ReadImage(p.output);
}

// Both variants share the injected block, the b2 constants, the colour table, the UI and the
// grain. They differ in where the scene and exposure go: texture 6 is the scene for the blur
// variant but fringeBlend for the lens variant, so bindings can't be merged by number.
PreparedProgram PrepareComposite(GpuContext& gpu, shaders::Program program, const CompositeSettings& settings,
                                 const game::ShaderInjectData& injection, const std::vector<float>& colour_table,
                                 const CompositeInputs& inputs, float u1_initial) {
  const bool lens = program == shaders::Program::CompositeLens;
  if (!lens && program != shaders::Program::CompositeBlur) throw std::invalid_argument("RunComposite: not a composite");
  if (colour_table.size() != 32u * 32 * 32 * 4) throw std::invalid_argument("RunComposite: colour table is 32^3 RGBA");
  const uint32_t w = settings.width, h = settings.height;
  CompositeConstants constants = settings.ToConstants();

  std::vector<Binding> b;
  b.push_back(Bind(vk::kInjectionSet, vk::kInjectionBinding, BindingKind::kUniformBuffer,
                   gpu.CreateBuffer(BufferKind::kUniform, std::span(&injection, 1))));
  b.push_back(Bind(0, 2, BindingKind::kUniformBuffer,
                   gpu.CreateBuffer(BufferKind::kUniform, std::span<const uint32_t>(constants.slots))));
  ResourceId linear = gpu.CreateSampler(Filter::kLinear);
  b.push_back(Bind(0, vk::kSamplerBinding + 2, BindingKind::kSampler, linear));
  b.push_back(Bind(0, vk::kTextureBinding + 0, BindingKind::kSampledImage,
                   gpu.CreateImage(ImageDim::k3D, 32, 32, 32, colour_table)));
  b.push_back(Bind(0, vk::kTextureBinding + 9, BindingKind::kSampledImage, Upload2D(gpu, inputs.ui)));
  ResourceId grain = Upload2D(gpu, inputs.grain);
  b.push_back(Bind(0, vk::kTextureBinding + 7, BindingKind::kSampledImage, grain));
  if (lens) {
    b.push_back(Bind(0, vk::kSamplerBinding + 0, BindingKind::kSampler, gpu.CreateSampler(Filter::kNearest)));
    b.push_back(Bind(0, vk::kSamplerBinding + 3, BindingKind::kSampler, linear));
    b.push_back(Bind(0, vk::kTextureBinding + 1, BindingKind::kSampledImage, Upload2D(gpu, inputs.scene)));
    b.push_back(Bind(0, vk::kTextureBinding + 2, BindingKind::kSampledImage, Upload2D(gpu, inputs.glow)));
    b.push_back(Bind(0, vk::kTextureBinding + 3, BindingKind::kSampledImage, Upload2D(gpu, inputs.additive)));
    b.push_back(Bind(0, vk::kTextureBinding + 4, BindingKind::kSampledImage, Upload2D(gpu, inputs.flareSource)));
    b.push_back(Bind(0, vk::kTextureBinding + 5, BindingKind::kSampledImage, Upload2D(gpu, inputs.flareModulation)));
    b.push_back(Bind(0, vk::kTextureBinding + 6, BindingKind::kSampledImage, Upload2D(gpu, inputs.fringeBlend)));
    // The lens variant gets exposure as plain floats, with the value in element 1.
    const float exposure[2] = {0.0f, inputs.exposure};
    b.push_back(Bind(0, vk::kStructuredBufferBinding + 8, BindingKind::kStorageBuffer,
                     gpu.CreateBuffer(BufferKind::kStorage, std::span<const float>(exposure))));
  } else {
    std::array<float, 38 * 4> viewport = settings.ToViewportConstants();
    b.push_back(Bind(0, 0, BindingKind::kUniformBuffer,
                     gpu.CreateBuffer(BufferKind::kUniform, std::span<const float>(viewport))));
    b.push_back(Bind(0, vk::kTextureBinding + 6, BindingKind::kSampledImage, Upload2D(gpu, inputs.scene)));
    // The blur variant gets exposure through a buffer of four-uint texels, so the float's bits are
    // copied unconverted: 1.0 becomes 0x3f800000. Word 4 is the first component of texel 1, the
    // counterpart of the lens variant's element 1.
    uint32_t exposure_bits;
    std::memcpy(&exposure_bits, &inputs.exposure, 4);
    const uint32_t exposure[8] = {0, 0, 0, 0, exposure_bits, 0, 0, 0};
    b.push_back(Bind(0, vk::kTextureBinding + 8, BindingKind::kUniformTexelBuffer,
                     gpu.CreateBuffer(BufferKind::kUniformTexelUint4, std::span<const uint32_t>(exposure))));
  }
  // Outputs cover every thread of the last groups and the pixel offset.
  uint32_t ow = (w + 7) / 8 * 8 + uint32_t(std::max(0, settings.pixelOffset[0]));
  // For a size of 100 and an offset of 3, this gives 104 + 3 = 107. A negative offset adds
  // nothing.
  uint32_t oh = (h + 7) / 8 * 8 + uint32_t(std::max(0, settings.pixelOffset[1]));
  ResourceId u0 = gpu.CreateImage(ImageDim::k2D, ow, oh, 1);
  // The cast widens the product before it can overflow 32 bits. All four channels of u1 get
  // u1_initial, while u0 starts at zero.
  std::vector<float> initial(size_t(ow) * oh * 4, u1_initial);
  ResourceId u1 = gpu.CreateImage(ImageDim::k2D, ow, oh, 1, initial);
  b.push_back(Bind(0, vk::kUavBinding + 0, BindingKind::kStorageImage, u0));
  b.push_back(Bind(0, vk::kUavBinding + 1, BindingKind::kStorageImage, u1));
  PreparedProgram prepared;
  // Group counts round up, so a width of 100 needs 13 groups of 8.
  prepared.dispatch = {shaders::SpirvCode(program), std::move(b), (w + 7) / 8, (h + 7) / 8, 1};
  prepared.output = u0;
  prepared.scene_output = u1;
  prepared.output_width = ow;
  prepared.output_height = oh;
  return prepared;
}

// Both images have the padded output size, which can exceed settings.width x settings.height.
// Index them by their own width, as HostImage::At does.
CompositeOutputs RunComposite(GpuContext& gpu, shaders::Program program, const CompositeSettings& settings,
                              const game::ShaderInjectData& injection, const std::vector<float>& colour_table,
                              const CompositeInputs& inputs, float u1_initial) {
  const PreparedProgram p = PrepareComposite(gpu, program, settings, injection, colour_table, inputs, u1_initial);
  gpu.Dispatch(p.dispatch.spirv, p.dispatch.bindings, p.dispatch.groups_x, p.dispatch.groups_y, p.dispatch.groups_z);
  CompositeOutputs out;
  out.u0 = {p.output_width, p.output_height, gpu.ReadImage(p.output)};
  out.u1 = {p.output_width, p.output_height, gpu.ReadImage(p.scene_output)};
  return out;
}

}  // namespace vantor::preview
