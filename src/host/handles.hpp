#pragma once
// Object handles and identifiers of the host's add-on API. Every handle is an
// opaque 64-bit value; 0 means "none". They are distinct types so that a
// pipeline cannot be passed where a layout is expected, and each is exactly
// 8 bytes so that it travels like a u64 (in shared blocks and host calls).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace vantor::host {

#define VANTOR_HOST_HANDLE(name)                                                  \
  struct name {                                                                   \
    uint64_t handle = 0;                                                          \
    constexpr explicit operator bool() const noexcept { return handle != 0; }     \
    friend constexpr bool operator==(name, name) noexcept = default;              \
    friend constexpr auto operator<=>(name, name) noexcept = default;             \
  };                                                                              \
  static_assert(sizeof(name) == 8 && alignof(name) == 8);                         \
  static_assert(std::is_trivially_copyable_v<name> && std::is_standard_layout_v<name>)

VANTOR_HOST_HANDLE(sampler);
VANTOR_HOST_HANDLE(resource);
VANTOR_HOST_HANDLE(resource_view);
VANTOR_HOST_HANDLE(pipeline);
VANTOR_HOST_HANDLE(pipeline_layout);
VANTOR_HOST_HANDLE(descriptor_table);
VANTOR_HOST_HANDLE(descriptor_heap);
VANTOR_HOST_HANDLE(query_heap);
VANTOR_HOST_HANDLE(fence);
VANTOR_HOST_HANDLE(effect_technique);
VANTOR_HOST_HANDLE(effect_texture_variable);
VANTOR_HOST_HANDLE(effect_uniform_variable);

#undef VANTOR_HOST_HANDLE

// 128-bit identifier in the GUID layout (Data1 u32, Data2 u16, Data3 u16,
// Data4 8 bytes). Addresses a host private-data slot of an object and names
// the shared objects of the add-on family.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend constexpr bool operator==(const Guid&, const Guid&) noexcept = default;
  friend constexpr auto operator<=>(const Guid&, const Guid&) noexcept = default;
};
static_assert(sizeof(Guid) == 16);
static_assert(offsetof(Guid, data2) == 4 && offsetof(Guid, data3) == 6 && offsetof(Guid, data4) == 8);

}  // namespace vantor::host

// Handles and identifiers are map keys throughout the add-on and the test host.
template <>
struct std::hash<vantor::host::Guid> {
  size_t operator()(const vantor::host::Guid& g) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
      }
    };
    mix(g.data1, 4);
    mix(g.data2, 2);
    mix(g.data3, 2);
    for (uint8_t b : g.data4) mix(b, 1);
    return static_cast<size_t>(h);
  }
};

#define VANTOR_HOST_HANDLE_HASH(name)                                       \
  template <>                                                               \
  struct std::hash<vantor::host::name> {                                    \
    size_t operator()(vantor::host::name h) const noexcept {               \
      return std::hash<uint64_t>{}(h.handle);                               \
    }                                                                       \
  }
VANTOR_HOST_HANDLE_HASH(sampler);
VANTOR_HOST_HANDLE_HASH(resource);
VANTOR_HOST_HANDLE_HASH(resource_view);
VANTOR_HOST_HANDLE_HASH(pipeline);
VANTOR_HOST_HANDLE_HASH(pipeline_layout);
VANTOR_HOST_HANDLE_HASH(descriptor_table);
VANTOR_HOST_HANDLE_HASH(descriptor_heap);
VANTOR_HOST_HANDLE_HASH(query_heap);
VANTOR_HOST_HANDLE_HASH(fence);
#undef VANTOR_HOST_HANDLE_HASH
