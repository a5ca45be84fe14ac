#pragma once
// What the parts of mods::shader share inside the module: the attached
// records, the block, the flags derived from the table, and small helpers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "host/host.hpp"
#include "mods/shader/replacement_shader.hpp"
#include "utils/published_block.hpp"
#include "utils/shader/shader.hpp"

namespace vantor::mods::shader::detail {

struct ModuleState {
  // Node-based: a record keeps its address while attached, so that address
  // can be handed to utils::command_action. Written only by Attach (and the
  // view bindings by device set-up), read everywhere else without a lock.
  std::unordered_map<uint32_t, ReplacementShader> attached_shaders;
  // The block the owner writes; read only by PublishBlock (the render threads
  // push PublishedInjection's copy).
  float* injection_data = nullptr;
  uint32_t injection_count = 0;  // 0 switches all constant injection off
  bool any_should_replace = false;
  bool any_should_inject = false;
  bool any_index = false;
  bool attached = false;
};

ModuleState& State();

// The last publication of the block: what every push and constant-buffer
// update copies.
utils::PublishedBlock& PublishedInjection();

// The host's name of a descriptor type ("constant_buffer"), "unknown" else.
using utils::shader::DescriptorTypeName;

// DX APIs in the sense of layout injection: D3D9, D3D11 and D3D12.
constexpr bool IsDxApi(host::device_api api) {
  return api == host::device_api::d3d9 || api == host::device_api::d3d11 || api == host::device_api::d3d12;
}

// The number of values a truncated injection slot holds, recorded by layout
// injection for the draw-time push; `injection_count` when the layout's slot
// is whole (or unknown).
uint32_t InjectionSlotSize(host::pipeline_layout injection_layout, uint32_t injection_count);
void SetTruncatedSlot(host::pipeline_layout layout, uint32_t values);
void ForgetTruncatedSlot(host::pipeline_layout layout);

// Whether a pipeline created with `layout` may carry a replacement program
// from creation on: on D3D12 and Vulkan the layout itself must hold the whole
// block the programs read. Logs once why it refuses. utils::shader asks it.
bool LayoutCarriesWholeBlock(host::Device* device, host::pipeline_layout layout, uint32_t shader_hash);

// Takes this module's data off every device that still carries it (detach:
// the devices outlive the module).
void ReleaseAllDeviceData();
void ForgetDevicesForTesting();

// Per-thread storage of layout injection (the calling thread's) and the
// truncated slots, for native tests.
void ResetLayoutInjectionForTesting();
// The draw-time path's once-said log lines, for native tests.
void ResetDrawInjectionForTesting();
size_t PendingLayoutCountForTesting();
size_t RetainedLayoutCountForTesting(const host::Device* device);

// This module's own private-data identifier made from a fixed one: the
// address of an object of this module mixed into its last eight bytes. Every
// copy of the add-on in the process carries the same fixed values, and each
// keeps its data on the game's objects for itself (another copy's handlers
// and detach must neither find nor free it), so each needs slots of its own.
host::Guid ModuleOwnId(host::Guid fixed);

// Handle value of a device pointer, for log lines.
inline uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace vantor::mods::shader::detail
