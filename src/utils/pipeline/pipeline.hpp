#pragma once
// PipelineUtil: a record of every pipeline the game creates (device, layout,
// kind, shaders with their hashes and stages, the shader details of
// utils::shader), kept in a block shared by the add-ons of the family, and
// lists of callbacks that other utilities hang on the pipeline events, so that
// one host handler per event serves every add-on.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/host.hpp"
#include "utils/callback_list.hpp"
#include "utils/parallel_map.hpp"
#include "utils/pipeline/pipeline_record.hpp"

namespace vantor::utils::pipeline {

// Callbacks. Functions of the init and destroy lists may be called with a
// sub-map of the pipeline map locked exclusively: they must not take that
// map's locks (other maps and host calls are fine).
using InitCallback = void (*)(PipelineRecord& record, uint32_t subobject_count,
                              const host::pipeline_subobject* subobjects);
using BindCallback = void (*)(host::CommandList* cmd_list, host::pipeline_stage stages, host::pipeline pipeline,
                              PipelineKind kind);
using DestroyCallback = void (*)(const PipelineRecord& record);
// True when it changed the description.
using CreateCallback = bool (*)(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                                const host::pipeline_subobject* subobjects);
using ChangeCallback = void (*)();

// What a replacement callback answers for a bind: the pipeline to bind
// instead (0 for none) and whether it has answered (not handled: call again
// without the record).
struct ReplacementResult {
  host::pipeline pipeline;
  bool handled = false;
};
// `record` is null on the second pass; with a record the pipeline map's
// sub-map is locked shared.
using ReplacementCallback = void (*)(ReplacementResult& result, host::CommandList* cmd_list,
                                     host::pipeline_stage stages, host::pipeline pipeline, PipelineKind kind,
                                     const PipelineRecord* record);

// The shared block {A92DFF63-BB92-4543-80AA-3948B089F964}. The callback lists
// hold plain function addresses of any module, each at most once; they and
// the flags change only while an add-on attaches or detaches, the lists copy
// on write (utils::CallbackList), so a handler walking one on another thread
// meanwhile sees it whole, before or after the change.
struct PipelineSharedData {
  ParallelNodeMap<uint64_t, PipelineRecord> pipelines;
  CallbackList<InitCallback> init_list;
  CallbackList<BindCallback> bind_list;
  CallbackList<DestroyCallback> destroy_list;
  CallbackList<CreateCallback> create_list;
  CallbackList<ChangeCallback> change_list;
  uint8_t shader_hashing = 0;
  uint8_t keep_destroyed = 0;  // keep destroyed records that hold subobject copies
  uint8_t reserved0[6] = {};
  std::atomic<uint64_t> serial{0};
  CallbackList<ReplacementCallback> replacement_list;
  uint8_t retain_subobjects = 0;
  uint8_t reserved1[31] = {};
};

// kProcessAttach attaches, kProcessDetach detaches. A second attach only merges the options
// into the shared flags again.
void Attach(uint32_t reason);

// Options that other utilities switch on before attaching. When the shared
// block is already open, its flag is raised at once.
void EnableShaderHashing();
void EnableRetainSubobjects();
void EnableKeepDestroyedRecords();

// Callback lists. The create, bind and replacement operations also keep this
// module's own copy of the list and its wish for create_pipeline (create list
// not empty) or bind_pipeline (bind or replacement list not empty).
void AddCreateCallback(CreateCallback callback);
void RemoveCreateCallback(CreateCallback callback);
void AddBindCallback(BindCallback callback);
void RemoveBindCallback(BindCallback callback);
void AddReplacementCallback(ReplacementCallback callback);
void RemoveReplacementCallback(ReplacementCallback callback);
void AddInitCallback(InitCallback callback);
void RemoveInitCallback(InitCallback callback);
void AddDestroyCallback(DestroyCallback callback);
void RemoveDestroyCallback(DestroyCallback callback);
void AddChangeCallback(ChangeCallback callback);
void RemoveChangeCallback(ChangeCallback callback);

// The layout a pipeline was created with; 0 when it has no record or its
// record is skipped.
host::pipeline_layout GetPipelineLayout(host::pipeline pipeline);

// The shader details of a pipeline, valid until its record is erased; null
// when it has no record.
PipelineShaderDetails* GetShaderDetails(host::pipeline pipeline);

// The shared block, or null when the shared object could not be created.
PipelineSharedData* SharedData();

// Clears this module's options and the shared flags they raised, so that
// native tests start from a fresh process's state.
void ResetForTesting();

// Host event handlers (registered through the registry by the leader).
bool OnCreatePipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                      const host::pipeline_subobject* subobjects);
void OnInitPipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                    const host::pipeline_subobject* subobjects, host::pipeline pipeline);
void OnBindPipeline(host::CommandList* cmd_list, host::pipeline_stage stages, host::pipeline pipeline);
void OnDestroyPipeline(host::Device* device, host::pipeline pipeline);
void OnDestroyDevice(host::Device* device);

}  // namespace vantor::utils::pipeline
