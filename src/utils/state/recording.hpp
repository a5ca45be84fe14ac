#pragma once
// What each command list event changes in a record. The host handlers (state.cpp)
// fetch the command list's record and call these; they take the record itself
// so that every rule can be exercised on a plain record. None of them logs,
// allocates on the bind and lookup path, or throws: a change that cannot get
// its memory is dropped and leaves the record as it was.
#include <cstdint>
#include <span>

#include "host/host.hpp"
#include "utils/state/records.hpp"

namespace vantor::utils::state {

// Requests of the shared block that some recorders consult; all true while
// the shared block is not open.
struct Gates {
  bool viewports = true;           // Request::viewports: D3D10/D3D11 viewports
  bool native_descriptors = true;  // Request::push_descriptors: D3D10/D3D11 pushed descriptors
  bool descriptor_tables = true;   // Request::full_capture or Request::descriptor_tables
};

// Growable arrays (D3D9, OpenGL, Vulkan) are not grown beyond this many
// entries; a call that would is ignored.
inline constexpr uint32_t kMaxGrowableEntries = 4096;
// Push constants beyond this value index are ignored.
inline constexpr uint32_t kMaxConstantIndex = 65536;

// ---- bound pipelines ---------------------------------------------------------

namespace detail {
constexpr int D3D11Slot(uint32_t stage, bool stream_output_slot) {
  using enum host::pipeline_stage;
  switch (static_cast<host::pipeline_stage>(stage)) {
    case vertex_shader: return 0;
    case hull_shader: return 1;
    case domain_shader: return 2;
    case stream_output: return stream_output_slot ? 3 : -1;
    case geometry_shader: return 3;
    case pixel_shader: return 4;
    case compute_shader: return 5;
    case input_assembler: return 6;
    case rasterizer: return 7;
    case depth_stencil: return 8;
    case output_merger: return 9;
    default: return -1;
  }
}
}  // namespace detail

// The bound-pipeline slot of a pipeline stage value (one stage, not a mask)
// on the record's API, or -1.
constexpr int BoundPipelineSlot(host::device_api api, uint32_t stage) noexcept {
  using enum host::pipeline_stage;
  const auto named = static_cast<host::pipeline_stage>(stage);
  switch (api) {
    case host::device_api::d3d9:
      switch (named) {
        case vertex_shader: return 0;
        case pixel_shader: return 1;
        case input_assembler: return 2;
        default: return -1;
      }
    case host::device_api::d3d10:
      switch (named) {
        case vertex_shader: return 0;
        case stream_output:
        case geometry_shader: return 1;
        case pixel_shader: return 2;
        case input_assembler: return 3;
        case rasterizer: return 4;
        case depth_stencil: return 5;
        case output_merger: return 6;
        default: return -1;
      }
    case host::device_api::d3d11: return detail::D3D11Slot(stage, true);
    case host::device_api::opengl: return detail::D3D11Slot(stage, false);
    case host::device_api::d3d12:
    case host::device_api::vulkan:
      switch (named) {
        case compute_shader: return 1;
        case vertex_shader:
        case hull_shader:
        case domain_shader:
        case geometry_shader:
        case pixel_shader:
        case amplification_shader:
        case mesh_shader: return 0;
        default: return -1;
      }
  }
  return -1;
}

void RecordPipelineBind(CommandListState& state, uint32_t stages, uint64_t pipeline, uint8_t kind) noexcept;

// ---- render targets ----------------------------------------------------------

void RecordRenderTargets(CommandListState& state, uint32_t count, const host::resource_view* views,
                         host::resource_view depth_stencil) noexcept;
void RecordBeginRenderPass(CommandListState& state, uint32_t count,
                           const host::render_pass_render_target_desc* render_targets,
                           const host::render_pass_depth_stencil_desc* depth_stencil) noexcept;
void RecordEndRenderPass(CommandListState& state) noexcept;

// ---- fixed-function state ------------------------------------------------------

void RecordPipelineStates(CommandListState& state, uint32_t count, const host::dynamic_state* states,
                          const uint32_t* values) noexcept;
void RecordViewports(CommandListState& state, uint32_t first, uint32_t count, const host::viewport* viewports,
                     const Gates& gates) noexcept;
void RecordScissorRects(CommandListState& state, uint32_t first, uint32_t count, const host::rect* rects) noexcept;
void RecordIndexBuffer(CommandListState& state, host::resource buffer, uint64_t offset, uint32_t index_size) noexcept;
void RecordVertexBuffers(CommandListState& state, uint32_t first, uint32_t count, const host::resource* buffers,
                         const uint64_t* offsets, const uint32_t* strides) noexcept;

// ---- shader bindings -----------------------------------------------------------

void RecordPushConstants(CommandListState& state, host::shader_stage stages, host::pipeline_layout layout,
                         uint32_t parameter, uint32_t first, uint32_t count, const void* values) noexcept;

// True for an update the recorders take: count above 0, descriptors given and
// a type among 0-7 and 10.
bool IsRecordableUpdate(const host::descriptor_table_update& update) noexcept;

// D3D10 and D3D11: the stage layouts, and with gates.native_descriptors the
// samplers, views and constant buffers per stage.
void RecordNativeDescriptors(CommandListState& state, host::shader_stage stages, host::pipeline_layout layout,
                             const host::descriptor_table_update& update, const Gates& gates) noexcept;

// D3D9, OpenGL, Vulkan and D3D12: the update resolved through the parameters
// of its layout (empty when the layout is unknown).
void RecordLayoutDescriptors(CommandListState& state, host::shader_stage stages, host::pipeline_layout layout,
                             uint32_t parameter, const host::descriptor_table_update& update,
                             std::span<const host::pipeline_layout_param> layout_params) noexcept;

void RecordDescriptorTables(CommandListState& state, host::shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables,
                            const Gates& gates) noexcept;

// ---- reading back --------------------------------------------------------------

// The value written at `index` of a push-constants parameter, if any.
bool FindPushedConstant(const HeapVector<PushConstantRecord>& records, uint32_t parameter, uint32_t index,
                        uint32_t* value) noexcept;

}  // namespace vantor::utils::state
