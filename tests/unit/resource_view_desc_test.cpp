// Completion of partial view descriptions from the resource's description.
#include <gtest/gtest.h>

#include "utils/resource/resource.hpp"

namespace {

namespace host = vantor::host;
using host::format;
using host::resource_view_type;
using vantor::utils::resource::CompleteViewDesc;

// As a count this stands for "to the end". Views of the 7-level, 4-layer or 12-layer textures
// below are expected to carry it in place of the actual number of levels or layers.
constexpr uint32_t kAll = UINT32_MAX;

// Size, format, heap and usage are fixed so that the cases differ in type, layers, samples and
// flags alone. The 7 levels are the full chain of a 64 x 64 texture (64, 32, 16, 8, 4, 2, 1). For
// a 3D texture the layers argument is its depth.
host::resource_desc Texture(host::resource_type type, uint16_t layers, uint16_t samples,
                            host::resource_flags flags = host::resource_flags::none) {
  return host::resource_desc(type, 64, 64, layers, 7, format::r16g16b16a16_float, samples,
                             host::memory_heap::gpu_only, host::resource_usage::shader_resource, flags);
}

TEST(ResourceViewDesc, PartialViewsAreCompletedByResourceType) {
  const auto cube = host::resource_flags::cube_compatible;
  const auto srv = host::resource_usage::shader_resource;
  const auto uav = host::resource_usage::unordered_access;
  struct Case {
    const char* name;
    host::resource_desc resource;
    host::resource_usage usage;
    resource_view_type type;
    // Shader-resource views are expected to span the levels to the end (kAll). The
    // unordered-access case expects 1, since such a view addresses a single level.
    uint32_t level_count;
  };
  // Samples outrank the cube flag: 4 samples with the flag still give a multisample view. The flag
  // decides between cube and array, not the layer count: 6 layers without it stay a 2D array, 12
  // layers with it become a cube array. The 16 of the 3D case is depth, so it must not give an
  // array type.
  const Case cases[] = {
      {"1D", Texture(host::resource_type::texture_1d, 1, 1), srv, resource_view_type::texture_1d, kAll},
      {"1D array", Texture(host::resource_type::texture_1d, 4, 1), srv, resource_view_type::texture_1d_array, kAll},
      {"2D", Texture(host::resource_type::texture_2d, 1, 1), srv, resource_view_type::texture_2d, kAll},
      {"2D cube", Texture(host::resource_type::texture_2d, 1, 1, cube), srv, resource_view_type::texture_cube, kAll},
      {"2D 4 samples", Texture(host::resource_type::texture_2d, 1, 4), srv,
       resource_view_type::texture_2d_multisample, kAll},
      {"2D 4 samples, cube flag", Texture(host::resource_type::texture_2d, 1, 4, cube), srv,
       resource_view_type::texture_2d_multisample, kAll},
      {"2D array", Texture(host::resource_type::texture_2d, 6, 1), srv, resource_view_type::texture_2d_array, kAll},
      {"cube array", Texture(host::resource_type::texture_2d, 12, 1, cube), srv,
       resource_view_type::texture_cube_array, kAll},
      {"2D array 8 samples", Texture(host::resource_type::texture_2d, 2, 8), srv,
       resource_view_type::texture_2d_multisample_array, kAll},
      {"2D unordered access", Texture(host::resource_type::texture_2d, 1, 1), uav, resource_view_type::texture_2d, 1},
      {"surface", Texture(host::resource_type::surface, 1, 1), srv, resource_view_type::texture_2d, kAll},
      {"3D", Texture(host::resource_type::texture_3d, 16, 1), srv, resource_view_type::texture_3d, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view passed in is default-constructed, so the type, format and ranges checked below have
    // to come from the resource and the usage.
    const auto view = CompleteViewDesc(host::device_api::d3d12, c.resource, c.usage, host::resource_view_desc{});
    EXPECT_EQ(view.type, c.type);
    EXPECT_EQ(view.format, format::r16g16b16a16_float);
    EXPECT_EQ(view.texture.first_level, 0u);
    EXPECT_EQ(view.texture.level_count, c.level_count);
    EXPECT_EQ(view.texture.first_layer, 0u);
    // The layer range stays open even where the resource has a single layer.
    EXPECT_EQ(view.texture.layer_count, kAll);
  }
}

TEST(ResourceViewDesc, GivenFieldsAndCompleteDescriptionsAreKept) {
  const auto texture = Texture(host::resource_type::texture_2d, 1, 1);
  const auto srv = host::resource_usage::shader_resource;

  // A format given with type 0 stays; the type and range come from the resource.
  host::resource_view_desc typeless;
  typeless.format = format::r16g16b16a16_unorm;
  // The texture is r16g16b16a16_float, so finding the unorm format afterwards proves that the
  // caller's format was not overwritten.
  auto view = CompleteViewDesc(host::device_api::d3d11, texture, srv, typeless);
  EXPECT_EQ(view.type, resource_view_type::texture_2d);
  EXPECT_EQ(view.format, format::r16g16b16a16_unorm);

  // A type given with format 0 is partial: completed from the resource.
  const host::resource_view_desc no_format(resource_view_type::texture_2d_array, format::unknown, 2, 1, 0, 1);
  view = CompleteViewDesc(host::device_api::vulkan, texture, srv, no_format);
  // The array type given above is replaced too, because without a format the description counts as
  // partial and the one-layer texture calls for a plain 2D view.
  EXPECT_EQ(view.type, resource_view_type::texture_2d);
  EXPECT_EQ(view.format, format::r16g16b16a16_float);

  // Complete descriptions, buffer and acceleration-structure views without a
  // format, and devices of other APIs are left as given.
  const host::resource_view_desc complete(resource_view_type::texture_2d_array, format::r32_float, 2, 1, 3, 1);
  const host::resource_view_desc buffer_view(format::unknown, 256, 1024);
  // A copy, so it has the same offset 256 and size 1024 and differs from the buffer view in its
  // type alone.
  host::resource_view_desc acceleration = buffer_view;
  acceleration.type = resource_view_type::acceleration_structure;
  struct Kept {
    const char* name;
    host::device_api api;
    host::resource_view_desc desc;
  };
  const Kept kept[] = {
      {"complete", host::device_api::d3d12, complete},
      {"buffer view", host::device_api::d3d12, buffer_view},
      {"acceleration structure", host::device_api::vulkan, acceleration},
      {"d3d9", host::device_api::d3d9, host::resource_view_desc{}},
      {"opengl", host::device_api::opengl, host::resource_view_desc{}},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.name);
    // The resource is a texture even for the buffer and acceleration-structure views. If one of
    // them were completed by mistake, its type would turn into texture_2d and the comparison would
    // fail.
    view = CompleteViewDesc(k.api, texture, srv, k.desc);
    EXPECT_EQ(view.type, k.desc.type);
    EXPECT_EQ(view.format, k.desc.format);
    EXPECT_EQ(view.buffer.offset, k.desc.buffer.offset);
    EXPECT_EQ(view.buffer.size, k.desc.buffer.size);
  }
}

TEST(ResourceViewDesc, BufferResourcesGiveWholeBufferViewsAndUnknownResourcesNothing) {
  // 4096 bytes with a stride of 16.
  const host::resource_desc buffer(4096, 16, host::memory_heap::gpu_only, host::resource_usage::shader_resource);
  const auto view =
      CompleteViewDesc(host::device_api::d3d12, buffer, host::resource_usage::shader_resource, host::resource_view_desc{});
  EXPECT_EQ(view.type, resource_view_type::buffer);
  EXPECT_EQ(view.format, format::unknown);  // the stride is no format
  EXPECT_EQ(view.buffer.offset, 0u);
  // The size is the whole-size marker and not 4096, in the same way as texture views keep an open
  // count.
  EXPECT_EQ(view.buffer.size, host::kWholeSize);

  // A default resource description gives nothing to derive a type from, so the view has to come
  // back as empty as it went in.
  const auto unknown = CompleteViewDesc(host::device_api::d3d12, host::resource_desc{},
                                        host::resource_usage::shader_resource, host::resource_view_desc{});
  EXPECT_EQ(unknown.type, resource_view_type::unknown);
  EXPECT_EQ(unknown.format, format::unknown);
}

}  // namespace
