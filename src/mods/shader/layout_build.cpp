// Layout injection, scan and build: what a game's parameter list holds
// (registers, root cost, push constants) and the changed list with the slot
// for the block and the view bindings' descriptors. Pure functions of the
// list, the options, the block size and the device's injection data: no host
// call, no storage; refusals are logged.
#include "mods/shader/layout_build.hpp"

#include <algorithm>
#include <utility>

#include "binding/log.hpp"
#include "mods/shader/module_state.hpp"

namespace vantor::mods::shader::detail {

namespace log = binding::log;
using host::descriptor_range;
using host::descriptor_range_with_static_samplers;
using host::device_api;
using host::pipeline_layout_param;
using host::pipeline_layout_param_type;
using host::shader_stage;

// Root signature budget of D3D12, in 32-bit values.
constexpr uint32_t kRootBudget = 64;

static bool IsRootDescriptorType(host::descriptor_type type) {
  return type == host::descriptor_type::buffer_shader_resource_view ||
         type == host::descriptor_type::buffer_unordered_access_view ||
         type == host::descriptor_type::constant_buffer || type == host::descriptor_type::acceleration_structure;
}

template <class Range>
static bool IsSingleRootDescriptor(const Range& range) {
  return range.count == 1 && range.binding == 0 && IsRootDescriptorType(range.type);
}

// A range that holds nothing but static samplers costs no root space.
static bool IsPureStaticSampler(const descriptor_range_with_static_samplers& range) {
  return range.type == host::descriptor_type::sampler && range.static_samplers != nullptr;
}

static bool HasNonSamplerRange(const host::descriptor_range_with_static_samplers_list& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.ranges[i].count != 0 && !IsPureStaticSampler(list.ranges[i])) return true;
  }
  return false;
}

static bool HasRanges(const host::descriptor_range_list& list) { return list.ranges != nullptr && list.count > 0; }
static bool HasRanges(const host::descriptor_range_with_static_samplers_list& list) {
  return list.ranges != nullptr && list.count > 0;
}

uint32_t EndOf(uint32_t first, uint32_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + count, UINT32_MAX));
}



uint32_t RootCost(device_api api, const pipeline_layout_param& param) {
  if (api == device_api::vulkan) return 0;
  const bool dx = IsDxApi(api);
  const bool d3d12 = api == device_api::d3d12;
  switch (param.type) {
    case pipeline_layout_param_type::push_constants:
      return param.push_constants.count;
    case pipeline_layout_param_type::descriptor_table: {
      const auto& list = param.descriptor_table;
      return d3d12 && HasRanges(list) && list.ranges[0].count != 0 ? 1 : 0;
    }
    case pipeline_layout_param_type::push_descriptors: {
      const descriptor_range& r = param.push_descriptors;
      if (!d3d12) return dx ? 2 : 0;
      return r.count == 0 ? 0 : IsSingleRootDescriptor(r) ? 2 : 1;
    }
    case pipeline_layout_param_type::push_descriptors_with_ranges: {
      const auto& list = param.push_descriptors_with_ranges;
      if (!d3d12) return dx ? 2 : 0;
      if (!HasRanges(list) || list.ranges[0].count == 0) return 0;
      return list.count == 1 && IsSingleRootDescriptor(list.ranges[0]) ? 2 : 1;
    }
    case pipeline_layout_param_type::descriptor_table_with_static_samplers: {
      const auto& list = param.descriptor_table_with_static_samplers;
      if (!d3d12) return dx ? 1 : 0;
      return HasRanges(list) && list.ranges[0].count != 0 && HasNonSamplerRange(list) ? 1 : 0;
    }
    case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
      const auto& list = param.push_descriptors_with_static_samplers;
      if (!dx || (HasRanges(list) && list.ranges[0].static_samplers != nullptr)) return 0;
      if (!d3d12) return 2;
      if (HasRanges(list) && list.count == 1 && IsSingleRootDescriptor(list.ranges[0])) return 2;
      return HasRanges(list) && HasNonSamplerRange(list) ? 1 : 0;
    }
  }
  return 0;
}

Scan ScanParams(const Options& options, device_api api, uint32_t count, const pipeline_layout_param* params,
                uint32_t register_space, bool with_cbuffer_end) {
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
    scan.root_dwords += RootCost(api, p);
    switch (p.type) {
      case pipeline_layout_param_type::push_constants: {
        const host::constant_range& c = p.push_constants;
        ++scan.push_constant_params;
        // Root constants are one constant buffer: one register, however
        // many values it holds.
        if (with_cbuffer_end && c.dx_register_space == register_space && c.count != 0) {
          scan.cbuffer_end = std::max(scan.cbuffer_end, EndOf(c.dx_register_index, 1));
        }
        if (vulkan) {
          scan.vulkan_binding_offset = std::max(scan.vulkan_binding_offset, uint64_t{c.offset} + c.count);
          push_constant_stages = push_constant_stages | c.visibility;
        }
        break;
      }
      case pipeline_layout_param_type::descriptor_table:
        see_cbuffers(p.descriptor_table);
        break;
      case pipeline_layout_param_type::push_descriptors:
        see_cbuffer(p.push_descriptors);
        break;
      case pipeline_layout_param_type::push_descriptors_with_ranges:
        break;  // not scanned for registers
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
        see_cbuffers(p.descriptor_table_with_static_samplers);
        break;
      case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
        const auto& list = p.push_descriptors_with_static_samplers;
        see_cbuffers(list);
        if (IsDxApi(api) && HasRanges(list) && list.ranges[0].static_samplers != nullptr && scan.sampler_param < 0) {
          scan.sampler_param = static_cast<int32_t>(i);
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

// Root cost of the descriptor parameter that view bindings add (not Vulkan):
// that parameter is push descriptors (one range or several), charged by the
// rule of the game's parameters; D3D10 and OpenGL, whose game parameters cost
// nothing but their constants, are charged for it as D3D11 is.
static uint32_t DescriptorInjectionCost(device_api api, const pipeline_layout_param& param) {
  return RootCost(IsDxApi(api) ? api : device_api::d3d11, param);
}

uint32_t SumOfCounts(const std::vector<descriptor_range>& ranges) {
  uint32_t sum = 0;
  for (const descriptor_range& r : ranges) sum += r.count;
  return sum;
}

// Whether a range covers a binding: a bounded range from its binding to
// binding + count - array_size, an unbounded one from its binding on.
static bool Covers(const descriptor_range& range, uint32_t binding) {
  if (range.count == host::kUnboundedDescriptorCount) return binding >= range.binding;
  if (range.count == 0) return false;
  return binding >= range.binding && uint64_t{binding} + range.array_size <= uint64_t{range.binding} + range.count;
}

// Merges the device's descriptor sets into the copies of the layout's sets.
// False on a device range that is not a single descriptor.
static bool MergeVulkanSets(ParamArray& params, RangeLists& owned, uint32_t old_count, const InjectionDeviceData& device) {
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
static void AdoptDescriptorParam(pipeline_layout_param& param, std::vector<descriptor_range>& owned,
                          const std::vector<descriptor_range>& device_ranges) {
  if (param.type == pipeline_layout_param_type::descriptor_table ||
      param.type == pipeline_layout_param_type::push_descriptors_with_ranges) {
    owned = device_ranges;
    param.descriptor_table = {static_cast<uint32_t>(owned.size()), owned.empty() ? nullptr : owned.data()};
  }
}



// The guaranteed minimum of Vulkan's maxPushConstantsSize (128 bytes), in
// 32-bit values: a range that ends beyond it may not be valid on the device.
constexpr uint64_t kVulkanPushConstantValues = 32;

// Vulkan: puts the block after the game's push constants (aligned), visible
// to every injection stage: the game's ranges that name an injection stage
// are extended over it, and one new range at `insert` names the injection
// stages no game range names. False (logged) when the block would end beyond
// the push-constant limit.
static bool PlaceVulkanBlock(const Options& options, uint32_t count, BuildMode mode, const Scan& scan, uint32_t old_count,
                      uint32_t insert, Built& built, host::pipeline_layout layout) {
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

// D3D9, D3D10, D3D11, D3D12 and OpenGL: root constants of the block at
// `target`, cut to what the root budget leaves where truncation is allowed.
// False (logged) when the budget refuses the block.
static bool PlaceRootConstants(const Options& options, uint32_t count, BuildMode mode, device_api api,
                               const InjectionDeviceData& device, const Scan& scan, uint32_t register_index,
                               uint32_t target, Built& built, host::pipeline_layout layout) {
  built.constants_index = static_cast<int32_t>(target);
  const uint64_t spent = scan.root_dwords + built.descriptor_cost;
  uint32_t available = spent >= kRootBudget ? 0 : kRootBudget - static_cast<uint32_t>(spent);
  const bool oversized = count > available;
  if (mode == BuildMode::create && available == 0) {
    log::Warn("mods::shader::OnCreatePipelineLayout", "no dword budget left for constant injection",
              ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost);
    return false;
  }
  if (mode == BuildMode::clone && oversized) {
    log::Warn("mods::shader::OnInitPipelineLayout", log::Handle(layout.handle),
              "shader injection oversized: ", count, "/", available,
              ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost, " ");
    return false;
  }
  built.constant_cost = std::min(count, available);
  host::constant_range range;
  range.offset = 0;
  range.dx_register_index = IsDxApi(api) ? register_index : 0;
  range.dx_register_space = device.register_space;
  range.count = built.constant_cost;
  range.visibility = shader_stage::all;
  built.params[target] = pipeline_layout_param(range);
  if (oversized) {
    log::Warn("mods::shader::OnCreatePipelineLayout", "shader injection oversized: ", count, "/",
              available, ", root_dwords: ", scan.root_dwords, ", descriptor_injection_cost: ", built.descriptor_cost,
              " ");
    if (!options.allow_truncated_injection) return false;
  }
  return true;
}

// The device's descriptor parameters from `insert` on: Vulkan, the sets the
// game's layout does not have; elsewhere the one parameter of the device.
static void AppendDescriptorParams(const InjectionDeviceData& device, bool vulkan, uint32_t existing_sets,
                                   uint32_t insert, Built& built) {
  built.descriptor_index = static_cast<int32_t>(insert);
  if (!vulkan) {
    built.params[insert] = device.descriptor_params[0];
    AdoptDescriptorParam(built.params[insert], built.ranges[insert], device.descriptor_ranges[0]);
    return;
  }
  built.first_new_set = existing_sets;
  for (uint32_t set = existing_sets; set < DeviceSets(device); ++set, ++insert) {
    built.params[insert] = device.descriptor_params[set];
    AdoptDescriptorParam(built.params[insert], built.ranges[insert], device.descriptor_ranges[set]);
  }
}

// Builds the changed parameter list: the game's parameters with a constants
// slot (and descriptor parameters) added. Logs and refuses what cannot be.
Built BuildParams(const Options& options, uint32_t injection_count, BuildMode mode, device_api api,
                  const InjectionDeviceData& device, const Scan& scan, uint32_t register_index, uint32_t old_count,
                  const pipeline_layout_param* old_params, host::pipeline_layout layout) {
  const bool vulkan = api == device_api::vulkan;
  Built built;
  built.inject_constants =
      injection_count > 0 && !(api == device_api::d3d12 && options.d3d12_constant_buffer_injection);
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
  if (IsDxApi(api) && scan.sampler_param >= 0) insert = static_cast<uint32_t>(scan.sampler_param);
  for (uint32_t i = 0; i < old_count; ++i) built.params[i < insert ? i : i + new_params] = old_params[i];

  if (vulkan && built.inject_descriptors && !MergeVulkanSets(built.params, built.ranges, old_count, device)) {
    log::Error(mode == BuildMode::create ? "mods::shader::OnCreatePipelineLayout" : "mods::shader::OnInitPipelineLayout",
               "Vulkan descriptor binding conflict");
    built.status = Built::Status::refused;
    return built;
  }

  if (built.inject_constants) {
    const bool placed =
        vulkan ? PlaceVulkanBlock(options, injection_count, mode, scan, old_count, insert, built, layout)
               : PlaceRootConstants(options, injection_count, mode, api, device, scan, register_index, insert, built,
                                    layout);
    if (!placed) {
      built.status = Built::Status::refused;
      return built;
    }
    if (!built.extend) ++insert;
  }
  if (built.inject_descriptors) AppendDescriptorParams(device, vulkan, existing_sets, insert, built);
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

}  // namespace vantor::mods::shader::detail
