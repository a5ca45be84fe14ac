// Device set-up for injection: per device, the register of the block, the
// descriptor parameters the view bindings need, a buffer for view bindings that
// supply constant data, and (D3D12 constant-buffer mode) a buffer that carries
// the block.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "binding/log.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::mods::shader {

namespace log = binding::log;
using detail::AddressOf;

namespace {

// Private-data slot of InjectionDeviceData on a device: this module's own.
const host::Guid& DeviceDataId() {
  static const host::Guid id = detail::ModuleOwnId(
      {0x6F1C0B52, 0x8D3E, 0x4A57, {0x9E, 0x21, 0x3B, 0x7C, 0x5D, 0x2A, 0x9F, 0x10}});
  return id;
}

constexpr host::buffer_range kNullRange{};

uint64_t AlignTo256(uint64_t bytes) { return (bytes + 255) & ~uint64_t{255}; }

// A cpu_to_gpu constant buffer of `size` bytes; 0 when the device refuses.
host::resource CreateConstantBuffer(host::Device* device, uint64_t size) {
  const host::resource_desc desc(size, 0, host::memory_heap::cpu_to_gpu, host::resource_usage::constant_buffer);
  host::resource buffer{};
  if (!device->create_resource(desc, nullptr, host::resource_usage::constant_buffer, &buffer, nullptr)) return {};
  return buffer;
}

// The buffers belong to their device: the callables below hold no buffer but
// find the one of the draw's device, so that a binding never hands out the
// buffer of a device that is gone (a use after free on the GPU).

// get_buffer_range of a view binding that supplies constant data: uploads the
// data into its region of the device's shared buffer at every draw.
struct SharedConstantsRange {
  std::function<std::span<const uint32_t>()> get_constants;
  uint64_t key = 0;  // the binding's region in each device's data

  host::buffer_range operator()(host::CommandList* cmd_list) const {
    if (cmd_list == nullptr || !get_constants) return kNullRange;
    host::Device* device = cmd_list->get_device();
    InjectionDeviceData* data = GetInjectionDeviceData(device);
    if (data == nullptr) return kNullRange;
    const auto region = data->shared_regions.find(key);
    if (region == data->shared_regions.end() || !data->shared_constants_buffer) return kNullRange;
    const auto [offset, size] = region->second;
    const host::resource buffer = data->shared_constants_buffer;
    std::lock_guard lock(*data->buffer_lock);
    const std::span<const uint32_t> values = get_constants();
    const uint64_t bytes = values.size_bytes();
    if (bytes == 0 || bytes > size) return kNullRange;
    void* mapped = nullptr;
    if (!device->map_buffer_region(buffer, offset, bytes, host::map_access::write_only, &mapped) || mapped == nullptr) {
      return kNullRange;
    }
    std::memcpy(mapped, values.data(), bytes);
    device->unmap_buffer_region(buffer);
    return {buffer, offset, size};
  }
};

// get_buffer_range of the binding that carries the block in D3D12
// constant-buffer mode; the present hook rewrites the buffer.
struct RootConstantsRange {
  host::buffer_range operator()(host::CommandList* cmd_list) const {
    InjectionDeviceData* data = cmd_list != nullptr ? GetInjectionDeviceData(cmd_list->get_device()) : nullptr;
    if (data == nullptr) return kNullRange;
    std::shared_lock lock(*data->buffer_lock);
    return data->root_constants_range.buffer ? data->root_constants_range : kNullRange;
  }
};

// Key of a binding's region: its record's hash and its position there.
uint64_t RegionKey(uint32_t hash, size_t index) { return (uint64_t{hash} << 32) | static_cast<uint32_t>(index); }

// Bindings whose data goes into the shared buffer: those with constant data and
// no buffer of their own (or the upload callable a previous device installed).
bool TakesSharedConstants(const ViewBinding& binding) {
  return binding.type == host::descriptor_type::constant_buffer && binding.get_constants &&
         (!binding.get_buffer_range || binding.get_buffer_range.target<SharedConstantsRange>() != nullptr);
}

void SetUpSharedConstants(host::Device* device, InjectionDeviceData& data) {
  struct Region {
    ViewBinding* binding;
    uint64_t key;
    std::span<const uint32_t> values;
    uint64_t offset;
    uint64_t size;
  };
  std::vector<Region> regions;
  uint64_t total = 0;
  for (auto& [hash, record] : detail::State().attached_shaders) {
    for (size_t i = 0; i < record.view_bindings.size(); ++i) {
      ViewBinding& binding = record.view_bindings[i];
      if (!TakesSharedConstants(binding)) continue;
      const std::span<const uint32_t> values = binding.get_constants();
      if (values.empty()) continue;
      const uint64_t size = AlignTo256(values.size_bytes());
      regions.push_back({&binding, RegionKey(hash, i), values, total, size});
      total += size;
    }
  }
  if (total == 0) return;

  data.shared_constants_buffer = CreateConstantBuffer(device, total);
  if (!data.shared_constants_buffer) {
    log::Error("mods::shader::OnInitDevice", "failed to create shared constants buffer");
    return;
  }
  void* mapped = nullptr;
  if (!device->map_buffer_region(data.shared_constants_buffer, 0, host::kWholeSize, host::map_access::write_only,
                                 &mapped) ||
      mapped == nullptr) {
    log::Error("mods::shader::OnInitDevice", "failed to map shared constants buffer");
    device->destroy_resource(data.shared_constants_buffer);
    data.shared_constants_buffer = {};
    return;
  }
  for (const Region& region : regions) {
    std::memcpy(static_cast<uint8_t*>(mapped) + region.offset, region.values.data(), region.values.size_bytes());
    data.shared_regions[region.key] = {region.offset, region.size};
    if (region.binding->get_buffer_range.target<SharedConstantsRange>() == nullptr) {
      region.binding->get_buffer_range = SharedConstantsRange{region.binding->get_constants, region.key};
    }
  }
  device->unmap_buffer_region(data.shared_constants_buffer);
}

void SetUpRootConstants(host::Device* device, InjectionDeviceData& data) {
  const Options& options = GetOptions();
  const detail::ModuleState& state = detail::State();
  const uint64_t bytes = uint64_t{state.injection_count} * 4;
  const uint64_t size = AlignTo256(bytes);
  if (host::resource buffer = CreateConstantBuffer(device, size); !buffer) {
    log::Error("mods::shader::OnInitDevice", "failed to create root-signature constants buffer");
  } else {
    void* mapped = nullptr;
    if (!device->map_buffer_region(buffer, 0, size, host::map_access::write_only, &mapped) || mapped == nullptr) {
      log::Error("mods::shader::OnInitDevice", "failed to map root-signature constants buffer");
      device->destroy_resource(buffer);
    } else {
      float values[utils::PublishedBlock::kCapacity];
      detail::PublishedInjection().Read(values, state.injection_count);
      std::memcpy(mapped, values, bytes);
      device->unmap_buffer_region(buffer);
      data.root_constants_range = {buffer, 0, size};
    }
  }

  if (options.injection_register_index < 0) {
    // No register to bind the buffer at (-1 is no slot 0xFFFFFFFF).
    log::Error("mods::shader::OnInitDevice", "constant buffer injection needs an injection register");
    return;
  }
  const auto slot = static_cast<uint32_t>(options.injection_register_index);
  const uint32_t space = options.injection_register_space;
  for (auto& [hash, record] : detail::State().attached_shaders) {
    const bool present = std::any_of(record.view_bindings.begin(), record.view_bindings.end(), [&](const ViewBinding& b) {
      return b.type == host::descriptor_type::constant_buffer && b.slot == slot && b.space == space;
    });
    if (present) continue;  // added for an earlier device: it finds this one's buffer too
    ViewBinding binding;
    binding.type = host::descriptor_type::constant_buffer;
    binding.slot = slot;
    binding.space = space;
    binding.get_buffer_range = RootConstantsRange{};
    record.view_bindings.push_back(std::move(binding));
  }
}

host::descriptor_range RangeOf(const ViewBinding& binding) {
  host::descriptor_range range;
  range.binding = binding.slot;
  range.dx_register_index = binding.slot;
  range.dx_register_space = binding.space;
  range.count = 1;
  range.visibility = host::shader_stage::all;
  range.array_size = 1;
  range.type = binding.type;
  return range;
}

// Vulkan: one descriptor set per register space of the view bindings.
void BuildVulkanSets(InjectionDeviceData& data) {
  std::map<std::pair<uint32_t, uint32_t>, host::descriptor_range> keyed;  // (set, binding)
  for (const auto& [hash, record] : detail::State().attached_shaders) {
    for (const ViewBinding& binding : record.view_bindings) {
      const auto key = std::make_pair(binding.space, binding.slot);
      const auto [it, inserted] = keyed.try_emplace(key, RangeOf(binding));
      if (!inserted && it->second.type != binding.type) {
        log::Error("mods::shader::OnInitDevice", "Conflicting Vulkan descriptor types at set ", key.first,
                   ", binding ", key.second);
        data.descriptor_ranges.clear();
        data.descriptor_params.clear();
        return;
      }
    }
  }
  if (!keyed.empty()) {
    const uint32_t sets = keyed.rbegin()->first.first + 1;
    data.descriptor_ranges.assign(sets, {});
    for (const auto& [key, range] : keyed) data.descriptor_ranges[key.first].push_back(range);
    data.descriptor_params.clear();
    for (const auto& list : data.descriptor_ranges) {
      data.descriptor_params.emplace_back(host::pipeline_layout_param_type::descriptor_table,
                                          static_cast<uint32_t>(list.size()), list.empty() ? nullptr : list.data());
    }
  }
  data.clone_layouts = GetOptions().clone_pipeline_layouts;
  data.register_space = GetOptions().injection_register_space;
}

// Every other API: one list of ranges merged per (type, space).
void BuildMergedRanges(InjectionDeviceData& data, host::device_api api) {
  std::vector<host::descriptor_range> ranges;
  for (const auto& [hash, record] : detail::State().attached_shaders) {
    for (const ViewBinding& binding : record.view_bindings) {
      auto it = std::find_if(ranges.begin(), ranges.end(), [&](const host::descriptor_range& r) {
        return r.type == binding.type && r.dx_register_space == binding.space;
      });
      if (it == ranges.end()) {
        host::descriptor_range range = RangeOf(binding);
        range.binding = 0;
        ranges.push_back(range);
        continue;
      }
      const uint32_t last = std::max(it->dx_register_index + it->count - 1, binding.slot);
      it->dx_register_index = std::min(it->dx_register_index, binding.slot);
      it->count = last - it->dx_register_index + 1;
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const host::descriptor_range& a, const host::descriptor_range& b) {
    return std::tie(a.type, a.dx_register_space, a.dx_register_index) <
           std::tie(b.type, b.dx_register_space, b.dx_register_index);
  });
  uint32_t binding = 0;
  for (host::descriptor_range& range : ranges) {
    range.binding = binding;
    binding += range.count;
  }
  if (ranges.size() == 1) {
    host::descriptor_range single = ranges.front();
    single.binding = 0;
    single.visibility = host::shader_stage::all;
    single.array_size = 1;
    data.descriptor_ranges.push_back(std::move(ranges));
    data.descriptor_params.emplace_back(single);
  } else if (ranges.size() > 1) {
    data.descriptor_ranges.push_back(std::move(ranges));
    const auto& list = data.descriptor_ranges.front();
    data.descriptor_params.emplace_back(host::pipeline_layout_param_type::push_descriptors_with_ranges,
                                        static_cast<uint32_t>(list.size()), list.data());
  }
  if (api == host::device_api::d3d12) {
    data.clone_layouts = GetOptions().clone_pipeline_layouts;
    data.register_space = GetOptions().injection_register_space;
  }
}

// What the module made on devices that outlive it.
struct LeftToDevices {
  size_t layouts = 0;
  size_t buffers = 0;
};

// Frees the device's data. The separate or cloned layouts of layouts still
// alive and the buffers are destroyed with it when the device goes; when the
// module leaves a live device (`left` given) they stay with the device and are
// only counted: command lists recorded before the unload may still use them
// on the GPU, and no moment at unload is known after which it is done.
void ReleaseDeviceData(host::Device* device, InjectionDeviceData* data, LeftToDevices* left) {
  for (const auto& [handle, storage] : data->layouts) {
    detail::ForgetTruncatedSlot(host::pipeline_layout{handle});
    if (!storage.own_layout) continue;
    if (left != nullptr) {
      ++left->layouts;
    } else {
      device->destroy_pipeline_layout(storage.own_layout);
    }
  }
  for (const host::resource buffer : {data->shared_constants_buffer, data->root_constants_range.buffer}) {
    if (!buffer) continue;
    if (left != nullptr) {
      ++left->buffers;
    } else {
      device->destroy_resource(buffer);
    }
  }
  device->destroy_private_data<InjectionDeviceData>(DeviceDataId());
}

// The devices that carry this module's data, so that detach can take it off
// the devices that outlive the module.
platform::SharedMutex devices_mutex;
std::vector<host::Device*>& LiveDevices() {
  static auto* devices = new std::vector<host::Device*>();
  return *devices;
}

}  // namespace

namespace detail {

void ForgetDevicesForTesting() {
  std::lock_guard lock(devices_mutex);
  LiveDevices().clear();
}

void ReleaseAllDeviceData() {
  std::vector<host::Device*> devices;
  {
    std::lock_guard lock(devices_mutex);
    devices.swap(LiveDevices());
  }
  LeftToDevices left;
  for (host::Device* device : devices) {
    if (InjectionDeviceData* data = GetInjectionDeviceData(device)) ReleaseDeviceData(device, data, &left);
  }
  if (left.layouts != 0 || left.buffers != 0) {
    log::Info("mods::shader", "Leaving ", left.layouts, " pipeline layouts and ", left.buffers,
              " buffers to their devices");
  }
}

}  // namespace detail

InjectionDeviceData* GetInjectionDeviceData(const host::Device* device) {
  return device != nullptr ? device->get_private_data<InjectionDeviceData>(DeviceDataId()) : nullptr;
}

void OnInitDevice(host::Device* device) {
  log::Info("mods::shader::OnInitDevice", AddressOf(device));
  if (device == nullptr) return;
  // A device initialised twice starts over rather than leak its first data.
  if (InjectionDeviceData* old = GetInjectionDeviceData(device)) ReleaseDeviceData(device, old, nullptr);

  const Options& options = GetOptions();
  const detail::ModuleState& state = detail::State();
  InjectionDeviceData& data = device->create_private_data<InjectionDeviceData>(DeviceDataId());
  {
    std::lock_guard lock(devices_mutex);
    auto& devices = LiveDevices();
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
  }
  data.register_index = options.injection_register_index;
  const host::device_api api = device->get_api();

  SetUpSharedConstants(device, data);
  if (api == host::device_api::d3d12 && options.d3d12_constant_buffer_injection && state.injection_data != nullptr &&
      state.injection_count != 0) {
    SetUpRootConstants(device, data);
  }
  if (api == host::device_api::vulkan) {
    BuildVulkanSets(data);
  } else {
    BuildMergedRanges(data, api);
  }
}

void OnDestroyDevice(host::Device* device) {
  log::Info("mods::shader::OnDestroyDevice", AddressOf(device));
  {
    std::lock_guard lock(devices_mutex);
    auto& devices = LiveDevices();
    devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
  }
  if (InjectionDeviceData* data = GetInjectionDeviceData(device)) ReleaseDeviceData(device, data, nullptr);
}

}  // namespace vantor::mods::shader
