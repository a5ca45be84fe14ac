#pragma once
// Pipeline layout description: the parameters a layout is created from
// (root parameters on D3D12, descriptor sets and push-constant ranges on
// Vulkan), with the descriptor ranges and static samplers they point to.
// The add-on copies these byte for byte into shared records, so the sizes and
// offsets are fixed.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/enums.hpp"

namespace vantor::host {

enum class filter_mode : uint32_t {
  min_mag_mip_point = 0x00,
  min_mag_mip_linear = 0x15,
  anisotropic = 0x55,
};

enum class texture_address_mode : uint32_t {
  wrap = 1,
  mirror = 2,
  clamp = 3,
  border = 4,
  mirror_once = 5,
};

enum class compare_op : uint32_t {
  never = 0,
  less = 1,
  equal = 2,
  less_equal = 3,
  greater = 4,
  not_equal = 5,
  greater_equal = 6,
  always = 7,
};

// Description of a sampler (also of a static sampler of a layout): 52 bytes.
struct sampler_desc {
  filter_mode filter = filter_mode::min_mag_mip_linear;
  texture_address_mode address_u = texture_address_mode::clamp;
  texture_address_mode address_v = texture_address_mode::clamp;
  texture_address_mode address_w = texture_address_mode::clamp;
  float mip_lod_bias = 0.0f;
  float max_anisotropy = 1.0f;
  compare_op compare = compare_op::never;
  float border_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float min_lod = -3.402823466e+38f;
  float max_lod = 3.402823466e+38f;
};

// The 32-bit constants of a push-constants parameter.
struct constant_range {
  uint32_t offset = 0;             // first value, in 32-bit values (Vulkan push-constant offset)
  uint32_t dx_register_index = 0;  // cbuffer register (DX APIs)
  uint32_t dx_register_space = 0;
  uint32_t count = 0;  // number of 32-bit values
  shader_stage visibility = shader_stage::all;
};

// One range of descriptors of a table or a push-descriptors parameter.
struct descriptor_range {
  uint32_t binding = 0;  // first binding (Vulkan) / offset in the table
  uint32_t dx_register_index = 0;
  uint32_t dx_register_space = 0;
  uint32_t count = 0;  // 0xFFFFFFFF: unbounded
  shader_stage visibility = shader_stage::all;
  uint32_t array_size = 1;
  descriptor_type type = descriptor_type::sampler;
};

// A descriptor range that may carry static samplers (as many as `count`).
struct descriptor_range_with_static_samplers {
  uint32_t binding = 0;
  uint32_t dx_register_index = 0;
  uint32_t dx_register_space = 0;
  uint32_t count = 0;
  shader_stage visibility = shader_stage::all;
  uint32_t array_size = 1;
  descriptor_type type = descriptor_type::sampler;
  const sampler_desc* static_samplers = nullptr;
};

inline constexpr uint32_t kUnboundedDescriptorCount = 0xFFFFFFFF;

struct descriptor_range_list {
  uint32_t count = 0;
  const descriptor_range* ranges = nullptr;
};

struct descriptor_range_with_static_samplers_list {
  uint32_t count = 0;
  const descriptor_range_with_static_samplers* ranges = nullptr;
};

// One parameter of a pipeline layout: 40 bytes, the type then the data of
// that type. A default parameter is an empty push-descriptors range visible to
// all stages with array size 1.
struct pipeline_layout_param {
  pipeline_layout_param_type type = pipeline_layout_param_type::push_descriptors;
  union {
    constant_range push_constants;                                               // push_constants
    descriptor_range push_descriptors;                                           // push_descriptors
    descriptor_range_list descriptor_table;                                      // descriptor_table
    descriptor_range_list push_descriptors_with_ranges;                          // push_descriptors_with_ranges
    descriptor_range_with_static_samplers_list descriptor_table_with_static_samplers;
    descriptor_range_with_static_samplers_list push_descriptors_with_static_samplers;
  };

  constexpr pipeline_layout_param() noexcept : push_descriptors() {}
  constexpr pipeline_layout_param(const constant_range& range) noexcept
      : type(pipeline_layout_param_type::push_constants), push_constants(range) {}
  constexpr pipeline_layout_param(const descriptor_range& range) noexcept
      : type(pipeline_layout_param_type::push_descriptors), push_descriptors(range) {}
  // A descriptor table (or push descriptors with ranges) over `count` ranges.
  constexpr pipeline_layout_param(pipeline_layout_param_type list_type, uint32_t count,
                                  const descriptor_range* ranges) noexcept
      : type(list_type), descriptor_table{count, ranges} {
    if (list_type == pipeline_layout_param_type::push_descriptors_with_ranges)
      push_descriptors_with_ranges = descriptor_range_list{count, ranges};
  }
  // A descriptor table (or push descriptors) with static samplers.
  constexpr pipeline_layout_param(pipeline_layout_param_type list_type, uint32_t count,
                                  const descriptor_range_with_static_samplers* ranges) noexcept
      : type(list_type), descriptor_table_with_static_samplers{count, ranges} {
    if (list_type == pipeline_layout_param_type::push_descriptors_with_static_samplers)
      push_descriptors_with_static_samplers = descriptor_range_with_static_samplers_list{count, ranges};
  }
};

static_assert(sizeof(sampler_desc) == 52);
static_assert(sizeof(constant_range) == 20);
static_assert(offsetof(constant_range, offset) == 0 && offsetof(constant_range, dx_register_index) == 4 &&
              offsetof(constant_range, dx_register_space) == 8 && offsetof(constant_range, count) == 12 &&
              offsetof(constant_range, visibility) == 16);
static_assert(sizeof(descriptor_range) == 28);
static_assert(offsetof(descriptor_range, binding) == 0 && offsetof(descriptor_range, dx_register_index) == 4 &&
              offsetof(descriptor_range, dx_register_space) == 8 && offsetof(descriptor_range, count) == 12 &&
              offsetof(descriptor_range, visibility) == 16 && offsetof(descriptor_range, array_size) == 20 &&
              offsetof(descriptor_range, type) == 24);
static_assert(sizeof(descriptor_range_with_static_samplers) == 40);
static_assert(offsetof(descriptor_range_with_static_samplers, type) == 24 &&
              offsetof(descriptor_range_with_static_samplers, static_samplers) == 32);
static_assert(sizeof(pipeline_layout_param) == 40);
static_assert(offsetof(pipeline_layout_param, push_constants) == 8 &&
              offsetof(pipeline_layout_param, descriptor_table) == 8);
static_assert(std::is_trivially_copyable_v<pipeline_layout_param> && std::is_standard_layout_v<pipeline_layout_param>);
static_assert(std::is_trivially_copyable_v<descriptor_range_with_static_samplers> &&
              std::is_trivially_copyable_v<sampler_desc>);

}  // namespace vantor::host
