#pragma once
// The device state utility: for every command list of the game, a record of
// what is bound on it (records.hpp), and two services on top: which pipeline
// is bound for a pipeline stage at a draw or dispatch (GetBoundPipeline), and a
// copy of a command list's state completed from the native D3D9/D3D10/D3D11
// device (TakeStateSnapshot).
//
// What is recorded is chosen by nine requests that every add-on of the family
// can raise in a shared block; the leader module runs the handlers for all.
#include <cstdint>
#include <type_traits>
#include <variant>

#include "host/host.hpp"
#include "platform/d3d_state.hpp"
#include "utils/state/records.hpp"

namespace vantor::utils::pipeline {
enum class PipelineKind : uint8_t;
}

namespace vantor::utils::state {

// The requests, by their byte in the shared block.
enum class Request : uint8_t {
  full_capture = 0,  // everything below, and snapshots
  bound_pipelines = 1,
  render_targets = 2,  // render targets and render passes
  pipeline_states = 3,
  viewports = 4,  // viewports and scissor rectangles
  buffers = 5,    // index and vertex buffers
  push_constants = 6,
  push_descriptors = 7,
  descriptor_tables = 8,
};
inline constexpr uint32_t kRequestCount = 9;

// The shared block {A23EF49C-44E1-4581-BF5B-BEC964237B80}: one flag per
// request, ORed in by every module that attaches, never cleared.
struct StateSharedData {
  uint8_t requests[kRequestCount] = {};
};
static_assert(sizeof(StateSharedData) == 9);

// Module-local requests, set before attaching.
void SetRequest(Request request, bool on = true);
bool IsRequested(Request request);

// kProcessAttach attaches (again: re-applies the requests and wishes),
// kProcessDetach detaches.
void Attach(uint32_t reason);
bool IsAttached();

// The shared block, or null while it is not open.
const StateSharedData* SharedData();

// The record of a command list (its private data), or null.
CommandListState* GetCommandListState(const host::CommandList* cmd_list);

// The pipeline bound on the record's command list for one pipeline stage (a
// single stage value, not a mask), 0 when none; fills `entry` when given and
// a slot holds an entry.
host::pipeline GetBoundPipeline(const CommandListState* state, host::pipeline_stage stage,
                                BoundPipelineEntry* entry = nullptr) noexcept;
// The same without a copy: the slot's entry inside the record (valid until the
// next bind on the command list), or null when the slot holds none.
const BoundPipelineEntry* FindBoundPipeline(const CommandListState* state, host::pipeline_stage stage) noexcept;

// The record's slot table as it is, for callers that look several stages up
// at once (the slot of a stage: BoundPipelineSlot in recording.hpp). Empty
// for a null record.
struct BoundSlotTable {
  const BoundPipelineEntry* entries = nullptr;
  uint64_t presence = 0;
};
BoundSlotTable GetBoundSlotTable(const CommandListState* state) noexcept;

// A copy of a command list's state, with what only the native device knows on
// D3D9, D3D10 and D3D11. Read `valid` first.
struct StateSnapshot {
  bool valid = false;
  std::variant<std::monostate, D3D9Record, D3D10Record, D3D11Record, D3D12Record, OpenGLRecord, VulkanRecord> state;
  std::variant<std::monostate, platform::D3D9NativeState, platform::D3D10NativeState, platform::D3D11NativeState>
      native;

  // The head of the copied record, or null.
  const CommandListState* head() const {
    const CommandListState* result = nullptr;
    std::visit(
        [&](const auto& record) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) result = &record.head;
        },
        state);
    return result;
  }
};

// Invalid when full capture is off (while the shared block is open), the
// command list is null or has no record.
StateSnapshot TakeStateSnapshot(host::CommandList* cmd_list);

// The bound-pipeline callback of PipelineUtil's bind list.
void OnBindPipelineCallback(host::CommandList* cmd_list, host::pipeline_stage stages, host::pipeline pipeline,
                            pipeline::PipelineKind kind);

// Host event handlers (registered through the registry by the leader).
void OnInitCommandList(host::CommandList* cmd_list);
void OnDestroyCommandList(host::CommandList* cmd_list);
void OnResetCommandList(host::CommandList* cmd_list);
void OnBindRenderTargetsAndDepthStencil(host::CommandList* cmd_list, uint32_t count,
                                        const host::resource_view* render_target_views,
                                        host::resource_view depth_stencil_view);
void OnBeginRenderPass(host::CommandList* cmd_list, uint32_t count,
                       const host::render_pass_render_target_desc* render_targets,
                       const host::render_pass_depth_stencil_desc* depth_stencil);
void OnEndRenderPass(host::CommandList* cmd_list);
void OnBindPipelineStates(host::CommandList* cmd_list, uint32_t count, const host::dynamic_state* states,
                          const uint32_t* values);
void OnBindViewports(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::viewport* viewports);
void OnBindScissorRects(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::rect* rects);
void OnBindIndexBuffer(host::CommandList* cmd_list, host::resource buffer, uint64_t offset, uint32_t index_size);
void OnBindVertexBuffers(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::resource* buffers,
                         const uint64_t* offsets, const uint32_t* strides);
void OnPushConstants(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                     uint32_t layout_param, uint32_t first, uint32_t count, const void* values);
void OnPushDescriptors(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                       uint32_t layout_param, const host::descriptor_table_update& update);
void OnBindDescriptorTables(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables);

// Detaches, forgets this module's requests and clears the shared requests, so
// that native tests start from a fresh process's state.
void ResetForTesting();

}  // namespace vantor::utils::state
