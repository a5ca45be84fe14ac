#pragma once
// utils::shader: recognises the game's shader programs by the hash of their
// code and puts replacement programs in their place, either inside the game's
// own pipeline while it is created ("compile-time") or in a second pipeline,
// equal to the game's but with the matching shaders swapped, that is bound in
// its place ("runtime"). The replacement maps, per device and hash, live in a
// block shared by the add-ons of the family; the per-pipeline bookkeeping is
// PipelineUtil's, on which this module hangs its callbacks.
//
// This module keeps its own registration types; mods::shader fills the four
// source tables and the options before attaching.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "utils/parallel_map.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/shader/shader_hash.hpp"

namespace vantor::utils::shader {

using pipeline::PipelineShaderDetails;

// The code of one shader program. The bytes are not owned: they are embedded
// programs that live as long as the module.
struct CodeSpan {
  const void* data = nullptr;
  size_t size = 0;
  friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};
static_assert(sizeof(CodeSpan) == 16);

// Key of the shared replacement maps.
struct DeviceShaderKey {
  const host::Device* device = nullptr;
  uint32_t hash = 0;
  uint32_t padding = 0;
  friend bool operator==(const DeviceShaderKey& a, const DeviceShaderKey& b) {
    return a.device == b.device && a.hash == b.hash;
  }
};
static_assert(sizeof(DeviceShaderKey) == 16);

// The same value in every module of the family: FNV-1a over the device
// pointer's eight bytes (least significant first), combined with the mixed
// shader hash.
struct DeviceShaderKeyHash {
  size_t operator()(const DeviceShaderKey& key) const noexcept;
};

using ReplacementMap = ParallelFlatMap<DeviceShaderKey, CodeSpan, DeviceShaderKeyHash>;
using PipelineSet = std::unordered_set<uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                       platform::ProcessHeapAllocator<uint64_t>>;
using PipelinesByShaderMap = ParallelFlatMap<DeviceShaderKey, PipelineSet, DeviceShaderKeyHash>;

// One program of an add-on of the family, as its four tables hold it.
struct FamilyProgram {
  CodeSpan code;
  uint32_t hash = 0;
  uint32_t api = 0;     // the device API of an API-based table; 0 for a general one
  uint8_t runtime = 0;  // 1: a runtime table; 0: a compile-time one
  uint8_t reserved[7] = {};
};
static_assert(sizeof(FamilyProgram) == 32);

// Writes up to `capacity` of the add-on's programs to `out` (out may be null
// when capacity is 0) and returns how many it has. A function of the add-on
// itself, so that it answers from its tables as they are when asked: they
// are filled after the add-on attaches.
using ProgramsFunction = size_t (*)(FamilyProgram* out, size_t capacity);

// An attached add-on of the family that has programs.
struct FamilyMember {
  const void* module = nullptr;  // its identity (cross_addon::ModuleIdentity)
  ProgramsFunction programs = nullptr;
};
static_assert(sizeof(FamilyMember) == 16);

// The family's add-ons in the order they attached. An entry of the
// replacement maps holds one add-on's program; when that add-on leaves, the
// entry takes another one's for the same shader (its programs stay loaded),
// or goes when none has one.
struct FamilyMembers {
  platform::SharedMutex mutex;
  HeapVector<FamilyMember> members;
};

// The shared block {5034968B-31F6-401D-A43B-68841AA55DEC}. The flags are
// merged across the family at attach and never turned back. `members` sits
// in what older builds of the family keep reserved and zero: it is made by
// the first add-on that joins it and freed with the block.
struct ShaderSharedData {
  ShaderSharedData() = default;
  ShaderSharedData(const ShaderSharedData&) = delete;
  ShaderSharedData& operator=(const ShaderSharedData&) = delete;
  ~ShaderSharedData() { platform::HeapDelete(members); }

  ReplacementMap compile_time;
  ReplacementMap runtime;
  uint8_t replace_on_create = 1;
  uint8_t replace_on_bind = 1;
  uint8_t suppress_replacement = 0;
  uint8_t retain_subobjects = 0;
  uint8_t track_pipelines_by_shader = 0;
  uint8_t reserved0[3] = {};
  FamilyMembers* members = nullptr;
  uint8_t reserved[48] = {};
  PipelinesByShaderMap pipelines_by_shader;
};

// ---- what mods::shader sets before attaching --------------------------------

// Shader hash -> replacement program.
using CodeTable = std::unordered_map<uint32_t, CodeSpan>;

struct ReplacementSources {
  CodeTable compile_time;
  CodeTable runtime;
  std::unordered_map<host::device_api, CodeTable> api_compile_time;
  std::unordered_map<host::device_api, CodeTable> api_runtime;
};
// The module's four source tables, read at every init_device.
ReplacementSources& Sources();

// Asked before a shader of a pipeline created with `layout` is replaced at
// creation; false keeps the game's code (the replacement would need what the
// layout lacks, and the host would fail to create the game's pipeline).
using CreateTimeLayoutCheck = bool (*)(host::Device* device, host::pipeline_layout layout, uint32_t shader_hash);

struct Options {
  bool replace_on_create = true;     // take part in compile-time replacement
  bool replace_on_bind = true;       // take part in runtime replacement at bind time
  bool suppress_replacement = false;  // record pipelines but replace nothing
  bool retain_subobjects = false;     // ask PipelineUtil to keep deep copies of descriptions
  bool track_pipelines_by_shader = false;
  CreateTimeLayoutCheck create_time_layout_check = nullptr;  // none: every layout will do
};
Options& ModuleOptions();

// ---- operations ----------------------------------------------------------------

// kProcessAttach attaches, kProcessDetach detaches.
void Attach(uint32_t reason);

// The runtime replacement of a pipeline. `found` is false when PipelineUtil
// has no record of the pipeline (or the replacement could not be built).
struct ReplacementPipeline {
  bool found = false;
  host::pipeline pipeline;
  uint32_t stages = 0;  // host pipeline_stage bits whose code the replacement changes
};
// Answers from the pipeline's details when settled, else builds the
// replacement on demand. With the pipeline's details at hand (the draw-time
// path has them), a settled answer is read without taking any lock.
ReplacementPipeline GetReplacementPipeline(host::pipeline pipeline, const PipelineShaderDetails* details = nullptr);

// The shared block, or null when the shared object could not be created.
ShaderSharedData* SharedData();

// Adds `module` to the family's members (once; it keeps its place), with
// the function that lists its programs. Attach does it for this module.
void JoinFamily(ShaderSharedData& data, const void* module, ProgramsFunction programs);
// Before `module` leaves: every entry of the replacement maps that holds one
// of its programs takes the program that another member has for the same
// hash and kind (API-based for the device's API before general, the latest
// attached first), or is erased when none has one; then `module` leaves the
// members. Detach does it for this module.
void WithdrawPrograms(ShaderSharedData& data, const void* module);

// Clears the source tables, the options and the shared flags, so that native
// tests start from a fresh process's state.
void ResetForTesting();

// ---- handlers and callbacks ----------------------------------------------------

// init_device, registered directly with the host by every add-on.
void OnInitDevice(host::Device* device);
// destroy_device, through the registry.
void OnDestroyDevice(host::Device* device);
// init_pipeline, through the registry, after PipelineUtil's handler: creates
// the runtime replacement prepared for the new pipeline, holding no lock.
void OnInitPipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                    const host::pipeline_subobject* subobjects, host::pipeline pipeline);
// PipelineUtil's create list: swaps the code of matching shaders; true when
// the description changed.
bool OnCreatePipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                      const host::pipeline_subobject* subobjects);
// PipelineUtil's init, replacement and destroy lists.
void OnPipelineInitialised(pipeline::PipelineRecord& record, uint32_t subobject_count,
                           const host::pipeline_subobject* subobjects);
void OnBindReplacement(pipeline::ReplacementResult& result, host::CommandList* cmd_list, host::pipeline_stage stages,
                       host::pipeline pipeline, pipeline::PipelineKind kind, const pipeline::PipelineRecord* record);
void OnPipelineDestroyed(const pipeline::PipelineRecord& record);

// ---- names used in log lines ---------------------------------------------------

std::string_view DeviceApiName(host::device_api api);
std::string_view StageName(uint32_t stage);  // host pipeline_stage value
std::string_view SubobjectTypeName(host::pipeline_subobject_type type);
std::string_view DescriptorTypeName(host::descriptor_type type);

}  // namespace vantor::utils::shader
