#pragma once
// ResourceUtil: a record of every resource and resource view of the game's
// devices (description, device, the views of each resource, whether it is a
// swap-chain back buffer, whether it was destroyed), kept in a block shared by
// every add-on of the family, and on request a CRC-32 of the contents of 2-D
// textures created with initial data or updated in full.
//
// Destruction only marks a record: it stays in its map, so that a second
// destruction is reported, until its handle is reused.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <unordered_set>

#include "host/interfaces.hpp"
#include "platform/platform.hpp"
#include "utils/callback_list.hpp"
#include "utils/parallel_map.hpp"

namespace vantor::utils::resource {

// A container padded to a fixed size, so that every build of the family agrees
// on the offsets of the fields after it.
template <class T, size_t Size>
struct Padded {
  static_assert(sizeof(T) <= Size);
  T value;
  uint8_t padding[Size - sizeof(T)] = {};
};

using ViewSet = std::unordered_set<uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                   platform::ProcessHeapAllocator<uint64_t>>;

// Where a content hash came from.
enum class HashSource : uint32_t {
  none = 0,
  initial_data = 1,
  update = 2,
};

struct ContentHash {
  HashSource source = HashSource::none;
  uint32_t subresource = 0;
  uint32_t crc32 = 0;
  host::format format = host::format::unknown;
  uint32_t width = 0;  // of the hashed level
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t row_pitch = 0;
  uint64_t byte_length = 0;
  uint64_t hashed_length = 0;  // the byte length again
  uint8_t full_update = 0;
  uint8_t reserved[7] = {};
};

// Value of the resource map.
struct ResourceRecord {
  host::Device* device = nullptr;  // 0 for a back buffer first seen at swap-chain destruction
  host::resource_desc desc;
  uint8_t reserved0[96] = {};
  host::resource handle;
  uint8_t reserved1[16] = {};
  uint8_t destroyed = 0;
  uint8_t reserved2[3] = {};
  uint8_t is_swap_chain = 0;
  uint8_t is_clone = 0;  // must not be destroyed directly; nothing here sets it
  uint8_t reserved3[26] = {};
  host::resource_usage initial_usage = host::resource_usage::undefined;
  uint8_t reserved4[4] = {};
  Padded<ViewSet, 64> views;  // handles of the resource's live views
  float value = -1.0f;        // nothing here changes it
  uint8_t reserved5[4] = {};
  uint8_t reserved6[88] = {};
  uint8_t reserved7[8] = {};
  ContentHash content_hash;
  uint8_t content_hash_valid = 0;
  uint8_t reserved8[7] = {};
};

// Value of the view map.
struct ViewRecord {
  host::Device* device = nullptr;
  host::resource_view_desc desc;  // completed from the resource where the game left it partial
  host::resource_desc resource_desc;
  host::resource_usage usage_type = host::resource_usage::undefined;
  uint8_t reserved0[4] = {};
  host::resource_view handle;
  uint8_t reserved1[8] = {};
  uint8_t destroyed = 0;
  uint8_t reserved2[7] = {};
  host::resource resource;
  uint8_t is_swap_chain = 0;  // copies of the resource's flags
  uint8_t is_clone = 0;
  uint8_t reserved3[38] = {};
};

using ResourceCallback = void (*)(ResourceRecord& record);
using ViewCallback = void (*)(ViewRecord& record);
using ChangeCallback = void (*)();

// The block shared by the family.
struct ResourceSharedData {
  ParallelNodeMap<uint64_t, ResourceRecord> resources;
  ParallelNodeMap<uint64_t, ViewRecord> views;
  CallbackList<ResourceCallback> on_init_resource;
  CallbackList<ResourceCallback> on_destroy_resource;
  CallbackList<ViewCallback> on_init_view;
  CallbackList<ViewCallback> on_destroy_view;
  CallbackList<ChangeCallback> on_change;  // runs after the record's lock is released
  uint8_t content_hashing = 0;           // OR of every add-on's option
  uint8_t reserved[7] = {};
};

inline constexpr host::Guid kResourceSharedDataId{
    0xB5FDFD6A, 0xCB13, 0x4523, {0xA4, 0x99, 0xE3, 0xB5, 0xE4, 0x75, 0x96, 0x65}};

static_assert(sizeof(ContentHash) == 56 && offsetof(ContentHash, byte_length) == 32 &&
              offsetof(ContentHash, full_update) == 48);
static_assert(sizeof(Padded<ViewSet, 64>) == 64);
static_assert(sizeof(ResourceRecord) == 448 && offsetof(ResourceRecord, desc) == 8 &&
              offsetof(ResourceRecord, handle) == 152 && offsetof(ResourceRecord, destroyed) == 176 &&
              offsetof(ResourceRecord, is_swap_chain) == 180 && offsetof(ResourceRecord, is_clone) == 181 &&
              offsetof(ResourceRecord, initial_usage) == 208 && offsetof(ResourceRecord, views) == 216 &&
              offsetof(ResourceRecord, value) == 280 && offsetof(ResourceRecord, content_hash) == 384 &&
              offsetof(ResourceRecord, content_hash_valid) == 440);
static_assert(sizeof(ViewRecord) == 160 && offsetof(ViewRecord, desc) == 8 &&
              offsetof(ViewRecord, resource_desc) == 32 && offsetof(ViewRecord, usage_type) == 80 &&
              offsetof(ViewRecord, handle) == 88 && offsetof(ViewRecord, destroyed) == 104 &&
              offsetof(ViewRecord, resource) == 112 && offsetof(ViewRecord, is_swap_chain) == 120);
static_assert(std::is_trivially_copyable_v<ViewRecord>);
#if defined(_WIN32)
// A sub-map is an SRW lock (one pointer) and its table; natively the lock is larger.
static_assert(sizeof(ParallelNodeMap<uint64_t, ResourceRecord>) == 1024);
static_assert(sizeof(ResourceSharedData) == 2176 && offsetof(ResourceSharedData, views) == 1024 &&
              offsetof(ResourceSharedData, on_init_resource) == 2048 &&
              offsetof(ResourceSharedData, on_change) == 2144 && offsetof(ResourceSharedData, content_hashing) == 2168);
#endif

struct Options {
  // Keep content hashes of 2-D textures (off in this add-on).
  bool content_hashing = false;
};

// Attaches on kProcessAttach, detaches on kProcessDetach.
void Attach(uint32_t reason, const Options& options = {});

// The shared block, null until this module opened it.
ResourceSharedData* SharedData();

// The value of the resource behind a view: -1.0 when the view or its resource
// is unknown or destroyed.
float GetResourceValue(host::resource_view view);

// Completes a view description where the game left it partial (type 0, or
// format 0 on a type other than buffer and acceleration structure) from the
// description of its resource, on d3d10, d3d11, d3d12 and vulkan; other APIs
// and complete descriptions are returned as given.
host::resource_view_desc CompleteViewDesc(host::device_api api, const host::resource_desc& resource,
                                          host::resource_usage usage_type, const host::resource_view_desc& view);

// The content hash of `data` as subresource `subresource` of a resource of
// `desc`: valid only for a 2-D texture with a size, data present and a full
// update, hashed with the shader hash (CRC-32). Rows without a given pitch take the format's row pitch (rows of
// blocks for block-compressed formats); a byte length of 0 is invalid.
bool ComputeContentHash(const host::resource_desc& desc, const host::subresource_data* data, uint32_t subresource,
                        HashSource source, bool full, ContentHash* out);

// Host handlers.
void OnInitResource(host::Device* device, const host::resource_desc& desc, const host::subresource_data* initial_data,
                    host::resource_usage initial_usage, host::resource handle);
void OnDestroyResource(host::Device* device, host::resource handle);
void OnInitResourceView(host::Device* device, host::resource resource, host::resource_usage usage_type,
                        const host::resource_view_desc& desc, host::resource_view view);
void OnDestroyResourceView(host::Device* device, host::resource_view view);
bool OnUpdateTextureRegion(host::Device* device, const host::subresource_data& data, host::resource handle,
                           uint32_t subresource, const host::subresource_box* box);
void OnInitSwapchain(host::Swapchain* swapchain, bool resize);
void OnDestroySwapchain(host::Swapchain* swapchain, bool resize);

}  // namespace vantor::utils::resource
