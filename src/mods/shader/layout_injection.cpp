// Pipeline layout injection, the host's handlers: gives the game's layouts a
// slot for the block of injected constants (and the descriptors of view
// bindings), in place while the layout is created, or in a clone or separate
// layout once it exists, and records where the slot ended up in the layout's
// PipelineLayoutRecord.
//
//   - OnCreatePipelineLayout: D3D12 and Vulkan without cloning change the
//     game's list in place; other APIs get the same list built, kept for the
//     separate layout made at init.
//   - OnInitPipelineLayout: finds the slot made in place, or makes the clone
//     (D3D12, Vulkan) or the separate layout (D3D9, D3D10, D3D11, OpenGL),
//     keeps the arrays and made layouts with the layout, writes the record.
//   - OnDestroyPipelineLayout: drops what the layout kept, on any thread.
//   - LayoutCarriesWholeBlock: utils::shader's create-time question.
// The scan and build of parameter lists are in layout_build.cpp, the storage
// in layout_storage.cpp.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/log.hpp"
#include "mods/shader/layout_build.hpp"
#include "mods/shader/layout_storage.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace vantor::mods::shader {

namespace log = binding::log;
using detail::BuildMode;
using detail::BuildParams;
using detail::Built;
using detail::DeviceRangeCount;
using detail::DeviceSets;
using detail::EndOf;
using detail::FindDescriptorParam;
using detail::FirstRangeList;
using detail::IsDxApi;
using detail::LayoutStorage;
using detail::Pending;
using detail::PendingLayout;
using detail::RetainAndReplace;
using detail::Scan;
using detail::ScanParams;
using detail::SumOfCounts;
using detail::TakePendingFor;
using host::descriptor_range;
using host::device_api;
using host::pipeline_layout_param;
using host::pipeline_layout_param_type;
using host::shader_stage;

namespace {

constexpr uint32_t kWrongParamCount = 0xFFFFFFFF;

// Whether a create-time replacement was refused for a layout without the
// whole block (logged once).
std::atomic<bool> create_time_refusal_logged{false};

// What OnInitPipelineLayout writes into the layout's record.
struct Injection {
  host::pipeline_layout layout;
  int32_t index = -1;
  uint32_t register_index = 0;
  uint32_t offset = 0;
  int32_t descriptor_index = -1;
  shader_stage visibility{};  // Vulkan: the stages a push of the block names
};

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
  ResetLayoutStorageForTesting();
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
  const Scan scan = ScanParams(options, api, param_count, params, data->register_space, dx);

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

  Built built = BuildParams(options, detail::State().injection_count, BuildMode::create, api, *data, scan,
                            register_index, param_count, params, {});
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
  const Scan scan = ScanParams(options, api, param_count, params, data->register_space, true);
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
    Built built = BuildParams(options, state.injection_count, BuildMode::clone, api, *data, scan, register_index,
                              param_count, params, layout);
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

  utils::pipeline_layout::WritePipelineLayoutData(layout, [&](utils::pipeline_layout::PipelineLayoutRecord& record) {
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