#pragma once
// Resources, views and the data that fills them: resource and view
// descriptions, initial/update data, boxes and buffer ranges.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/enums.hpp"
#include "host/format.hpp"
#include "host/handles.hpp"

namespace vantor::host {

inline constexpr uint64_t kWholeSize = UINT64_MAX;      // "all bytes" of a buffer
inline constexpr uint32_t kAllLevels = UINT32_MAX;      // every mip level from the first
inline constexpr uint32_t kAllLayers = UINT32_MAX;      // every array layer from the first

struct texture_desc {
  uint32_t width = 0;
  uint32_t height = 1;
  uint16_t depth_or_layers = 1;
  uint16_t levels = 1;
  host::format format = host::format::unknown;
  uint16_t samples = 1;
};

struct buffer_desc {
  uint64_t size = 0;
  uint32_t stride = 0;
};

// Description of a resource: 48 bytes.
struct resource_desc {
  resource_type type = resource_type::unknown;
  union {
    texture_desc texture;
    buffer_desc buffer;
  };
  memory_heap heap = memory_heap::unknown;
  resource_usage usage = resource_usage::undefined;
  resource_flags flags = resource_flags::none;

  constexpr resource_desc() noexcept : texture() {}
  constexpr resource_desc(uint64_t size, uint32_t stride, memory_heap heap_, resource_usage usage_,
                          resource_flags flags_ = resource_flags::none) noexcept
      : type(resource_type::buffer), buffer{size, stride}, heap(heap_), usage(usage_), flags(flags_) {}
  constexpr resource_desc(resource_type type_, uint32_t width, uint32_t height, uint16_t depth_or_layers,
                          uint16_t levels, host::format format_, uint16_t samples, memory_heap heap_,
                          resource_usage usage_, resource_flags flags_ = resource_flags::none) noexcept
      : type(type_),
        texture{width, height, depth_or_layers, levels, format_, samples},
        heap(heap_),
        usage(usage_),
        flags(flags_) {}
};

struct buffer_view_range {
  uint64_t offset = 0;
  uint64_t size = kWholeSize;
};

struct texture_view_range {
  uint32_t first_level = 0;
  uint32_t level_count = kAllLevels;
  uint32_t first_layer = 0;
  uint32_t layer_count = kAllLayers;
};

// Description of a resource view: its type, format and the range of the
// resource it covers. Type unknown (0) or format unknown leaves the host to
// take them from the resource.
struct resource_view_desc {
  resource_view_type type = resource_view_type::unknown;
  host::format format = host::format::unknown;
  union {
    buffer_view_range buffer;
    texture_view_range texture;
  };

  constexpr resource_view_desc() noexcept : texture() {}
  constexpr resource_view_desc(host::format format_, uint64_t offset, uint64_t size) noexcept
      : type(resource_view_type::buffer), format(format_), buffer{offset, size} {}
  constexpr resource_view_desc(resource_view_type type_, host::format format_, uint32_t first_level,
                               uint32_t level_count, uint32_t first_layer, uint32_t layer_count) noexcept
      : type(type_), format(format_), texture{first_level, level_count, first_layer, layer_count} {}
};

// Data of one subresource (initial data, updates, mapped textures).
struct subresource_data {
  void* data = nullptr;
  uint32_t row_pitch = 0;    // bytes between rows (of blocks, for compressed formats)
  uint32_t slice_pitch = 0;  // bytes between depth slices
};

// A region of a subresource: [left, right) x [top, bottom) x [front, back).
struct subresource_box {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t front = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  uint32_t back = 0;

  constexpr uint32_t width() const noexcept { return right - left; }
  constexpr uint32_t height() const noexcept { return bottom - top; }
  constexpr uint32_t depth() const noexcept { return back - front; }
};

// A range of a buffer, as bound for constant and storage buffer descriptors.
struct buffer_range {
  host::resource buffer = {};
  uint64_t offset = 0;
  uint64_t size = kWholeSize;

  friend constexpr bool operator==(const buffer_range&, const buffer_range&) noexcept = default;
};

static_assert(sizeof(texture_desc) == 20 && sizeof(buffer_desc) == 16);
static_assert(sizeof(resource_desc) == 48);
static_assert(offsetof(resource_desc, texture) == 8 && offsetof(resource_desc, heap) == 32 &&
              offsetof(resource_desc, usage) == 36 && offsetof(resource_desc, flags) == 40);
static_assert(offsetof(texture_desc, depth_or_layers) == 8 && offsetof(texture_desc, levels) == 10 &&
              offsetof(texture_desc, format) == 12 && offsetof(texture_desc, samples) == 16);
static_assert(sizeof(resource_view_desc) == 24 && offsetof(resource_view_desc, buffer) == 8);
static_assert(sizeof(subresource_data) == 16);
static_assert(sizeof(subresource_box) == 24);
static_assert(sizeof(buffer_range) == 24 && offsetof(buffer_range, offset) == 8 && offsetof(buffer_range, size) == 16);
static_assert(std::is_trivially_copyable_v<resource_desc> && std::is_trivially_copyable_v<resource_view_desc> &&
              std::is_trivially_copyable_v<buffer_range>);

}  // namespace vantor::host
