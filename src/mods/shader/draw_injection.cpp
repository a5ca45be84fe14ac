// Draw-time injection: at each draw or dispatch of a replaced shader, asks the
// record's callbacks, pushes the block into the slot the layout got, binds the
// replacement pipeline and pushes the record's view bindings; after the
// command, runs after_action and binds the game's own constant buffer again
// where the push displaced it. Also the present hook and the bind mirrors of
// clone mode.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "binding/log.hpp"
#include "mods/shader/draw_injection.hpp"
#include "mods/shader/list_tables.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/native_command_list.hpp"
#include "mods/shader/root_arguments.hpp"
#include "mods/shader/shader.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "utils/resource/resource.hpp"
#include "utils/shader/shader.hpp"
#include "utils/state/records.hpp"
#include "utils/state/state.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace vantor::mods::shader {

namespace log = binding::log;
namespace action = utils::command_action;
using host::descriptor_type;
using host::device_api;
using host::shader_stage;

namespace {

constexpr std::string_view kWhere = "mods::shader::OnCommandAction";
constexpr uint32_t kComputeStage = static_cast<uint32_t>(host::pipeline_stage::compute_shader);
constexpr uint32_t kConstantBufferSlots = 14;

// Tags this module's registrations, so that detach finds exactly them.
const char owner_tag = 0;

struct SavedConstantBuffer {
  utils::state::StateSnapshot snapshot;
  uint32_t register_index = 0;
};

// What one call hands to the after and clean-up calls.
struct PendingItem {
  const std::function<void(host::CommandList*)>* after = nullptr;
  std::vector<SavedConstantBuffer> saved;
  uint32_t action_bit = 0;
  // The game's pipeline, bound again once the command ran with ours.
  host::pipeline game_pipeline;
  host::pipeline_stage game_stages{};
  // D3D12 clone mode: the command ran with the clone as root signature; the
  // game's own layout and root arguments are set again after it.
  bool restore_root = false;
  bool root_compute = false;
};

struct PendingUpdate {
  uint32_t parameter = 0;
  uint32_t binding = 0;
  descriptor_type type = descriptor_type::sampler;
  host::resource_view view;
  host::buffer_range range;
};

// Per thread and per action kind; keeps its capacity between draws.
struct Scratch {
  uint64_t serial = ~uint64_t{0};
  std::deque<PendingItem> items;  // stable addresses: handed out as arguments
  size_t used = 0;
  std::vector<PendingUpdate> updates;
  std::vector<host::resource_view> views;
  std::vector<host::buffer_range> ranges;
  std::vector<host::descriptor_range> game_ranges;   // Vulkan: the game's ranges of a set
  std::vector<host::descriptor_table_copy> copies;  // Vulkan: the game's descriptors to copy
};
using ScratchSet = std::array<Scratch, action::kActionKindCount>;

// Not filled by this module; cleared once per frame while entries carry an index.
platform::SharedMutex counted_draws_mutex;
std::vector<uint32_t> counted_draws;

struct ActionResult {
  bool skip = false;
  const std::function<void(host::CommandList*)>* after = nullptr;
  std::vector<SavedConstantBuffer> saved;
  host::pipeline game_pipeline;  // non-zero: ours was bound in its place
  host::pipeline_stage game_stages{};
  bool restore_root = false;  // see PendingItem
  bool root_compute = false;
};

// The native constant buffer a snapshot shows at `reg` for a D3D10/D3D11 stage.
host::buffer_range SnapshotConstantBuffer(const utils::state::StateSnapshot& snapshot, shader_stage stage,
                                          uint32_t reg) {
  auto convert = [](const platform::NativeBufferRange& r) {
    return host::buffer_range{host::resource{r.buffer}, r.offset, r.size};
  };
  if (const auto* d3d11 = std::get_if<platform::D3D11NativeState>(&snapshot.native)) {
    static constexpr std::pair<shader_stage, platform::NativeStage> kStages[] = {
        {shader_stage::vertex, platform::NativeStage::vertex},     {shader_stage::hull, platform::NativeStage::hull},
        {shader_stage::domain, platform::NativeStage::domain},     {shader_stage::geometry, platform::NativeStage::geometry},
        {shader_stage::pixel, platform::NativeStage::pixel},       {shader_stage::compute, platform::NativeStage::compute}};
    for (const auto& [bit, native] : kStages) {
      if (bit == stage) return convert(d3d11->stages[static_cast<uint32_t>(native)].constant_buffers[reg]);
    }
  } else if (const auto* d3d10 = std::get_if<platform::D3D10NativeState>(&snapshot.native)) {
    const int index = stage == shader_stage::vertex ? 0 : stage == shader_stage::geometry ? 1 : stage == shader_stage::pixel ? 2 : -1;
    if (index >= 0) return convert(d3d10->stages[index].constant_buffers[reg]);
  }
  return {};
}

// Binds the game's constant buffers again where the push displaced them.
void RestoreConstantBuffers(host::CommandList* cmd_list, uint32_t action_bit,
                            const std::vector<SavedConstantBuffer>& saved) {
  if (cmd_list == nullptr || saved.empty()) return;
  host::Device* device = cmd_list->get_device();
  const device_api api = device != nullptr ? device->get_api() : device_api{};
  const bool dispatch = action_bit == action::kDispatch;
  if (!(api == device_api::d3d11 || (!dispatch && api == device_api::d3d10))) return;
  static constexpr shader_stage kCompute[] = {shader_stage::compute};
  static constexpr shader_stage kD3D11Graphics[] = {shader_stage::vertex, shader_stage::hull, shader_stage::domain,
                                                     shader_stage::geometry, shader_stage::pixel};
  static constexpr shader_stage kD3D10Graphics[] = {shader_stage::vertex, shader_stage::geometry, shader_stage::pixel};
  const std::span<const shader_stage> stages = dispatch                   ? std::span<const shader_stage>(kCompute)
                                               : api == device_api::d3d10 ? std::span<const shader_stage>(kD3D10Graphics)
                                                                          : std::span<const shader_stage>(kD3D11Graphics);
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->register_index >= kConstantBufferSlots) continue;
    for (shader_stage stage : stages) {
      const host::buffer_range range = SnapshotConstantBuffer(it->snapshot, stage, it->register_index);
      if (!range.buffer) continue;
      const host::descriptor_table_update update{{}, it->register_index, 0, 1, descriptor_type::constant_buffer, &range};
      cmd_list->push_descriptors(stage, {}, 0, update);
    }
  }
}

void AfterCall(action::ActionContext* context, void* argument) {
  const auto* item = static_cast<const PendingItem*>(argument);
  if (item != nullptr && item->after != nullptr && *item->after) (*item->after)(context->cmd_list);
}

void CleanupCall(action::ActionContext* context, void* argument) {
  auto* item = static_cast<PendingItem*>(argument);
  if (item == nullptr) return;
  RestoreConstantBuffers(context->cmd_list, item->action_bit, item->saved);
  // The game's following commands run with the pipeline the game bound, as
  // its own state (and the device state record) says.
  if (item->game_pipeline && context->cmd_list != nullptr) {
    context->cmd_list->bind_pipeline(item->game_stages, item->game_pipeline);
  }
  if (item->restore_root) {
    const host::pipeline_layout game_layout = detail::KeptLayout(context->cmd_list, item->root_compute);
    detail::ApplyKeptArguments(context->cmd_list, item->root_compute, game_layout, game_layout, -1, 0);
  }
  item->saved.clear();  // the thread's pending item is done with
  item->after = nullptr;
  item->game_pipeline = {};
  item->restore_root = false;
}

uint32_t PushStages(device_api api, bool compute, shader_stage vulkan_stages) {
  if (api == device_api::d3d9) return host::to_bits(shader_stage::pixel);
  if (api == device_api::vulkan) return host::to_bits(vulkan_stages);
  return host::to_bits(compute ? shader_stage::compute : shader_stage::all_graphics);
}

void PushInjection(host::CommandList* cmd_list, host::pipeline_layout layout, uint32_t parameter, bool compute,
                   uint32_t first, float swapchain_value, shader_stage vulkan_stages) {
  const detail::ModuleState& state = detail::State();
  const Options& options = GetOptions();
  const device_api api = cmd_list->get_device()->get_api();
  // A slot cut short by the root budget takes no more than it holds.
  const uint32_t count = detail::InjectionSlotSize(layout, state.injection_count);
  float values[utils::PublishedBlock::kCapacity];
  detail::PublishedInjection().Read(values, count);
  if (float* target = options.swapchain_value_target; target != nullptr) {
    // This command list's value goes into its own copy of the block; the
    // shared block is the settings' and stays theirs.
    const ptrdiff_t index = target - state.injection_data;
    if (state.injection_data != nullptr && index >= 0 && index < static_cast<ptrdiff_t>(count)) {
      values[index] = swapchain_value;
    } else {
      *target = swapchain_value;
    }
  }
  cmd_list->push_constants(static_cast<shader_stage>(PushStages(api, compute, vulkan_stages)), layout, parameter,
                           first, count, values);
}

// The end of the run of updates that starts at `first`: same parameter and
// type, consecutive bindings (one descriptor write).
size_t RunEnd(const std::vector<PendingUpdate>& updates, size_t first) {
  size_t end = first + 1;
  while (end < updates.size() && updates[end].parameter == updates[first].parameter &&
         updates[end].type == updates[first].type && updates[end].binding == updates[end - 1].binding + 1) {
    ++end;
  }
  return end;
}
const void* DescriptorsOf(const Scratch& s, size_t first) {
  return s.updates[first].type == descriptor_type::constant_buffer ? static_cast<const void*>(&s.ranges[first])
                                                                   : static_cast<const void*>(&s.views[first]);
}

// The table the game bound at a descriptor set of the list's bind point, as
// the state record saw it; 0 when none.
host::descriptor_table GameTableAt(const host::CommandList* cmd_list, bool compute, uint32_t set) {
  utils::state::CommandListState* state = utils::state::GetCommandListState(cmd_list);
  if (state == nullptr || state->api != device_api::vulkan) return {};
  const auto& bind_point =
      reinterpret_cast<const utils::state::VulkanRecord*>(state)->body.bind_points[compute ? 1 : 0];
  return set < bind_point.tables.size() ? bind_point.tables[set] : host::descriptor_table{};
}

// The descriptor ranges the game's layout has in a descriptor set (on Vulkan
// a set is the position among the parameters that are not push constants).
// False when the layout has no record.
bool GameRangesOfSet(host::pipeline_layout layout, uint32_t set, std::vector<host::descriptor_range>& out) {
  out.clear();
  return utils::pipeline_layout::VisitPipelineLayout(layout, [&](const utils::pipeline_layout::PipelineLayoutRecord& r) {
    uint32_t current = 0;
    for (size_t i = 0; i < r.params.size(); ++i) {
      const host::pipeline_layout_param& param = r.params[i];
      if (param.type == host::pipeline_layout_param_type::push_constants) continue;
      if (current++ != set) continue;
      if (param.type != host::pipeline_layout_param_type::descriptor_table) return;
      if (i < r.ranges.size() && !r.ranges[i].empty()) {
        out.assign(r.ranges[i].begin(), r.ranges[i].end());
      } else if (param.descriptor_table.ranges != nullptr) {
        out.assign(param.descriptor_table.ranges, param.descriptor_table.ranges + param.descriptor_table.count);
      }
      return;
    }
  });
}

// The game's layouts whose draws got a table of view bindings at a set of
// theirs where the game had bound no table (said once per layout).
platform::SharedMutex missing_tables_mutex;
std::unordered_set<uint64_t>& LayoutsMissingTables() {
  static auto* layouts = new std::unordered_set<uint64_t>();
  return *layouts;
}

// The fresh table holds only the program's descriptors: the game's of that
// set are not written (nothing to copy them from), so its shaders read
// whatever the driver gives for unwritten descriptors.
void SayNoGameTable(host::pipeline_layout layout, uint32_t set, uint32_t hash) {
  {
    std::shared_lock lock(missing_tables_mutex);
    if (LayoutsMissingTables().count(layout.handle) != 0) return;
  }
  {
    std::lock_guard lock(missing_tables_mutex);
    if (!LayoutsMissingTables().insert(layout.handle).second) return;
  }
  log::Warn(kWhere, "view bindings of shader ", log::Hash(hash), ": the game bound no table at set ", set,
            " of layout ", log::Handle(layout.handle), ", so the table bound for the draw lacks its descriptors there");
}

// Vulkan: our bindings share descriptor sets with the game's (the layout
// merged them), so binding a set of ours replaces the game's set. Each set
// the draw touches gets a fresh table of the list (never one that a recorded
// command has bound): the game's descriptors of that set are copied into it
// from the table the game bound there, ours written over them, and the table
// bound once.
void PushVulkanViewBindings(host::CommandList* cmd_list, const utils::pipeline::PipelineShaderDetails& details,
                            host::pipeline_layout injection_layout, bool compute, uint32_t hash, Scratch& s) {
  host::Device* device = cmd_list->get_device();
  const shader_stage stages = compute ? shader_stage::compute : shader_stage::all_graphics;
  std::vector<host::descriptor_range>& game_ranges = s.game_ranges;
  std::vector<host::descriptor_table_copy>& copies = s.copies;
  for (size_t set_first = 0; set_first < s.updates.size();) {
    const uint32_t set = s.updates[set_first].parameter;
    size_t set_end = set_first;
    while (set_end < s.updates.size() && s.updates[set_end].parameter == set) ++set_end;

    const auto table = detail::AllocateListTable(cmd_list, injection_layout, set);
    if (!table) {
      log::Warn(kWhere, "descriptor table allocation failed for shader ", log::Hash(hash), ": set=", set,
                ", injection layout: ", log::Handle(injection_layout.handle));
      return;
    }
    const host::descriptor_table game_table = GameTableAt(cmd_list, compute, set);
    if (!game_table) {
      // Only a set that holds descriptors of the game misses something.
      const bool game_has_set = GameRangesOfSet(details.layout, set, game_ranges) &&
                                std::any_of(game_ranges.begin(), game_ranges.end(), [&](const host::descriptor_range& r) {
                                  return r.count != 0 && std::none_of(s.updates.begin() + set_first,
                                                                      s.updates.begin() + set_end,
                                                                      [&](const PendingUpdate& u) {
                                                                        return u.binding == r.binding;
                                                                      });
                                });
      if (game_has_set) SayNoGameTable(details.layout, set, hash);
    } else if (GameRangesOfSet(details.layout, set, game_ranges)) {
      copies.clear();
      for (const host::descriptor_range& range : game_ranges) {
        if (range.count == 0) continue;
        if (range.count == host::kUnboundedDescriptorCount) {
          log::Warn(kWhere, "view bindings skipped for shader ", log::Hash(hash), ": set ", set,
                    " holds a range of unbounded size, which cannot be copied");
          return;
        }
        const bool ours = range.count == 1 && std::any_of(s.updates.begin() + set_first, s.updates.begin() + set_end,
                                                          [&](const PendingUpdate& u) { return u.binding == range.binding; });
        if (!ours) copies.push_back({game_table, range.binding, 0, *table, range.binding, 0, range.count});
      }
      if (!copies.empty()) device->copy_descriptor_tables(static_cast<uint32_t>(copies.size()), copies.data());
    }
    for (size_t first = set_first; first < set_end;) {
      const size_t end = RunEnd(s.updates, first);
      const PendingUpdate& head = s.updates[first];
      const host::descriptor_table_update update{*table, head.binding, 0, static_cast<uint32_t>(end - first),
                                                 head.type, DescriptorsOf(s, first)};
      device->update_descriptor_tables(1, &update);
      first = end;
    }
    cmd_list->bind_descriptor_tables(stages, injection_layout, set, 1, &*table);
    set_first = set_end;
  }
}

// Whether the record's view bindings have where to go: the replacement
// pipeline applied (clone mode), an injection layout and the locations of the
// bindings in it. Says why not (at each draw).
bool ViewBindingsHaveLocations(const action::ActionContext& context, const ReplacementShader& record,
                               const utils::pipeline::PipelineShaderDetails& details, bool applied) {
  const uint32_t hash = record.shader_hash;
  const host::pipeline pipeline = context.bound_pipeline;
  const host::pipeline_layout injection_layout = details.push_layout;
  if (GetOptions().clone_pipeline_layouts && !applied) {
    log::Warn(kWhere, "descriptor injection unavailable for shader ", log::Hash(hash),
              ": replacement pipeline was not applied", ", pipeline: ", log::Handle(pipeline.handle),
              ", injection layout: ", log::Handle(injection_layout.handle));
    return false;
  }
  if (!injection_layout) {
    log::Warn(kWhere, "descriptor push unavailable for shader ", log::Hash(hash), ": injection layout missing",
              ", pipeline: ", log::Handle(pipeline.handle), ", original layout: ", log::Handle(details.layout.handle));
    return false;
  }
  if (details.bindings.empty()) {
    log::Warn(kWhere, "descriptor push unavailable for shader ", log::Hash(hash),
              ": descriptor push locations missing", ", pipeline: ", log::Handle(pipeline.handle),
              ", injection layout: ", log::Handle(injection_layout.handle));
    return false;
  }
  return true;
}

// Asks each view binding of the record for its descriptor and puts the
// updates into `s`, sorted by parameter, type and binding, with their
// descriptors side by side. False (said) when a binding has no location or
// gives no descriptor.
bool CollectViewBindingUpdates(host::CommandList* cmd_list, const ReplacementShader& record,
                               const utils::pipeline::PipelineShaderDetails& details, Scratch& s) {
  const uint32_t hash = record.shader_hash;
  s.updates.clear();
  for (const ViewBinding& binding : record.view_bindings) {
    const auto location = details.bindings.find({static_cast<uint32_t>(binding.type), binding.slot, binding.space});
    if (location == details.bindings.end()) {
      log::Warn(kWhere, "view binding location missing for shader ", log::Hash(hash),
                ": type=", detail::DescriptorTypeName(binding.type), ", slot=", binding.slot,
                ", space=", binding.space);
      return false;
    }
    PendingUpdate update;
    update.parameter = location->second.parameter_index;
    update.binding = location->second.binding;
    update.type = binding.type;
    bool present = false;
    if (binding.type == descriptor_type::constant_buffer) {
      if (binding.get_buffer_range) update.range = binding.get_buffer_range(cmd_list);
      present = static_cast<bool>(update.range.buffer);
    } else {
      if (binding.get_view) update.view = binding.get_view(cmd_list);
      present = static_cast<bool>(update.view);
    }
    if (!present) {
      log::Warn(kWhere, "view binding returned null for shader ", log::Hash(hash), ", slot=", binding.slot,
                ", space=", binding.space);
      return false;
    }
    s.updates.push_back(update);
  }

  std::sort(s.updates.begin(), s.updates.end(), [](const PendingUpdate& a, const PendingUpdate& b) {
    return std::tie(a.parameter, a.type, a.binding) < std::tie(b.parameter, b.type, b.binding);
  });
  // The descriptors of each run sit side by side in these arrays.
  s.views.clear();
  s.ranges.clear();
  for (const PendingUpdate& u : s.updates) {
    s.views.push_back(u.view);
    s.ranges.push_back(u.range);
  }
  return true;
}

// Every API but Vulkan: each run of updates pushed as descriptors of the one
// injected parameter (D3D12: a lone buffer UAV of a graphics draw as a root
// view).
void PushDescriptorRuns(host::CommandList* cmd_list, const utils::pipeline::PipelineShaderDetails& details,
                        host::pipeline_layout injection_layout, bool compute, const Scratch& s) {
  host::Device* device = cmd_list->get_device();
  const device_api api = device->get_api();
  const shader_stage stages = compute ? shader_stage::compute : shader_stage::all_graphics;
  for (size_t first = 0; first < s.updates.size();) {
    const PendingUpdate& head = s.updates[first];
    const size_t end = RunEnd(s.updates, first);
    const auto count = static_cast<uint32_t>(end - first);
    const void* descriptors = DescriptorsOf(s, first);
    if (api == device_api::d3d12 && !compute && head.type == descriptor_type::buffer_unordered_access_view &&
        head.binding == 0 && count == 1 && details.bindings.size() == 1) {
      // Outside Vulkan every location lies in the one injected parameter, so a
      // single location means that parameter is this one view: a root UAV
      // descriptor. With more it is a descriptor table, which a root view call
      // must not address.
      SetGraphicsRootUnorderedAccessView(cmd_list->get_native(), head.parameter,
                                         device->get_resource_view_gpu_address(head.view));
    } else {
      const host::descriptor_table_update update{{}, head.binding, 0, count, head.type, descriptors};
      cmd_list->push_descriptors(stages, injection_layout, head.parameter, update);
    }
    first = end;
  }
}

// Collects, joins and pushes the record's view bindings.
void PushViewBindings(action::ActionContext& context, const ReplacementShader& record,
                      const utils::pipeline::PipelineShaderDetails& details, bool applied, Scratch& s) {
  if (!ViewBindingsHaveLocations(context, record, details, applied)) return;
  host::CommandList* cmd_list = context.cmd_list;
  if (!CollectViewBindingUpdates(cmd_list, record, details, s)) return;
  const bool compute = context.bound_action_stage == kComputeStage;
  if (cmd_list->get_device()->get_api() == device_api::vulkan) {
    PushVulkanViewBindings(cmd_list, details, details.push_layout, compute, record.shader_hash, s);
  } else {
    PushDescriptorRuns(cmd_list, details, details.push_layout, compute, s);
  }
}

// The pipeline bound in place of the game's for this command: the record's
// override, else the replacement made for the bound pipeline when it changes
// the stage the command runs; none else. `*replaced_at_creation`: the game's
// pipeline already runs the replacement program (nothing to bind).
host::pipeline PipelineToBind(const action::ActionContext& context, const ReplacementShader& record,
                              const utils::pipeline::PipelineShaderDetails* details, bool* replaced_at_creation) {
  if (record.pipeline_override) {
    if (const host::pipeline override_pipeline = record.pipeline_override(context.cmd_list)) return override_pipeline;
  }
  const utils::shader::ReplacementPipeline replacement =
      utils::shader::GetReplacementPipeline(context.bound_pipeline, details);
  if (!replacement.found) return {};
  if (!replacement.pipeline) {
    *replaced_at_creation = true;
    return {};
  }
  // The stage the pipeline was found for is one the replacement changes; it
  // is bound with the stages the game bound its own pipeline with.
  if ((context.bound_action_stage & ~replacement.stages) == 0) return replacement.pipeline;
  return {};
}

// D3D12 clone mode: the pipeline's layout has a clone that carries the slot.
bool RunsWithD3D12Clone(device_api api, const utils::pipeline::PipelineShaderDetails& details) {
  return api == device_api::d3d12 && GetOptions().clone_pipeline_layouts && details.push_layout &&
         details.push_layout != details.layout;
}

// D3D12 clone mode: the clone becomes the root signature, which drops the
// game's root arguments; only a pipeline of ours runs with it, and it gets the
// game's arguments (kept by the mirrors) before the block. The game's layout
// and arguments are set again after the command.
void SetCloneRootArguments(host::CommandList* cmd_list, const utils::pipeline::PipelineShaderDetails& details,
                           bool compute, ActionResult& result) {
  int32_t first_added = details.injection_index;
  uint32_t added = first_added >= 0 ? 1 : 0;
  if (!details.bindings.empty()) {
    const auto parameter = static_cast<int32_t>(details.bindings.begin()->second.parameter_index);
    if (first_added < 0 || parameter < first_added) first_added = parameter;
    ++added;
  }
  detail::ApplyKeptArguments(cmd_list, compute, details.layout, details.push_layout, first_added, added);
  result.restore_root = true;
  result.root_compute = compute;
}

// Pushes the block into the slot of the pipeline's injection layout, keeping
// the game's constant buffer at the slot first where it is bound again after
// the command. False when the layout has no slot (the command is left to the
// game).
bool PushBlockForCommand(host::CommandList* cmd_list, const utils::pipeline::PipelineShaderDetails& details,
                         bool compute, float swapchain_value, ActionResult& result) {
  if (!details.push_layout || details.injection_index == -1) return false;
  const Options& options = GetOptions();
  // Vulkan: the stages of the ranges over the block, in clone mode too (a
  // push must name every stage of each range it touches, and no other).
  const auto vulkan_stages = static_cast<shader_stage>(details.injection_visibility);
  const uint32_t first = options.push_offset_override != 0 ? options.push_offset_override : details.injection_offset;
  if (options.restore_constant_buffer_after_draw && static_cast<int32_t>(details.injection_register) >= 0 &&
      options.injection_register_space == 0) {
    utils::state::StateSnapshot snapshot = utils::state::TakeStateSnapshot(cmd_list);
    if (snapshot.valid) result.saved.push_back({std::move(snapshot), details.injection_register});
  }
  PushInjection(cmd_list, details.push_layout, static_cast<uint32_t>(details.injection_index), compute, first,
                swapchain_value, vulkan_stages);
  return true;
}

// At a draw or dispatch of a replaced shader: asks the record's callbacks,
// sets the clone's root arguments (D3D12 clone mode), pushes the block, binds
// the replacement pipeline and pushes the view bindings. The result says what
// the after and clean-up calls run and undo.
ActionResult ReplaceAndInject(action::ActionContext& context, ReplacementShader& record, float swapchain_value,
                              Scratch& s) {
  host::CommandList* cmd_list = context.cmd_list;
  ActionResult result;
  const host::pipeline pipeline = context.bound_pipeline;
  if (!pipeline || cmd_list == nullptr) return result;
  const utils::pipeline::PipelineShaderDetails* details = action::ContextDetails(context);
  if (details == nullptr) return result;

  if (record.should_draw && !record.should_draw(cmd_list)) {
    result.skip = true;
    return result;
  }
  if (record.after_action) result.after = &record.after_action;
  if (record.should_replace && !record.should_replace(cmd_list)) return result;
  const bool inject = !record.should_inject || record.should_inject(cmd_list);

  bool applied = false;  // the command runs the replacement program
  const host::pipeline bound = PipelineToBind(context, record, details, &applied);
  host::Device* device = cmd_list->get_device();
  const device_api api = device != nullptr ? device->get_api() : device_api{};
  const bool cbuffer_mode = GetOptions().d3d12_constant_buffer_injection && api == device_api::d3d12;
  const bool compute = context.bound_action_stage == kComputeStage;
  if (RunsWithD3D12Clone(api, *details)) {
    if (!bound) return result;
    SetCloneRootArguments(cmd_list, *details, compute, result);
  }
  if (detail::State().injection_count > 0 && inject && !cbuffer_mode &&
      !PushBlockForCommand(cmd_list, *details, compute, swapchain_value, result)) {
    return result;
  }
  if (bound) {
    const auto bind_stages = static_cast<host::pipeline_stage>(context.bound_stages);
    cmd_list->bind_pipeline(bind_stages, bound);
    applied = true;
    if (bound != pipeline) {
      result.game_pipeline = pipeline;
      result.game_stages = bind_stages;
    }
  }
  if (!record.view_bindings.empty()) PushViewBindings(context, record, *details, applied, s);
  return result;
}

// Whether a draw found its command list without a swap-chain record (said
// once: it holds for every draw of such a list).
std::atomic<bool> missing_swapchain_record_said{false};

// The value a draw's push carries in the swap chain's place: that of the
// first render target the list has bound (-1: none).
float SwapchainValueOfDraw(host::CommandList* cmd_list) {
  if (GetOptions().swapchain_value_target == nullptr) return -1.0f;
  const utils::swapchain::CommandListRecord* targets = utils::swapchain::GetCommandListRecord(cmd_list);
  if (targets == nullptr) {
    if (!missing_swapchain_record_said.exchange(true)) log::Error(kWhere, "swapchain state is null");
    return -1.0f;
  }
  if (targets->render_target_views.empty()) return -1.0f;
  return utils::resource::GetResourceValue(targets->render_target_views.front());
}

template <uint32_t kBit>
void OnCommandAction(action::ActionContext* context, void* user_data, action::CommandActionResult* out) {
  if (context == nullptr || user_data == nullptr || out == nullptr) return;
  auto& record = *static_cast<ReplacementShader*>(user_data);
  Scratch& s = utils::PerThread<ScratchSet>()[action::ActionIndex(kBit)];
  if (s.serial != context->action_serial) {
    s.serial = context->action_serial;
    s.used = 0;  // items of earlier actions are dropped
  }

  float swapchain_value = -1.0f;
  if constexpr (kBit != action::kDispatch) swapchain_value = SwapchainValueOfDraw(context->cmd_list);

  ActionResult result = ReplaceAndInject(*context, record, swapchain_value, s);
  if (result.skip) {
    RestoreConstantBuffers(context->cmd_list, kBit, result.saved);
    out->skip = 1;
    return;
  }
  if (result.after == nullptr && result.saved.empty() && !result.game_pipeline && !result.restore_root) return;
  if (s.used == s.items.size()) s.items.emplace_back();
  PendingItem& item = s.items[s.used++];
  item.after = result.after;
  item.saved = std::move(result.saved);
  item.action_bit = kBit;
  item.game_pipeline = result.game_pipeline;
  item.game_stages = result.game_stages;
  item.restore_root = result.restore_root;
  item.root_compute = result.root_compute;
  out->argument = &item;
  if (item.after != nullptr) out->after = &AfterCall;
  out->cleanup = &CleanupCall;
}

}  // namespace

void RegisterCommandActions(ReplacementShader& record) {
  static const action::ActionCallbacks kCallbacks = {
      &OnCommandAction<action::kDraw>, &OnCommandAction<action::kDrawIndexed>, &OnCommandAction<action::kDispatch>,
      &OnCommandAction<action::kDrawOrDispatchIndirect>, &OnCommandAction<action::kDispatchMesh>};
  action::Register(&owner_tag, &record, action::kAllActions, record.shader_hash, kCallbacks);
}

void UnregisterCommandActions() { action::RemoveOwner(&owner_tag); }

namespace detail {

void ResetDrawInjectionForTesting() { missing_swapchain_record_said.store(false); }

}  // namespace detail

void OnForgetCommandList(host::CommandList* cmd_list) {
  detail::ForgetKeptArguments(cmd_list);
  detail::ReleaseListTables(cmd_list);
}

void OnPresent(host::CommandQueue* queue, host::Swapchain* swapchain, const host::rect*, const host::rect*, uint32_t,
               const host::rect*) {
  const Options& options = GetOptions();
  const detail::ModuleState& state = detail::State();
  host::Device* device = swapchain != nullptr ? swapchain->get_device() : queue != nullptr ? queue->get_device() : nullptr;
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return;
  if (state.any_index) {
    std::lock_guard lock(counted_draws_mutex);
    counted_draws.clear();
  }
  const device_api api = device->get_api();
  if (api == device_api::d3d12 && options.d3d12_constant_buffer_injection && data->root_constants_range.buffer &&
      state.injection_data != nullptr) {
    std::lock_guard lock(*data->buffer_lock);
    void* mapped = nullptr;
    const uint64_t bytes = uint64_t{state.injection_count} * 4;
    if (!device->map_buffer_region(data->root_constants_range.buffer, data->root_constants_range.offset, bytes,
                                   host::map_access::write_only, &mapped) ||
        mapped == nullptr) {
      return;
    }
    float values[utils::PublishedBlock::kCapacity];
    detail::PublishedInjection().Read(values, state.injection_count);
    std::memcpy(mapped, values, bytes);
    device->unmap_buffer_region(data->root_constants_range.buffer);
  }
  if (options.push_injection_at_present && queue != nullptr && state.injection_count > 0) {
    host::CommandList* cmd_list = queue->get_immediate_command_list();
    const utils::state::CommandListState* list_state = utils::state::GetCommandListState(cmd_list);
    host::pipeline pipeline = utils::state::GetBoundPipeline(list_state, host::pipeline_stage::pixel_shader);
    if (!pipeline) pipeline = utils::state::GetBoundPipeline(list_state, host::pipeline_stage::vertex_shader);
    if (!pipeline) return;
    utils::pipeline::PipelineSharedData* pipelines = utils::pipeline::SharedData();
    if (pipelines == nullptr) return;
    host::pipeline_layout layout{};
    int32_t index = -1;
    uint32_t offset = 0;
    shader_stage visibility = shader_stage::all;
    pipelines->pipelines.Visit(pipeline.handle, [&](const utils::pipeline::PipelineRecord& record) {
      layout = record.details.push_layout;
      index = record.details.injection_index;
      offset = record.details.injection_offset;
      visibility = static_cast<shader_stage>(record.details.injection_visibility);
    });
    if (!layout || index == -1) return;
    uint32_t stages = host::to_bits(shader_stage::all_graphics);
    if (api == device_api::d3d9) stages = host::to_bits(shader_stage::pixel);
    if (api == device_api::vulkan) stages = host::to_bits(visibility);
    const uint32_t first = options.push_offset_override != 0 ? options.push_offset_override : offset;
    const uint32_t count = detail::InjectionSlotSize(layout, state.injection_count);
    float values[utils::PublishedBlock::kCapacity];
    detail::PublishedInjection().Read(values, count);
    cmd_list->push_constants(static_cast<shader_stage>(stages), layout, static_cast<uint32_t>(index), first, count,
                             values);
  }
}

namespace {

// The clone of a game layout (D3D12 and Vulkan clone mode), or 0.
host::pipeline_layout CloneOf(host::CommandList* cmd_list, host::pipeline_layout layout, device_api* api) {
  if (cmd_list == nullptr || !layout) return {};
  host::Device* device = cmd_list->get_device();
  *api = device != nullptr ? device->get_api() : device_api{};
  if (*api != device_api::d3d12 && *api != device_api::vulkan) return {};
  host::pipeline_layout clone{};
  utils::pipeline_layout::VisitPipelineLayout(layout, [&](const utils::pipeline_layout::PipelineLayoutRecord& r) {
    if (r.injection_layout != layout) clone = r.injection_layout;
  });
  return clone;
}

// On D3D12 the mirrors only keep the game's arguments (root_arguments.hpp):
// setting them on the clone as they come would drop the game's.
bool IsD3D12(host::CommandList* cmd_list) {
  host::Device* device = cmd_list != nullptr ? cmd_list->get_device() : nullptr;
  return device != nullptr && device->get_api() == device_api::d3d12;
}

}  // namespace

void OnPushConstants(host::CommandList* cmd_list, shader_stage stages, host::pipeline_layout layout,
                     uint32_t layout_param, uint32_t first, uint32_t count, const void* values) {
  if (IsD3D12(cmd_list)) {
    detail::KeepPushConstants(cmd_list, stages, layout, layout_param, first, count, values);
    return;
  }
  device_api api{};
  const host::pipeline_layout clone = CloneOf(cmd_list, layout, &api);
  if (clone) cmd_list->push_constants(stages, clone, layout_param, first, count, values);
}

void OnPushDescriptors(host::CommandList* cmd_list, shader_stage stages, host::pipeline_layout layout,
                       uint32_t layout_param, const host::descriptor_table_update& update) {
  if (IsD3D12(cmd_list)) {
    detail::KeepPushDescriptors(cmd_list, stages, layout, layout_param, update);
    return;
  }
  device_api api{};
  const host::pipeline_layout clone = CloneOf(cmd_list, layout, &api);
  if (!clone) return;
  cmd_list->push_descriptors(stages, clone, layout_param, update);
  // Outside Vulkan the last layout pushed with is the current one: the game's.
  if (api != device_api::vulkan) cmd_list->push_descriptors(stages, layout, layout_param, update);
}

void OnBindDescriptorTables(host::CommandList* cmd_list, shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables) {
  if (count == 0 || tables == nullptr) return;
  if (IsD3D12(cmd_list)) {
    detail::KeepDescriptorTables(cmd_list, stages, layout, first, count, tables);
    return;
  }
  device_api api{};
  const host::pipeline_layout clone = CloneOf(cmd_list, layout, &api);
  if (!clone) return;
  for (uint32_t i = 0; i < count; ++i) {
    cmd_list->bind_descriptor_tables(stages, clone, first + i, 1, &tables[i]);
    if (api != device_api::vulkan) cmd_list->bind_descriptor_tables(stages, layout, first + i, 1, &tables[i]);
  }
}

}  // namespace vantor::mods::shader
