// The host's names of APIs, stages, subobject types and descriptor types, as
// log lines write them.
#include <array>

#include "utils/shader/shader.hpp"

namespace vantor::utils::shader {

// Having no default label lets a compiler warn about an enumerator without a case; a value that
// matches none reaches the final return. The views point at string literals, so callers may keep
// them.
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

// Compares the whole value rather than testing bits: a combination of stages gets a name only if
// the table holds exactly that value, otherwise "unknown".
std::string_view StageName(uint32_t stage) {
  struct Entry {
    uint32_t stage;
    std::string_view name;
  };
// One argument supplies both the enumerator and, through #, its text, so the two cannot drift
// apart.
#define VANTOR_STAGE_NAME(name) {host::to_bits(host::pipeline_stage::name), #name}
  static constexpr Entry kNames[] = {
      VANTOR_STAGE_NAME(input_assembler),   VANTOR_STAGE_NAME(stream_output),   VANTOR_STAGE_NAME(vertex_shader),
      VANTOR_STAGE_NAME(hull_shader),       VANTOR_STAGE_NAME(domain_shader),   VANTOR_STAGE_NAME(geometry_shader),
      VANTOR_STAGE_NAME(pixel_shader),      VANTOR_STAGE_NAME(rasterizer),      VANTOR_STAGE_NAME(depth_stencil),
      VANTOR_STAGE_NAME(output_merger),     VANTOR_STAGE_NAME(all_graphics),    VANTOR_STAGE_NAME(compute_shader),
      VANTOR_STAGE_NAME(all_shader_stages), VANTOR_STAGE_NAME(amplification_shader), VANTOR_STAGE_NAME(mesh_shader),
      VANTOR_STAGE_NAME(all_ray_tracing),   VANTOR_STAGE_NAME(all),
  };
#undef VANTOR_STAGE_NAME
  // The first match wins, so if two entries had equal values the earlier name would be the one
  // logged.
  for (const Entry& e : kNames)
    if (e.stage == stage) return e.name;
  return "unknown";
}

std::string_view SubobjectTypeName(host::pipeline_subobject_type type) {
  // A name's position is its enumerator's numeric value: 1 gives "vertex_shader" and 33 gives
  // "flags". An entry inserted out of order would shift every name after it. The size must grow
  // with the list too, since an array longer than its initializers ends in empty names.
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
  // The unsigned cast lets one comparison cover both ends: a negative value becomes a large index
  // and gives "unknown", as 34 does.
  const auto index = static_cast<uint32_t>(type);
  return index < kNames.size() ? kNames[index] : "unknown";
}

// Matches by enumerator instead of by position, so gaps or reordering in the enum's values cannot
// mislabel a type, as they could in the array lookup above.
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
