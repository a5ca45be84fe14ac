// Pipeline layout injection: gives the game's layouts a slot for the block of
// injected constants (and the descriptors of view bindings), in place while the
// layout is created, or in a clone or separate layout once it exists, and
// records where the slot ended up in the layout's PipelineLayoutRecord.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "addon/log.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace vantor::mods::shader {

namespace log = addon::log;
using detail::IsDxApi;
using host::descriptor_range;
using host::descriptor_range_with_static_samplers;
using host::device_api;
using host::pipeline_layout_param;
using host::pipeline_layout_param_type;
using host::shader_stage;

namespace {

constexpr uint32_t kRootBudget = 64;
constexpr uint32_t kWrongParamCount = 0xFFFFFFFF;

using ParamArray = std::vector<pipeline_layout_param>;
using RangeLists = std::vector<std::vector<descriptor_range>>;  // one per parameter

// Arrays handed to the host wait here (per thread, last in, first out) until
// the layout exists; the host keeps pointing into them meanwhile.
// With them, where the constants slot went: the changed list may hold game
// parameters of the same kind (root constants in the same space), so the slot
// is recorded when it is made, not searched for afterwards.
struct PendingLayout {
  ParamArray params;
  RangeLists ranges;
  int32_t constants_index = -1;
  uint32_t register_index = 0;
  int32_t descriptor_index = -1;
  uint32_t vulkan_offset = 0;
  shader_stage vulkan_stages{};
};
struct PendingLayoutParams {
  std::vector<PendingLayout> layouts;
};

PendingLayoutParams& Pending() { return utils::PerThread<PendingLayoutParams>(); }

using LayoutStorage = InjectionDeviceData::LayoutStorage;

// Keeps what a layout needs for as long as it lives, in its device's data. A
// handle met again (reused without a destroy) gives back the layout made for
// the old one, which the caller destroys.
host::pipeline_layout Retain(InjectionDeviceData& data, host::pipeline_layout layout, LayoutStorage storage) {
  std::lock_guard lock(data.layouts_lock);
  LayoutStorage& slot = data.layouts[layout.handle];
  const host::pipeline_layout old = slot.own_layout;
  slot = std::move(storage);
  return old != slot.own_layout ? old : host::pipeline_layout{};
}

void RetainAndReplace(host::Device* device, InjectionDeviceData& data, host::pipeline_layout layout,
                      LayoutStorage storage) {
  if (const host::pipeline_layout old = Retain(data, layout, std::move(storage))) device->destroy_pipeline_layout(old);
}

// The arrays that OnCreatePipelineLayout handed to the host for this very
// list, taken off the thread's stack (the APIs without in-place injection,
// whose arrays nothing else takes).
bool TakePendingFor(const pipeline_layout_param* params, LayoutStorage& storage) {
  auto& layouts = Pending().layouts;
  if (layouts.empty() || params == nullptr || layouts.back().params.data() != params) return false;
  storage.params = std::move(layouts.back().params);
  storage.ranges = std::move(layouts.back().ranges);
  layouts.pop_back();
  return true;
}

// Whether a create-time replacement was refused for a layout without the
// whole block (logged once).
std::atomic<bool> create_time_refusal_logged{false};

// Slots that the root budget cut short, by injection layout (rare: most
// processes never have one, and the draw path then skips the lookup).
std::atomic<bool> any_truncated{false};
platform::SharedMutex truncated_mutex;
std::unordered_map<uint64_t, uint32_t>& TruncatedSlots() {
  static auto* slots = new std::unordered_map<uint64_t, uint32_t>();
  return *slots;
}

bool IsRootDescriptorType(host::descriptor_type type) {
  return type == host::descriptor_type::buffer_shader_resource_view ||
         type == host::descriptor_type::buffer_unordered_access_view ||
         type == host::descriptor_type::constant_buffer || type == host::descriptor_type::acceleration_structure;
}

template <class Range>
bool IsSingleRootDescriptor(const Range& range) {
  return range.count == 1 && range.binding == 0 && IsRootDescriptorType(range.type);
}

// A range that holds nothing but static samplers costs no root space.
bool IsPureStaticSampler(const descriptor_range_with_static_samplers& range) {
  return range.type == host::descriptor_type::sampler && range.static_samplers != nullptr;
}

bool HasNonSamplerRange(const host::descriptor_range_with_static_samplers_list& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.ranges[i].count != 0 && !IsPureStaticSampler(list.ranges[i])) return true;
  }
  return false;
}

bool HasRanges(const host::descriptor_range_list& list) { return list.ranges != nullptr && list.count > 0; }
bool HasRanges(const host::descriptor_range_with_static_samplers_list& list) {
  return list.ranges != nullptr && list.count > 0;
}

uint32_t EndOf(uint32_t first, uint32_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + count, UINT32_MAX));
}

// What a parameter list holds, as both handlers need it.
struct Scan {
  uint32_t cbuffer_end = 0;
  uint32_t push_constant_params = 0;
  uint64_t root_dwords = 0;  // summed in 64 bits: 32 would wrap into budget
  int32_t sampler_param = -1;
  // Vulkan only.
  uint64_t vulkan_binding_offset = 0;  // end of the game's push constants, in values
  // The injection stages that no push-constant range of the game names: a
  // new range may name them (a stage in two ranges is invalid); the others
  // read the block through the game's ranges, extended over it.
  shader_stage injection_visibility = shader_stage{};
};

// Vulkan: whether every injection stage already has a range of the game, so
// that the block goes only into (extended) game ranges.
bool VulkanExtends(const Scan& scan) {
  return scan.push_constant_params > 0 && scan.injection_visibility == shader_stage{};
}

Scan ScanParams(device_api api, uint32_t count, const pipeline_layout_param* params, uint32_t register_space,
                bool with_cbuffer_end) {
  const Options& options = GetOptions();
  const bool dx = IsDxApi(api);
  const bool d3d12 = api == device_api::d3d12;
  const bool vulkan = api == device_api::vulkan;
  Scan scan;
  shader_stage push_constant_stages{};
  // Ranges (plain or with static samplers) may hold constant buffers.
  auto see_cbuffer = [&](const auto& range) {
    if (with_cbuffer_end && range.type == host::descriptor_type::constant_buffer &&
        range.dx_register_space == register_space) {
      scan.cbuffer_end = std::max(scan.cbuffer_end, EndOf(range.dx_register_index, range.count));
    }
  };
  auto see_cbuffers = [&](const auto& list) {
    for (uint32_t r = 0; HasRanges(list) && r < list.count; ++r) see_cbuffer(list.ranges[r]);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const pipeline_layout_param& p = params[i];
    switch (p.type) {
      case pipeline_layout_param_type::push_constants: {
        const host::constant_range& c = p.push_constants;
        ++scan.push_constant_params;
        // Root constants are one constant buffer: one register, however
        // many values it holds.
        if (with_cbuffer_end && c.dx_register_space == register_space && c.count != 0) {
          scan.cbuffer_end = std::max(scan.cbuffer_end, EndOf(c.dx_register_index, 1));
        }
        if (!vulkan) scan.root_dwords += c.count;
        if (vulkan) {
          scan.vulkan_binding_offset = std::max(scan.vulkan_binding_offset, uint64_t{c.offset} + c.count);
          push_constant_stages = push_constant_stages | c.visibility;
        }
        break;
      }
      case pipeline_layout_param_type::descriptor_table: {
        const auto& list = p.descriptor_table;
        see_cbuffers(list);
        if (d3d12 && HasRanges(list) && list.ranges[0].count != 0) scan.root_dwords += 1;
        break;
      }
      case pipeline_layout_param_type::push_descriptors: {
        const descriptor_range& r = p.push_descriptors;
        see_cbuffer(r);
        if (d3d12) {
          scan.root_dwords += r.count == 0 ? 0 : IsSingleRootDescriptor(r) ? 2 : 1;
        } else if (dx) {
          scan.root_dwords += 2;
        }
        break;
      }
      case pipeline_layout_param_type::push_descriptors_with_ranges: {
        // Not scanned for registers, but it takes root space like the one
        // that view bindings add.
        const auto& list = p.push_descriptors_with_ranges;
        if (d3d12) {
          if (HasRanges(list) && list.ranges[0].count != 0) {
            scan.root_dwords += list.count == 1 && IsSingleRootDescriptor(list.ranges[0]) ? 2 : 1;
          }
        } else if (dx) {
          scan.root_dwords += 2;
        }
        break;
      }
      case pipeline_layout_param_type::descriptor_table_with_static_samplers: {
        const auto& list = p.descriptor_table_with_static_samplers;
        see_cbuffers(list);
        if (d3d12) {
          if (HasRanges(list) && list.ranges[0].count != 0 && HasNonSamplerRange(list)) scan.root_dwords += 1;
        } else if (dx) {
          scan.root_dwords += 1;
        }
        break;
      }
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        const auto& list = p.push_descriptors_with_static_samplers;
        see_cbuffers(list);
        if (!dx) break;
        if (HasRanges(list) && list.ranges[0].static_samplers != nullptr) {
          if (scan.sampler_param < 0) scan.sampler_param = static_cast<int32_t>(i);
        } else if (d3d12) {
          if (HasRanges(list) && list.count == 1 && IsSingleRootDescriptor(list.ranges[0])) {
            scan.root_dwords += 2;
          } else if (HasRanges(list) && HasNonSamplerRange(list)) {
            scan.root_dwords += 1;
          }
        } else {
          scan.root_dwords += 2;
        }
        break;
      }
    }
  }
  if (vulkan) {
    scan.injection_visibility =
        static_cast<shader_stage>(host::to_bits(options.vulkan_injection_stages) & ~host::to_bits(push_constant_stages));
  }
  return scan;
}

// Root cost of the descriptor parameter that view bindings add (not Vulkan).
uint32_t DescriptorInjectionCost(device_api api, const pipeline_layout_param& param) {
  if (api != device_api::d3d12) return 2;
  switch (param.type) {
    case pipeline_layout_param_type::push_descriptors:
      return param.push_descriptors.count == 0 ? 0 : IsSingleRootDescriptor(param.push_descriptors) ? 2 : 1;
    case pipeline_layout_param_type::push_descriptors_with_ranges: {
      const auto& list = param.push_descriptors_with_ranges;
      if (!HasRanges(list) || list.ranges[0].count == 0) return 0;
      return list.count == 1 && IsSingleRootDescriptor(list.ranges[0]) ? 2 : 1;
    }
    default:
      return 0;
  }
}

uint32_t SumOfCounts(const std::vector<descriptor_range>& ranges) {
  uint32_t sum = 0;
  for (const descriptor_range& r : ranges) sum += r.count;
  return sum;
}

// Whether a range covers a binding: a bounded range from its binding to
// binding + count - array_size, an unbounded one from its binding on.
bool Covers(const descriptor_range& range, uint32_t binding) {
  if (range.count == host::kUnboundedDescriptorCount) return binding >= range.binding;
  if (range.count == 0) return false;
  return binding >= range.binding && uint64_t{binding} + range.array_size <= uint64_t{range.binding} + range.count;
}

// Merges the device's descriptor sets into the copies of the layout's sets.
// False on a device range that is not a single descriptor.
bool MergeVulkanSets(ParamArray& params, RangeLists& owned, uint32_t old_count, const InjectionDeviceData& device) {
  uint32_t set = 0;
  for (uint32_t i = 0; i < old_count && set < device.descriptor_params.size(); ++i) {
    pipeline_layout_param& layout_param = params[i];
    if (layout_param.type == pipeline_layout_param_type::push_constants) continue;
    const pipeline_layout_param& device_param = device.descriptor_params[set];
    const std::vector<descriptor_range>& device_ranges = device.descriptor_ranges[set];
    ++set;
    if (device_ranges.empty() || layout_param.type != pipeline_layout_param_type::descriptor_table ||
        device_param.type != pipeline_layout_param_type::descriptor_table) {
      continue;
    }
    const auto& list = layout_param.descriptor_table;
    std::vector<descriptor_range> merged;
    if (HasRanges(list)) merged.assign(list.ranges, list.ranges + list.count);
    bool conflict = false;
    for (const descriptor_range& range : device_ranges) {
      if (range.count != 1 || range.array_size != 1) return false;
      auto it = std::find_if(merged.begin(), merged.end(),
                             [&](const descriptor_range& r) { return Covers(r, range.binding); });
      if (it == merged.end()) {
        merged.push_back(range);
      } else if (it->type == range.type) {
        it->visibility = it->visibility | range.visibility;
      } else {
        conflict = true;  // this set keeps its own ranges
        break;
      }
    }
    if (conflict) continue;
    std::sort(merged.begin(), merged.end(),
              [](const descriptor_range& a, const descriptor_range& b) { return a.binding < b.binding; });
    owned[i] = std::move(merged);
    layout_param.descriptor_table = {static_cast<uint32_t>(owned[i].size()), owned[i].data()};
  }
  return true;
}

// Points a descriptor parameter of the device at an owned copy of its ranges.
void AdoptDescriptorParam(pipeline_layout_param& param, std::vector<descriptor_range>& owned,
                          const std::vector<descriptor_range>& device_ranges) {
  if (param.type == pipeline_layout_param_type::descriptor_table ||
      param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    owned = device_ranges;
    param.descriptor_table = {static_cast<uint32_t>(owned.size()), owned.empty() ? nullptr : owned.data()};
  }
}

enum class BuildMode { create, clone };

struct Built {
  enum class Status { ok, nothing_to_add, refused } status = Status::ok;
  ParamArray params;
  RangeLists ranges;
  bool inject_constants = false;
  bool inject_descriptors = false;
  bool extend = false;  // Vulkan: no range added, the game's are extended
  int32_t constants_index = -1;
  int32_t descriptor_index = -1;  // first new descriptor parameter
  uint32_t first_new_set = 0;     // Vulkan: set number of the first appended set
  uint32_t constant_cost = 0;
  uint32_t descriptor_cost = 0;
  uint32_t vulkan_binding_offset = 0;  // aligned: where the block starts
  shader_stage push_stages{};          // Vulkan: every stage of a range over the block
};

// The guaranteed minimum of Vulkan's maxPushConstantsSize (128 bytes), in
// 32-bit values: a range that ends beyond it may not be valid on the device.
constexpr uint64_t kVulkanPushConstantValues = 32;

// Vulkan: puts the block after the game's push constants (aligned), visible
// to every injection stage: the game's ranges that name an injection stage
// are extended over it, and one new range at `insert` names the injection
// stages no game range names. False (logged) when the block would end beyond
// the push-constant limit.
bool PlaceVulkanBlock(BuildMode mode, const Scan& scan, uint32_t old_count, uint32_t insert, Built& built,
                      host::pipeline_layout layout) {
  const Options& options = GetOptions();
  const uint32_t count = detail::State().injection_count;
  const uint64_t a = options.vulkan_push_constant_alignment;
  const uint64_t block = a != 0 ? (scan.vulkan_binding_offset + a - 1) / a * a : scan.vulkan_binding_offset;
  const uint64_t block_end = block + count;
  if (block_end > kVulkanPushConstantValues) {
    if (mode == BuildMode::create) {
      log::Warn("mods::shader::OnCreatePipelineLayout", "push constants would end beyond 128 bytes: ",
                block_end * 4);
    } else {
      log::Warn("mods::shader::OnInitPipelineLayout", log::Handle(layout.handle),
                " push constants would end beyond 128 bytes: ", block_end * 4);
    }
    return false;
  }
  built.vulkan_binding_offset = static_cast<uint32_t>(block);
  built.constant_cost = count;
  for (uint32_t i = 0; i < old_count; ++i) {  // Vulkan keeps the game's parameters in place
    pipeline_layout_param& p = built.params[i];
    if (p.type != pipeline_layout_param_type::push_constants ||
        (p.push_constants.visibility & options.vulkan_injection_stages) == shader_stage{}) {
      continue;
    }
    p.push_constants.count = static_cast<uint32_t>(block_end - p.push_constants.offset);
    built.push_stages = built.push_stages | p.push_constants.visibility;
    if (built.constants_index < 0) built.constants_index = static_cast<int32_t>(i);
  }
  if (!built.extend) {
    host::constant_range range;
    range.offset = static_cast<uint32_t>(block);
    range.count = count;
    range.visibility = scan.injection_visibility;
    built.params[insert] = pipeline_layout_param(range);
    built.constants_index = static_cast<int32_t>(insert);
    built.push_stages = built.push_stages | scan.injection_visibility;
  }
  return true;
}

uint32_t DeviceSets(const InjectionDeviceData& device) { return static_cast<uint32_t>(device.descriptor_params.size()); }

// Builds the changed parameter list: the game's parameters with a constants
// slot (and descriptor parameters) added. Logs and refuses what cannot be.
Built BuildParams(BuildMode mode, device_api api, const InjectionDeviceData& device, const Scan& scan,
                  uint32_t register_index, uint32_t old_count, const pipeline_layout_param* old_params,
                  host::pipeline_layout layout) {
  const Options& options = GetOptions();
  const detail::ModuleState& state = detail::State();
  const bool vulkan = api == device_api::vulkan;
  const bool dx = IsDxApi(api);
  Built built;
  built.inject_constants =
      state.injection_count > 0 && !(api == device_api::d3d12 && options.d3d12_constant_buffer_injection);
  built.inject_descriptors = !device.descriptor_params.empty();
  built.extend = vulkan && VulkanExtends(scan);

  uint32_t existing_sets = 0;
  for (uint32_t i = 0; i < old_count; ++i) {
    if (old_params[i].type != pipeline_layout_param_type::push_constants) ++existing_sets;
  }
  const uint32_t device_sets = DeviceSets(device);
  uint32_t new_params = 0;
  if (built.inject_descriptors) new_params += vulkan ? (device_sets > existing_sets ? device_sets - existing_sets : 0) : 1;
  const bool add_constants_param = built.inject_constants && !built.extend;
  if (add_constants_param) new_params += 1;
  if (mode == BuildMode::create && !built.inject_descriptors && !add_constants_param && !built.extend) {
    built.status = Built::Status::nothing_to_add;
    return built;
  }
  if (built.inject_descriptors && !vulkan) built.descriptor_cost = DescriptorInjectionCost(api, device.descriptor_params[0]);

  // Copy the game's parameters; the new ones go before the first
  // push-descriptors parameter with static samplers (DX), else at the end.
  const uint32_t new_count = old_count + new_params;
  built.params.assign(new_count, pipeline_layout_param());
  built.ranges.assign(new_count, {});
  uint32_t insert = old_count;
  if (dx && scan.sampler_param >= 0) insert = static_cast<uint32_t>(scan.sampler_param);
  for (uint32_t i = 0; i < old_count; ++i) built.params[i < insert ? i : i + new_params] = old_params[i];

  if (vulkan && built.inject_descriptors && !MergeVulkanSets(built.params, built.ranges, old_count, device)) {
    log::Error(mode == BuildMode::create ? "mods::shader::OnCreatePipelineLayout" : "mods::shader::OnInitPipelineLayout",
               "Vulkan descriptor binding conflict");
    built.status = Built::Status::refused;
    return built;
  }

  if (built.inject_constants && vulkan) {
    if (!PlaceVulkanBlock(mode, scan, old_count, insert, built, layout)) {
      built.status = Built::Status::refused;
      return built;
    }
    if (!built.extend) ++insert;
  } else if (built.inject_constants) {
    const uint32_t target = insert++;
    built.constants_index = static_cast<int32_t>(target);
    const uint64_t spent = scan.root_dwords + built.descriptor_cost;
    uint32_t available = spent >= kRootBudget ? 0 : kRootBudget - static_cast<uint32_t>(spent);
    const bool oversized = state.injection_count > available;
    if (mode == BuildMode::create && available == 0) {
      log::Warn("mods::shader::OnCreatePipelineLayout", "no dword budget left for constant injection",
                ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost);
      built.status = Built::Status::refused;
      return built;
    }
    if (mode == BuildMode::clone && oversized) {
      log::Warn("mods::shader::OnInitPipelineLayout", log::Handle(layout.handle),
                "shader injection oversized: ", state.injection_count, "/", available,
                ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost, " ");
      built.status = Built::Status::refused;
      return built;
    }
    built.constant_cost = std::min(state.injection_count, available);
    host::constant_range range;
    range.offset = 0;
    range.dx_register_index = dx ? register_index : 0;
    range.dx_register_space = device.register_space;
    range.count = built.constant_cost;
    range.visibility = shader_stage::all;
    built.params[target] = pipeline_layout_param(range);
    if (oversized) {
      log::Warn("mods::shader::OnCreatePipelineLayout", "shader injection oversized: ", state.injection_count, "/",
                available, ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost,
                " ");
      if (!options.allow_truncated_injection) {
        built.status = Built::Status::refused;
        return built;
      }
    }
  }

  if (built.inject_descriptors) {
    built.descriptor_index = static_cast<int32_t>(insert);
    if (vulkan) {
      built.first_new_set = existing_sets;
      for (uint32_t set = existing_sets; set < device_sets; ++set, ++insert) {
        built.params[insert] = device.descriptor_params[set];
        AdoptDescriptorParam(built.params[insert], built.ranges[insert], device.descriptor_ranges[set]);
      }
    } else {
      built.params[insert] = device.descriptor_params[0];
      AdoptDescriptorParam(built.params[insert], built.ranges[insert], device.descriptor_ranges[0]);
    }
  }
  return built;
}

std::vector<descriptor_range> FirstRangeList(const InjectionDeviceData& device) {
  return device.descriptor_ranges.empty() ? std::vector<descriptor_range>{} : device.descriptor_ranges[0];
}

uint32_t DeviceRangeCount(const InjectionDeviceData& device) {
  uint32_t sum = 0;
  for (const auto& list : device.descriptor_ranges) sum += SumOfCounts(list);
  return sum;
}

// What OnInitPipelineLayout writes into the layout's record.
struct Injection {
  host::pipeline_layout layout;
  int32_t index = -1;
  uint32_t register_index = 0;
  uint32_t offset = 0;
  int32_t descriptor_index = -1;
  shader_stage visibility{};  // Vulkan: the stages a push of the block names
};

// Finds the descriptor parameter that in-place injection added.
// On Vulkan the answer is a set number: the parameter's position among the
// parameters that are not push constants.
int32_t FindDescriptorParam(device_api api, uint32_t count, const pipeline_layout_param* params,
                            const InjectionDeviceData& device) {
  const std::vector<descriptor_range> ranges = FirstRangeList(device);
  if (ranges.empty()) return -1;
  const uint32_t total = SumOfCounts(ranges);
  int32_t found = -1;
  int32_t set = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const pipeline_layout_param& p = params[i];
    if (p.type != pipeline_layout_param_type::push_constants) ++set;
    const int32_t index = api == device_api::vulkan ? set : static_cast<int32_t>(i);
    if (p.type == pipeline_layout_param_type::push_descriptors) {
      const descriptor_range& r = p.push_descriptors;
      if (r.type == ranges[0].type && r.dx_register_index == ranges[0].dx_register_index &&
          r.dx_register_space == ranges[0].dx_register_space && r.count == total) {
        found = index;
      }
    } else if (p.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
      const auto& list = p.push_descriptors_with_ranges;
      if (list.count <= 1 || list.ranges == nullptr || list.count != ranges.size()) continue;
      bool equal = true;
      for (uint32_t r = 0; r < list.count && equal; ++r) {
        const descriptor_range& a = list.ranges[r];
        const descriptor_range& b = ranges[r];
        equal = a.binding == b.binding && a.dx_register_index == b.dx_register_index &&
                a.dx_register_space == b.dx_register_space && a.count == b.count && a.type == b.type;
      }
      if (equal) found = index;
    }
  }
  return found;
}

host::pipeline_layout CreateSingleConstantsLayout(host::Device* device, uint32_t register_index, uint32_t count,
                                                  bool* ok) {
  host::constant_range range;
  range.offset = 0;
  range.dx_register_index = register_index;
  range.dx_register_space = 0;
  range.count = count;
  range.visibility = shader_stage::all;
  const pipeline_layout_param param(range);
  host::pipeline_layout created{};
  *ok = device->create_pipeline_layout(1, &param, &created) && created;
  return *ok ? created : host::pipeline_layout{};
}

}  // namespace

namespace detail {

uint32_t InjectionSlotSize(host::pipeline_layout injection_layout, uint32_t injection_count) {
  if (!any_truncated.load(std::memory_order_acquire)) return injection_count;
  std::shared_lock lock(truncated_mutex);
  const auto it = TruncatedSlots().find(injection_layout.handle);
  return it == TruncatedSlots().end() ? injection_count : std::min(it->second, injection_count);
}

void SetTruncatedSlot(host::pipeline_layout layout, uint32_t values) {
  std::lock_guard lock(truncated_mutex);
  TruncatedSlots()[layout.handle] = values;
  any_truncated.store(true, std::memory_order_release);
}

void ForgetTruncatedSlot(host::pipeline_layout layout) {
  if (!any_truncated.load(std::memory_order_acquire)) return;
  std::lock_guard lock(truncated_mutex);
  TruncatedSlots().erase(layout.handle);
}

bool LayoutCarriesWholeBlock(host::Device* device, host::pipeline_layout layout, uint32_t shader_hash) {
  const ModuleState& state = State();
  if (device == nullptr || state.injection_count == 0) return true;
  const device_api api = device->get_api();
  // Elsewhere the block goes through a separate layout; in D3D12 constant
  // buffer mode it is no root constant.
  if (api != device_api::d3d12 && api != device_api::vulkan) return true;
  if (api == device_api::d3d12 && GetOptions().d3d12_constant_buffer_injection) return true;
  uint64_t holds = 0;
  utils::pipeline_layout::VisitPipelineLayout(layout, [&](const utils::pipeline_layout::PipelineLayoutRecord& r) {
    const int32_t index = r.injection_index;
    if (r.injection_layout != layout || index < 0 || static_cast<size_t>(index) >= r.params.size() ||
        r.params[static_cast<size_t>(index)].type != pipeline_layout_param_type::push_constants) {
      return;
    }
    const host::constant_range& c = r.params[static_cast<size_t>(index)].push_constants;
    const uint64_t end = uint64_t{c.offset} + c.count;
    holds = end > r.injection_offset ? end - r.injection_offset : 0;
  });
  if (holds >= state.injection_count) return true;
  if (!create_time_refusal_logged.exchange(true)) {
    log::Warn("mods::shader::OnCreatePipeline", "keeping the game's shader ", log::Hash(shader_hash),
              ": its layout ", log::Handle(layout.handle), " holds ", holds, " of the ", state.injection_count,
              " injected values");
  }
  return false;
}

void ResetLayoutInjectionForTesting() {
  create_time_refusal_logged.store(false);
  Pending() = {};
  std::lock_guard lock(truncated_mutex);
  TruncatedSlots().clear();
  any_truncated.store(false);
}

size_t PendingLayoutCountForTesting() { return Pending().layouts.size(); }
size_t RetainedLayoutCountForTesting(const host::Device* device) {
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return 0;
  std::shared_lock lock(data->layouts_lock);
  return data->layouts.size();
}

}  // namespace detail

bool OnCreatePipelineLayout(host::Device* device, uint32_t& param_count, pipeline_layout_param*& params) {
  constexpr std::string_view kWhere = "mods::shader::OnCreatePipelineLayout";
  if (param_count == 0) {
    log::Debug(kWhere, "Skipping empty pipeline layout creation");
    return false;
  }
  if (param_count == kWrongParamCount) {
    log::Debug(kWhere, "Wrong param count: ", param_count);
    return false;
  }
  if (params == nullptr || device == nullptr) return false;
  const Options& options = GetOptions();
  if (options.layout_filter && !options.layout_filter(device, param_count, params)) return false;

  const InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) {
    log::Error(kWhere, "Device data not found on ", log::Handle(device));
    return false;
  }
  const device_api api = device->get_api();
  const bool dx = IsDxApi(api);
  const bool vulkan = api == device_api::vulkan;
  const Scan scan = ScanParams(api, param_count, params, data->register_space, dx);

  uint32_t register_index = scan.cbuffer_end;
  if (dx && data->register_index != -1) {
    const auto wanted = static_cast<uint32_t>(data->register_index);
    if (scan.cbuffer_end > wanted) {
      log::Debug(kWhere, "Pipeline layout index mismatch, actual: ", scan.cbuffer_end, ", expected: ", wanted);
      return false;
    }
    register_index = wanted;
  }
  const bool extend = vulkan && VulkanExtends(scan);
  if (scan.push_constant_params > 0 && !options.allow_existing_push_constants && !extend) {
    if (dx) {
      log::Warn(kWhere, "Pipeline layout already has push constants: ", scan.push_constant_params,
                " with cbv_index: ", register_index);
    } else {
      log::Warn(kWhere, "Pipeline layout already has push constants: ", scan.push_constant_params);
    }
    return false;
  }

  Built built = BuildParams(BuildMode::create, api, *data, scan, register_index, param_count, params, {});
  if (built.status != Built::Status::ok) return false;

  const auto new_count = static_cast<uint32_t>(built.params.size());
  Pending().layouts.push_back({std::move(built.params), std::move(built.ranges), built.constants_index, register_index,
                              built.descriptor_index, built.vulkan_binding_offset, built.push_stages});
  params = Pending().layouts.back().params.data();
  param_count = new_count;

  std::string line;
  if (built.inject_constants) {
    if (dx) {
      log::Append(line, "will insert cbuffer ");
      log::Append(line, register_index);
    } else {
      log::Append(line, "will insert push constants ");
    }
    log::Append(line, " at root_index ");
    log::Append(line, built.constants_index);
    log::Append(line, " with slot count ");
    log::Append(line, detail::State().injection_count);
  }
  if (built.inject_descriptors) {
    if (built.inject_constants) line.append(", ");
    if (vulkan) {
      log::Append(line, "will insert vulkan descriptor sets from ");
      log::Append(line, built.descriptor_index);
      log::Append(line, " count ");
      log::Append(line, DeviceSets(*data));
    } else {
      const std::vector<descriptor_range> ranges = FirstRangeList(*data);
      log::Append(line, "will insert descriptor type ");
      log::Append(line, ranges.empty() ? std::string_view("unknown") : detail::DescriptorTypeName(ranges[0].type));
      log::Append(line, " at root_index ");
      log::Append(line, built.descriptor_index);
      log::Append(line, " mapped to register ");
      log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_index);
      log::Append(line, " space ");
      log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_space);
      log::Append(line, " count ");
      log::Append(line, SumOfCounts(ranges));
    }
  }
  log::Append(line, " creating new size of ");
  log::Append(line, new_count);
  if (api == device_api::d3d12) {
    log::Append(line, ", root_dwords: ");
    log::Append(line, scan.root_dwords);
    log::Append(line, " => ");
    log::Append(line, scan.root_dwords + built.constant_cost + built.descriptor_cost);
    log::Append(line, ", constant_injection_cost: ");
    log::Append(line, built.constant_cost);
    log::Append(line, ", descriptor_injection_cost: ");
    log::Append(line, built.descriptor_cost);
  }
  if (vulkan && (built.inject_constants || built.inject_descriptors)) {
    log::Append(line, ", vulkan_binding_offset: ");
    log::Append(line, built.vulkan_binding_offset);
    if (built.inject_descriptors) {
      log::Append(line, ", descriptor_sets: ");
      log::Append(line, DeviceSets(*data));
    }
  }
  log::Append(line, ", newParams: ");
  log::Append(line, detail::AddressOf(params));
  log::Append(line, " ");
  log::Info(kWhere, line);
  return true;
}

void OnInitPipelineLayout(host::Device* device, uint32_t param_count, const pipeline_layout_param* params,
                          host::pipeline_layout layout) {
  constexpr std::string_view kWhere = "mods::shader::OnInitPipelineLayout";
  if (params == nullptr) param_count = 0;
  const Options& options = GetOptions();
  if (options.init_layout_filter && !options.init_layout_filter(device, layout, param_count, params)) return;
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return;

  const detail::ModuleState& state = detail::State();
  const device_api api = device->get_api();
  const bool dx = IsDxApi(api);
  const bool vulkan = api == device_api::vulkan;
  const Scan scan = ScanParams(api, param_count, params, data->register_space, true);
  const bool inject_constants =
      state.injection_count > 0 && !(api == device_api::d3d12 && options.d3d12_constant_buffer_injection);
  const bool inject_descriptors = !data->descriptor_params.empty();

  Injection injection;
  injection.layout = layout;
  injection.register_index = scan.cbuffer_end;
  bool created = true;  // false when the host refused a separate layout or clone
  // What the layout keeps outside the in-place path: the arrays handed to the
  // host for it (D3D9, D3D10, D3D11, OpenGL) and the layout made for it.
  LayoutStorage own;
  const bool took_pending = !((api == device_api::d3d12 || vulkan) && !data->clone_layouts) &&
                            TakePendingFor(params, own);

  if (api == device_api::d3d9) {
    if (inject_constants) {
      bool ok = false;
      const host::pipeline_layout separate = CreateSingleConstantsLayout(device, 0, state.injection_count, &ok);
      log::Info(kWhere, "Creating D3D9 Injection Layout ", log::Handle(separate.handle), ": ", ok ? 1 : 0, " ");
      own.own_layout = separate;
      injection.layout = separate;
      injection.index = 0;
      created = ok;
    }
  } else if ((api == device_api::d3d12 || vulkan) && !data->clone_layouts) {
    if (Pending().layouts.empty()) {
      log::Warn(kWhere, "Params not created for: ", log::Handle(layout.handle));
      return;
    }
    PendingLayout pending = std::move(Pending().layouts.back());
    Pending().layouts.pop_back();
    uint32_t push_constant_end = 0;
    for (uint32_t i = 0; i < param_count; ++i) {
      if (params[i].type != pipeline_layout_param_type::push_constants) continue;
      const host::constant_range& c = params[i].push_constants;
      if (vulkan) push_constant_end = std::max(push_constant_end, EndOf(c.offset, c.count));
    }
    // D3D12: the slot made for this layout, if the created list still has it
    // where it was put.
    const int32_t made = pending.constants_index;
    if (api == device_api::d3d12 && inject_constants && made >= 0 && static_cast<uint32_t>(made) < param_count &&
        params[made].type == pipeline_layout_param_type::push_constants &&
        params[made].push_constants.dx_register_space == data->register_space &&
        params[made].push_constants.dx_register_index == pending.register_index) {
      injection.index = made;
      injection.register_index = pending.register_index;
    }
    if (inject_descriptors && !vulkan) {
      const int32_t added = pending.descriptor_index;
      if (added >= 0 && static_cast<uint32_t>(added) < param_count &&
          (params[added].type == pipeline_layout_param_type::push_descriptors ||
           params[added].type == pipeline_layout_param_type::push_descriptors_with_ranges)) {
        injection.descriptor_index = added;
      }
    } else if (inject_descriptors) {
      injection.descriptor_index = FindDescriptorParam(api, param_count, params, *data);
    }

    RetainAndReplace(device, *data, layout, {std::move(pending.params), std::move(pending.ranges), {}});

    if (vulkan && inject_constants && made >= 0 && static_cast<uint32_t>(made) < param_count &&
        params[made].type == pipeline_layout_param_type::push_constants &&
        uint64_t{pending.vulkan_offset} + state.injection_count <= push_constant_end) {
      injection.index = made;
      injection.offset = pending.vulkan_offset;
      injection.visibility = pending.vulkan_stages;
    }
    if (inject_constants && injection.index == -1) {
      log::Warn(kWhere, "Injection index not found for ", log::Handle(layout.handle), " ");
      return;
    }
    if (api == device_api::d3d12 && injection.index >= 0 &&
        params[injection.index].push_constants.count < state.injection_count) {
      detail::SetTruncatedSlot(layout, params[injection.index].push_constants.count);
    } else {
      detail::ForgetTruncatedSlot(layout);
    }
  } else if (api == device_api::d3d12 || vulkan) {
    // Cloning: the game's layout stays, a changed copy carries the injection.
    uint32_t register_index = vulkan ? 0 : scan.cbuffer_end;
    if (!vulkan && data->register_index != -1) register_index = static_cast<uint32_t>(data->register_index);
    Built built = BuildParams(BuildMode::clone, api, *data, scan, register_index, param_count, params, layout);
    if (built.status != Built::Status::ok) return;
    log::Debug(kWhere, "Cloning D3D12/Vulkan Layout ", log::Handle(layout.handle));
    host::pipeline_layout clone{};
    const bool ok = device->create_pipeline_layout(static_cast<uint32_t>(built.params.size()), built.params.data(),
                                                   &clone) &&
                    clone;
    if (!ok) clone = {};
    own.own_layout = clone;
    injection.layout = clone;
    injection.index = built.constants_index;
    created = ok;
    injection.descriptor_index = vulkan ? (built.inject_descriptors ? static_cast<int32_t>(built.first_new_set) : -1)
                                        : built.descriptor_index;
    injection.register_index = register_index;
    if (vulkan) {
      injection.offset = built.vulkan_binding_offset;
      injection.visibility = built.push_stages;
    }
    std::string line = "Cloning D3D12/Vulkan Layout ";
    log::Append(line, log::Handle(layout.handle));
    log::Append(line, " => ");
    log::Append(line, log::Handle(clone.handle));
    if (built.inject_constants) {
      log::Append(line, ", b");
      log::Append(line, register_index);
      log::Append(line, ",space");
      log::Append(line, data->register_space);
      log::Append(line, ", param_index: ");
      log::Append(line, built.constants_index);
      log::Append(line, ", slots : ");
      log::Append(line, state.injection_count);
    }
    if (built.inject_descriptors) {
      log::Append(line, ", descriptor_index: ");
      log::Append(line, vulkan ? static_cast<int32_t>(built.first_new_set) : built.descriptor_index);
      if (vulkan) {
        log::Append(line, ", descriptor_sets: ");
        log::Append(line, DeviceSets(*data));
      } else {
        const std::vector<descriptor_range> ranges = FirstRangeList(*data);
        log::Append(line, ", descriptor_register: ");
        log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_index);
        log::Append(line, ", descriptor_space: ");
        log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_space);
        log::Append(line, ", descriptor_count: ");
        log::Append(line, SumOfCounts(ranges));
      }
    }
    line.append(ok ? ": OK" : ": FAILED");
    if (ok) {
      log::Info(kWhere, line);
    } else {
      log::Error(kWhere, line);
    }
  } else if (inject_constants) {
    // D3D10, D3D11 and OpenGL: a separate layout with one constant buffer.
    uint32_t register_index = scan.cbuffer_end;
    if (data->register_index != -1 && static_cast<uint32_t>(data->register_index) != scan.cbuffer_end) {
      log::Warn(kWhere, "Forcing cbuffer index ", log::Handle(layout.handle), ": ", data->register_index, " ");
      register_index = static_cast<uint32_t>(data->register_index);
    }
    if (register_index == 14) {  // one past the last of the slots 0 to 13
      register_index = 13;
      log::Warn(kWhere, "Using last slot for buffer injection ", log::Handle(layout.handle), ": ", "13", " ");
    }
    bool ok = false;
    const host::pipeline_layout separate = CreateSingleConstantsLayout(device, register_index, 1, &ok);
    log::Info(kWhere, "Creating D3D11 Layout ", log::Handle(separate.handle), ": ", ok ? 1 : 0, " ");
    own.own_layout = separate;
    injection.layout = separate;
    injection.index = 0;
    injection.register_index = register_index;
    created = ok;
  }

  if (took_pending || own.own_layout) RetainAndReplace(device, *data, layout, std::move(own));

  // A failed creation records no injection layout rather than a handle the
  // host never made.
  if (!created) {
    injection.layout = {};
    injection.index = -1;
    injection.descriptor_index = -1;
  }

  utils::pipeline_layout::UpdatePipelineLayoutData(layout, [&](utils::pipeline_layout::PipelineLayoutRecord& record) {
    record.injection_layout = injection.layout;
    record.second_layout = injection.layout;
    record.injection_index = injection.index;
    record.injection_register = injection.register_index;
    record.injection_offset = injection.offset;
    record.injection_visibility = host::to_bits(injection.visibility);
    record.bindings.clear();
    if (inject_descriptors) {
      if (vulkan) {
        for (uint32_t set = 0; set < data->descriptor_ranges.size(); ++set) {
          for (const descriptor_range& r : data->descriptor_ranges[set]) {
            for (uint32_t j = 0; j < r.count; ++j) {
              record.bindings[{static_cast<uint32_t>(r.type), r.dx_register_index + j, r.dx_register_space}] = {
                  set, r.binding + j};
            }
          }
        }
      } else if (injection.descriptor_index >= 0) {
        for (const descriptor_range& r : FirstRangeList(*data)) {
          for (uint32_t j = 0; j < r.count; ++j) {
            record.bindings[{static_cast<uint32_t>(r.type), r.dx_register_index + j, r.dx_register_space}] = {
                static_cast<uint32_t>(injection.descriptor_index), r.binding + j};
          }
        }
      }
    }
    record.flag = 0;
  });

  std::string line;
  log::Append(line, log::Handle(layout.handle));
  log::Append(line, ", injection index: ");
  log::Append(line, injection.index);
  log::Append(line, ", descriptor injection index: ");
  log::Append(line, injection.descriptor_index);
  log::Append(line, ", descriptor injection count: ");
  log::Append(line, inject_descriptors ? DeviceRangeCount(*data) : 0u);
  log::Append(line, ", injection layout: ");
  log::Append(line, log::Handle(injection.layout.handle));
  if (vulkan) {
    log::Append(line, ", injection offset: ");
    log::Append(line, injection.offset);
  }
  if (dx) {
    log::Append(line, ", cbvIndex:");
    log::Append(line, injection.register_index);
  }
  log::Append(line, " ");
  log::Info(kWhere, line);
}

void OnDestroyPipelineLayout(host::Device* device, host::pipeline_layout layout) {
  detail::ForgetTruncatedSlot(layout);
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return;
  host::pipeline_layout own{};
  {
    std::lock_guard lock(data->layouts_lock);
    const auto it = data->layouts.find(layout.handle);
    if (it == data->layouts.end()) return;
    own = it->second.own_layout;
    data->layouts.erase(it);
  }
  // The separate or cloned layout goes with the game's.
  if (own) device->destroy_pipeline_layout(own);
  log::Info("mods::shader::OnDestroyPipelineLayout", log::Handle(layout.handle));
}

}  // namespace vantor::mods::shader
