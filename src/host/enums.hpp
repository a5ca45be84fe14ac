#pragma once
// Value types of the host's add-on API (version 18): graphics APIs, pipeline
// and shader stages, descriptor and layout parameter kinds, pipeline subobject
// kinds, resource kinds and usages, dynamic states, indirect commands and
// colour spaces. Where the add-on depends on a number, the number is fixed
// here and checked below; the rest only has to agree with the test host.
#include <cstdint>

#include "host/flags.hpp"

namespace vantor::host {

// The graphics API of a device; doubles as the tag of per-API records.
enum class device_api : uint32_t {
  d3d9 = 0x9000,
  d3d10 = 0xA000,
  d3d11 = 0xB000,
  d3d12 = 0xC000,
  opengl = 0x10000,
  vulkan = 0x20000,
};

// Stages of the pipeline, as bits: what a pipeline bind or an action names.
enum class pipeline_stage : uint32_t {
  input_assembler = 0x2,
  stream_output = 0x4,
  vertex_shader = 0x8,
  hull_shader = 0x10,
  domain_shader = 0x20,
  geometry_shader = 0x40,
  pixel_shader = 0x80,
  rasterizer = 0x100,
  depth_stencil = 0x200,
  output_merger = 0x400,
  all_graphics = 0x7FE,
  compute_shader = 0x800,
  all_shader_stages = 0x8F8,
  amplification_shader = 0x80000,
  mesh_shader = 0x100000,
  all_ray_tracing = 0x200000,
  all = 0x7FFFFFFF,
};
template <>
struct enable_bit_ops<pipeline_stage> : std::true_type {};

// Shader stages, as bits: the visibility of layout parameters and the stages
// that push constants and descriptors address.
enum class shader_stage : uint32_t {
  vertex = 0x1,
  hull = 0x2,
  domain = 0x4,
  geometry = 0x8,
  pixel = 0x10,
  compute = 0x20,
  amplification = 0x40,
  mesh = 0x80,
  raygen = 0x100,
  any_hit = 0x200,
  closest_hit = 0x400,
  miss = 0x800,
  intersection = 0x1000,
  callable = 0x2000,
  all_graphics = 0xDF,
  all_ray_tracing = 0x3F00,
  all = 0x7FFFFFFF,
};
template <>
struct enable_bit_ops<shader_stage> : std::true_type {};

enum class descriptor_type : uint32_t {
  sampler = 0,
  sampler_with_resource_view = 1,
  texture_shader_resource_view = 2,
  texture_unordered_access_view = 3,
  buffer_shader_resource_view = 4,
  buffer_unordered_access_view = 5,
  constant_buffer = 6,
  shader_storage_buffer = 7,
  acceleration_structure = 10,
};

enum class pipeline_layout_param_type : uint32_t {
  descriptor_table = 0,
  push_constants = 1,
  push_descriptors = 2,
  push_descriptors_with_ranges = 3,
  descriptor_table_with_static_samplers = 4,
  push_descriptors_with_static_samplers = 5,
};

enum class pipeline_subobject_type : uint32_t {
  unknown = 0,
  vertex_shader = 1,
  hull_shader = 2,
  domain_shader = 3,
  geometry_shader = 4,
  pixel_shader = 5,
  compute_shader = 6,
  input_layout = 7,
  stream_output_state = 8,
  blend_state = 9,
  rasterizer_state = 10,
  depth_stencil_state = 11,
  primitive_topology = 12,
  depth_stencil_format = 13,
  render_target_formats = 14,
  sample_mask = 15,
  sample_count = 16,
  viewport_count = 17,
  dynamic_pipeline_states = 18,
  max_vertex_count = 19,
  amplification_shader = 20,
  mesh_shader = 21,
  raygen_shader = 22,
  any_hit_shader = 23,
  closest_hit_shader = 24,
  miss_shader = 25,
  intersection_shader = 26,
  callable_shader = 27,
  libraries = 28,
  shader_groups = 29,
  max_payload_size = 30,
  max_attribute_size = 31,
  max_recursion_depth = 32,
  flags = 33,
};

enum class resource_type : uint32_t {
  unknown = 0,
  buffer = 1,
  texture_1d = 2,
  texture_2d = 3,
  texture_3d = 4,
  surface = 5,
};

enum class resource_view_type : uint32_t {
  unknown = 0,
  buffer = 1,
  texture_1d = 2,
  texture_1d_array = 3,
  texture_2d = 4,
  texture_2d_array = 5,
  texture_2d_multisample = 6,
  texture_2d_multisample_array = 7,
  texture_3d = 8,
  texture_cube = 9,
  texture_cube_array = 10,
  acceleration_structure = 11,
};

// How a resource is used (bits; also the state a resource is in). A view's
// usage names one of render_target, depth_stencil, shader_resource or
// unordered_access.
enum class resource_usage : uint32_t {
  undefined = 0,
  vertex_buffer = 0x1,
  index_buffer = 0x2,
  render_target = 0x4,
  unordered_access = 0x8,
  depth_stencil_write = 0x10,
  depth_stencil_read = 0x20,
  depth_stencil = 0x30,
  shader_resource_non_pixel = 0x40,
  shader_resource_pixel = 0x80,
  shader_resource = 0xC0,
  stream_output = 0x100,
  indirect_argument = 0x200,
  copy_dest = 0x400,
  copy_source = 0x800,
  resolve_dest = 0x1000,
  resolve_source = 0x2000,
  constant_buffer = 0x8000,
  acceleration_structure = 0x400000,
  general = 0x80000000,
  // The state of a swap chain's back buffer being presented.
  present = 0x80000000 | render_target | copy_source,
  // Every usage a CPU-visible resource may have.
  cpu_access = vertex_buffer | index_buffer | shader_resource | indirect_argument | copy_source,
};
static_assert(static_cast<uint32_t>(resource_usage::present) == 0x80000804u);
static_assert(static_cast<uint32_t>(resource_usage::cpu_access) == 0xAC3u);
template <>
struct enable_bit_ops<resource_usage> : std::true_type {};

enum class resource_flags : uint32_t {
  none = 0,
  generate_mipmaps = 0x1,
  shared = 0x2,
  cube_compatible = 0x4,
  dynamic = 0x8,
  immutable = 0x10,
  shared_nt_handle = 0x800,
  sparse_binding = 0x40000,
};
template <>
struct enable_bit_ops<resource_flags> : std::true_type {};

// Where the memory of a resource lives.
enum class memory_heap : uint32_t {
  unknown = 0,
  gpu_only = 1,
  cpu_to_gpu = 2,
  gpu_to_cpu = 3,
  cpu_only = 4,
  custom = 5,
};

enum class map_access : uint32_t {
  read_only = 1,
  write_only = 2,
  read_write = 3,
  write_discard = 4,
};

// Pipeline states that can be changed while recording (bind_pipeline_states).
enum class dynamic_state : uint32_t {
  unknown = 0,
  front_stencil_reference_value = 57,
  depth_bias_slope_scaled = 175,
  blend_constant = 193,
  depth_bias = 195,
  primitive_topology = 1000,
  depth_bias_clamp = 1002,
  back_stencil_reference_value = 1008,
};

enum class primitive_topology : uint32_t {
  undefined = 0,
  point_list = 1,
  line_list = 2,
  line_strip = 3,
  triangle_list = 4,
  triangle_strip = 5,
  triangle_fan = 6,
};

// The command behind draw_or_dispatch_indirect.
enum class indirect_command : uint32_t {
  unknown = 0,
  draw = 1,
  draw_indexed = 2,
  dispatch = 3,
  dispatch_mesh = 4,
  dispatch_rays = 5,
};

enum class color_space : uint32_t {
  unknown = 0,
  srgb_nonlinear = 1,
  extended_srgb_linear = 2,
  hdr10_st2084 = 3,
  hdr10_hlg = 4,
};

enum class render_pass_load_op : uint32_t {
  load = 0,
  clear = 1,
  discard = 2,
  no_access = 3,
};

enum class render_pass_store_op : uint32_t {
  store = 0,
  discard = 1,
  no_access = 2,
};

// Stage sets of the add-on's own, made of the host's names (the host has no
// names for them). Every stage of a graphics pipeline, the mesh stages
// included: a bind that names any of them binds a graphics pipeline.
inline constexpr pipeline_stage kGraphicsPipelineStages =
    pipeline_stage::all_graphics | pipeline_stage::amplification_shader | pipeline_stage::mesh_shader;
// Every stage that runs a shader.
inline constexpr pipeline_stage kShaderPipelineStages =
    pipeline_stage::all_shader_stages | pipeline_stage::amplification_shader | pipeline_stage::mesh_shader;

// Composite masks are the unions of their members; the add-on tests against
// both forms (e.g. "stages contain no bit of 0x1808F8").
static_assert(pipeline_stage::all_graphics ==
              (pipeline_stage::input_assembler | pipeline_stage::stream_output | pipeline_stage::vertex_shader |
               pipeline_stage::hull_shader | pipeline_stage::domain_shader | pipeline_stage::geometry_shader |
               pipeline_stage::pixel_shader | pipeline_stage::rasterizer | pipeline_stage::depth_stencil |
               pipeline_stage::output_merger));
static_assert(pipeline_stage::all_shader_stages ==
              (pipeline_stage::vertex_shader | pipeline_stage::hull_shader | pipeline_stage::domain_shader |
               pipeline_stage::geometry_shader | pipeline_stage::pixel_shader | pipeline_stage::compute_shader));
static_assert(to_bits(kShaderPipelineStages) == 0x1808F8);
static_assert(to_bits(kGraphicsPipelineStages) == 0x1807FE);
static_assert(shader_stage::all_graphics ==
              (shader_stage::vertex | shader_stage::hull | shader_stage::domain | shader_stage::geometry |
               shader_stage::pixel | shader_stage::amplification | shader_stage::mesh));
static_assert(shader_stage::all_ray_tracing ==
              (shader_stage::raygen | shader_stage::any_hit | shader_stage::closest_hit | shader_stage::miss |
               shader_stage::intersection | shader_stage::callable));
static_assert(to_bits(shader_stage::compute | shader_stage::all_ray_tracing) == 0x3F20);
static_assert(to_bits(shader_stage::pixel | shader_stage::compute) == 48);
static_assert(resource_usage::shader_resource ==
              (resource_usage::shader_resource_pixel | resource_usage::shader_resource_non_pixel));
static_assert(resource_usage::depth_stencil ==
              (resource_usage::depth_stencil_read | resource_usage::depth_stencil_write));

}  // namespace vantor::host
