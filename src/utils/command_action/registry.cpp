// Registrations, the per-pipeline match tables and attaching the utility.
#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "binding/log.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::command_action {

namespace log = binding::log;
using host::Event;

namespace {

// Ties the block type to its identifier: the size, constructor and destructor that Open and
// Release use all come from CommandActionSharedData. shared_object keeps a pointer to this
// constant, so it has static storage.
constexpr cross_addon::SharedObjectKind kKind =
    cross_addon::KindOf<CommandActionSharedData>(cross_addon::ids::kCommandAction);
}  // namespace

cross_addon::CrossAddonObject detail::shared_object(&kKind);

namespace {

// Guards UpdateWishes. Want joins the shared object by itself, so without this flag a registration
// made before Attach would already turn the module into an active participant.
bool attached = false;

using detail::shared_object;

// Registration may come before attaching: the block is opened on demand (on
// the loading thread).
CommandActionSharedData* OpenData() {
  // The result is not looked at, because callers test the returned pointer for null instead.
  cross_addon::Open(shared_object);
  return SharedData();
}

// Position i must belong to the same action as callbacks[i] and any_pipeline_counts[i].
// RemoveOwner reaches those counters through ActionIndex(bit), so both orders have to agree.
constexpr uint32_t kActionBits[kActionKindCount] = {kDraw, kDrawIndexed, kDispatch, kDrawOrDispatchIndirect,
                                                    kDispatchMesh};

// The mask is part of the identity: the same owner and user_data with another mask is a second
// registration beside the first, not a replacement.
bool SameRegistration(const CommandActionEntry& e, const void* owner, const void* user_data, uint32_t mask) {
  return e.owner == owner && e.user_data == user_data && e.mask == mask;
}

// Collects from both maps, since an event is needed whichever way its entry was registered. A draw
// entry under a hash and a dispatch entry for any pipeline give kDraw | kDispatch.
uint32_t RegisteredBits(const CommandActionSharedData& data) {
  uint32_t bits = 0;
  auto collect = [&](const uint32_t&, const EntryList& list) {
    for (const CommandActionEntry& e : list) bits |= e.action;
  };
  data.by_shader.ForEach(collect);
  data.any_pipeline.ForEach(collect);
  return bits;
}

// Built anew from the remaining entries, because several entries can share a bit and removing one
// of them does not tell whether the bit may go. Entries for any pipeline are left out; they have
// their own counters.
void RecomputeShaderBits(CommandActionSharedData& data) {
  uint32_t bits = 0;
  data.by_shader.ForEach([&](const uint32_t&, const EntryList& list) {
    for (const CommandActionEntry& e : list) bits |= e.action;
  });
  data.shader_action_bits.store(bits, std::memory_order_release);
}

// Each host event is wanted exactly while some entry has its bit.
void UpdateWishes() {
  CommandActionSharedData* data = SharedData();
  if (!attached || data == nullptr) return;
  // The block is shared, so these bits include entries of other modules. The calls that pass false
  // matter too: they put the handler into this module's list, and a leader can only serve events
  // found in its own list.
  const uint32_t bits = RegisteredBits(*data);
  cross_addon::Want<Event::draw>(shared_object, &OnDraw, (bits & kDraw) != 0);
  cross_addon::Want<Event::draw_indexed>(shared_object, &OnDrawIndexed, (bits & kDrawIndexed) != 0);
  cross_addon::Want<Event::dispatch>(shared_object, &OnDispatch, (bits & kDispatch) != 0);
  cross_addon::Want<Event::draw_or_dispatch_indirect>(shared_object, &OnDrawOrDispatchIndirect,
                                                      (bits & kDrawOrDispatchIndirect) != 0);
  cross_addon::Want<Event::dispatch_mesh>(shared_object, &OnDispatchMesh, (bits & kDispatchMesh) != 0);
}

// Inserts or erases a pipeline's table under its sub-map's exclusive lock,
// keeping the filter's count of tables per bucket in step.
void StoreTable(CommandActionSharedData& data, uint64_t pipeline, PipelineMatchTable* table) {
  data.per_pipeline.WithSubmap(pipeline, [&](auto& submap) {
    auto it = submap.find(pipeline);
    const bool existed = it != submap.end();
    MatchFilter* filter = data.filter;
    // Counts tables, not a flag, because different pipelines can fall into the same bucket.
    std::atomic<uint16_t>* count = filter != nullptr ? &filter->counts[MatchFilter::BucketOf(pipeline)] : nullptr;
    if (table == nullptr) {
      if (!existed) return;
      // Moved out before the erase, since the filter still needs the matches to count them down.
      // The counts drop only after the table has left the map.
      PipelineMatchTable old = std::move(it->second);
      submap.erase(it);
      if (count != nullptr) count->fetch_sub(1, std::memory_order_release);
      if (filter != nullptr) filter->CountMatches(old, -1);
    } else if (existed) {
      // The new matches are added before the old ones are taken off. If both tables have one match
      // on a stage, its count goes 1, 2, 1 and the slot's bit stays set; the other way round it
      // would touch 0 and clear the bit for a moment.
      if (filter != nullptr) filter->CountMatches(*table, +1);
      PipelineMatchTable old = std::exchange(it->second, std::move(*table));
      if (filter != nullptr) filter->CountMatches(old, -1);
    } else {
      // Raised before the table goes in, so that a reader of the count does not find zero for a
      // table that is already there.
      if (count != nullptr) count->fetch_add(1, std::memory_order_release);
      if (filter != nullptr) filter->CountMatches(*table, +1);
      submap.emplace(pipeline, std::move(*table));
    }
    // After the change, so that a copy taken under an older value is renewed.
    if (filter != nullptr) filter->Changed();
  });
}

}  // namespace

// The caller holds the lock, which keeps each count and its bit in slots_in_use together: the bit
// is set exactly while the count is above zero. With two matches on slot 1, removing one leaves
// count 1 and bit 2 set; removing the other clears it.
void MatchFilter::CountLocked(uint32_t index, const PipelineActionMatch& match, int delta) noexcept {
  for (size_t slot = 0; slot < kStageSlots; ++slot) {
    // A match has to be taken off with the same stage_mask it was added with, otherwise the
    // unsigned counts go out of step and can wrap below zero.
    if ((match.stage_mask & pipeline::kSlotStages[slot]) == 0) continue;
    uint32_t& count = stage_matches[index][slot];
    // Only the sign of delta counts; the step is one.
    count = delta > 0 ? count + 1 : count - 1;
    const uint32_t bit = 1u << slot;
    if (count == 0)
      slots_in_use[index].fetch_and(~bit, std::memory_order_release);
    else
      slots_in_use[index].fetch_or(bit, std::memory_order_release);
  }
}

void MatchFilter::CountMatch(uint32_t index, const PipelineActionMatch& match, int delta) {
  std::lock_guard guard(lock);
  CountLocked(index, match, delta);
}

void MatchFilter::CountMatches(const PipelineMatchTable& table, int delta) {
  // Held across the whole table, which is why the counting itself sits in CountLocked and takes no
  // lock.
  std::lock_guard guard(lock);
  for (uint32_t index = 0; index < kActionKindCount; ++index)
    for (const PipelineActionMatch& match : table.by_action[index]) CountLocked(index, match, delta);
}

// Resets the stage counts and their bits only. The tables per bucket are counted elsewhere, and
// ResetForTesting zeroes those itself.
void MatchFilter::Clear() {
  std::lock_guard guard(lock);
  for (auto& kind : stage_matches)
    for (uint32_t& count : kind) count = 0;
  for (auto& mask : slots_in_use) mask.store(0);
}

CommandActionSharedData::CommandActionSharedData() {
  // Without memory there is simply no filter, so code that uses it tests the pointer first and the
  // tables work without it.
  if (void* memory = platform::HeapAllocate(sizeof(MatchFilter))) filter = new (memory) MatchFilter();
}

CommandActionSharedData::~CommandActionSharedData() {
  if (filter == nullptr) return;
  // The memory came from HeapAllocate, so the object is destroyed by hand and then released, not
  // deleted. This runs from the kind's finaliser when the shared object is freed.
  filter->~MatchFilter();
  platform::HeapRelease(filter);
  filter = nullptr;
}

// A hash of 0 means any pipeline; other hashes file the entries under that shader. Tables already
// in per_pipeline are not touched: an entry under a hash enters one when OnPipelineInitialised
// looks that hash up.
void Register(const void* owner, void* user_data, uint32_t mask, uint32_t hash, const ActionCallbacks& callbacks) {
  CommandActionSharedData* data = OpenData();
  if (data == nullptr) return;
  // Done before the comparison in SameRegistration, so that stray bits do not make a repeated
  // registration look like a new one.
  mask &= kAllActions;
  auto replace = [&](EntryList& list, uint32_t only_bit) {
    // Dropping the earlier entries first makes a repeated registration replace itself instead of
    // doubling. Repeating it with null callbacks therefore withdraws it.
    std::erase_if(list, [&](const CommandActionEntry& e) { return SameRegistration(e, owner, user_data, mask); });
    for (uint32_t i = 0; i < kActionKindCount; ++i) {
      const uint32_t bit = kActionBits[i];
      // only_bit 0 puts all actions of the mask into one list. With callbacks for kDraw |
      // kDispatch, a hash gets one list of two entries, while any_pipeline gets one entry under
      // each of two keys.
      if ((mask & bit) == 0 || (only_bit != 0 && bit != only_bit) || callbacks[i] == nullptr) continue;
      list.push_back(CommandActionEntry{bit, 0, callbacks[i], owner, user_data, mask, 0});
    }
  };
  if (hash != 0) {
    data->by_shader.Upsert(hash, [&](EntryList& list, bool) { replace(list, 0); });
    // Upsert leaves a list behind even when no callback was given, so an empty one is removed
    // again.
    data->by_shader.EraseIfValue(hash, [](const EntryList& list) { return list.empty(); });
    RecomputeShaderBits(*data);
  } else {
    for (uint32_t i = 0; i < kActionKindCount; ++i) {
      const uint32_t bit = kActionBits[i];
      if ((mask & bit) == 0) continue;
      data->any_pipeline.Upsert(bit, [&](EntryList& list, bool) {
        replace(list, bit);
        // Taken from the list just changed. The erase below only drops empty lists, for which 0
        // and false are stored by then.
        data->any_pipeline_counts[i].store(static_cast<uint32_t>(list.size()), std::memory_order_release);
        if (data->filter != nullptr) data->filter->SetAnyPipeline(i, !list.empty());
      });
      data->any_pipeline.EraseIfValue(bit, [](const EntryList& list) { return list.empty(); });
    }
  }
  UpdateWishes();
}

// Entries are copied into the pipeline tables, so an owner has to be removed from there as well as
// from the two registration maps, or its callbacks would remain in the matches.
void RemoveOwner(const void* owner) {
  CommandActionSharedData* data = SharedData();
  if (data == nullptr) return;
  auto remove = [&](EntryList& list) {
    std::erase_if(list, [&](const CommandActionEntry& e) { return e.owner == owner; });
    return list.empty();
  };
  data->by_shader.EraseIf([&](const uint32_t&, EntryList& list) { return remove(list); });
  data->any_pipeline.EraseIf([&](const uint32_t& bit, EntryList& list) {
    const bool empty = remove(list);
    data->any_pipeline_counts[ActionIndex(bit)].store(static_cast<uint32_t>(list.size()), std::memory_order_release);
    if (data->filter != nullptr) data->filter->SetAnyPipeline(ActionIndex(bit), !list.empty());
    return empty;
  });
  RecomputeShaderBits(*data);
  data->per_pipeline.EraseIf([&](const uint64_t& pipeline, PipelineMatchTable& table) {
    bool empty = true;
    for (uint32_t index = 0; index < kActionKindCount; ++index) {
      auto& matches = table.by_action[index];
      std::erase_if(matches, [&](const PipelineActionMatch& m) {
        if (m.entry.owner != owner) return false;
        // Counted down while the match still has its stage_mask. The predicate runs exactly once
        // per element, so counting inside it is sound.
        if (data->filter != nullptr) data->filter->CountMatch(index, m, -1);
        return true;
      });
      empty = empty && matches.empty();
    }
    // The table is about to leave the map without passing through StoreTable, so its bucket is
    // counted down here.
    if (empty && data->filter != nullptr)
      data->filter->counts[MatchFilter::BucketOf(pipeline)].fetch_sub(1, std::memory_order_release);
    return empty;
  });
  if (data->filter != nullptr) data->filter->Changed();
  UpdateWishes();
}

void OnPipelineInitialised(pipeline::PipelineRecord& record, uint32_t, const host::pipeline_subobject*) {
  CommandActionSharedData* data = SharedData();
  if (data == nullptr) return;
  try {
    PipelineMatchTable table;
    table.serial = record.serial;
    for (const pipeline::PipelineShaderEntry& shader : record.shaders) {
      const int slot = pipeline::StageSlotOf(shader.stage);
      if (slot < 0) continue;
      data->by_shader.Visit(shader.hash, [&](const EntryList& entries) {
        for (size_t position = 0; position < entries.size(); ++position) {
          const CommandActionEntry& entry = entries[position];
          auto& matches = table.by_action[ActionIndex(entry.action)];
          // One callback reached through several shaders of a pipeline becomes one match per
          // action. Registered under both the vertex and the pixel shader's hash, it gets one
          // match with both stage bits and a hash in each slot.
          auto match = std::find_if(matches.begin(), matches.end(), [&](const PipelineActionMatch& m) {
            return m.entry.callback == entry.callback && m.entry.owner == entry.owner &&
                   m.entry.user_data == entry.user_data;
          });
          if (match == matches.end()) {
            PipelineActionMatch fresh;
            fresh.entry = entry;
            // Points into the record, so the table must not outlive it; OnPipelineDestroyed
            // removes the table for that reason.
            fresh.details = &record.details;
            matches.push_back(fresh);
            match = matches.end() - 1;
          }
          match->stage_mask |= shader.stage;
          // 0 marks a free slot, which works because Register does not file hash 0 in by_shader.
          // The first entry found for a slot keeps its position.
          if (match->hashes[slot] == 0) {
            match->hashes[slot] = shader.hash;
            match->positions[slot] = position;
          }
        }
      });
    }
    const bool empty = std::all_of(table.by_action.begin(), table.by_action.end(),
                                   [](const auto& matches) { return matches.empty(); });
    // Passing null also erases a table still stored under this handle, so no older matches stay
    // behind.
    StoreTable(*data, record.pipeline.handle, empty ? nullptr : &table);
  } catch (const std::bad_alloc&) {
    log::Error("utils::command_action::OnPipelineInitialised", "Out of memory");
    // The half-built table is dropped, and so is any stored one, rather than leaving matches that
    // do not belong to this pipeline.
    StoreTable(*data, record.pipeline.handle, nullptr);
  }
}

void OnPipelineDestroyed(const pipeline::PipelineRecord& record) {
  if (CommandActionSharedData* data = SharedData()) StoreTable(*data, record.pipeline.handle, nullptr);
}

void Attach(uint32_t reason) {
  if (reason == host::kProcessAttach) {
    state::SetRequest(state::Request::bound_pipelines);
    state::Attach(host::kProcessAttach);
    const bool became_active = cross_addon::Join(shared_object);
    if (shared_object.participant == nullptr || SharedData() == nullptr) return;  // tried again at the next attach
    if (became_active) log::Line(log::LogLevel::info, "utils::command_action attached...");
    // Has to be set before UpdateWishes, which returns early without it. That call then picks up
    // the registrations made before attaching.
    attached = true;
    pipeline::AddInitCallback(&OnPipelineInitialised);
    pipeline::AddDestroyCallback(&OnPipelineDestroyed);
    UpdateWishes();
  } else if (reason == host::kProcessDetach) {
    if (!attached) return;
    // Out of PipelineUtil's lists before the state utility detaches: it may
    // be the one that leaves PipelineUtil's shared object.
    pipeline::RemoveInitCallback(&OnPipelineInitialised);
    pipeline::RemoveDestroyCallback(&OnPipelineDestroyed);
    state::Attach(host::kProcessDetach);
    // Leave withdraws the wishes itself, so UpdateWishes is not called on this path.
    cross_addon::Leave(shared_object);
    attached = false;
  }
}

void ResetForTesting() {
  Attach(host::kProcessDetach);
  // A detach that left the object has already let go of the block. The clearing is for a module
  // that registered without attaching, where the detach returns early.
  if (CommandActionSharedData* data = SharedData()) {
    data->by_shader.clear();
    data->any_pipeline.clear();
    data->per_pipeline.clear();
    data->shader_action_bits.store(0);
    for (auto& count : data->any_pipeline_counts) count.store(0);
    if (data->filter != nullptr) {
      // Clearing per_pipeline goes past StoreTable, so the bucket counts have to be zeroed by
      // hand.
      for (auto& count : data->filter->counts) count.store(0);
      data->filter->Clear();
      data->filter->Changed();
    }
  }
}

}  // namespace vantor::utils::command_action
