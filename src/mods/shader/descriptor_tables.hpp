#pragma once
// DescriptorTableUtil: a cache, shared by the add-ons of the family, of one
// descriptor table per (game layout, descriptor set), allocated from the
// injection layout; freed when the game destroys the layout or the device.
// This add-on's draw path does not use it any more: one table shared by every
// draw and command list is written while recorded commands have it bound, so
// view bindings take fresh tables per command list (list_tables.hpp).
// Optionally mirrors the game's descriptor writes per device (off in this
// add-on).
#include <cstdint>
#include <optional>

#include "host/host.hpp"
#include "utils/parallel_map.hpp"

namespace vantor::mods::shader::descriptor_tables {

// The tables allocated for one game layout, indexed by set (0 = none).
struct LayoutTables {
  host::Device* device = nullptr;
  utils::HeapVector<uint64_t> tables;
};

// The shared block {9C947E94-C631-4BAF-B0E8-044D2CDF7426}.
struct DescriptorTableSharedData {
  uint8_t mirror_writes = 0;  // OR of every participant's mirror_descriptor_writes
  uint8_t reserved[63] = {};
  utils::ParallelNodeMap<uint64_t, LayoutTables> cache;
};

// Module option, set before Attach; false in this add-on.
void SetMirrorDescriptorWrites(bool on);

// kProcessAttach attaches, kProcessDetach detaches.
void Attach(uint32_t reason);

// The cached table of (game layout, set), allocated from the injection layout
// on first use; nullopt when the device or a layout is missing or allocation
// fails.
std::optional<host::descriptor_table> GetLayoutTable(host::Device* device, host::pipeline_layout game_layout,
                                                     host::pipeline_layout injection_layout, uint32_t set);

// The shared block, or null while it is not open.
DescriptorTableSharedData* SharedData();

// What the mirror recorded at a heap offset of a device: the descriptor type
// and the descriptor's first 64-bit value (view, buffer or 0 for samplers).
struct MirroredDescriptor {
  uint32_t type = 0;
  uint64_t handle = 0;
};
std::optional<MirroredDescriptor> MirroredAt(const host::Device* device, host::descriptor_heap heap, uint32_t offset);

// Host event handlers (registered through the registry by the leader).
void OnInitDevice(host::Device* device);
void OnDestroyDevice(host::Device* device);
void OnDestroyPipelineLayout(host::Device* device, host::pipeline_layout layout);
bool OnUpdateDescriptorTables(host::Device* device, uint32_t count, const host::descriptor_table_update* updates);
bool OnCopyDescriptorTables(host::Device* device, uint32_t count, const host::descriptor_table_copy* copies);

}  // namespace vantor::mods::shader::descriptor_tables
