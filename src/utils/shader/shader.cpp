#include "utils/shader/shader.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline/subobject_copy.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::shader {

namespace log = binding::log;
using host::Event;
using pipeline::PipelineKind;
using pipeline::PipelineRecord;
using pipeline::PipelineShaderEntry;
using pipeline::SubobjectCopy;

namespace {

constexpr cross_addon::SharedObjectKind kKind = cross_addon::KindOf<ShaderSharedData>(cross_addon::ids::kShader);
cross_addon::CrossAddonObject shared_object(&kKind);

struct ModuleState {
  bool attached = false;  // OnInitDevice is registered with the host
};
ModuleState& State() {
  static ModuleState state;
  return state;
}

ShaderSharedData* Data() { return shared_object.Data<ShaderSharedData>(); }

bool ActiveLeader() { return Data() != nullptr && cross_addon::IsLeader(shared_object); }

// The settled flag is read without a lock on the draw-time path, so every
// access to it is atomic; the answer it guards is written before it.
uint8_t LoadSettled(const PipelineShaderDetails& details) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(details.replacement_settled)).load(std::memory_order_acquire);
}
void StoreSettled(PipelineShaderDetails& details) {
  std::atomic_ref<uint8_t>(details.replacement_settled).store(1, std::memory_order_release);
}

// A code address as 16 upper-case hexadecimal digits without prefix.
std::string UpperHexAddress(const void* address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  std::string text(16, '0');
  for (int i = 0; i < 16; ++i) text[15 - i] = kDigits[(value >> (4 * i)) & 0xF];
  return text;
}

uint64_t DeviceNumber(const host::Device* device) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(device));
}

bool IsVulkan(const host::Device* device) {
  return device != nullptr && device->get_api() == host::device_api::vulkan;
}

std::optional<CodeSpan> Lookup(const ReplacementMap& map, const host::Device* device, uint32_t hash) {
  std::optional<CodeSpan> code;
  map.Visit({device, hash}, [&](const CodeSpan& c) { code = c; });
  return code;
}

void Register(ReplacementMap& map, const host::Device* device, const CodeTable& table, std::string_view label) {
  for (const auto& [hash, code] : table) {
    if (map.InsertOrAssign(DeviceShaderKey{device, hash}, code)) {
      log::Debug("utils::shader::OnInitDevice", "Registered ", label, " replacement: ", log::Hash(hash));
    } else {
      log::Warn("utils::shader::OnInitDevice", "Overwriting ", label, " replacement: ", log::Hash(hash));
    }
  }
}

const CodeTable& TableOf(const std::unordered_map<host::device_api, CodeTable>& tables, host::device_api api) {
  static const CodeTable kEmpty;
  const auto it = tables.find(api);
  return it == tables.end() ? kEmpty : it->second;
}

bool Contains(const vantor::utils::HeapVector<uint32_t>& list, uint32_t value) {
  for (uint32_t v : list)
    if (v == value) return true;
  return false;
}

// Erases the shared map entries whose code is one of this module's programs.
void ForgetOwnPrograms(ShaderSharedData& data) {
  std::vector<const void*> own;
  const ReplacementSources& sources = Sources();
  for (const CodeTable* table : {&sources.compile_time, &sources.runtime}) {
    for (const auto& [hash, code] : *table) own.push_back(code.data);
  }
  for (const auto* tables : {&sources.api_compile_time, &sources.api_runtime}) {
    for (const auto& [api, table] : *tables) {
      for (const auto& [hash, code] : table) own.push_back(code.data);
    }
  }
  if (own.empty()) return;
  auto is_own = [&](const DeviceShaderKey&, const CodeSpan& code) {
    return std::find(own.begin(), own.end(), code.data) != own.end();
  };
  data.compile_time.EraseIf(is_own);
  data.runtime.EraseIf(is_own);
}

// The family's members, made on first use. Every add-on of the family makes
// it the same way; the first one to store it wins.
FamilyMembers* MembersOf(ShaderSharedData& data) {
  std::atomic_ref<FamilyMembers*> slot(data.members);
  if (FamilyMembers* members = slot.load(std::memory_order_acquire)) return members;
  FamilyMembers* made = platform::HeapNew<FamilyMembers>();
  FamilyMembers* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  platform::HeapDelete(made);
  return expected;
}

// This module's programs, from its four tables as they are now.
size_t OwnPrograms(FamilyProgram* out, size_t capacity) {
  const ReplacementSources& sources = Sources();
  size_t count = 0;
  auto add = [&](const CodeTable& table, uint32_t api, uint8_t runtime) {
    for (const auto& [hash, code] : table) {
      if (count < capacity) {
        FamilyProgram& p = out[count];
        p = FamilyProgram{};
        p.code = code;
        p.hash = hash;
        p.api = api;
        p.runtime = runtime;
      }
      ++count;
    }
  };
  add(sources.compile_time, 0, 0);
  add(sources.runtime, 0, 1);
  for (const auto& [api, table] : sources.api_compile_time) add(table, static_cast<uint32_t>(api), 0);
  for (const auto& [api, table] : sources.api_runtime) add(table, static_cast<uint32_t>(api), 1);
  return count;
}

// A member's programs, appended to `into`.
void AppendPrograms(ProgramsFunction programs, std::vector<FamilyProgram>& into) {
  if (programs == nullptr) return;
  const size_t at = into.size();
  size_t count = programs(nullptr, 0);
  into.resize(at + count);
  count = programs(into.data() + at, count);
  into.resize(at + std::min(count, into.size() - at));
}

// Among `programs` (another add-on's), the one for (hash, kind) on a device of
// `api`: an API-based program for that API before a general one, the latest
// attached of equals.
std::optional<CodeSpan> Fallback(const std::vector<FamilyProgram>& programs, uint32_t hash, uint8_t runtime,
                                 host::device_api api) {
  std::optional<CodeSpan> found;
  bool found_for_api = false;
  for (const FamilyProgram& p : programs) {
    if (p.hash != hash || p.runtime != runtime) continue;
    const bool for_api = p.api != 0;
    if (for_api && p.api != static_cast<uint32_t>(api)) continue;
    if (for_api || !found_for_api) {
      found = p.code;
      found_for_api = for_api;
    }
  }
  return found;
}

// Swaps one shader of a patched copy of the live description for its
// replacement; the copy is made on first use within one pipeline.
void BuildReplacementPipeline(PipelineShaderDetails& details, const PipelineShaderEntry& entry, const CodeSpan& code,
                              SubobjectCopy& patched, uint32_t count, const host::pipeline_subobject* subobjects) {
  const ShaderSharedData* data = Data();
  if (data == nullptr || data->suppress_replacement != 0) return;
  if (patched.empty()) patched = pipeline::CopySubobjects(count, subobjects);
  log::Debug("utils::shader::BuildReplacementPipeline", "Replacing ", log::Hash(entry.hash));
  if (pipeline::ReplaceShaderCode(patched, entry.index, code.data, code.size, IsVulkan(details.device))) {
    details.replacement_stages |= entry.stage;
  }
}

host::pipeline_layout FirstLayout(host::pipeline_layout a, host::pipeline_layout b, host::pipeline_layout c) {
  return a ? a : (b ? b : c);
}

// A runtime replacement prepared while the pipeline is initialised and
// created once no lock is held (per thread; the init_pipeline handler of this
// module runs right after PipelineUtil's on the same thread). Creating it
// inside the init list would hold the record's sub-map exclusively while the
// host compiles a pipeline, stalling every thread that looks one up.
struct PendingBuild {
  host::pipeline pipeline;
  uint64_t serial = 0;
  uint64_t generation = 0;
  host::Device* device = nullptr;
  host::pipeline_layout layout;
  SubobjectCopy patched;
  uint32_t stages = 0;
};
std::optional<PendingBuild>& ThreadPendingBuild() { return vantor::utils::PerThread<std::optional<PendingBuild>>(); }

// What utils::shader knows of a new pipeline: the injection data of its
// layout, and the patched description of its runtime replacement (left in
// `patched` for the caller to create).
PipelineShaderDetails BuildDetails(const PipelineRecord& record, uint32_t count,
                                   const host::pipeline_subobject* subobjects, SubobjectCopy& patched,
                                   host::pipeline_layout& replacement_layout) {
  PipelineShaderDetails details;
  details.pipeline = record.pipeline;
  details.device = record.device;
  details.layout = record.layout;
  details.injection_index = -1;
  details.injection_visibility = host::to_bits(host::shader_stage::all);

  if (record.layout) {
    pipeline_layout::VisitPipelineLayout(record.layout, [&](const pipeline_layout::PipelineLayoutRecord& layout) {
      details.injection_layout = layout.injection_layout;
      details.push_layout = layout.push_layout;
      details.injection_index = layout.injection_index;
      details.injection_register = layout.injection_register;
      details.injection_offset = layout.injection_offset;
      details.bindings = layout.bindings;
      const int32_t index = layout.injection_index;
      if (index >= 0 && static_cast<size_t>(index) < layout.params.size() &&
          layout.params[static_cast<size_t>(index)].type == host::pipeline_layout_param_type::push_constants) {
        details.injection_visibility = host::to_bits(layout.params[static_cast<size_t>(index)].push_constants.visibility);
      }
      if (layout.injection_visibility != 0) details.injection_visibility = layout.injection_visibility;
    });
  }

  const ShaderSharedData* data = Data();
  for (const PipelineShaderEntry& entry : record.shaders) {
    if (entry.index >= count) continue;
    const host::pipeline_subobject& subobject = subobjects[entry.index];
    const auto* desc = static_cast<const host::shader_desc*>(subobject.data);
    if (desc == nullptr || desc->code_size == 0) {
      const bool vulkan = IsVulkan(record.device);
      const char* entry_point = desc != nullptr && desc->entry_point != nullptr ? desc->entry_point : "";
      log::Debug("utils::shader::PipelineShaderDetails", "Pipeline: ", log::Handle(record.pipeline.handle),
                 ", Index: ", entry.index, ", Type: ", SubobjectTypeName(subobject.type),
                 ", Stage: ", StageName(entry.stage), vulkan ? ", Entry Point: " : "", vulkan ? entry_point : "",
                 ", Count: ", subobject.count, ", Code Size: ", desc != nullptr ? desc->code_size : size_t{0},
                 ", Code: (empty)");
      continue;
    }
    if (Contains(record.replaced_at_creation, entry.index)) {
      details.replacement_settled = 1;
      continue;
    }
    if (data == nullptr) continue;
    if (const auto code = Lookup(data->runtime, record.device, entry.hash)) {
      BuildReplacementPipeline(details, entry, *code, patched, count, subobjects);
      log::Debug("utils::shader::PipelineShaderDetails", "Replacing pipeline for ", log::Hash(entry.hash),
                 ", pipeline: ", log::Handle(record.pipeline.handle), ", index: ", entry.index,
                 ", type: ", SubobjectTypeName(subobject.type), ", stage: ", StageName(entry.stage));
    }
  }

  replacement_layout = FirstLayout(details.injection_layout, details.push_layout, record.layout);
  return details;
}

// Creates the replacement prepared on this thread, without any lock, and
// stores it in the record unless the record changed meanwhile.
void CreatePendingReplacement() {
  std::optional<PendingBuild>& slot = ThreadPendingBuild();
  if (!slot) return;
  PendingBuild build = std::move(*slot);
  slot.reset();
  host::pipeline created{};
  const bool ok = build.device != nullptr &&
                  build.device->create_pipeline(build.layout, static_cast<uint32_t>(build.patched.size()),
                                                build.patched.data(), &created) &&
                  created;
  pipeline::FreeSubobjects(build.patched);
  pipeline::PipelineSharedData* pipelines = pipeline::SharedData();
  bool stored = false;
  if (pipelines != nullptr) {
    pipelines->pipelines.Modify(build.pipeline.handle, [&](PipelineRecord& record) {
      PipelineShaderDetails& d = record.details;
      if (record.serial != build.serial || d.generation != build.generation || LoadSettled(d) != 0) return;
      if (!ok) {
        d.replacement_stages = 0;  // left unsettled: tried again on demand
        return;
      }
      d.replacement_pipeline = created;
      d.replacement_stages = build.stages;
      StoreSettled(d);
      stored = true;
    });
  }
  if (!ok) log::Error("utils::shader::PipelineShaderDetails", "Failed to replace pipeline");
  if (!stored && created && build.device != nullptr) build.device->destroy_pipeline(created);
}

// What BuildOnDemand reads of a pipeline's record under the map's lock.
struct OnDemandSnapshot {
  uint64_t serial = 0;
  uint64_t generation = 0;
  bool settled = false;  // the replacement is decided: `stored`, or none
  host::pipeline stored;
  uint32_t stored_stages = 0;
  vantor::utils::HeapVector<PipelineShaderEntry> shaders;
  host::Device* device = nullptr;
  host::pipeline_layout layouts[3];
  SubobjectCopy copy;
};

// Reads the pipeline's record for BuildOnDemand: none when the pipeline is
// unknown, not one to replace, or memory ran out (logged).
std::optional<OnDemandSnapshot> ReadForOnDemand(pipeline::PipelineSharedData& pipelines, host::pipeline pipeline) {
  std::optional<OnDemandSnapshot> snapshot;
  bool skipped = false;
  try {
    pipelines.pipelines.Visit(pipeline.handle, [&](const PipelineRecord& record) {
      const PipelineShaderDetails& d = record.details;
      if (d.hidden_from_lookups != 0) {
        skipped = true;
        return;
      }
      OnDemandSnapshot& s = snapshot.emplace();
      s.serial = record.serial;
      s.generation = d.generation;
      if (d.no_replacement != 0) {
        s.settled = true;  // found, no replacement
        return;
      }
      if (LoadSettled(d) != 0) {
        s.settled = true;
        s.stored = d.replacement_pipeline;
        s.stored_stages = d.replacement_stages;
        return;
      }
      s.shaders = record.shaders;
      s.device = record.device;
      s.layouts[0] = d.injection_layout;
      s.layouts[1] = d.push_layout;
      s.layouts[2] = record.layout;
      s.copy = pipeline::CopySubobjects(static_cast<uint32_t>(d.subobjects.size()), d.subobjects.data());
    });
  } catch (const std::bad_alloc&) {
    log::Error("utils::shader::GetReplacementPipeline", "Out of memory");
    return std::nullopt;
  }
  if (skipped) return std::nullopt;
  return snapshot;
}

// Puts the registered programs into the snapshot's copy of the subobjects and
// creates the pipeline from it (when any program went in); frees the copy.
// `*stages`: the stages replaced. False when memory ran out or the device
// refused the pipeline.
bool CreateFromSnapshot(const ShaderSharedData* data, OnDemandSnapshot& s, uint32_t* stages,
                        host::pipeline* created) {
  bool creation_ok = true;
  if (!s.copy.empty() && data != nullptr && data->suppress_replacement == 0) {
    try {
      for (const PipelineShaderEntry& entry : s.shaders) {
        const auto code = Lookup(data->runtime, s.device, entry.hash);
        if (code && pipeline::ReplaceShaderCode(s.copy, entry.index, code->data, code->size, IsVulkan(s.device))) {
          *stages |= entry.stage;
        }
      }
    } catch (const std::bad_alloc&) {
      *stages = 0;
      creation_ok = false;
    }
    if (*stages != 0) {
      creation_ok = s.device != nullptr &&
                    s.device->create_pipeline(FirstLayout(s.layouts[0], s.layouts[1], s.layouts[2]),
                                              static_cast<uint32_t>(s.copy.size()), s.copy.data(), created) &&
                    *created;
    }
  }
  pipeline::FreeSubobjects(s.copy);
  return creation_ok;
}

// Stores the created replacement in the pipeline's record, unless the record
// changed since the snapshot or another thread stored one first (then that one
// is the answer and ours is destroyed).
void StoreOnDemand(pipeline::PipelineSharedData& pipelines, host::pipeline pipeline, const OnDemandSnapshot& s,
                   host::pipeline created, uint32_t stages, ReplacementPipeline& answer) {
  bool stored = false;
  pipelines.pipelines.Modify(pipeline.handle, [&](PipelineRecord& record) {
    PipelineShaderDetails& d = record.details;
    if (d.hidden_from_lookups != 0 || record.serial != s.serial || d.generation != s.generation) return;
    if (LoadSettled(d) != 0) {  // another thread was first
      answer.pipeline = d.replacement_pipeline;
      answer.stages = d.replacement_stages;
      return;
    }
    d.replacement_pipeline = created;
    d.replacement_stages = stages;
    StoreSettled(d);
    answer.pipeline = created;
    stored = true;
  });
  if (!stored && created && s.device != nullptr) s.device->destroy_pipeline(created);
}

// Builds (or reads) the runtime replacement of a pipeline after its
// initialisation, racing safely with other threads doing the same.
ReplacementPipeline BuildOnDemand(host::pipeline pipeline) {
  ReplacementPipeline answer;
  pipeline::PipelineSharedData* pipelines = pipeline::SharedData();
  const ShaderSharedData* data = Data();
  if (pipelines == nullptr || !pipeline) return answer;
  std::optional<OnDemandSnapshot> snapshot = ReadForOnDemand(*pipelines, pipeline);
  if (!snapshot) return answer;  // not found
  if (snapshot->settled) {
    answer.pipeline = snapshot->stored;
    answer.stages = snapshot->stored_stages;
    answer.found = answer.stages == 0 || answer.pipeline;
    return answer;
  }
  uint32_t stages = 0;
  host::pipeline created{};
  const bool creation_ok = CreateFromSnapshot(data, *snapshot, &stages, &created);
  answer.stages = stages;
  if (creation_ok) StoreOnDemand(*pipelines, pipeline, *snapshot, created, stages, answer);
  answer.found = answer.stages == 0 || answer.pipeline;
  return answer;
}

}  // namespace

size_t DeviceShaderKeyHash::operator()(const DeviceShaderKey& key) const noexcept {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto device = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.device));
  for (int i = 0; i < 8; ++i) {
    h ^= (device >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ull;
  uint64_t k = static_cast<uint64_t>(key.hash) * kMul;
  k ^= k >> 47;
  k *= kMul;
  h = (h ^ k) * kMul + 0xe6546b64ull;
  return static_cast<size_t>(h);
}

ReplacementSources& Sources() {
  static ReplacementSources sources;
  return sources;
}

Options& ModuleOptions() {
  static Options options;
  return options;
}

ShaderSharedData* SharedData() { return Data(); }

void JoinFamily(ShaderSharedData& data, const void* module, ProgramsFunction programs) {
  try {
    FamilyMembers* family = MembersOf(data);
    std::unique_lock lock(family->mutex);
    for (FamilyMember& member : family->members) {
      if (member.module == module) {
        member.programs = programs;
        return;
      }
    }
    family->members.push_back({module, programs});
  } catch (const std::bad_alloc&) {
    log::Error("utils::shader::JoinFamily", "Out of memory");
  }
}

void WithdrawPrograms(ShaderSharedData& data, const void* module) {
  FamilyMembers* family = std::atomic_ref<FamilyMembers*>(data.members).load(std::memory_order_acquire);
  if (family == nullptr) return;
  try {
    // The members' functions are called without the members' lock.
    std::vector<FamilyMember> members;
    {
      std::shared_lock lock(family->mutex);
      members.assign(family->members.begin(), family->members.end());
    }
    std::vector<FamilyProgram> leaving, others;
    for (const FamilyMember& member : members) AppendPrograms(member.programs, member.module == module ? leaving : others);
    std::vector<const void*> own;
    for (const FamilyProgram& p : leaving) own.push_back(p.code.data);
    auto is_own = [&](const CodeSpan& code) { return std::find(own.begin(), own.end(), code.data) != own.end(); };
    // The devices' APIs, asked outside the maps' locks.
    std::vector<std::pair<const host::Device*, host::device_api>> apis;
    auto api_of = [&](const host::Device* device) {
      for (const auto& [d, api] : apis)
        if (d == device) return api;
      const host::device_api api = device != nullptr ? device->get_api() : host::device_api{};
      apis.emplace_back(device, api);
      return api;
    };
    const std::pair<ReplacementMap*, uint8_t> maps[] = {{&data.compile_time, 0}, {&data.runtime, 1}};
    for (const auto& [map, runtime] : maps) {
      std::vector<DeviceShaderKey> keys;
      map->ForEach([&](const DeviceShaderKey& key, const CodeSpan& code) {
        if (is_own(code)) keys.push_back(key);
      });
      for (const DeviceShaderKey& key : keys) {
        const std::optional<CodeSpan> other = Fallback(others, key.hash, runtime, api_of(key.device));
        // Another add-on may have registered meanwhile: only an entry that
        // still holds one of the leaving programs changes.
        map->EraseIfValue(key, [&](CodeSpan& code) {
          if (!is_own(code)) return false;
          if (!other) return true;
          code = *other;
          return false;
        });
        if (other) {
          log::Debug("utils::shader::WithdrawPrograms", "Handing ", runtime != 0 ? "runtime" : "compile-time",
                     " replacement to another add-on: ", log::Hash(key.hash));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    log::Error("utils::shader::WithdrawPrograms", "Out of memory");
  }
  std::unique_lock lock(family->mutex);
  std::erase_if(family->members, [&](const FamilyMember& m) { return m.module == module; });
}

void ResetForTesting() {
  Sources() = {};
  ModuleOptions() = {};
  if (ShaderSharedData* data = Data()) {
    data->replace_on_create = 1;
    data->replace_on_bind = 1;
    data->suppress_replacement = 0;
    data->retain_subobjects = 0;
    data->track_pipelines_by_shader = 0;
    if (data->members != nullptr) {
      std::unique_lock lock(data->members->mutex);
      data->members->members.clear();
    }
  }
}

void Attach(uint32_t reason) {
  const Options& options = ModuleOptions();
  ModuleState& state = State();
  if (reason == host::kProcessAttach) {
    // 1. The pipeline records must carry hashes (and copies, when asked).
    pipeline::EnableShaderHashing();
    const bool wants_copies =
        options.suppress_replacement || options.retain_subobjects || options.track_pipelines_by_shader;
    if (wants_copies) {
      pipeline::EnableRetainSubobjects();
      pipeline::EnableKeepDestroyedRecords();
    }
    // 2. The utilities this one builds on.
    pipeline::Attach(host::kProcessAttach);
    pipeline_layout::Attach(host::kProcessAttach);
    state::SetRequest(state::Request::bound_pipelines);
    state::Attach(host::kProcessAttach);

    // 3. Join the shared object and merge the options into its flags.
    cross_addon::Join(shared_object);
    ShaderSharedData* data = Data();
    if (data != nullptr) {
      JoinFamily(*data, cross_addon::ModuleIdentity(), &OwnPrograms);
      if (!options.replace_on_create) data->replace_on_create = 0;
      if (!options.replace_on_bind) data->replace_on_bind = 0;
      if (options.suppress_replacement) data->suppress_replacement = data->track_pipelines_by_shader = 1;
      if (options.retain_subobjects) data->retain_subobjects = 1;
      if (options.track_pipelines_by_shader) data->track_pipelines_by_shader = 1;
      // 4. Another add-on's options may ask for copies too.
      if (data->suppress_replacement != 0 || data->retain_subobjects != 0 || data->track_pipelines_by_shader != 0) {
        pipeline::EnableRetainSubobjects();
        pipeline::EnableKeepDestroyedRecords();
      }
    }
    const bool replace_on_create = data != nullptr ? data->replace_on_create != 0 : options.replace_on_create;
    const bool suppress = data != nullptr ? data->suppress_replacement != 0 : options.suppress_replacement;
    const bool replace_on_bind = data != nullptr ? data->replace_on_bind != 0 : options.replace_on_bind;

    // 5.-9. Handlers and callbacks.
    if (shared_object.participant != nullptr) {
      cross_addon::Want<Event::destroy_device>(shared_object, &OnDestroyDevice, true);
      // After PipelineUtil's own init_pipeline handler (wanted when it
      // attached above): creates the replacements it prepared.
      cross_addon::Want<Event::init_pipeline>(shared_object, &OnInitPipeline, true);
    }
    if (replace_on_create && !suppress) {
      pipeline::AddCreateCallback(&OnCreatePipeline);
    } else {
      pipeline::RemoveCreateCallback(&OnCreatePipeline);
    }
    pipeline::AddInitCallback(&OnPipelineInitialised);
    if (replace_on_bind) pipeline::AddReplacementCallback(&OnBindReplacement);
    pipeline::AddDestroyCallback(&OnPipelineDestroyed);

    // 10. Once.
    if (!state.attached) {
      state.attached = true;
      log::Line(log::LogLevel::info, "utils::shader attached.");
      binding::RegisterEvent<Event::init_device>(&OnInitDevice);
    }
  } else if (reason == host::kProcessDetach) {
    // The programs of this module's tables live in this module: entries that
    // point at them must not outlive it in the maps that the family's other
    // add-ons keep reading after this one is unloaded. They take another
    // add-on's program where one has the same, so that the devices that live
    // on keep their replacements; what is left of this module's goes.
    if (ShaderSharedData* data = Data()) {
      WithdrawPrograms(*data, cross_addon::ModuleIdentity());
      ForgetOwnPrograms(*data);
    }
    pipeline::RemoveCreateCallback(&OnCreatePipeline);
    pipeline::RemoveInitCallback(&OnPipelineInitialised);
    pipeline::RemoveReplacementCallback(&OnBindReplacement);
    pipeline::RemoveDestroyCallback(&OnPipelineDestroyed);
    // The utilities this one builds on are left first: when another add-on
    // of the family takes over, the host then calls its PipelineUtil
    // init_pipeline handler before this utility's, which creates what that
    // one prepared.
    state::Attach(host::kProcessDetach);
    pipeline_layout::Attach(host::kProcessDetach);
    pipeline::Attach(host::kProcessDetach);
    cross_addon::Leave(shared_object);
    if (state.attached) {
      state.attached = false;
      binding::UnregisterEvent<Event::init_device>(&OnInitDevice);
    }
  }
}

void OnInitDevice(host::Device* device) {
  const host::device_api api = device != nullptr ? device->get_api() : host::device_api{};
  log::Debug("utils::shader::OnInitDevice", "Hooking device: ", DeviceNumber(device), ", api: ", DeviceApiName(api));
  ShaderSharedData* data = Data();
  if (data == nullptr || device == nullptr) return;
  const ReplacementSources& sources = Sources();
  try {
    Register(data->compile_time, device, sources.compile_time, "compile-time");
    Register(data->runtime, device, sources.runtime, "runtime");
    Register(data->compile_time, device, TableOf(sources.api_compile_time, api), "API-based compile-time");
    Register(data->runtime, device, TableOf(sources.api_runtime, api), "API-based runtime");
  } catch (const std::bad_alloc&) {
    log::Error("utils::shader::OnInitDevice", "Out of memory");
  }
}

void OnDestroyDevice(host::Device* device) {
  log::Info("utils::shader::OnDestroyDevice", DeviceNumber(device));
  ShaderSharedData* data = Data();
  if (data == nullptr) return;
  auto erase_device = [device](auto& map) {
    std::vector<DeviceShaderKey> keys;
    map.ForEach([&](const DeviceShaderKey& key, const auto&) {
      if (key.device == device) keys.push_back(key);
    });
    for (const DeviceShaderKey& key : keys) map.Erase(key);
  };
  erase_device(data->compile_time);
  erase_device(data->runtime);
  erase_device(data->pipelines_by_shader);
}

bool OnCreatePipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                      const host::pipeline_subobject* subobjects) {
  const ShaderSharedData* data = Data();
  if (data == nullptr || data->replace_on_create == 0 || data->suppress_replacement != 0 || subobjects == nullptr) {
    return false;
  }
  const bool vulkan = IsVulkan(device);
  bool changed = false;
  for (uint32_t i = 0; i < subobject_count; ++i) {
    if (!host::is_hashed_shader_subobject(subobjects[i].type) || subobjects[i].data == nullptr) continue;
    auto& desc = *static_cast<host::shader_desc*>(subobjects[i].data);
    if (desc.code_size == 0 || desc.code == nullptr) continue;
    const uint32_t hash = ComputeHash(desc.code, desc.code_size);
    const auto code = Lookup(data->compile_time, device, hash);
    if (!code) continue;
    const CreateTimeLayoutCheck check = ModuleOptions().create_time_layout_check;
    if (check != nullptr && !check(device, layout, hash)) continue;
    desc.code_size = code->size;
    desc.entry_point = vulkan ? "main" : nullptr;
    desc.code = code->data;
    changed = true;
    log::Info("utils::shader::OnCreatePipeline", "replacing ", log::Hash(hash), " with ", code->size, " bytes ",
              " at ", UpperHexAddress(code->data));
  }
  return changed;
}

void OnInitPipeline(host::Device*, host::pipeline_layout, uint32_t, const host::pipeline_subobject*, host::pipeline) {
  CreatePendingReplacement();
}

void OnPipelineInitialised(PipelineRecord& record, uint32_t subobject_count,
                           const host::pipeline_subobject* subobjects) {
  if (!ActiveLeader()) return;
  if (subobjects == nullptr) subobject_count = 0;
  SubobjectCopy patched;
  host::pipeline_layout replacement_layout;
  PipelineShaderDetails details = BuildDetails(record, subobject_count, subobjects, patched, replacement_layout);
  const pipeline::PipelineSharedData* pipelines = pipeline::SharedData();
  if (pipelines != nullptr && pipelines->retain_subobjects != 0 && subobject_count != 0) {
    details.subobjects = pipeline::CopySubobjects(subobject_count, subobjects);
    details.shaders = record.shaders;
  }
  // The record is new (or reused and freed): its details are replaced whole.
  // A replacement still to create settles them when it is stored.
  const uint8_t settled = patched.empty() ? details.replacement_settled : 0;
  details.replacement_settled = 0;
  record.details = std::move(details);
  if (settled != 0) StoreSettled(record.details);
  if (!patched.empty()) {
    std::optional<PendingBuild>& pending = ThreadPendingBuild();
    if (pending) pipeline::FreeSubobjects(pending->patched);  // never created: its event did not come
    pending = PendingBuild{record.pipeline, record.serial, record.details.generation, record.device,
                           replacement_layout, std::move(patched), record.details.replacement_stages};
  }

  ShaderSharedData* data = Data();
  if (data->track_pipelines_by_shader != 0 && !record.details.shaders.empty()) {
    for (const PipelineShaderEntry& entry : record.shaders) {
      data->pipelines_by_shader.Upsert(DeviceShaderKey{record.device, entry.hash},
                                       [&](PipelineSet& set, bool) { set.insert(record.pipeline.handle); });
    }
  }
}

void OnBindReplacement(pipeline::ReplacementResult& result, host::CommandList*, host::pipeline_stage stages,
                       host::pipeline pipeline, PipelineKind kind, const PipelineRecord* record) {
  result = {{}, true};
  const ShaderSharedData* data = Data();
  if (!ActiveLeader() || data->replace_on_bind != 1 || !pipeline) return;

  host::pipeline_stage bound = stages;
  if (bound == host::pipeline_stage::all) {
    if (kind == PipelineKind::graphics) {
      bound = host::kGraphicsPipelineStages;
    } else if (kind == PipelineKind::compute) {
      bound = host::pipeline_stage::compute_shader;
    } else {
      return;
    }
  } else if (!host::has_any(bound, host::kShaderPipelineStages)) {
    return;
  }

  if (record == nullptr) {  // second pass: build on demand
    const ReplacementPipeline replacement = BuildOnDemand(pipeline);
    if ((host::to_bits(bound) & replacement.stages) != 0) result.pipeline = replacement.pipeline;
    return;
  }
  const PipelineShaderDetails& details = record->details;
  if (details.hidden_from_lookups != 0 || details.no_replacement != 0) return;
  if (LoadSettled(details) == 0 || (details.replacement_stages != 0 && !details.replacement_pipeline)) {
    result.handled = false;  // ask again without the record
    return;
  }
  if ((host::to_bits(bound) & details.replacement_stages) != 0) result.pipeline = details.replacement_pipeline;
}

void OnPipelineDestroyed(const PipelineRecord& record) {
  if (!ActiveLeader()) return;
  ShaderSharedData* data = Data();
  if (data->track_pipelines_by_shader != 0) {
    for (const PipelineShaderEntry& entry : record.shaders) {
      data->pipelines_by_shader.EraseIfValue(DeviceShaderKey{record.device, entry.hash}, [&](PipelineSet& set) {
        set.erase(record.pipeline.handle);
        return set.empty();
      });
    }
  }
  if (record.details.replacement_pipeline && record.device != nullptr) {
    record.device->destroy_pipeline(record.details.replacement_pipeline);
  }
}

ReplacementPipeline GetReplacementPipeline(host::pipeline pipeline, const PipelineShaderDetails* details) {
  if (details != nullptr && details->pipeline == pipeline && details->hidden_from_lookups == 0 &&
      details->no_replacement == 0 && LoadSettled(*details) != 0) {
    ReplacementPipeline answer;
    answer.pipeline = details->replacement_pipeline;
    answer.stages = details->replacement_stages;
    answer.found = answer.stages == 0 || answer.pipeline;
    return answer;
  }
  return BuildOnDemand(pipeline);
}

}  // namespace vantor::utils::shader
