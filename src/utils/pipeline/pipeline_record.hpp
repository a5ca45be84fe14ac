#pragma once
// The per-pipeline record that PipelineUtil keeps in its shared block, and the
// shader details that utils::shader hangs on it. Every module of the family
// reads these records, so their layout is fixed and checked below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "utils/parallel_map.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace vantor::utils::pipeline {

// One shader of a pipeline: where it sits in the description, its hash (of
// the game's code) and its pipeline stage.
struct PipelineShaderEntry {
  uint32_t index = 0;
  uint32_t hash = 0;
  uint32_t stage = 0;  // host pipeline_stage bits
  friend bool operator==(const PipelineShaderEntry&, const PipelineShaderEntry&) = default;
};
static_assert(sizeof(PipelineShaderEntry) == 12);

enum class PipelineKind : uint8_t {
  undetermined = 0,  // or mixed
  graphics = 1,
  compute = 2,
  ray_tracing = 3,
};

// A deep copy of a pipeline description (see subobject_copy.hpp). It owns the
// data it points to but does not free it by itself: FreeSubobjects does, once,
// whoever holds the last copy of the vector.
using SubobjectCopy = HeapVector<host::pipeline_subobject>;

using HeapString = std::basic_string<char, std::char_traits<char>, platform::ProcessHeapAllocator<char>>;

// What utils::shader knows of one pipeline.
struct PipelineShaderDetails {
  host::pipeline pipeline;
  host::Device* device = nullptr;
  host::pipeline_layout layout;
  SubobjectCopy subobjects;                   // kept only while subobjects are retained
  HeapVector<PipelineShaderEntry> shaders;    // kept under the same condition
  host::pipeline replacement_pipeline;        // 0 when none
  uint32_t replacement_stages = 0;            // stages whose code the replacement changes
  uint8_t replacement_settled = 0;            // whether the pipeline has a runtime replacement is known
  uint8_t reserved0[3] = {};
  HeapString text;                            // optional text, never set by this add-on
  uint8_t has_text = 0;
  uint8_t reserved1[7] = {};
  // Two marks this add-on reads but never sets (an add-on of the family may):
  // a hidden pipeline is left alone by runtime replacement and by PipelineUtil
  // lookups; for one with no_replacement, runtime replacement answers at once
  // that there is none.
  uint8_t hidden_from_lookups = 0;
  uint8_t no_replacement = 0;
  uint8_t reserved2[6] = {};
  host::pipeline_layout injection_layout;  // first choice of layout for a replacement pipeline
  // The layout a draw pushes the block through (the layout record's
  // push_layout); the replacement pipeline's layout when no injection layout.
  host::pipeline_layout push_layout;
  int32_t injection_index = -1;
  uint32_t injection_register = 0;
  uint32_t injection_offset = 0;
  uint32_t injection_visibility = host::to_bits(host::shader_stage::all);  // host shader_stage bits
  HeapVector<uint64_t> descriptor_tables;       // by set; no longer filled (tables are per command list)
  pipeline_layout::ViewBindingMap bindings;
  uint64_t generation = 0;
};

static_assert(offsetof(PipelineShaderDetails, subobjects) == 24 && offsetof(PipelineShaderDetails, shaders) == 48 &&
              offsetof(PipelineShaderDetails, replacement_pipeline) == 72 &&
              offsetof(PipelineShaderDetails, replacement_stages) == 80 &&
              offsetof(PipelineShaderDetails, replacement_settled) == 84 && offsetof(PipelineShaderDetails, text) == 88 &&
              offsetof(PipelineShaderDetails, hidden_from_lookups) == 128 &&
              offsetof(PipelineShaderDetails, no_replacement) == 129 &&
              offsetof(PipelineShaderDetails, injection_layout) == 136 &&
              offsetof(PipelineShaderDetails, push_layout) == 144 &&
              offsetof(PipelineShaderDetails, injection_index) == 152 &&
              offsetof(PipelineShaderDetails, injection_register) == 156 &&
              offsetof(PipelineShaderDetails, injection_offset) == 160 &&
              offsetof(PipelineShaderDetails, injection_visibility) == 164 &&
              offsetof(PipelineShaderDetails, descriptor_tables) == 168 &&
              offsetof(PipelineShaderDetails, bindings) == 192);
// The binding map is a std::unordered_map (56 bytes), so the generation sits
// at 248 and the whole takes 256 bytes in every build of the family.
static_assert(offsetof(PipelineShaderDetails, generation) == 248 && sizeof(PipelineShaderDetails) == 256);

// Position of a stage's shader in the pipeline's shader list.
struct StageSlot {
  uint64_t position = 0;
  uint8_t present = 0;
  uint8_t reserved[7] = {};
};
inline constexpr size_t kStageSlotCount = 8;

// The stages of the slots, in slot order.
namespace stage_bits {
using enum host::pipeline_stage;
inline constexpr std::array<uint32_t, kStageSlotCount> kSlotStages = {
    to_bits(vertex_shader), to_bits(hull_shader),    to_bits(domain_shader),        to_bits(geometry_shader),
    to_bits(pixel_shader),  to_bits(compute_shader), to_bits(amplification_shader), to_bits(mesh_shader),
};
}  // namespace stage_bits
using stage_bits::kSlotStages;
// The slot of a single stage bit, or -1.
constexpr int StageSlotOf(uint32_t stage) noexcept {
  for (size_t i = 0; i < kSlotStages.size(); ++i)
    if (kSlotStages[i] == stage) return static_cast<int>(i);
  return -1;
}

struct PipelineRecord {
  host::pipeline pipeline;
  host::Device* device = nullptr;
  host::pipeline_layout layout;
  PipelineKind kind = PipelineKind::undetermined;
  uint8_t reserved0[7] = {};
  HeapVector<PipelineShaderEntry> shaders;
  HeapVector<uint32_t> replaced_at_creation;  // subobject indices
  PipelineShaderDetails details;
  uint64_t serial = 0;
  std::array<StageSlot, kStageSlotCount> stage_slots{};
  uint8_t stage_slots_ready = 0;
  uint8_t reserved1[7] = {};

  // The shader of a stage slot, or null.
  const PipelineShaderEntry* ShaderOfSlot(size_t slot) const {
    if (stage_slots_ready == 0 || slot >= kStageSlotCount || stage_slots[slot].present == 0) return nullptr;
    return &shaders[stage_slots[slot].position];
  }
};

static_assert(offsetof(PipelineRecord, device) == 8 && offsetof(PipelineRecord, layout) == 16 &&
              offsetof(PipelineRecord, kind) == 24 && offsetof(PipelineRecord, shaders) == 32 &&
              offsetof(PipelineRecord, replaced_at_creation) == 56 && offsetof(PipelineRecord, details) == 80 &&
              offsetof(PipelineRecord, details) + offsetof(PipelineShaderDetails, subobjects) == 104);
static_assert(offsetof(PipelineRecord, serial) == 336 && offsetof(PipelineRecord, stage_slots) == 344 &&
              offsetof(PipelineRecord, stage_slots_ready) == 472 && sizeof(PipelineRecord) == 480);
static_assert(sizeof(StageSlot) == 16);

}  // namespace vantor::utils::pipeline
