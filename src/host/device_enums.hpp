#pragma once
// Value types that appear only in host methods the add-on never calls (device
// capabilities and properties, queries, fences, ray-tracing structures, queue
// types, the overlay's input sources). They are declared so that every method
// of the host's interfaces can be listed with its real parameter types, which
// keeps the virtual-table slots in the host's order. Enumerations whose values
// the add-on never names are declared with their size only: a 4-byte value
// travels the same way whatever its enumerators.
#include <cstdint>

namespace vantor::host {

enum class device_caps : int32_t {
  compute_shader = 1,
  geometry_shader = 2,
  hull_and_domain_shader = 3,
  logic_op = 4,
  dual_source_blend = 5,
  independent_blend = 6,
  fill_mode_non_solid = 7,
  conservative_rasterization = 8,
  bind_render_targets_and_depth_stencil = 9,
  multi_viewport = 10,
  partial_push_constant_updates = 11,
  partial_push_descriptor_updates = 12,
  draw_instanced = 13,
  draw_or_dispatch_indirect = 14,
  copy_buffer_region = 15,
  copy_buffer_to_texture = 16,
  blit = 17,
  resolve_region = 18,
  copy_query_heap_results = 19,
  sampler_compare = 20,
  sampler_anisotropic = 21,
  sampler_with_resource_view = 22,
  shared_resource = 23,
  shared_resource_nt_handle = 24,
  resolve_depth_stencil = 25,
  shared_fence = 26,
  shared_fence_nt_handle = 27,
  amplification_and_mesh_shader = 28,
  ray_tracing = 29,
  update_buffer_region_command = 30,
  update_texture_region_command = 31,
};

enum class device_properties : uint32_t {};

enum class query_type : int32_t {
  occlusion = 0,
  binary_occlusion = 1,
  timestamp = 2,
  pipeline_statistics = 3,
  stream_output_statistics_0 = 4,
  stream_output_statistics_1 = 5,
  stream_output_statistics_2 = 6,
  stream_output_statistics_3 = 7,
  acceleration_structure_size = 100,
  acceleration_structure_compacted_size = 101,
  acceleration_structure_serialization_size = 102,
  acceleration_structure_bottom_level_acceleration_structure_pointers = 103,
};

enum class fence_flags : uint32_t {
  none = 0,
  shared = 0x2,
  non_monitored = 0x8,
  shared_nt_handle = 0x800,
};

enum class command_queue_type : int32_t {
  graphics = 0x1,
  compute = 0x2,
  copy = 0x4,
};

// Where the overlay takes its input from when opened by an add-on.
enum class input_source : int32_t {
  none = 0,
  mouse = 1,
  keyboard = 2,
  gamepad = 3,
  clipboard = 4,
};

enum class acceleration_structure_type : uint32_t {};
enum class acceleration_structure_build_flags : uint32_t {};
enum class acceleration_structure_copy_mode : uint32_t {};
enum class acceleration_structure_build_mode : uint32_t {};
struct acceleration_structure_build_input;  // only passed by pointer

}  // namespace vantor::host
