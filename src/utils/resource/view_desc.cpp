// Completion of partial view descriptions from their resource.
#include "host/resource.hpp"
#include "utils/resource/resource.hpp"

namespace vantor::utils::resource {

namespace {

using host::resource_view_type;

bool CompletesViews(host::device_api api) {
  return api == host::device_api::d3d10 || api == host::device_api::d3d11 || api == host::device_api::d3d12 ||
         api == host::device_api::vulkan;
}

// An unknown type makes the description partial even when a format is given. With a known type, a
// missing format matters only for kinds that need one, so a buffer view with format unknown counts
// as complete.
bool IsPartial(const host::resource_view_desc& view) {
  if (view.type == resource_view_type::unknown) return true;
  return view.format == host::format::unknown && view.type != resource_view_type::buffer &&
         view.type != resource_view_type::acceleration_structure;
}

// The sample count is tested before cube compatibility in both branches, so a cube-compatible
// texture with 4 samples and 6 layers becomes texture_2d_multisample_array.
resource_view_type TwoDimensionalType(const host::texture_desc& texture, bool cube_compatible) {
  const bool multisampled = texture.samples >= 2;
  // A layer count of 0 is treated like 1 and gives a non-array type.
  if (texture.depth_or_layers < 2) {
    if (multisampled) return resource_view_type::texture_2d_multisample;
    return cube_compatible ? resource_view_type::texture_cube : resource_view_type::texture_2d;
  }
  if (multisampled) return resource_view_type::texture_2d_multisample_array;
  return cube_compatible ? resource_view_type::texture_cube_array : resource_view_type::texture_2d_array;
}

}  // namespace

host::resource_view_desc CompleteViewDesc(host::device_api api, const host::resource_desc& resource,
                                          host::resource_usage usage_type, const host::resource_view_desc& view) {
  if (!CompletesViews(api) || !IsPartial(view)) return view;

  // Starting from a copy keeps whatever a case below does not assign, such as the format of a
  // buffer view.
  host::resource_view_desc result = view;
  // A buffer has no format of its own (its description's texture fields
  // overlap the stride), so a buffer view keeps the game's format.
  const host::format format =
      view.format != host::format::unknown ? view.format : resource.texture.format;
  switch (resource.type) {
    case host::resource_type::buffer:
      result.type = resource_view_type::buffer;
      result.buffer = host::buffer_view_range{0, host::kWholeSize};
      return result;
    case host::resource_type::texture_1d:
      // The array form starts at 2 layers, the same boundary as in TwoDimensionalType.
      result.type = resource.texture.depth_or_layers > 1 ? resource_view_type::texture_1d_array
                                                         : resource_view_type::texture_1d;
      result.format = format;
      result.texture = host::texture_view_range{0, host::kAllLevels, 0, host::kAllLayers};
      return result;
    case host::resource_type::texture_2d:
    case host::resource_type::surface: {
      const bool cube = (resource.flags & host::resource_flags::cube_compatible) != host::resource_flags::none;
      result.type = TwoDimensionalType(resource.texture, cube);
      result.format = format;
      // An unordered access view addresses a single mip level, so it gets level 0 alone. The
      // comparison is exact: a usage that combines unordered access with other bits gets all
      // levels.
      const uint32_t levels = usage_type == host::resource_usage::unordered_access ? 1u : host::kAllLevels;
      result.texture = host::texture_view_range{0, levels, 0, host::kAllLayers};
      return result;
    }
    case host::resource_type::texture_3d:
      // Here depth_or_layers holds depth, not layers, so it does not select an array type.
      result.type = resource_view_type::texture_3d;
      result.format = format;
      result.texture = host::texture_view_range{0, host::kAllLevels, 0, host::kAllLayers};
      return result;
    case host::resource_type::unknown:
      break;
  }
  // With a resource of unknown type nothing can be derived, so the description goes back still
  // partial and callers cannot rely on a known type or format.
  return view;
}

}  // namespace vantor::utils::resource
