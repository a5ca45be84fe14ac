// Bound-pipeline slots: filled from every pipeline bind, read at every draw
// and dispatch. Fixed tables with a presence mask: no allocation, no lock.
#include <bit>

#include "utils/state/recording.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {
namespace {

using host::pipeline_stage;
constexpr uint32_t Bits(pipeline_stage stages) { return host::to_bits(stages); }

constexpr uint32_t kUnbindAll = Bits(pipeline_stage::all);

// The pipeline stage bits that fill each slot, per API.
constexpr uint32_t kVertex = Bits(pipeline_stage::vertex_shader);
constexpr uint32_t kHull = Bits(pipeline_stage::hull_shader);
constexpr uint32_t kDomain = Bits(pipeline_stage::domain_shader);
constexpr uint32_t kGeometry = Bits(pipeline_stage::geometry_shader);
constexpr uint32_t kGeometryOrStreamOutput = Bits(pipeline_stage::geometry_shader | pipeline_stage::stream_output);
constexpr uint32_t kPixel = Bits(pipeline_stage::pixel_shader);
constexpr uint32_t kCompute = Bits(pipeline_stage::compute_shader);
constexpr uint32_t kInputAssembler = Bits(pipeline_stage::input_assembler);
constexpr uint32_t kRasterizer = Bits(pipeline_stage::rasterizer);
constexpr uint32_t kDepthStencil = Bits(pipeline_stage::depth_stencil);
constexpr uint32_t kOutputMerger = Bits(pipeline_stage::output_merger);
constexpr uint32_t kD3D9SlotBits[3] = {kVertex, kPixel, kInputAssembler};
constexpr uint32_t kD3D10SlotBits[7] = {kVertex, kGeometryOrStreamOutput, kPixel, kInputAssembler,
                                        kRasterizer, kDepthStencil, kOutputMerger};
constexpr uint32_t kD3D11SlotBits[10] = {kVertex, kHull, kDomain, kGeometryOrStreamOutput, kPixel,
                                         kCompute, kInputAssembler, kRasterizer, kDepthStencil, kOutputMerger};
constexpr uint32_t kOpenGLSlotBits[10] = {kVertex, kHull, kDomain, kGeometry, kPixel,
                                          kCompute, kInputAssembler, kRasterizer, kDepthStencil, kOutputMerger};
// D3D11 unbind-all: each slot gets its own stage.
constexpr uint32_t kD3D11SlotStage[10] = {kVertex, kHull, kDomain, kGeometry, kPixel,
                                          kCompute, kInputAssembler, kRasterizer, kDepthStencil, kOutputMerger};
constexpr uint32_t kD3D11ComputeSlot = 5;

// D3D12 and Vulkan: the slots a bind of a pipeline of unknown kind fills, by
// the stages of the bind (graphics 0, compute 1, ray tracing 2). "All" names
// every slot: one D3D12 pipeline state replaces whatever was set before.
constexpr uint32_t kGraphicsBindStages = Bits(host::kGraphicsPipelineStages);
constexpr uint32_t kComputeBindStages = kCompute;
constexpr uint32_t kRayTracingBindStages = Bits(pipeline_stage::all_ray_tracing);
constexpr uint64_t KindlessSlots(uint32_t stages) {
  if (stages == kUnbindAll) return 0b111;
  return ((stages & kGraphicsBindStages) != 0 ? 0b001u : 0u) | ((stages & kComputeBindStages) != 0 ? 0b010u : 0u) |
         ((stages & kRayTracingBindStages) != 0 ? 0b100u : 0u);
}

template <class R>
constexpr const uint32_t* SlotBits() {
  if constexpr (R::api == host::device_api::d3d9) return kD3D9SlotBits;
  if constexpr (R::api == host::device_api::d3d10) return kD3D10SlotBits;
  if constexpr (R::api == host::device_api::d3d11) return kD3D11SlotBits;
  if constexpr (R::api == host::device_api::opengl) return kOpenGLSlotBits;
  return nullptr;  // D3D12 and Vulkan: by kind
}

}  // namespace

void RecordPipelineBind(CommandListState& state, uint32_t stages, uint64_t pipeline, uint8_t kind) noexcept {
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    auto& slots = record.slots;
    if (stages == kUnbindAll && pipeline == 0) {
      if constexpr (R::api == host::device_api::d3d11) {
        for (uint32_t i = 0; i < R::slot_count; ++i)
          slots.entries[i] = {kD3D11SlotStage[i], 0, 0, i == kD3D11ComputeSlot ? 2u : 1u, i + 1u};
        slots.presence = (uint64_t{1} << R::slot_count) - 1;
        slots.serial = R::slot_count;
      } else {
        slots.presence = 0;
        slots.serial = 0;
      }
      return;
    }
    const BoundPipelineEntry entry{stages, 0, pipeline, kind, ++slots.serial};
    if constexpr (R::api == host::device_api::d3d12 || R::api == host::device_api::vulkan) {
      // A bind replaces what is bound for its stages, whether the pipeline is
      // tracked or not: an untracked one left out would let the next
      // dispatch be taken for the pipeline bound before it.
      const uint64_t filled = kind >= 1 && kind <= 3 ? uint64_t{1} << (kind - 1) : KindlessSlots(stages);
      for (uint32_t i = 0; i < R::slot_count; ++i) {
        if (((filled >> i) & 1) != 0) slots.entries[i] = entry;
      }
      slots.presence |= filled;
    } else {
      constexpr const uint32_t* bits = SlotBits<R>();
      for (uint32_t i = 0; i < R::slot_count; ++i) {
        if ((stages & bits[i]) == 0) continue;
        slots.entries[i] = entry;
        slots.presence |= uint64_t{1} << i;
      }
    }
  });
}

const BoundPipelineEntry* FindBoundPipeline(const CommandListState* state, host::pipeline_stage stage) noexcept {
  if (state == nullptr) return nullptr;
  const int slot = BoundPipelineSlot(state->api, static_cast<uint32_t>(stage));
  if (slot < 0) return nullptr;
  const BoundPipelineEntry* found = nullptr;
  VisitRecord(const_cast<CommandListState&>(*state), [&](auto& record) {
    if ((record.slots.presence >> slot) & 1) found = &record.slots.entries[slot];
  });
  return found;
}

BoundSlotTable GetBoundSlotTable(const CommandListState* state) noexcept {
  BoundSlotTable table;
  if (state == nullptr) return table;
  VisitRecord(const_cast<CommandListState&>(*state), [&](auto& record) {
    table.entries = record.slots.entries;
    table.presence = record.slots.presence;
  });
  return table;
}

host::pipeline GetBoundPipeline(const CommandListState* state, host::pipeline_stage stage,
                                BoundPipelineEntry* entry) noexcept {
  const BoundPipelineEntry* found = FindBoundPipeline(state, stage);
  if (found == nullptr) return {};
  if (entry != nullptr) *entry = *found;
  return host::pipeline{found->pipeline};
}

}  // namespace vantor::utils::state
