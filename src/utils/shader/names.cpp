// The host's names of APIs, stages, subobject types and descriptor types, as
// log lines write them.
#include <array>

#include "utils/shader/shader.hpp"

namespace vantor::utils::shader {

std::string_view DeviceApiName(host::device_api api) {
  switch (api) {
    case host::device_api::d3d9:
      return "d3d9";
    case host::device_api::d3d10:
      return "d3d10";
    case host::device_api::d3d11:
      return "d3d11";
    case host::device_api::d3d12:
      return "d3d12";
    case host::device_api::opengl:
      return "opengl";
    case host::device_api::vulkan:
      return "vulkan";
  }
  return "unknown";
}

std::string_view StageName(uint32_t stage) {
  struct Entry {
    uint32_t stage;
    std::string_view name;
  };
  static constexpr Entry kNames[] = {
      {0x2, "input_assembler"},  {0x4, "stream_output"},        {0x8, "vertex_shader"},
      {0x10, "hull_shader"},     {0x20, "domain_shader"},       {0x40, "geometry_shader"},
      {0x80, "pixel_shader"},    {0x100, "rasterizer"},         {0x200, "depth_stencil"},
      {0x400, "output_merger"},  {0x7FE, "all_graphics"},       {0x800, "compute_shader"},
      {0x8F8, "all_shader_stages"}, {0x80000, "amplification_shader"}, {0x100000, "mesh_shader"},
      {0x200000, "all_ray_tracing"}, {0x7FFFFFFF, "all"},
  };
  for (const Entry& e : kNames)
    if (e.stage == stage) return e.name;
  return "unknown";
}

std::string_view SubobjectTypeName(host::pipeline_subobject_type type) {
  static constexpr std::array<std::string_view, 34> kNames = {
      "unknown",          "vertex_shader",        "hull_shader",         "domain_shader",
      "geometry_shader",  "pixel_shader",         "compute_shader",      "input_layout",
      "stream_output_state", "blend_state",       "rasterizer_state",    "depth_stencil_state",
      "primitive_topology", "depth_stencil_format", "render_target_formats", "sample_mask",
      "sample_count",     "viewport_count",       "dynamic_pipeline_states", "max_vertex_count",
      "amplification_shader", "mesh_shader",      "raygen_shader",       "any_hit_shader",
      "closest_hit_shader", "miss_shader",        "intersection_shader", "callable_shader",
      "libraries",        "shader_groups",        "max_payload_size",    "max_attribute_size",
      "max_recursion_depth", "flags",
  };
  const auto index = static_cast<uint32_t>(type);
  return index < kNames.size() ? kNames[index] : "unknown";
}

std::string_view DescriptorTypeName(host::descriptor_type type) {
  switch (type) {
    case host::descriptor_type::sampler:
      return "sampler";
    case host::descriptor_type::sampler_with_resource_view:
      return "sampler_with_resource_view";
    case host::descriptor_type::texture_shader_resource_view:
      return "texture_shader_resource_view";
    case host::descriptor_type::texture_unordered_access_view:
      return "texture_unordered_access_view";
    case host::descriptor_type::buffer_shader_resource_view:
      return "buffer_shader_resource_view";
    case host::descriptor_type::buffer_unordered_access_view:
      return "buffer_unordered_access_view";
    case host::descriptor_type::constant_buffer:
      return "constant_buffer";
    case host::descriptor_type::shader_storage_buffer:
      return "shader_storage_buffer";
    case host::descriptor_type::acceleration_structure:
      return "acceleration_structure";
  }
  return "unknown";
}

}  // namespace vantor::utils::shader
