/*
 * Keeps records of the game's pipelines in a block shared by the add-on family and runs the
 * family's callbacks when pipelines are created, initialised, bound and destroyed. Creation hashes
 * the game's shader code and leaves the hashes per thread for the initialisation that follows,
 * which builds the record. Binding reads that record to choose a replacement, and destruction of a
 * pipeline or its device runs the destroy callbacks and releases the record. Options and callback
 * lists exist twice: in the shared block, which the handlers read, and in this module's state,
 * which decides the wished events and what is withdrawn at detach.
 */
#include "utils/pipeline/pipeline.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "binding/log.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline/subobject_copy.hpp"
#include "utils/shader/shader_hash.hpp"

namespace vantor::utils::pipeline {

namespace log = binding::log;
using host::Event;
using host::pipeline_subobject;
using host::pipeline_subobject_type;

namespace {

// Runs when the family's last participant leaves, before the block is freed.
// The records of pipelines still alive go with it (nobody would see those
// pipelines destroyed), their subobject copies too. Their replacement
// pipelines are not destroyed: command lists recorded before the unload (and
// lists the game records once and submits again) may still bind them, and no
// moment at unload is known after which the GPU is done with them. They stay
// with their device, as the descriptor tables of the injection do.
void FinaliseData(void* block) {
  auto* data = static_cast<PipelineSharedData*>(block);
  size_t replacements = 0;
  // EraseIf serves as the walk here: the predicate frees each record's subobject copies while the
  // record still exists, then answers true so that the entry goes.
  data->pipelines.EraseIf([&](uint64_t, PipelineRecord& record) {
    FreeSubobjects(record.details.subobjects);
    if (record.details.replacement_pipeline) ++replacements;
    return true;
  });
  if (replacements != 0) {
    log::Info("utils::pipeline", "Leaving ", replacements, " replacement pipelines to their devices");
  }
  // The block was filled by placement new, so the destructor is called by hand; the memory itself
  // is not released here.
  data->~PipelineSharedData();
}

// Tells the shared-object code how large the block is, how to construct it in place and how to
// tear it down.
constexpr cross_addon::SharedObjectKind kKind = {
    cross_addon::ids::kPipelineUtil, sizeof(PipelineSharedData),
    [](void* block) { new (block) PipelineSharedData(); }, &FinaliseData};
cross_addon::CrossAddonObject shared_object(&kKind);

// This module's side: its options, whether it is attached, and its own copies
// of the lists that decide its wishes.
struct ModuleState {
  // Set only once joining has produced both a participant and a block; until then wishes are not
  // sent and a detach does nothing.
  bool attached = false;
  // The three options are kept here as well as in the block, so they can be switched on before a
  // block exists; MergeOptions carries them over at attach.
  bool shader_hashing = false;
  bool retain_subobjects = false;
  bool keep_destroyed = false;
  // This module's callbacks in the shared lists: withdrawn from them when the
  // module leaves, since the family's other add-ons keep walking the lists
  // after this module's code is gone.
  std::vector<CreateCallback> create;
  std::vector<BindCallback> bind;
  std::vector<ReplacementCallback> replacement;
  std::vector<InitCallback> init;
  std::vector<DestroyCallback> destroy;
  std::vector<ChangeCallback> change;
};
// Built on the first call, so it is ready even when a static initialiser of another source file
// asks for it.
ModuleState& State() {
  static ModuleState state;
  return state;
}

// Carries the hashes of the game's code from create_pipeline to the
// init_pipeline that follows on the same thread.
struct PendingEntry {
  // Position in the subobject array, not among the hashed shaders.
  uint32_t index;
  uint32_t hash;
  // Null with size 0 until the create callbacks have run, then the code the subobject points at
  // afterwards. OnInitPipeline compares both to recognise the same shader.
  const void* code;
  size_t code_size;
};
struct PendingPipelineCreate {
  host::Device* device = nullptr;
  // Compared by address only; the array is not read through this pointer later.
  const pipeline_subobject* subobjects = nullptr;
  uint32_t count = 0;
  std::vector<PendingEntry> entries;
  bool present = false;
};
// Per thread without a thread_local object: see utils/per_thread.hpp.
PendingPipelineCreate& PendingCreate() { return PerThread<PendingPipelineCreate>(); }

// May be null, in which case the event handlers return without touching any record.
PipelineSharedData* Data() { return shared_object.Data<PipelineSharedData>(); }

template <class T, class A>
void AddUnique(std::vector<T, A>& list, T value) {
  // Null and duplicates are dropped, so detach withdraws each callback once.
  if (value != nullptr && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}
template <class T, class A>
void RemoveValue(std::vector<T, A>& list, T value) {
  // Removes each equal entry; a value that is not in the list changes nothing.
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// The shader description of a hashed subobject whose code can be hashed.
const host::shader_desc* HashableShader(const pipeline_subobject& s) {
  // Creation and initialisation both filter through this function, so they agree on which
  // positions carry a hash. A missing description, null code or zero size gives null.
  if (!host::is_hashed_shader_subobject(s.type) || s.data == nullptr) return nullptr;
  const auto* desc = static_cast<const host::shader_desc*>(s.data);
  return desc->code != nullptr && desc->code_size > 0 ? desc : nullptr;
}

// Sorts by the numeric value of the host's enum, so the ranges must follow any renumbering there.
// Values in none of the ranges, such as 0, 18 or 30, say nothing about the kind.
PipelineKind KindOfSubobject(pipeline_subobject_type type) {
  const auto t = static_cast<uint32_t>(type);
  if ((t >= 1 && t <= 5) || (t >= 7 && t <= 17) || (t >= 19 && t <= 21)) return PipelineKind::graphics;
  if (t == 6) return PipelineKind::compute;
  if (t >= 22 && t <= 29) return PipelineKind::ray_tracing;
  return PipelineKind::undetermined;  // ignored
}

// Types 18, 1, 7 give graphics: 18 is skipped and the other two agree. Types 1 and 6 disagree and
// give undetermined, as does an empty description.
PipelineKind KindOfDescription(uint32_t count, const pipeline_subobject* subobjects) {
  PipelineKind kind = PipelineKind::undetermined;
  for (uint32_t i = 0; i < count; ++i) {
    const PipelineKind k = KindOfSubobject(subobjects[i].type);
    if (k == PipelineKind::undetermined) continue;
    if (kind == PipelineKind::undetermined) {
      kind = k;
    } else if (kind != k) {
      return PipelineKind::undetermined;  // mixed
    }
  }
  return kind;
}

PipelineKind KindOfBind(host::pipeline_stage stages) {
  using host::pipeline_stage;
  if (stages == pipeline_stage::all) return PipelineKind::undetermined;  // taken from the record
  // The order decides for a mask that spans several kinds: one with both compute and graphics
  // stages counts as compute.
  if (host::has_any(stages, pipeline_stage::all_ray_tracing)) return PipelineKind::ray_tracing;
  if (host::has_any(stages, pipeline_stage::compute_shader)) return PipelineKind::compute;
  if (host::has_any(stages, host::kGraphicsPipelineStages)) return PipelineKind::graphics;
  return PipelineKind::undetermined;
}

// Builds the index from stage to position in record.shaders, so it has to run again whenever that
// list changes. If two shaders share a stage, the later one takes the slot.
void FillStageSlots(PipelineRecord& record) {
  record.stage_slots = {};
  for (size_t i = 0; i < record.shaders.size(); ++i) {
    const int slot = StageSlotOf(record.shaders[i].stage);
    if (slot < 0) continue;
    record.stage_slots[static_cast<size_t>(slot)].position = i;
    record.stage_slots[static_cast<size_t>(slot)].present = 1;
  }
  record.stage_slots_ready = 1;
}

// Only ever switches options on. The block is shared, so a module that does not want an option
// must not turn it off for one that does.
void MergeOptions(PipelineSharedData& data) {
  const ModuleState& state = State();
  if (state.shader_hashing) data.shader_hashing = 1;
  if (state.retain_subobjects) data.retain_subobjects = 1;
  if (state.keep_destroyed) data.keep_destroyed = 1;
}

// Judges by this module's own lists, not the shared ones. Replacement callbacks are also run from
// the bind handler, so either list is enough to need that event.
void UpdateWishes() {
  const ModuleState& state = State();
  if (!state.attached) return;
  cross_addon::Want<Event::create_pipeline>(shared_object, &OnCreatePipeline, !state.create.empty());
  cross_addon::Want<Event::bind_pipeline>(shared_object, &OnBindPipeline,
                                          !state.bind.empty() || !state.replacement.empty());
}

// The block for adding callbacks: opened on demand (on the loading thread).
PipelineSharedData* OpenData() {
  // Opening can still leave no block, so callers check the result for null.
  cross_addon::Open(shared_object);
  return Data();
}

}  // namespace

PipelineSharedData* SharedData() { return Data(); }

void Attach(uint32_t reason) {
  ModuleState& state = State();
  if (reason == host::kProcessAttach) {
    if (state.attached) {
      // A repeated attach only passes on options that were switched on in the meantime.
      if (PipelineSharedData* data = Data()) MergeOptions(*data);
      return;
    }
    const bool became_active = cross_addon::Join(shared_object);
    PipelineSharedData* data = Data();
    if (shared_object.participant == nullptr || data == nullptr) return;  // tried again at the next attach
    MergeOptions(*data);
    if (became_active) log::Line(log::LogLevel::info, "PipelineUtil attached.");
    // Must come before UpdateWishes, which returns at once while the module is not attached.
    state.attached = true;
    // Initialisation and both destroy events are wanted even without callbacks, because they keep
    // the shared records up to date.
    cross_addon::Want<Event::init_pipeline>(shared_object, &OnInitPipeline, true);
    UpdateWishes();
    cross_addon::Want<Event::destroy_pipeline>(shared_object, &OnDestroyPipeline, true);
    cross_addon::Want<Event::destroy_device>(shared_object, &OnDestroyDevice, true);
  } else if (reason == host::kProcessDetach) {
    if (!state.attached) return;
    // Callbacks are withdrawn before Leave, since the last participant's leaving destroys the
    // block and this pointer with it.
    if (PipelineSharedData* data = Data()) {
      for (CreateCallback callback : state.create) data->create_list.Remove(callback);
      for (BindCallback callback : state.bind) data->bind_list.Remove(callback);
      for (ReplacementCallback callback : state.replacement) data->replacement_list.Remove(callback);
      for (InitCallback callback : state.init) data->init_list.Remove(callback);
      for (DestroyCallback callback : state.destroy) data->destroy_list.Remove(callback);
      for (ChangeCallback callback : state.change) data->change_list.Remove(callback);
    }
    cross_addon::Leave(shared_object);
    // The callback lists start empty at a later attach, while the option flags survive and are
    // merged again.
    state.create.clear();
    state.bind.clear();
    state.replacement.clear();
    state.init.clear();
    state.destroy.clear();
    state.change.clear();
    state.attached = false;
  }
}

// Affects pipelines initialised from now on; records that already exist are not hashed afterwards.
void EnableShaderHashing() {
  State().shader_hashing = true;
  if (PipelineSharedData* data = Data()) data->shader_hashing = 1;
}
void EnableRetainSubobjects() {
  State().retain_subobjects = true;
  if (PipelineSharedData* data = Data()) data->retain_subobjects = 1;
}
// On destruction, a record is kept only if it also holds subobject copies.
void EnableKeepDestroyedRecords() {
  State().keep_destroyed = true;
  if (PipelineSharedData* data = Data()) data->keep_destroyed = 1;
}

// Clears the options here and in the block; callbacks, records and wishes stay as they are.
void ResetForTesting() {
  ModuleState& state = State();
  state.shader_hashing = state.retain_subobjects = state.keep_destroyed = false;
  if (PipelineSharedData* data = Data()) {
    data->shader_hashing = data->retain_subobjects = data->keep_destroyed = 0;
  }
}

// The own copy is made even when no block could be opened. The wish follows from that copy, so it
// is updated last.
void AddCreateCallback(CreateCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->create_list.Add(callback);
  AddUnique(State().create, callback);
  UpdateWishes();
}
void RemoveCreateCallback(CreateCallback callback) {
  if (PipelineSharedData* data = Data()) data->create_list.Remove(callback);
  RemoveValue(State().create, callback);
  // Removing the module's last create callback also withdraws its wish for the event.
  UpdateWishes();
}
void AddBindCallback(BindCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->bind_list.Add(callback);
  AddUnique(State().bind, callback);
  UpdateWishes();
}
void RemoveBindCallback(BindCallback callback) {
  if (PipelineSharedData* data = Data()) data->bind_list.Remove(callback);
  RemoveValue(State().bind, callback);
  // The bind event stays wanted while a replacement callback remains.
  UpdateWishes();
}
void AddReplacementCallback(ReplacementCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->replacement_list.Add(callback);
  AddUnique(State().replacement, callback);
  UpdateWishes();
}
void RemoveReplacementCallback(ReplacementCallback callback) {
  if (PipelineSharedData* data = Data()) data->replacement_list.Remove(callback);
  RemoveValue(State().replacement, callback);
  UpdateWishes();
}
void AddInitCallback(InitCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->init_list.Add(callback);
  // No wish to update: attach already asks for the events behind the init, destroy and change
  // callbacks.
  AddUnique(State().init, callback);
}
void RemoveInitCallback(InitCallback callback) {
  if (PipelineSharedData* data = Data()) data->init_list.Remove(callback);
  RemoveValue(State().init, callback);
}
void AddDestroyCallback(DestroyCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->destroy_list.Add(callback);
  AddUnique(State().destroy, callback);
}
void RemoveDestroyCallback(DestroyCallback callback) {
  if (PipelineSharedData* data = Data()) data->destroy_list.Remove(callback);
  RemoveValue(State().destroy, callback);
}
void AddChangeCallback(ChangeCallback callback) {
  if (PipelineSharedData* data = OpenData()) data->change_list.Add(callback);
  AddUnique(State().change, callback);
}
void RemoveChangeCallback(ChangeCallback callback) {
  if (PipelineSharedData* data = Data()) data->change_list.Remove(callback);
  RemoveValue(State().change, callback);
}

// Copies the layout under the shared lock. An unknown pipeline and a record hidden from lookups
// both give an empty layout.
host::pipeline_layout GetPipelineLayout(host::pipeline pipeline) {
  host::pipeline_layout layout{};
  if (PipelineSharedData* data = Data()) {
    data->pipelines.Visit(pipeline.handle, [&](const PipelineRecord& r) {
      if (r.details.hidden_from_lookups == 0) layout = r.layout;
    });
  }
  return layout;
}

// The pointer leads into a node map and outlives the lock, but not the record's erasure.
// FindStable takes the sub-map's lock exclusively, so this must not be called from a callback that
// already runs under that lock, such as an init callback for the same pipeline.
PipelineShaderDetails* GetShaderDetails(host::pipeline pipeline) {
  PipelineSharedData* data = Data();
  PipelineRecord* record = data != nullptr ? data->pipelines.FindStable(pipeline.handle) : nullptr;
  return record != nullptr ? &record->details : nullptr;
}

bool OnCreatePipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                      const pipeline_subobject* subobjects) {
  PendingPipelineCreate& pending = PendingCreate();
  // Leftovers of an earlier creation that no initialisation followed must not be matched with this
  // one.
  pending.present = false;
  pending.entries.clear();
  PipelineSharedData* data = Data();
  if (data == nullptr) return false;
  if (subobjects == nullptr) subobject_count = 0;
  try {
    // Read once, so that collecting the hashes and handing them on agree even if another module
    // switches the option meanwhile.
    const bool hashing = data->shader_hashing != 0;
    // The game's code is hashed before any callback can replace it.
    std::vector<PendingEntry> hashed;
    if (hashing) {
      for (uint32_t i = 0; i < subobject_count; ++i) {
        if (const host::shader_desc* desc = HashableShader(subobjects[i])) {
          hashed.push_back({i, shader::ComputeHash(desc->code, desc->code_size), nullptr, 0});
        }
      }
    }
    bool changed = false;
    for (CreateCallback callback : data->create_list.Snapshot()) {
      // The call stands before the "or" on purpose: the other way round, the first callback to
      // report a change would keep the rest from running.
      changed = callback(device, layout, subobject_count, subobjects) || changed;
    }
    // Without a change, initialisation gets the game's own hash from the code itself, so nothing
    // needs handing on.
    if (changed && hashing) {
      for (PendingEntry& entry : hashed) {
        const auto* desc = static_cast<const host::shader_desc*>(subobjects[entry.index].data);
        // Read again after the callbacks, because these are the pointers initialisation should
        // meet.
        entry.code = desc->code;
        entry.code_size = desc->code_size;
      }
      pending.device = device;
      pending.subobjects = subobjects;
      pending.count = subobject_count;
      pending.entries = std::move(hashed);
      pending.present = true;
    }
    return changed;
  } catch (const std::bad_alloc&) {
    log::Error("utils::pipeline::OnCreatePipeline", "Out of memory");
    return false;
  }
}

void OnInitPipeline(host::Device* device, host::pipeline_layout layout, uint32_t subobject_count,
                    const pipeline_subobject* subobjects, host::pipeline pipeline) {
  // Taken out and reset before anything can return, so the hashes serve one initialisation at
  // most. Moving copies the flag rather than clearing it, hence the explicit reset.
  PendingPipelineCreate pending = std::move(PendingCreate());
  PendingCreate().present = false;
  PendingCreate().entries.clear();
  PipelineSharedData* data = Data();
  if (data == nullptr) return;
  if (subobjects == nullptr) subobject_count = 0;

  try {
    PipelineRecord record;
    record.pipeline = pipeline;
    record.device = device;
    record.layout = layout;
    record.kind = KindOfDescription(subobject_count, subobjects);
    record.details.pipeline = pipeline;
    record.details.device = device;
    record.details.layout = layout;
    // fetch_add returns the old value: with the counter at 4, this record gets 5 and the counter
    // is left at 5.
    record.serial = data->serial.fetch_add(1) + 1;

    if (data->shader_hashing != 0) {
      // The hand-over counts only for the same device, array address and length; otherwise the
      // hashes computed here stand.
      const bool same_description = pending.present && pending.device == device &&
                                    pending.subobjects == subobjects && pending.count == subobject_count;
      for (uint32_t i = 0; i < subobject_count; ++i) {
        const host::shader_desc* desc = HashableShader(subobjects[i]);
        if (desc == nullptr) continue;
        uint32_t hash = shader::ComputeHash(desc->code, desc->code_size);
        if (same_description) {
          for (const PendingEntry& entry : pending.entries) {
            // The position alone is not enough: if the code's address or size differs from what
            // the callbacks left, the hash computed here is kept.
            if (entry.index != i || entry.code != desc->code || entry.code_size != desc->code_size) continue;
            // If the game's code hashed to 0x11 and the code now hashes to 0x22, the record stores
            // 0x11 and notes the position as replaced. Equal hashes mean this shader was not
            // swapped, so nothing is noted.
            if (entry.hash != hash) {
              // Replaced at creation: the record keeps the game's hash.
              record.replaced_at_creation.push_back(i);
              hash = entry.hash;
            }
            break;
          }
        }
        // Keeps the subobject position next to the hash, since the list has gaps: shaders at
        // subobjects 0 and 3 become entries 0 and 1.
        record.shaders.push_back({i, hash, StageOfSubobject(subobjects[i].type)});
      }
    }

    bool changed = false;
    // Finding, storing, the init callbacks and the stage slots share one exclusive lock, so no
    // other thread sees a half-built record through the map. The callbacks must therefore not use
    // the map for a key of this sub-map.
    data->pipelines.WithSubmap(pipeline.handle, [&](auto& table) {
      auto it = table.find(pipeline.handle);
      if (it == table.end()) {
        it = table.emplace(pipeline.handle, std::move(record)).first;
      } else {
        // The handle was reused without a destroy_pipeline.
        PipelineRecord& old = it->second;
        if (old.details.hidden_from_lookups == 0) {
          for (DestroyCallback callback : data->destroy_list.Snapshot()) callback(old);
          changed = true;
        }
        // Has to precede the assignment, which overwrites the old record's list of copies.
        FreeSubobjects(old.details.subobjects);
        // The node is reused, so addresses handed out earlier stay valid but now describe the new
        // pipeline.
        old = std::move(record);
      }
      for (InitCallback callback : data->init_list.Snapshot()) callback(it->second, subobject_count, subobjects);
      FillStageSlots(it->second);
    });
    // Change callbacks run after the lock is released, and here only when a visible record was
    // displaced; an ordinary new pipeline does not trigger them.
    if (changed) {
      for (ChangeCallback callback : data->change_list.Snapshot()) callback();
    }
  } catch (const std::bad_alloc&) {
    log::Error("utils::pipeline::OnInitPipeline", "Out of memory");
  }
}

void OnBindPipeline(host::CommandList* cmd_list, host::pipeline_stage stages, host::pipeline pipeline) {
  PipelineSharedData* data = Data();
  if (data == nullptr) return;
  PipelineKind kind = KindOfBind(stages);
  const bool all = stages == host::pipeline_stage::all;

  host::pipeline chosen{};
  bool found = false;
  bool ask_again = false;
  // The lookup is skipped unless it is needed: either the kind must come from the record, or
  // somebody may want to replace the pipeline.
  if ((all || !data->replacement_list.empty()) && pipeline) {
    data->pipelines.Visit(pipeline.handle, [&](const PipelineRecord& record) {
      // A hidden record leaves found false, so neither round picks a replacement for it.
      if (record.details.hidden_from_lookups != 0) return;
      found = true;
      if (all) kind = record.kind;
      for (ReplacementCallback callback : data->replacement_list.Snapshot()) {
        ReplacementResult result;
        // First round, under the sub-map's shared lock and with the record at hand. A callback
        // that cannot settle the matter here leaves handled false to be asked again without the
        // lock.
        callback(result, cmd_list, stages, pipeline, kind, &record);
        if (!result.handled) {
          ask_again = true;
        } else if (result.pipeline) {
          // The last callback to name a pipeline wins; one that handles the bind without naming
          // any leaves an earlier choice standing.
          chosen = result.pipeline;
        }
      }
    });
  }

  // Bind callbacks are told the game's pipeline, before any replacement is bound.
  for (BindCallback callback : data->bind_list.Snapshot()) callback(cmd_list, stages, pipeline, kind);

  if (found && ask_again) {
    // Second round, without lock or record. It asks all callbacks again, not just the undecided
    // ones: if A chose P1 in the first round and only B names a pipeline now, P2, then P2 is
    // bound.
    for (ReplacementCallback callback : data->replacement_list.Snapshot()) {
      ReplacementResult result;
      callback(result, cmd_list, stages, pipeline, kind, nullptr);
      if (result.handled && result.pipeline) chosen = result.pipeline;
    }
  }

  if (chosen && cmd_list != nullptr) cmd_list->bind_pipeline(stages, chosen);
}

void OnDestroyPipeline(host::Device*, host::pipeline pipeline) {
  PipelineSharedData* data = Data();
  if (data == nullptr) return;
  try {
    // The callbacks get a copy so that they run without the lock and may use the map themselves.
    // What they change in it does not reach the stored record.
    std::optional<PipelineRecord> copy;
    data->pipelines.Modify(pipeline.handle, [&](PipelineRecord& record) {
      if (record.details.hidden_from_lookups == 0) copy.emplace(record);
    });
    if (copy) {
      for (DestroyCallback callback : data->destroy_list.Snapshot()) callback(*copy);
    }
  } catch (const std::bad_alloc&) {
    log::Error("utils::pipeline::OnDestroyPipeline", "Out of memory");
  }

  const bool keep = data->keep_destroyed != 0;
  data->pipelines.WithSubmap(pipeline.handle, [&](auto& table) {
    auto it = table.find(pipeline.handle);
    if (it == table.end()) return;
    PipelineRecord& record = it->second;
    // Shader data is dropped even from a record that is kept, along with the slots that index into
    // it.
    record.shaders.clear();
    record.stage_slots = {};
    record.stage_slots_ready = 0;
    record.replaced_at_creation.clear();
    // A kept record stays until its handle is reused, its device is destroyed or the block is
    // finalised.
    if (keep && !record.details.subobjects.empty()) {
      // The destroy callbacks have released the replacement pipeline; a kept
      // record must not hand it out (or release it) again.
      record.details.replacement_pipeline = {};
      record.details.replacement_stages = 0;
      return;
    }
    FreeSubobjects(record.details.subobjects);
    table.erase(it);
  });

  // Runs for each destroyed pipeline, whether or not a record was found.
  for (ChangeCallback callback : data->change_list.Snapshot()) callback();
}

void OnDestroyDevice(host::Device* device) {
  PipelineSharedData* data = Data();
  if (data == nullptr) return;
  // Pipelines still alive when their device goes: the destroy callbacks run
  // for them as for a destroy_pipeline (without a lock), so that what hangs
  // on them (replacement pipelines, match tables) goes too.
  std::vector<PipelineRecord> gone;
  data->pipelines.EraseIf([&](uint64_t, PipelineRecord& record) {
    if (record.device != device) return false;
    if (record.details.hidden_from_lookups == 0) {
      try {
        // Moved out so that the callbacks can run after the sub-map's lock is released. If memory
        // runs out, the record falls through and is erased without its destroy callbacks, but its
        // subobject copies are still freed.
        gone.push_back(std::move(record));
        return true;
      } catch (const std::bad_alloc&) {
        log::Error("utils::pipeline::OnDestroyDevice", "Out of memory");
      }
    }
    FreeSubobjects(record.details.subobjects);
    return true;
  });
  for (PipelineRecord& record : gone) {
    for (DestroyCallback callback : data->destroy_list.Snapshot()) callback(record);
    // Freed only after the last callback, which may still read the copies.
    FreeSubobjects(record.details.subobjects);
  }
  // One notice covers the whole device, and none is sent when only hidden records went.
  if (!gone.empty()) {
    for (ChangeCallback callback : data->change_list.Snapshot()) callback();
  }
}

}  // namespace vantor::utils::pipeline
