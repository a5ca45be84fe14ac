#pragma once
// Pipeline description: an array of subobjects, each a type, a count and a
// pointer to `count` elements of the type's data. The add-on hashes and
// replaces shader code inside these descriptions and deep-copies them, so the
// element sizes are fixed.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/enums.hpp"
#include "host/format.hpp"
#include "host/handles.hpp"

namespace vantor::host {

// One subobject of a pipeline description: 16 bytes.
struct pipeline_subobject {
  pipeline_subobject_type type = pipeline_subobject_type::unknown;
  uint32_t count = 0;
  void* data = nullptr;
};

// Data of a shader subobject (types 1-6 and 20-27): 48 bytes.
struct shader_desc {
  const void* code = nullptr;
  size_t code_size = 0;
  const char* entry_point = nullptr;  // null: the API's default
  uint32_t spec_constants = 0;
  const uint32_t* spec_constant_ids = nullptr;
  const uint32_t* spec_constant_values = nullptr;
};

// One vertex input element (input_layout subobject): 40 bytes.
struct input_element {
  uint32_t location = 0;
  const char* semantic = nullptr;
  uint32_t semantic_index = 0;
  host::format format = host::format::unknown;
  uint32_t buffer_binding = 0;
  uint32_t offset = UINT32_MAX;  // UINT32_MAX: right after the previous element
  uint32_t stride = 0;
  uint32_t instance_step_rate = 0;
};

// Blend state (blend_state subobject): 268 bytes. Factors, ops and logic ops
// hold the host's enumeration values.
struct blend_desc {
  bool alpha_to_coverage_enable = false;
  bool blend_enable[8] = {};
  bool logic_op_enable[8] = {};
  uint32_t source_color_blend_factor[8] = {};
  uint32_t dest_color_blend_factor[8] = {};
  uint32_t color_blend_op[8] = {};
  uint32_t source_alpha_blend_factor[8] = {};
  uint32_t dest_alpha_blend_factor[8] = {};
  uint32_t alpha_blend_op[8] = {};
  float blend_constant[4] = {};
  uint32_t logic_op[8] = {};
  uint8_t render_target_write_mask[8] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
};

// Rasterizer state (rasterizer_state subobject): 32 bytes.
struct rasterizer_desc {
  uint32_t fill_mode = 0;
  uint32_t cull_mode = 0;
  bool front_counter_clockwise = false;
  float depth_bias = 0.0f;
  float depth_bias_clamp = 0.0f;
  float slope_scaled_depth_bias = 0.0f;
  bool depth_clip_enable = true;
  bool scissor_enable = false;
  bool multisample_enable = false;
  bool antialiased_line_enable = false;
  uint32_t conservative_rasterization = 0;
};

// Depth-stencil state (depth_stencil_state subobject): 48 bytes.
struct depth_stencil_desc {
  bool depth_enable = true;
  bool depth_write_mask = true;
  uint32_t depth_func = 0;
  bool stencil_enable = false;
  uint8_t front_stencil_read_mask = 0xFF;
  uint8_t front_stencil_write_mask = 0xFF;
  uint8_t front_stencil_reference_value = 0;
  uint32_t front_stencil_func = 0;
  uint32_t front_stencil_pass_op = 0;
  uint32_t front_stencil_fail_op = 0;
  uint32_t front_stencil_depth_fail_op = 0;
  uint8_t back_stencil_read_mask = 0xFF;
  uint8_t back_stencil_write_mask = 0xFF;
  uint8_t back_stencil_reference_value = 0;
  uint32_t back_stencil_func = 0;
  uint32_t back_stencil_pass_op = 0;
  uint32_t back_stencil_fail_op = 0;
  uint32_t back_stencil_depth_fail_op = 0;
};

// One ray-tracing shader group (shader_groups subobject): 16 bytes. Indices
// point into the pipeline's shader subobjects. The add-on only copies groups
// with their pipeline's description and never reads their type, so the
// host's enumeration of group types is not declared here.
struct shader_group {
  uint32_t type = 0;  // the host's shader_group_type
  uint32_t shader_index = UINT32_MAX;  // raygen, miss, callable; closest hit for hit groups
  uint32_t any_hit_shader_index = UINT32_MAX;
  uint32_t intersection_shader_index = UINT32_MAX;
};

// The subobject types that carry shader code and are hashed by the add-on:
// vertex, hull, domain, geometry, pixel, compute, amplification and mesh.
constexpr bool is_hashed_shader_subobject(pipeline_subobject_type type) noexcept {
  const auto v = static_cast<uint32_t>(type);
  return (v >= 1 && v <= 6) || v == 20 || v == 21;
}

// Every subobject type whose data is shader_desc (the hashed ones and the
// ray-tracing shaders 22-27).
constexpr bool is_shader_subobject(pipeline_subobject_type type) noexcept {
  const auto v = static_cast<uint32_t>(type);
  return (v >= 1 && v <= 6) || (v >= 20 && v <= 27);
}

static_assert(sizeof(pipeline_subobject) == 16 && offsetof(pipeline_subobject, count) == 4 &&
              offsetof(pipeline_subobject, data) == 8);
static_assert(sizeof(shader_desc) == 48 && offsetof(shader_desc, code) == 0 && offsetof(shader_desc, code_size) == 8 &&
              offsetof(shader_desc, entry_point) == 16);
static_assert(sizeof(input_element) == 40 && offsetof(input_element, semantic) == 8);
static_assert(sizeof(blend_desc) == 268);
static_assert(sizeof(rasterizer_desc) == 32);
static_assert(sizeof(depth_stencil_desc) == 48);
static_assert(sizeof(shader_group) == 16);
static_assert(std::is_trivially_copyable_v<shader_desc> && std::is_trivially_copyable_v<input_element> &&
              std::is_trivially_copyable_v<blend_desc> && std::is_trivially_copyable_v<rasterizer_desc> &&
              std::is_trivially_copyable_v<depth_stencil_desc> && std::is_trivially_copyable_v<shader_group>);
static_assert(is_hashed_shader_subobject(pipeline_subobject_type::compute_shader) &&
              is_hashed_shader_subobject(pipeline_subobject_type::mesh_shader) &&
              !is_hashed_shader_subobject(pipeline_subobject_type::input_layout) &&
              !is_hashed_shader_subobject(pipeline_subobject_type::raygen_shader) &&
              is_shader_subobject(pipeline_subobject_type::callable_shader) &&
              !is_shader_subobject(pipeline_subobject_type::libraries));

}  // namespace vantor::host
