#pragma once
// Descriptor updates and copies, and the descriptor kinds they carry.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/enums.hpp"
#include "host/handles.hpp"
#include "host/resource.hpp"

namespace vantor::host {

// A combined sampler and view (descriptor_type::sampler_with_resource_view).
struct sampler_with_resource_view {
  host::sampler sampler = {};
  resource_view view = {};

  friend constexpr bool operator==(const sampler_with_resource_view&,
                                   const sampler_with_resource_view&) noexcept = default;
};

// `count` descriptors of one type written at (table, binding, array_offset)
// or, for push_descriptors, into a layout parameter (table is 0). The
// element type of `descriptors` follows the type: sampler for sampler,
// sampler_with_resource_view for that type, buffer_range for constant_buffer
// and shader_storage_buffer, resource_view for every other type.
struct descriptor_table_update {
  descriptor_table table = {};
  uint32_t binding = 0;
  uint32_t array_offset = 0;
  uint32_t count = 0;
  descriptor_type type = descriptor_type::sampler;
  const void* descriptors = nullptr;
};

struct descriptor_table_copy {
  descriptor_table source_table = {};
  uint32_t source_binding = 0;
  uint32_t source_array_offset = 0;
  descriptor_table dest_table = {};
  uint32_t dest_binding = 0;
  uint32_t dest_array_offset = 0;
  uint32_t count = 0;
};

// Size in bytes of one element of `descriptors` for a descriptor type; 0 for
// a value outside the enumeration.
constexpr size_t descriptor_element_size(descriptor_type type) noexcept {
  switch (type) {
    case descriptor_type::sampler:
      return sizeof(host::sampler);
    case descriptor_type::sampler_with_resource_view:
      return sizeof(sampler_with_resource_view);
    case descriptor_type::constant_buffer:
    case descriptor_type::shader_storage_buffer:
      return sizeof(buffer_range);
    case descriptor_type::texture_shader_resource_view:
    case descriptor_type::texture_unordered_access_view:
    case descriptor_type::buffer_shader_resource_view:
    case descriptor_type::buffer_unordered_access_view:
    case descriptor_type::acceleration_structure:
      return sizeof(resource_view);
  }
  return 0;
}

static_assert(sizeof(sampler_with_resource_view) == 16);
static_assert(sizeof(descriptor_table_update) == 32 && offsetof(descriptor_table_update, binding) == 8 &&
              offsetof(descriptor_table_update, type) == 20 && offsetof(descriptor_table_update, descriptors) == 24);
static_assert(sizeof(descriptor_table_copy) == 40);
static_assert(std::is_trivially_copyable_v<descriptor_table_update> &&
              std::is_trivially_copyable_v<descriptor_table_copy>);

}  // namespace vantor::host
