#pragma once
// Layout injection, storage: where the arrays handed to the host wait until
// their layout exists (per thread), what a layout keeps while it lives (in its
// device's InjectionDeviceData, by handle, under its lock), and the registry
// of slots that the root budget cut short (declared in module_state.hpp).
#include <cstdint>

#include "host/host.hpp"
#include "mods/shader/layout_build.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::mods::shader::detail {

// Arrays handed to the host wait here (per thread, last in, first out) until
// the layout exists; the host keeps pointing into them meanwhile.
// With them, where the constants slot went: the changed list may hold game
// parameters of the same kind (root constants in the same space), so the slot
// is recorded when it is made, not searched for afterwards.
struct PendingLayout {
  ParamArray params;
  RangeLists ranges;
  int32_t constants_index = -1;
  uint32_t register_index = 0;
  int32_t descriptor_index = -1;
  uint32_t vulkan_offset = 0;
  host::shader_stage vulkan_stages{};
};
struct PendingLayoutParams {
  std::vector<PendingLayout> layouts;
};

// The calling thread's pending arrays.
PendingLayoutParams& Pending();

using LayoutStorage = InjectionDeviceData::LayoutStorage;

// Keeps what a layout needs for as long as it lives, in its device's data. A
// handle met again (reused without a destroy) gives back the layout made for
// the old one, which the caller destroys (null handle: nothing to destroy).
host::pipeline_layout Retain(InjectionDeviceData& data, host::pipeline_layout layout, LayoutStorage storage);
// Retain, then destroys the layout it gives back.
void RetainAndReplace(host::Device* device, InjectionDeviceData& data, host::pipeline_layout layout,
                      LayoutStorage storage);

// The arrays that OnCreatePipelineLayout handed to the host for this very
// list, taken off the thread's stack into `storage` (the APIs without
// in-place injection, whose arrays nothing else takes). False, and the stack
// unchanged, when the top of the stack is not `params`.
bool TakePendingFor(const host::pipeline_layout_param* params, LayoutStorage& storage);

// Empties the calling thread's pending stack and the truncated-slot registry.
void ResetLayoutStorageForTesting();

}  // namespace vantor::mods::shader::detail
