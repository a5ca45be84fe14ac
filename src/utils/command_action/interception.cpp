// The five draw and dispatch handlers. They run for every command the game
// records, on every recording thread: everything about the current command
// lives in per-thread storage that keeps its capacity, so the common paths
// neither allocate nor write to shared memory. A command whose kind has no
// any-pipeline entry and no stored match on any of its stages costs a
// per-thread counter increment and a few loads of shared counters; one whose
// bound pipelines have no match table adds the bound-pipeline lookups and a
// filter test.
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/recording.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::command_action {
namespace {

// The part of the context that a callback's after and clean-up functions see
// as it was at the call (bytes 40 to 119).
constexpr size_t kSavedBegin = offsetof(ActionContext, matched_hash);
constexpr size_t kSavedSize = sizeof(ActionContext) - kSavedBegin;

struct PendingWork {
  CommandActionResult result;
  void* user_data;
  uint8_t context[kSavedSize];
};

// A pipeline stage of the command and the pipeline bound for it.
struct BoundStage {
  uint64_t pipeline;
  uint32_t stage;  // host pipeline_stage bit
  int slot;        // stage slot of a match
  uint32_t bound_stages;  // the stages the game bound the pipeline with
};

struct PlacedMatch {
  uint64_t position;
  PipelineActionMatch match;
};

constexpr size_t kMaxStages = 5;

// A thread's copy of one pipeline's match table, valid while the filter's
// generation is the one it was taken under.
struct CachedTable {
  uint64_t pipeline = 0;
  uint64_t generation = 0;  // 0: nothing cached
  bool present = false;     // the pipeline had a table
  std::vector<PipelineActionMatch> by_action[kActionKindCount];
};
constexpr size_t kCachedTables = 32;  // direct-mapped by pipeline handle

struct ThreadState {
  CachedTable tables[kCachedTables];
  std::vector<PendingWork> pending;
  std::vector<std::pair<const void*, const void*>> called;  // (owner, user data) called for this command
  std::vector<CommandActionEntry> any_entries;
  std::vector<PlacedMatch> stage_matches[kMaxStages];
  uint32_t used_stages = 0;  // bit k: stage_matches[k] holds matches
};
// Per thread without a thread_local object: see utils/per_thread.hpp.
ThreadState& CurrentThreadState() { return PerThread<ThreadState>(); }

// The thread's action serial, counted for every intercepted command.
platform::ThreadWord action_serial;

void NextSerial() noexcept { action_serial.Set(action_serial.Get() + 1); }

// What the calls of one command asked for.
struct Outcome {
  bool called = false;
  bool reissue = false;
};

// Zeroes the result, calls the entry, remembers its after-work; true when it
// asked to skip the command.
bool Call(const CommandActionEntry& entry, ActionContext& context, ThreadState& t, Outcome& outcome) {
  CommandActionResult result{};
  context.user_data = entry.user_data;
  entry.callback(&context, entry.user_data, &result);
  outcome.called = true;
  if (result.reissue != 0 || result.after != nullptr || result.cleanup != nullptr) outcome.reissue = true;
  if (result.after != nullptr || result.cleanup != nullptr) {
    PendingWork& work = t.pending.emplace_back();
    work.result = result;
    work.user_data = entry.user_data;
    std::memcpy(work.context, reinterpret_cast<const uint8_t*>(&context) + kSavedBegin, kSavedSize);
  }
  return result.skip != 0;
}

void Restore(ActionContext& context, const PendingWork& work) {
  std::memcpy(reinterpret_cast<uint8_t*>(&context) + kSavedBegin, work.context, kSavedSize);
}

// Clean-ups from the last call to the first, then the pending list is empty.
void RunCleanups(ActionContext& context, ThreadState& t) {
  for (size_t i = t.pending.size(); i-- > 0;) {
    const PendingWork& work = t.pending[i];
    if (work.result.cleanup == nullptr) continue;
    Restore(context, work);
    work.result.cleanup(&context, work.result.argument);
  }
  t.pending.clear();
}

void ClearMatched(ActionContext& context) {
  context.matched_hash = 0;
  context.matched_stage = 0;
  context.matched_stage_present = 0;
  context.bound_action_stage = 0;
  context.bound_stages = 0;
  context.bound_pipeline = {};
  context.bound_details = nullptr;
  context.bound_present = 0;
}

// Records the command on the command list with the game's arguments.
void Reissue(uint32_t action, const ActionContext& context) {
  const auto& a = context.arguments;
  host::CommandList* cmd = context.cmd_list;
  switch (action) {
    case kDraw:
      cmd->draw(a.draw.vertex_count, a.draw.instance_count, a.draw.first_vertex, a.draw.first_instance);
      break;
    case kDrawIndexed:
      cmd->draw_indexed(a.draw_indexed.index_count, a.draw_indexed.instance_count, a.draw_indexed.first_index,
                        a.draw_indexed.vertex_offset, a.draw_indexed.first_instance);
      break;
    case kDispatch: cmd->dispatch(a.dispatch.x, a.dispatch.y, a.dispatch.z); break;
    case kDrawOrDispatchIndirect:
      cmd->draw_or_dispatch_indirect(a.indirect.type, a.indirect.buffer, a.indirect.offset, a.indirect.draw_count,
                                     a.indirect.stride);
      break;
    case kDispatchMesh: cmd->dispatch_mesh(a.dispatch.x, a.dispatch.y, a.dispatch.z); break;
    default: break;
  }
}

using host::pipeline_stage;
constexpr uint32_t kDrawStages[] = {to_bits(pipeline_stage::vertex_shader), to_bits(pipeline_stage::hull_shader),
                                    to_bits(pipeline_stage::domain_shader), to_bits(pipeline_stage::geometry_shader),
                                    to_bits(pipeline_stage::pixel_shader)};
constexpr uint32_t kDispatchStages[] = {to_bits(pipeline_stage::compute_shader)};
constexpr uint32_t kMeshStages[] = {to_bits(pipeline_stage::amplification_shader), to_bits(pipeline_stage::mesh_shader),
                                    to_bits(pipeline_stage::pixel_shader)};

enum StageList : uint32_t { kDrawList = 0, kDispatchList = 1, kMeshList = 2 };
constexpr std::span<const uint32_t> kStageLists[3] = {kDrawStages, kDispatchStages, kMeshStages};

StageList StageListOf(uint32_t action, const ActionContext& context) {
  switch (action) {
    case kDispatch: return kDispatchList;
    case kDispatchMesh: return kMeshList;
    case kDrawOrDispatchIndirect:
      switch (context.arguments.indirect.type) {
        case host::indirect_command::dispatch_mesh: return kMeshList;
        case host::indirect_command::dispatch:
        case host::indirect_command::dispatch_rays: return kDispatchList;
        // Unknown: whatever the command list has bound for compute decides.
        case host::indirect_command::unknown: return context.matched_hash != 0 ? kDispatchList : kDrawList;
        default: return kDrawList;
      }
    default: return kDrawList;
  }
}

// The bound-pipeline slot of each stage of each list, per API, worked out once.
constexpr host::device_api kApis[6] = {host::device_api::d3d9,  host::device_api::d3d10,  host::device_api::d3d11,
                                       host::device_api::d3d12, host::device_api::opengl, host::device_api::vulkan};
struct SlotPlan {
  int8_t slots[6][3][kMaxStages];         // bound-pipeline slot, per API
  int8_t stage_slots[3][kMaxStages];      // stage slot of a match
};
constexpr SlotPlan kSlotPlan = [] {
  SlotPlan plan{};
  for (int l = 0; l < 3; ++l) {
    for (size_t i = 0; i < kStageLists[l].size(); ++i) {
      plan.stage_slots[l][i] = static_cast<int8_t>(pipeline::StageSlotOf(kStageLists[l][i]));
      for (int a = 0; a < 6; ++a)
        plan.slots[a][l][i] = static_cast<int8_t>(state::BoundPipelineSlot(kApis[a], kStageLists[l][i]));
    }
  }
  return plan;
}();
constexpr int ApiIndex(host::device_api api) {
  switch (api) {
    case host::device_api::d3d9: return 0;
    case host::device_api::d3d10: return 1;
    case host::device_api::d3d11: return 2;
    case host::device_api::d3d12: return 3;
    case host::device_api::opengl: return 4;
    case host::device_api::vulkan: return 5;
  }
  return -1;
}

// Sorts a stage's matches by their position, without allocating.
void SortByPosition(std::vector<PlacedMatch>& matches) {
  for (size_t i = 1; i < matches.size(); ++i)
    for (size_t j = i; j > 0 && matches[j - 1].position > matches[j].position; --j)
      std::swap(matches[j - 1], matches[j]);
}

// The pipeline's match table, or null when it has none. Two threads that
// record at once would fight over the map's lock for every command, so each
// keeps copies of the tables it uses and looks the map up again only after it
// changed (or, without a filter, every time).
const CachedTable* MatchTableOf(const CommandActionSharedData& data, ThreadState& t, uint64_t pipeline) {
  const uint64_t generation = data.filter != nullptr ? data.filter->generation.load(std::memory_order_acquire) : 0;
  CachedTable& entry = t.tables[MixHash(pipeline) % kCachedTables];
  if (generation == 0 || entry.generation != generation || entry.pipeline != pipeline) {
    entry.generation = 0;
    entry.pipeline = pipeline;
    entry.present = false;
    for (auto& matches : entry.by_action) matches.clear();
    data.per_pipeline.Visit(pipeline, [&](const PipelineMatchTable& table) {
      for (uint32_t i = 0; i < kActionKindCount; ++i)
        entry.by_action[i].assign(table.by_action[i].begin(), table.by_action[i].end());
      entry.present = true;
    });
    entry.generation = generation;  // read before the lookup: a change since then renews it
  }
  return entry.present ? &entry : nullptr;
}

bool AlreadyCalled(const ThreadState& t, const CommandActionEntry& entry) {
  for (const auto& [owner, user_data] : t.called)
    if (owner == entry.owner && user_data == entry.user_data) return true;
  return false;
}

// The stage slots (bit k: slot k) a command of the list may be matched on.
constexpr uint32_t SlotMaskOf(StageList list) {
  uint32_t mask = 0;
  for (uint32_t stage : kStageLists[list]) mask |= 1u << pipeline::StageSlotOf(stage);
  return mask;
}
constexpr uint32_t kDrawSlots = SlotMaskOf(kDrawList);
constexpr uint32_t kDispatchSlots = SlotMaskOf(kDispatchList);
constexpr uint32_t kMeshSlots = SlotMaskOf(kMeshList);

uint32_t IndirectSlots(host::indirect_command type) {
  switch (type) {
    case host::indirect_command::dispatch_mesh: return kMeshSlots;
    case host::indirect_command::dispatch:
    case host::indirect_command::dispatch_rays: return kDispatchSlots;
    case host::indirect_command::unknown: return kDrawSlots | kDispatchSlots;
    default: return kDrawSlots;
  }
}

// False when no callback can run for a command of the kind on these stage
// slots: no any-pipeline entry, and no stored match on any of the slots. Reads
// shared counters (one word in the common case) and writes nothing.
inline bool MayCall(const CommandActionSharedData& data, uint32_t action, uint32_t slot_mask) noexcept {
  const uint32_t index = ActionIndex(action);
  if (data.filter != nullptr) {
    const uint32_t bits = data.filter->slots_in_use[index].load(std::memory_order_acquire);
    if ((bits & MatchFilter::kAnyPipelineBit) != 0) return true;
    if ((bits & slot_mask) == 0) return false;
  } else if (data.any_pipeline_counts[index].load(std::memory_order_acquire) != 0) {
    return true;
  }
  return (data.shader_action_bits.load(std::memory_order_acquire) & action) != 0;
}

// Empties what the thread kept of its last command.
void ForgetLastCommand(ThreadState& t) {
  t.pending.clear();
  t.called.clear();
  for (uint32_t used = t.used_stages; used != 0; used &= used - 1) t.stage_matches[std::countr_zero(used)].clear();
  t.used_stages = 0;
}

// Calls the entries for every command of the kind; true when one asked to
// skip the command (the clean-ups have run).
bool CallAnyPipelineEntries(CommandActionSharedData& data, uint32_t action, ActionContext& context, ThreadState& t,
                            Outcome& outcome) {
  if (data.any_pipeline_counts[ActionIndex(action)].load(std::memory_order_acquire) == 0) return false;
  t.any_entries.clear();
  data.any_pipeline.Visit(action, [&](const EntryList& list) { t.any_entries.assign(list.begin(), list.end()); });
  for (const CommandActionEntry& entry : t.any_entries) {
    if (Call(entry, context, t, outcome)) {
      RunCleanups(context, t);
      return true;
    }
  }
  return false;
}

// The pipelines bound for a command's stages, and the distinct ones with the
// stages each was found for.
struct BoundPipelines {
  BoundStage stages[kMaxStages];
  size_t count = 0;
  uint64_t distinct[kMaxStages];
  uint32_t distinct_stages[kMaxStages];
  size_t distinct_count = 0;
};

void FindBoundPipelines(uint32_t action, ActionContext& context, BoundPipelines& bound) {
  const state::CommandListState* state = ContextState(context);
  const int api = state != nullptr ? ApiIndex(state->api) : -1;
  if (api < 0) return;
  const state::BoundSlotTable table = state::GetBoundSlotTable(state);
  const StageList list = StageListOf(action, context);
  const std::span<const uint32_t> stages = kStageLists[list];
  for (size_t i = 0; i < stages.size(); ++i) {
    const int slot = kSlotPlan.slots[api][list][i];
    if (slot < 0 || ((table.presence >> slot) & 1) == 0) continue;
    const state::BoundPipelineEntry& entry = table.entries[slot];
    if (entry.pipeline == 0) continue;
    bound.stages[bound.count++] = {entry.pipeline, stages[i], kSlotPlan.stage_slots[list][i], entry.stages};
    size_t d = 0;
    while (d < bound.distinct_count && bound.distinct[d] != entry.pipeline) ++d;
    if (d == bound.distinct_count) {
      bound.distinct[bound.distinct_count] = entry.pipeline;
      bound.distinct_stages[bound.distinct_count++] = 0;
    }
    bound.distinct_stages[d] |= stages[i];
  }
}

// Each distinct pipeline's matches, placed at the first of its stages they
// share. Returns the number of pipelines that had any.
int PlaceMatches(const CommandActionSharedData& data, ThreadState& t, uint32_t index, const BoundPipelines& bound) {
  int contributing = 0;
  for (size_t d = 0; d < bound.distinct_count; ++d) {
    const uint64_t p = bound.distinct[d];
    if (data.filter != nullptr && !data.filter->MayContain(p)) continue;
    const CachedTable* table = MatchTableOf(data, t, p);
    if (table == nullptr) continue;
    bool contributed = false;
    for (const PipelineActionMatch& match : table->by_action[index]) {
      if ((match.stage_mask & bound.distinct_stages[d]) == 0) continue;
      for (size_t j = 0; j < bound.count; ++j) {
        if (bound.stages[j].pipeline != p || (match.stage_mask & bound.stages[j].stage) == 0) continue;
        if (!contributed) {
          contributed = true;
          ++contributing;
        }
        if (t.stage_matches[j].empty()) t.used_stages |= 1u << j;
        t.stage_matches[j].push_back({match.positions[bound.stages[j].slot], match});
        break;
      }
    }
  }
  return contributing;
}

// Calls the placed matches stage by stage in the order of their positions,
// with the context naming the stage and its pipeline; a callback met on two
// pipelines' stages runs once. True when one asked to skip the command (the
// clean-ups have run).
bool CallPlacedMatches(ActionContext& context, ThreadState& t, Outcome& outcome, const BoundPipelines& bound,
                       int contributing) {
  for (size_t k = 0; k < bound.count && contributing != 0; ++k) {
    SortByPosition(t.stage_matches[k]);
    const BoundStage& stage = bound.stages[k];
    for (const PlacedMatch& placed : t.stage_matches[k]) {
      const PipelineActionMatch& match = placed.match;
      if (contributing >= 2 && AlreadyCalled(t, match.entry)) continue;
      t.called.emplace_back(match.entry.owner, match.entry.user_data);
      context.matched_hash = match.hashes[stage.slot];
      context.matched_stage = stage.stage;
      context.matched_stage_present = 1;
      context.bound_action_stage = stage.stage;
      context.bound_stages = stage.bound_stages;
      context.bound_pipeline = {stage.pipeline};
      context.bound_details = match.details;
      context.bound_present = 1;
      const bool skip = Call(match.entry, context, t, outcome);
      ClearMatched(context);
      if (skip) {
        RunCleanups(context, t);
        t.called.clear();
        return true;
      }
    }
  }
  return false;
}

// The command goes in now, the after-work follows it, and the host drops the
// game's copy.
void ReissueWithAfterWork(uint32_t action, ActionContext& context, ThreadState& t) {
  Reissue(action, context);
  for (const PendingWork& work : t.pending) {
    if (work.result.after == nullptr) continue;
    Restore(context, work);
    work.result.after(&context, work.result.argument);
  }
  RunCleanups(context, t);
}

// Runs the callbacks of one command: the any-pipeline entries, then the
// matches of the pipelines bound for its stages. True when the host drops the
// game's command (skipped, or reissued with the after-work).
bool Intercept(uint32_t action, ActionContext& context) {
  CommandActionSharedData* data = SharedData();
  if (data == nullptr || context.cmd_list == nullptr) return false;
  ThreadState& t = CurrentThreadState();
  ForgetLastCommand(t);
  Outcome outcome;
  if (CallAnyPipelineEntries(*data, action, context, t, outcome)) return true;
  if ((data->shader_action_bits.load(std::memory_order_acquire) & action) != 0) {
    BoundPipelines bound;
    FindBoundPipelines(action, context, bound);
    const int contributing = PlaceMatches(*data, t, ActionIndex(action), bound);
    if (CallPlacedMatches(context, t, outcome, bound, contributing)) return true;
  }
  if (!outcome.called || !outcome.reissue) return false;
  ReissueWithAfterWork(action, context, t);
  return true;
}

// Out of memory in the per-thread lists: the game's command goes through.
bool GuardedIntercept(uint32_t action, ActionContext& context) noexcept {
  try {
    return Intercept(action, context);
  } catch (const std::bad_alloc&) {
    CurrentThreadState().pending.clear();
    return false;
  }
}

}  // namespace

state::CommandListState* ContextState(ActionContext& context) {
  if (context.state_cached == 0) {
    context.state = state::GetCommandListState(context.cmd_list);
    context.state_cached = 1;
  }
  return context.state;
}

const pipeline::PipelineShaderDetails* ContextDetails(ActionContext& context) {
  if (context.bound_details == nullptr && context.bound_pipeline.handle != 0)
    context.bound_details = pipeline::GetShaderDetails(context.bound_pipeline);
  return context.bound_details;
}

namespace {

// The first step of every handler, small enough to inline without a stack
// frame: counts the command and tells whether a callback may run for it.
// Commands that pass go on, with the same arguments, to the handler's
// out-of-line part, which builds their context.
inline bool Counted(uint32_t action, const host::CommandList* cmd_list, uint32_t slot_mask) noexcept {
  const CommandActionSharedData* data = SharedData();
  if (data == nullptr || cmd_list == nullptr) return false;
  NextSerial();
  return MayCall(*data, action, slot_mask);
}

// A context for the command just counted.
ActionContext NewContext(host::CommandList* cmd_list) noexcept {
  ActionContext context;
  context.cmd_list = cmd_list;
  context.action_serial = action_serial.Get();
  return context;
}

[[gnu::noinline]] bool InterceptDraw(host::CommandList* cmd_list, uint32_t vertex_count, uint32_t instance_count,
                                     uint32_t first_vertex, uint32_t first_instance) {
  ActionContext context = NewContext(cmd_list);
  context.arguments.draw = {vertex_count, instance_count, first_vertex, first_instance};
  return GuardedIntercept(kDraw, context);
}

[[gnu::noinline]] bool InterceptDrawIndexed(host::CommandList* cmd_list, uint32_t index_count, uint32_t instance_count,
                                            uint32_t first_index, int32_t vertex_offset, uint32_t first_instance) {
  ActionContext context = NewContext(cmd_list);
  context.arguments.draw_indexed = {index_count, instance_count, first_index, vertex_offset, first_instance};
  return GuardedIntercept(kDrawIndexed, context);
}

[[gnu::noinline]] bool InterceptDispatch(host::CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y,
                                         uint32_t group_count_z) {
  ActionContext context = NewContext(cmd_list);
  context.arguments.dispatch = {group_count_x, group_count_y, group_count_z};
  return GuardedIntercept(kDispatch, context);
}

[[gnu::noinline]] bool InterceptIndirect(host::CommandList* cmd_list, host::indirect_command type,
                                         host::resource buffer, uint64_t offset, uint32_t draw_count,
                                         uint32_t stride) {
  ActionContext context = NewContext(cmd_list);
  context.arguments.indirect = {type, 0, buffer, offset, draw_count, stride};
  if (type == host::indirect_command::unknown) {
    const state::CommandListState* state = ContextState(context);
    context.matched_hash = state::GetBoundPipeline(state, host::pipeline_stage::compute_shader).handle != 0 ? 1u : 0u;
  }
  return GuardedIntercept(kDrawOrDispatchIndirect, context);
}

[[gnu::noinline]] bool InterceptDispatchMesh(host::CommandList* cmd_list, uint32_t group_count_x,
                                             uint32_t group_count_y, uint32_t group_count_z) {
  ActionContext context = NewContext(cmd_list);
  context.arguments.dispatch = {group_count_x, group_count_y, group_count_z};
  return GuardedIntercept(kDispatchMesh, context);
}

}  // namespace

bool OnDraw(host::CommandList* cmd_list, uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
            uint32_t first_instance) {
  if (!Counted(kDraw, cmd_list, kDrawSlots)) return false;
  return InterceptDraw(cmd_list, vertex_count, instance_count, first_vertex, first_instance);
}

bool OnDrawIndexed(host::CommandList* cmd_list, uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                   int32_t vertex_offset, uint32_t first_instance) {
  if (!Counted(kDrawIndexed, cmd_list, kDrawSlots)) return false;
  return InterceptDrawIndexed(cmd_list, index_count, instance_count, first_index, vertex_offset, first_instance);
}

bool OnDispatch(host::CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z) {
  if (!Counted(kDispatch, cmd_list, kDispatchSlots)) return false;
  return InterceptDispatch(cmd_list, group_count_x, group_count_y, group_count_z);
}

bool OnDrawOrDispatchIndirect(host::CommandList* cmd_list, host::indirect_command type, host::resource buffer,
                              uint64_t offset, uint32_t draw_count, uint32_t stride) {
  if (!Counted(kDrawOrDispatchIndirect, cmd_list, IndirectSlots(type))) return false;
  return InterceptIndirect(cmd_list, type, buffer, offset, draw_count, stride);
}

bool OnDispatchMesh(host::CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y,
                    uint32_t group_count_z) {
  if (!Counted(kDispatchMesh, cmd_list, kMeshSlots)) return false;
  return InterceptDispatchMesh(cmd_list, group_count_x, group_count_y, group_count_z);
}

}  // namespace vantor::utils::command_action
