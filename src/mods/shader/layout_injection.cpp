// Pipeline layout injection, the host's handlers: gives the game's layouts a
// slot for the block of injected constants (and the descriptors of view
// bindings), in place while the layout is created, or in a clone or separate
// layout once it exists, and records where the slot ended up in the layout's
// PipelineLayoutRecord.
//
//   - OnCreatePipelineLayout: D3D12 and Vulkan without cloning change the
//     game's list in place; other APIs get the same list built, kept for the
//     separate layout made at init.
//   - OnInitPipelineLayout: takes one path per API family, each returning
//     what it injected: FindSlotMadeInPlace (D3D12, Vulkan), InjectIntoClone
//     (D3D12, Vulkan cloning), InjectSeparateD3D9, InjectSeparateConstantBuffer
//     (D3D10, D3D11, OpenGL); then keeps the arrays and made layouts with the
//     layout and writes the record once.
//   - Describe*: the text of the handlers' long log lines.
//   - OnDestroyPipelineLayout: drops what the layout kept, on any thread.
//   - LayoutCarriesWholeBlock: utils::shader's create-time question.
// The scan and build of parameter lists are in layout_build.cpp, the storage
// in layout_storage.cpp.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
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
constexpr std::string_view kCreateWhere = "mods::shader::OnCreatePipelineLayout";
constexpr std::string_view kInitWhere = "mods::shader::OnInitPipelineLayout";

// Whether a create-time replacement was refused for a layout without the
// whole block (logged once).
std::atomic<bool> create_time_refusal_logged{false};

// A game's layout at init, as every API family's path reads it.
struct InitLayout {
  const Options& options;
  host::Device* device;
  InjectionDeviceData& data;
  host::pipeline_layout layout;
  uint32_t param_count;
  const pipeline_layout_param* params;
  device_api api;
  Scan scan;
  uint32_t injection_count;
  bool inject_constants;
  bool inject_descriptors;
};

// What an API family's path injected for a layout: what the layout's record
// gets, and the separate layout or clone made for it.
struct Injection {
  host::pipeline_layout layout;
  int32_t index = -1;
  uint32_t register_index = 0;
  uint32_t offset = 0;
  int32_t descriptor_index = -1;
  shader_stage visibility{};   // Vulkan: the stages a push of the block names
  host::pipeline_layout made;  // the separate layout or clone (0: none made)
  bool created = true;         // false when the host refused to make it
};

// D3D12 and Vulkan without cloning: the slot was made in the game's list at
// creation.
bool InjectsInPlace(device_api api, const InjectionDeviceData& data) {
  return (api == device_api::d3d12 || api == device_api::vulkan) && !data.clone_layouts;
}

// The game's layout itself, with no slot found yet.
Injection NothingInjected(const InitLayout& in) {
  Injection injection;
  injection.layout = in.layout;
  injection.register_index = in.scan.cbuffer_end;
  return injection;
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

// The slot of `injection` moved to a separate layout of one constants
// parameter (0 on a failure to make it).
void UseSeparateLayout(Injection& injection, host::pipeline_layout separate, bool ok) {
  injection.made = separate;
  injection.layout = separate;
  injection.index = 0;
  injection.created = ok;
}

// D3D9: the whole block through a separate layout.
Injection InjectSeparateD3D9(const InitLayout& in) {
  Injection injection = NothingInjected(in);
  if (!in.inject_constants) return injection;
  bool ok = false;
  const host::pipeline_layout separate = CreateSingleConstantsLayout(in.device, 0, in.injection_count, &ok);
  log::Info(kInitWhere, "Creating D3D9 Injection Layout ", log::Handle(separate.handle), ": ", ok ? 1 : 0, " ");
  UseSeparateLayout(injection, separate, ok);
  return injection;
}

// D3D10, D3D11 and OpenGL: a separate layout with one constant buffer at the
// wanted register, or the first above the game's (the last slot at most).
Injection InjectSeparateConstantBuffer(const InitLayout& in) {
  Injection injection = NothingInjected(in);
  if (!in.inject_constants) return injection;
  uint32_t register_index = in.scan.cbuffer_end;
  if (in.data.register_index != -1 && static_cast<uint32_t>(in.data.register_index) != in.scan.cbuffer_end) {
    log::Warn(kInitWhere, "Forcing cbuffer index ", log::Handle(in.layout.handle), ": ", in.data.register_index, " ");
    register_index = static_cast<uint32_t>(in.data.register_index);
  }
  if (register_index == 14) {  // one past the last of the slots 0 to 13
    register_index = 13;
    log::Warn(kInitWhere, "Using last slot for buffer injection ", log::Handle(in.layout.handle), ": ", "13", " ");
  }
  bool ok = false;
  const host::pipeline_layout separate = CreateSingleConstantsLayout(in.device, register_index, 1, &ok);
  log::Info(kInitWhere, "Creating D3D11 Layout ", log::Handle(separate.handle), ": ", ok ? 1 : 0, " ");
  UseSeparateLayout(injection, separate, ok);
  injection.register_index = register_index;
  return injection;
}

// Whether the created list still has push constants at `index`.
bool PushConstantsAt(const InitLayout& in, int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < in.param_count &&
         in.params[index].type == pipeline_layout_param_type::push_constants;
}

// D3D12: the root constants made for this layout, if the created list still
// has them where they were put.
bool D3D12SlotKept(const InitLayout& in, const PendingLayout& pending) {
  const int32_t made = pending.constants_index;
  return PushConstantsAt(in, made) && in.params[made].push_constants.dx_register_space == in.data.register_space &&
         in.params[made].push_constants.dx_register_index == pending.register_index;
}

// Vulkan: the range over the block, if the created list's push constants
// still reach the block's end.
bool VulkanSlotKept(const InitLayout& in, const PendingLayout& pending) {
  uint32_t push_constant_end = 0;
  for (uint32_t i = 0; i < in.param_count; ++i) {
    if (in.params[i].type != pipeline_layout_param_type::push_constants) continue;
    const host::constant_range& c = in.params[i].push_constants;
    push_constant_end = std::max(push_constant_end, EndOf(c.offset, c.count));
  }
  return PushConstantsAt(in, pending.constants_index) &&
         uint64_t{pending.vulkan_offset} + in.injection_count <= push_constant_end;
}

// D3D12: the push-descriptors parameter made for this layout, if the created
// list still has it where it was put (-1: not).
int32_t D3D12DescriptorParamKept(const InitLayout& in, const PendingLayout& pending) {
  const int32_t added = pending.descriptor_index;
  if (added < 0 || static_cast<uint32_t>(added) >= in.param_count) return -1;
  const pipeline_layout_param_type type = in.params[added].type;
  return type == pipeline_layout_param_type::push_descriptors ||
                 type == pipeline_layout_param_type::push_descriptors_with_ranges
             ? added
             : -1;
}

// D3D12 and Vulkan without cloning: finds the slot that OnCreatePipelineLayout
// made in the game's list and keeps the arrays it handed to the host with the
// layout. None (logged) when no arrays wait or the slot is gone.
std::optional<Injection> FindSlotMadeInPlace(const InitLayout& in) {
  auto& pending_layouts = Pending().layouts;
  if (pending_layouts.empty()) {
    log::Warn(kInitWhere, "Params not created for: ", log::Handle(in.layout.handle));
    return std::nullopt;
  }
  PendingLayout pending = std::move(pending_layouts.back());
  pending_layouts.pop_back();
  const bool vulkan = in.api == device_api::vulkan;
  Injection injection = NothingInjected(in);
  if (in.inject_constants && !vulkan && D3D12SlotKept(in, pending)) {
    injection.index = pending.constants_index;
    injection.register_index = pending.register_index;
  }
  if (in.inject_constants && vulkan && VulkanSlotKept(in, pending)) {
    injection.index = pending.constants_index;
    injection.offset = pending.vulkan_offset;
    injection.visibility = pending.vulkan_stages;
  }
  if (in.inject_descriptors) {
    injection.descriptor_index = vulkan ? FindDescriptorParam(in.api, in.param_count, in.params, in.data)
                                        : D3D12DescriptorParamKept(in, pending);
  }
  RetainAndReplace(in.device, in.data, in.layout, {std::move(pending.params), std::move(pending.ranges), {}});
  if (in.inject_constants && injection.index == -1) {
    log::Warn(kInitWhere, "Injection index not found for ", log::Handle(in.layout.handle), " ");
    return std::nullopt;
  }
  if (!vulkan && injection.index >= 0 && in.params[injection.index].push_constants.count < in.injection_count) {
    detail::SetTruncatedSlot(in.layout, in.params[injection.index].push_constants.count);
  } else {
    detail::ForgetTruncatedSlot(in.layout);
  }
  return injection;
}

// Appends, after each label, the register and space of the device's first
// descriptor range and the count of its first range list (0 without one).
void AppendDescriptorPlace(std::string& line, const InjectionDeviceData& data, std::string_view register_label,
                           std::string_view space_label, std::string_view count_label) {
  const std::vector<descriptor_range> ranges = FirstRangeList(data);
  log::Append(line, register_label);
  log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_index);
  log::Append(line, space_label);
  log::Append(line, ranges.empty() ? 0u : ranges[0].dx_register_space);
  log::Append(line, count_label);
  log::Append(line, SumOfCounts(ranges));
}

// "Cloning D3D12/Vulkan Layout <game> => <clone>, b<register>,space<space>, ...: OK"
std::string DescribeClone(const InitLayout& in, const Built& built, uint32_t register_index,
                          host::pipeline_layout clone, bool ok) {
  const bool vulkan = in.api == device_api::vulkan;
  std::string line = "Cloning D3D12/Vulkan Layout ";
  log::Append(line, log::Handle(in.layout.handle));
  log::Append(line, " => ");
  log::Append(line, log::Handle(clone.handle));
  if (built.inject_constants) {
    log::Append(line, ", b");
    log::Append(line, register_index);
    log::Append(line, ",space");
    log::Append(line, in.data.register_space);
    log::Append(line, ", param_index: ");
    log::Append(line, built.constants_index);
    log::Append(line, ", slots : ");
    log::Append(line, in.injection_count);
  }
  if (built.inject_descriptors) {
    log::Append(line, ", descriptor_index: ");
    log::Append(line, vulkan ? static_cast<int32_t>(built.first_new_set) : built.descriptor_index);
    if (vulkan) {
      log::Append(line, ", descriptor_sets: ");
      log::Append(line, DeviceSets(in.data));
    } else {
      AppendDescriptorPlace(line, in.data, ", descriptor_register: ", ", descriptor_space: ", ", descriptor_count: ");
    }
  }
  line.append(ok ? ": OK" : ": FAILED");
  return line;
}

// D3D12 and Vulkan cloning: the game's layout stays, a changed copy carries
// the block and the descriptors. None when the builder refuses (logged).
std::optional<Injection> InjectIntoClone(const InitLayout& in) {
  const bool vulkan = in.api == device_api::vulkan;
  uint32_t register_index = vulkan ? 0 : in.scan.cbuffer_end;
  if (!vulkan && in.data.register_index != -1) register_index = static_cast<uint32_t>(in.data.register_index);
  const Built built = BuildParams(in.options, in.injection_count, BuildMode::clone, in.api, in.data, in.scan,
                                  register_index, in.param_count, in.params, in.layout);
  if (built.status != Built::Status::ok) return std::nullopt;
  log::Debug(kInitWhere, "Cloning D3D12/Vulkan Layout ", log::Handle(in.layout.handle));
  host::pipeline_layout clone{};
  const bool ok = in.device->create_pipeline_layout(static_cast<uint32_t>(built.params.size()), built.params.data(),
                                                    &clone) &&
                  clone;
  if (!ok) clone = {};
  Injection injection = NothingInjected(in);
  injection.made = clone;
  injection.layout = clone;
  injection.index = built.constants_index;
  injection.created = ok;
  injection.descriptor_index = vulkan ? (built.inject_descriptors ? static_cast<int32_t>(built.first_new_set) : -1)
                                      : built.descriptor_index;
  injection.register_index = register_index;
  if (vulkan) {
    injection.offset = built.vulkan_binding_offset;
    injection.visibility = built.push_stages;
  }
  const std::string line = DescribeClone(in, built, register_index, clone, ok);
  if (ok) {
    log::Info(kInitWhere, line);
  } else {
    log::Error(kInitWhere, line);
  }
  return injection;
}

// The path of the layout's API family. None: the layout gets no record.
std::optional<Injection> InjectForApi(const InitLayout& in) {
  if (in.api == device_api::d3d9) return InjectSeparateD3D9(in);
  if (InjectsInPlace(in.api, in.data)) return FindSlotMadeInPlace(in);
  if (in.api == device_api::d3d12 || in.api == device_api::vulkan) return InjectIntoClone(in);
  return InjectSeparateConstantBuffer(in);
}

// Where each register of the view bindings lies in the injection layout:
// Vulkan, a binding of one of the device's sets; elsewhere a binding of the
// one descriptor parameter added.
void RecordBindingLocations(const InitLayout& in, const Injection& injection,
                            utils::pipeline_layout::PipelineLayoutRecord& record) {
  record.bindings.clear();
  if (!in.inject_descriptors) return;
  if (in.api == device_api::vulkan) {
    for (uint32_t set = 0; set < in.data.descriptor_ranges.size(); ++set) {
      for (const descriptor_range& r : in.data.descriptor_ranges[set]) {
        for (uint32_t j = 0; j < r.count; ++j) {
          record.bindings[{static_cast<uint32_t>(r.type), r.dx_register_index + j, r.dx_register_space}] = {
              set, r.binding + j};
        }
      }
    }
  } else if (injection.descriptor_index >= 0) {
    for (const descriptor_range& r : FirstRangeList(in.data)) {
      for (uint32_t j = 0; j < r.count; ++j) {
        record.bindings[{static_cast<uint32_t>(r.type), r.dx_register_index + j, r.dx_register_space}] = {
            static_cast<uint32_t>(injection.descriptor_index), r.binding + j};
      }
    }
  }
}

void WriteInjectionRecord(const InitLayout& in, const Injection& injection) {
  utils::pipeline_layout::WritePipelineLayoutData(in.layout, [&](utils::pipeline_layout::PipelineLayoutRecord& record) {
    record.injection_layout = injection.layout;
    record.push_layout = injection.layout;
    record.injection_index = injection.index;
    record.injection_register = injection.register_index;
    record.injection_offset = injection.offset;
    record.injection_visibility = host::to_bits(injection.visibility);
    RecordBindingLocations(in, injection, record);
    record.flag = 0;
  });
}

// "<layout>, injection index: <i>, descriptor injection index: <d>, ..."
std::string DescribeInjection(const InitLayout& in, const Injection& injection) {
  std::string line;
  log::Append(line, log::Handle(in.layout.handle));
  log::Append(line, ", injection index: ");
  log::Append(line, injection.index);
  log::Append(line, ", descriptor injection index: ");
  log::Append(line, injection.descriptor_index);
  log::Append(line, ", descriptor injection count: ");
  log::Append(line, in.inject_descriptors ? DeviceRangeCount(in.data) : 0u);
  log::Append(line, ", injection layout: ");
  log::Append(line, log::Handle(injection.layout.handle));
  if (in.api == device_api::vulkan) {
    log::Append(line, ", injection offset: ");
    log::Append(line, injection.offset);
  }
  if (IsDxApi(in.api)) {
    log::Append(line, ", cbvIndex:");
    log::Append(line, injection.register_index);
  }
  log::Append(line, " ");
  return line;
}

// The register the block takes in a list at creation; none (logged) when the
// list refuses it: a constant buffer of the game's at or above the wanted
// register, or push constants of the game's where they are not allowed.
std::optional<uint32_t> CreateTimeRegister(const Options& options, device_api api, const InjectionDeviceData& data,
                                           const Scan& scan) {
  const bool dx = IsDxApi(api);
  uint32_t register_index = scan.cbuffer_end;
  if (dx && data.register_index != -1) {
    const auto wanted = static_cast<uint32_t>(data.register_index);
    if (scan.cbuffer_end > wanted) {
      log::Debug(kCreateWhere, "Pipeline layout index mismatch, actual: ", scan.cbuffer_end, ", expected: ", wanted);
      return std::nullopt;
    }
    register_index = wanted;
  }
  const bool extend = api == device_api::vulkan && VulkanExtends(scan);
  if (scan.push_constant_params > 0 && !options.allow_existing_push_constants && !extend) {
    if (dx) {
      log::Warn(kCreateWhere, "Pipeline layout already has push constants: ", scan.push_constant_params,
                " with cbv_index: ", register_index);
    } else {
      log::Warn(kCreateWhere, "Pipeline layout already has push constants: ", scan.push_constant_params);
    }
    return std::nullopt;
  }
  return register_index;
}

// "will insert cbuffer <r> at root_index <i> with slot count <n>, ... creating
// new size of <count>, ..."
std::string DescribeCreated(device_api api, const InjectionDeviceData& data, const Scan& scan, const Built& built,
                            uint32_t register_index, uint32_t new_count, const pipeline_layout_param* new_params) {
  const bool vulkan = api == device_api::vulkan;
  std::string line;
  if (built.inject_constants) {
    if (IsDxApi(api)) {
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
      log::Append(line, DeviceSets(data));
    } else {
      const std::vector<descriptor_range> ranges = FirstRangeList(data);
      log::Append(line, "will insert descriptor type ");
      log::Append(line, ranges.empty() ? std::string_view("unknown") : detail::DescriptorTypeName(ranges[0].type));
      log::Append(line, " at root_index ");
      log::Append(line, built.descriptor_index);
      AppendDescriptorPlace(line, data, " mapped to register ", " space ", " count ");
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
      log::Append(line, DeviceSets(data));
    }
  }
  log::Append(line, ", newParams: ");
  log::Append(line, detail::AddressOf(new_params));
  log::Append(line, " ");
  return line;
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
  if (param_count == 0) {
    log::Debug(kCreateWhere, "Skipping empty pipeline layout creation");
    return false;
  }
  if (param_count == kWrongParamCount) {
    log::Debug(kCreateWhere, "Wrong param count: ", param_count);
    return false;
  }
  if (params == nullptr || device == nullptr) return false;
  const Options& options = GetOptions();
  if (options.layout_filter && !options.layout_filter(device, param_count, params)) return false;

  const InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) {
    log::Error(kCreateWhere, "Device data not found on ", log::Handle(device));
    return false;
  }
  const device_api api = device->get_api();
  const Scan scan = ScanParams(options, api, param_count, params, data->register_space, IsDxApi(api));
  const std::optional<uint32_t> register_index = CreateTimeRegister(options, api, *data, scan);
  if (!register_index) return false;

  Built built = BuildParams(options, detail::State().injection_count, BuildMode::create, api, *data, scan,
                            *register_index, param_count, params, {});
  if (built.status != Built::Status::ok) return false;

  const auto new_count = static_cast<uint32_t>(built.params.size());
  Pending().layouts.push_back({std::move(built.params), std::move(built.ranges), built.constants_index,
                               *register_index, built.descriptor_index, built.vulkan_binding_offset,
                               built.push_stages});
  params = Pending().layouts.back().params.data();
  param_count = new_count;
  log::Info(kCreateWhere, DescribeCreated(api, *data, scan, built, *register_index, new_count, params));
  return true;
}

void OnInitPipelineLayout(host::Device* device, uint32_t param_count, const pipeline_layout_param* params,
                          host::pipeline_layout layout) {
  if (params == nullptr) param_count = 0;
  const Options& options = GetOptions();
  if (options.init_layout_filter && !options.init_layout_filter(device, layout, param_count, params)) return;
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return;

  const device_api api = device->get_api();
  const uint32_t injection_count = detail::State().injection_count;
  const InitLayout in{options,
                      device,
                      *data,
                      layout,
                      param_count,
                      params,
                      api,
                      ScanParams(options, api, param_count, params, data->register_space, true),
                      injection_count,
                      injection_count > 0 && !(api == device_api::d3d12 && options.d3d12_constant_buffer_injection),
                      !data->descriptor_params.empty()};
  // What the layout keeps outside the in-place path: the arrays handed to the
  // host for it (D3D9, D3D10, D3D11, OpenGL) and the layout made for it.
  LayoutStorage own;
  const bool took_pending = !InjectsInPlace(api, *data) && TakePendingFor(params, own);
  std::optional<Injection> injection = InjectForApi(in);
  if (!injection) return;
  own.own_layout = injection->made;
  if (took_pending || own.own_layout) RetainAndReplace(device, *data, layout, std::move(own));

  // A failed creation records no injection layout rather than a handle the
  // host never made.
  if (!injection->created) {
    injection->layout = {};
    injection->index = -1;
    injection->descriptor_index = -1;
  }
  WriteInjectionRecord(in, *injection);
  log::Info(kInitWhere, DescribeInjection(in, *injection));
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