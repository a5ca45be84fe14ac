#pragma once
// PipelineLayoutUtil: a record of every pipeline layout the game creates, in a
// block shared by the add-ons of the family. A record holds a deep copy of the
// layout's parameters and the injection data that mods::shader adds; other
// utilities read it when they build replacement pipelines and at draw time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "utils/parallel_map.hpp"

namespace vantor::utils::pipeline_layout {

// Where a replacement program's extra descriptor lives in a layout:
// (descriptor type, register, space) -> (parameter index, binding).
struct ViewBindingKey {
  uint32_t type = 0;
  uint32_t register_index = 0;
  uint32_t register_space = 0;
  friend bool operator==(const ViewBindingKey&, const ViewBindingKey&) = default;
};
struct ViewBindingLocation {
  uint32_t parameter_index = 0;
  uint32_t binding = 0;
  friend bool operator==(const ViewBindingLocation&, const ViewBindingLocation&) = default;
};
struct ViewBindingKeyHash {
  size_t operator()(const ViewBindingKey& k) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t v : {k.type, k.register_index, k.register_space}) {
      h ^= v;
      h *= 0x100000001b3ull;
    }
    return static_cast<size_t>(h);
  }
};
using ViewBindingMap =
    std::unordered_map<ViewBindingKey, ViewBindingLocation, ViewBindingKeyHash, std::equal_to<ViewBindingKey>,
                       platform::ProcessHeapAllocator<std::pair<const ViewBindingKey, ViewBindingLocation>>>;

// One pipeline layout. The copied parameters point into the record's own
// storage, so a record is never copied (moving keeps the storage in place).
struct PipelineLayoutRecord {
  HeapVector<host::pipeline_layout_param> params;
  HeapVector<HeapVector<host::descriptor_range>> ranges;  // per parameter
  HeapVector<HeapVector<host::sampler_desc>> samplers;    // per parameter
  host::pipeline_layout layout;
  host::pipeline_layout injection_layout;  // 0 until mods::shader sets it
  // The layout through which a draw pushes the block and re-applies the
  // game's arguments: mods::shader sets it to the injection layout (in D3D12
  // clone mode, the clone that the draw binds in place of the game's layout).
  host::pipeline_layout push_layout;
  int32_t injection_index = -1;
  uint32_t injection_register = 0;
  uint32_t injection_offset = 0;
  // Host shader_stage bits a push of the block names (on Vulkan every stage of
  // a range over it); 0: those of the injection parameter. Zero in builds of
  // the family that predate it.
  uint32_t injection_visibility = 0;
  ViewBindingMap bindings;
  // A byte of the family's record that no build reads any more; mods::shader
  // writes 0 with every injection. Kept so that the fields after it stay
  // where every add-on of the family finds them.
  uint8_t flag = 0;
  // The layout's device (RecordDevice below), in the 7 bytes after the flag
  // that were reserved: zero in builds of the family that predate it.
  uint8_t device_address[7] = {};
  HeapVector<HeapVector<host::descriptor_range_with_static_samplers>> sampler_ranges;  // per parameter

  PipelineLayoutRecord() = default;
  PipelineLayoutRecord(PipelineLayoutRecord&&) = default;
  PipelineLayoutRecord& operator=(PipelineLayoutRecord&&) = default;
  PipelineLayoutRecord(const PipelineLayoutRecord&) = delete;
  PipelineLayoutRecord& operator=(const PipelineLayoutRecord&) = delete;
};

static_assert(offsetof(PipelineLayoutRecord, ranges) == 24 && offsetof(PipelineLayoutRecord, samplers) == 48 &&
              offsetof(PipelineLayoutRecord, layout) == 72 && offsetof(PipelineLayoutRecord, injection_layout) == 80 &&
              offsetof(PipelineLayoutRecord, push_layout) == 88 &&
              offsetof(PipelineLayoutRecord, injection_index) == 96 &&
              offsetof(PipelineLayoutRecord, injection_register) == 100 &&
              offsetof(PipelineLayoutRecord, injection_offset) == 104 &&
              offsetof(PipelineLayoutRecord, injection_visibility) == 108 && offsetof(PipelineLayoutRecord, bindings) == 112);
// The binding map is a std::unordered_map (56 bytes): the fields after it
// follow from that, identically in every build of the family.
static_assert(offsetof(PipelineLayoutRecord, flag) == 168 && offsetof(PipelineLayoutRecord, device_address) == 169 &&
              offsetof(PipelineLayoutRecord, sampler_ranges) == 176 &&
              sizeof(PipelineLayoutRecord) == 200);

// The device a record's layout belongs to, kept in 7 bytes: a user-mode
// address fits in 56 bits. Null when unknown: an address that does not fit,
// or a record written before its layout was seen (WritePipelineLayoutData)
// or by a build of the family that predates the field.
void SetRecordDevice(PipelineLayoutRecord& record, const host::Device* device);
const host::Device* RecordDevice(const PipelineLayoutRecord& record);

// Replaces the record's parameters and their storage by a deep copy of
// `params` (descriptor ranges, ranges with static samplers and the samplers
// themselves), repointed into the record.
void AssignParams(PipelineLayoutRecord& record, uint32_t count, const host::pipeline_layout_param* params);

// The shared block {080A74F2-9A2A-4AF6-BB2C-8D083E0A354D}.
struct PipelineLayoutSharedData {
  ParallelNodeMap<uint64_t, PipelineLayoutRecord> layouts;
};

// kProcessAttach attaches, kProcessDetach detaches. The last add-on of the family to detach
// erases every record: no handler sees the live layouts go after it.
void Attach(uint32_t reason);

// The record of a layout, or null (with an error line). The pointer stays
// valid until the layout is destroyed.
PipelineLayoutRecord* GetPipelineLayout(host::pipeline_layout layout);

// Runs `update` on the record under its sub-map's exclusive lock; false (with
// an error line) when the layout has no record.
bool UpdatePipelineLayoutData(host::pipeline_layout layout, const std::function<void(PipelineLayoutRecord&)>& update);
// The same, but a layout without a record gets a fresh one first (its
// parameters are filled in when this utility's init_pipeline_layout handler
// runs, before or after): the family's handlers may be registered after the
// caller's own, as when the leader add-on is unloaded and another takes over.
void WritePipelineLayoutData(host::pipeline_layout layout, const std::function<void(PipelineLayoutRecord&)>& update);

// Runs `visit` on the record under its sub-map's shared lock; false when the
// layout has no record. Logs nothing.
bool VisitPipelineLayout(host::pipeline_layout layout, const std::function<void(const PipelineLayoutRecord&)>& visit);

// The shared block, or null when the shared object could not be created.
PipelineLayoutSharedData* SharedData();

// Host event handlers (registered through the registry by the leader).
void OnInitPipelineLayout(host::Device* device, uint32_t param_count, const host::pipeline_layout_param* params,
                          host::pipeline_layout layout);
void OnDestroyPipelineLayout(host::Device* device, host::pipeline_layout layout);
// The records of the device's layouts that are still alive go with it,
// whichever add-on of the family led when they were made.
void OnDestroyDevice(host::Device* device);

}  // namespace vantor::utils::pipeline_layout
