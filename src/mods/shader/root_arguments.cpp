/*
 * Records the root constants, descriptor tables and pushed descriptors set on a command list,
 * separately for graphics and compute, and replays them onto a chosen layout. The Keep functions
 * check their input and write through ForEachArgument, which picks the bind points and starts
 * afresh when the layout changes. ApplyKeptArguments later walks the same records and issues the
 * commands again. A process-wide set of the lists that carry records lets ReleaseAllKeptArguments
 * reach them; lists_mutex guards that set, while the records themselves are read and written
 * without a lock.
 */
#include "mods/shader/root_arguments.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "mods/shader/module_state.hpp"
#include "platform/platform.hpp"

namespace vantor::mods::shader::detail {

namespace {

// Private-data slot of a command list's KeptArguments: this module's own.
const host::Guid& KeptArgumentsId() {
  static const host::Guid id = ModuleOwnId(
      {0x2B7D5C90, 0x4E13, 0x4F6A, {0xA1, 0x58, 0x0C, 0x9E, 0x37, 0xD4, 0x62, 0xB8}});
  return id;
}

// One root argument as the game set it.
struct Argument {
  std::vector<uint32_t> constants;
  // Tells a value that was pushed from a gap filled with zero by the resize, so that the replay
  // doesn't overwrite values nobody set. Kept at the same length as `constants`.
  std::vector<uint8_t> present;  // per value of `constants`
  host::descriptor_table table;
  // A push_descriptors update, with its descriptors copied.
  bool pushed = false;
  host::descriptor_type type{};
  uint32_t binding = 0;
  uint32_t array_offset = 0;
  uint32_t count = 0;
  std::vector<uint8_t> descriptors;
};

struct BindPoint {
  host::pipeline_layout layout;
  std::map<uint32_t, Argument> arguments;  // by parameter index
};

struct KeptArguments {
  BindPoint points[2];  // graphics, compute
};

// Lists that carry KeptArguments, for the detach.
platform::SharedMutex lists_mutex;
// The set is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed.
std::unordered_set<host::CommandList*>& Lists() {
  static auto* lists = new std::unordered_set<host::CommandList*>();
  return *lists;
}

KeptArguments* Find(const host::CommandList* cmd_list) {
  return cmd_list != nullptr ? cmd_list->get_private_data<KeptArguments>(KeptArgumentsId()) : nullptr;
}

// A list that already has its record returns without the lock; only creating the record and
// entering the list in the set take it.
KeptArguments* FindOrCreate(host::CommandList* cmd_list) {
  if (KeptArguments* kept = Find(cmd_list)) return kept;
  std::lock_guard lock(lists_mutex);
  KeptArguments& kept = cmd_list->create_private_data<KeptArguments>(KeptArgumentsId());
  Lists().insert(cmd_list);
  return &kept;
}

// Same order as KeptArguments::points: index 0 is graphics, index 1 compute.
constexpr host::shader_stage kPointStages[2] = {host::shader_stage::all_graphics, host::shader_stage::compute};

// The arguments of `param` on the bind points that `stages` names, each made
// current for `layout` first (a new layout drops the old one's arguments).
template <class F>
void ForEachArgument(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                     uint32_t param, F&& f) {
  if (cmd_list == nullptr) return;
  KeptArguments* kept = nullptr;
  for (int i = 0; i < 2; ++i) {
    // Sharing one bit with the bind point's stages is enough, so a mask of all_graphics | compute
    // runs `f` on both bind points.
    if ((stages & kPointStages[i]) == host::shader_stage{}) continue;
    try {
      if (kept == nullptr) kept = FindOrCreate(cmd_list);
      BindPoint& point = kept->points[i];
      if (point.layout != layout) {
        point.layout = layout;
        point.arguments.clear();
      }
      f(point.arguments[param]);
    } catch (...) {
      // Out of memory: what is kept for the bind point would be incomplete,
      // so nothing is (the draw-time path then leaves the arguments alone).
      if (kept == nullptr) return;
      // Only the bind point that failed is cleared; the other one keeps its arguments.
      kept->points[i] = BindPoint{};
    }
  }
}

}  // namespace

void KeepPushConstants(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                       uint32_t param, uint32_t first, uint32_t count, const void* values) {
  if (values == nullptr || count == 0) return;
  // Added in 64 bits so that a wrapped sum can't pass the limit: first 0xFFFFFFFF with count 2
  // would give 1 in 32 bits.
  const uint64_t end = uint64_t{first} + count;
  if (end > 64) return;  // no root signature holds more
  ForEachArgument(cmd_list, stages, layout, param, [&](Argument& argument) {
    // The arrays only grow, and new places start at zero. A first push of 4 values at 4 makes both
    // arrays 8 long, with 0-3 marked absent and 4-7 present.
    if (argument.constants.size() < end) {
      argument.constants.resize(end);
      argument.present.resize(end);
    }
    std::memcpy(argument.constants.data() + first, values, sizeof(uint32_t) * count);
    std::fill_n(argument.present.begin() + first, count, uint8_t{1});
  });
}

void KeepPushDescriptors(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                         uint32_t param, const host::descriptor_table_update& update) {
  if (update.descriptors == nullptr || update.count == 0) return;
  const size_t bytes = host::descriptor_element_size(update.type) * size_t{update.count};
  if (bytes == 0) return;
  const auto* data = static_cast<const uint8_t*>(update.descriptors);
  ForEachArgument(cmd_list, stages, layout, param, [&](Argument& argument) {
    // One update is kept per parameter: the next one replaces its type, position and descriptors
    // together. A table kept for the same parameter is untouched.
    argument.pushed = true;
    argument.type = update.type;
    argument.binding = update.binding;
    argument.array_offset = update.array_offset;
    argument.count = update.count;
    argument.descriptors.assign(data, data + bytes);
  });
}

void KeepDescriptorTables(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                          uint32_t first, uint32_t count, const host::descriptor_table* tables) {
  if (tables == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Each table belongs to a parameter of its own: first 2 and count 3 set parameters 2, 3 and 4.
    // A null table replaces the kept one and is then skipped by the replay.
    ForEachArgument(cmd_list, stages, layout, first + i, [&](Argument& argument) { argument.table = tables[i]; });
  }
}

host::pipeline_layout KeptLayout(const host::CommandList* cmd_list, bool compute) {
  const KeptArguments* kept = Find(cmd_list);
  return kept != nullptr ? kept->points[compute ? 1 : 0].layout : host::pipeline_layout{};
}

bool ApplyKeptArguments(host::CommandList* cmd_list, bool compute, host::pipeline_layout game_layout,
                        host::pipeline_layout target, int32_t first_added, uint32_t added) {
  const KeptArguments* kept = Find(cmd_list);
  if (kept == nullptr || !game_layout || !target) return false;
  const BindPoint& point = kept->points[compute ? 1 : 0];
  if (point.layout != game_layout) return false;
  const host::shader_stage stages = kPointStages[compute ? 1 : 0];
  for (const auto& [param, argument] : point.arguments) {
    // With first_added 2 and added 1, game parameters 0 and 1 keep their index and 2 becomes 3. A
    // negative first_added shifts nothing.
    const uint32_t index = first_added >= 0 && param >= static_cast<uint32_t>(first_added) ? param + added : param;
    // Pushes each unbroken run of present values by itself. If 0-3 and 8-9 were set, this makes
    // two pushes, (first 0, count 4) and (first 8, count 2), and leaves 4-7 alone.
    for (size_t first = 0; first < argument.present.size();) {
      if (argument.present[first] == 0) {
        ++first;
        continue;
      }
      size_t end = first;
      while (end < argument.present.size() && argument.present[end] != 0) ++end;
      cmd_list->push_constants(stages, target, index, static_cast<uint32_t>(first), static_cast<uint32_t>(end - first),
                               argument.constants.data() + first);
      first = end;
    }
    if (argument.table) cmd_list->bind_descriptor_tables(stages, target, index, 1, &argument.table);
    if (argument.pushed) {
      // The update points into the kept descriptors instead of copying them, so the record must
      // stay unchanged during the call.
      const host::descriptor_table_update update{{},           argument.binding, argument.array_offset,
                                                 argument.count, argument.type,  argument.descriptors.data()};
      cmd_list->push_descriptors(stages, target, index, update);
    }
  }
  return true;
}

void ForgetKeptArguments(host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return;
  const bool kept = Find(cmd_list) != nullptr;
  // The list leaves the set whatever its slot holds: after its destroy the
  // detach must not find it there.
  std::lock_guard lock(lists_mutex);
  if (kept) cmd_list->destroy_private_data<KeptArguments>(KeptArgumentsId());
  Lists().erase(cmd_list);
}

void ReleaseAllKeptArguments() {
  std::lock_guard lock(lists_mutex);
  // Every pointer in the set is dereferenced here, so a list has to go through ForgetKeptArguments
  // before it dies. Destroying the records leaves the set itself unchanged, which keeps the loop
  // valid; it is emptied afterwards.
  for (host::CommandList* cmd_list : Lists()) cmd_list->destroy_private_data<KeptArguments>(KeptArgumentsId());
  Lists().clear();
}

}  // namespace vantor::mods::shader::detail
