// Bound-pipeline slots: filled from every pipeline bind, read at every draw
// and dispatch. Fixed tables with a presence mask: no allocation, no lock.
#include <bit>

#include "utils/state/recording.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {
namespace {

constexpr uint32_t kUnbindAll = 0x7FFFFFFF;

// The pipeline stage bits that fill each slot, per API.
constexpr uint32_t kD3D9SlotBits[3] = {0x8, 0x80, 0x2};
constexpr uint32_t kD3D10SlotBits[7] = {0x8, 0x44, 0x80, 0x2, 0x100, 0x200, 0x400};
constexpr uint32_t kD3D11SlotBits[10] = {0x8, 0x10, 0x20, 0x44, 0x80, 0x800, 0x2, 0x100, 0x200, 0x400};
constexpr uint32_t kOpenGLSlotBits[10] = {0x8, 0x10, 0x20, 0x40, 0x80, 0x800, 0x2, 0x100, 0x200, 0x400};
// D3D11 unbind-all: each slot gets its own stage.
constexpr uint32_t kD3D11SlotStage[10] = {0x8, 0x10, 0x20, 0x40, 0x80, 0x800, 0x2, 0x100, 0x200, 0x400};
constexpr uint32_t kD3D11ComputeSlot = 5;

// D3D12 and Vulkan: the slots a bind of a pipeline of unknown kind fills, by
// the stages of the bind (graphics 0, compute 1, ray tracing 2). "All" names
// every slot: one D3D12 pipeline state replaces whatever was set before.
constexpr uint32_t kGraphicsBindStages = 0x1807FE;
constexpr uint32_t kComputeBindStages = 0x800;
constexpr uint32_t kRayTracingBindStages = 0x200000;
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
