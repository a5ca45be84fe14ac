#include "mods/shader/descriptor_tables.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/log.hpp"
#include "platform/platform.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace vantor::mods::shader::descriptor_tables {

namespace log = binding::log;
namespace cross_addon = utils::cross_addon;

namespace {

constexpr cross_addon::SharedObjectKind kKind =
    cross_addon::KindOf<DescriptorTableSharedData>(cross_addon::ids::kDescriptorTableUtil);
cross_addon::CrossAddonObject shared_object(&kKind);

bool mirror_descriptor_writes = false;

// Private-data slot of a device's DescriptorMirror.
constexpr host::Guid kMirrorId{0x3D4B8E61, 0x27A9, 0x4C05, {0x8F, 0x6E, 0x51, 0x0B, 0xD2, 0x93, 0x7A, 0xC4}};

// One mirrored descriptor (32 bytes): its type and the descriptor itself.
struct MirrorSlot {
  uint32_t type = 0;
  uint32_t reserved = 0;
  uint64_t value[3] = {};  // a view, a buffer range, or nothing for samplers
};
static_assert(sizeof(MirrorSlot) == 32);

// Per device, on the process heap: any module of the family that leads may
// free it.
struct DescriptorMirror {
  platform::SharedMutex mutex;
  std::unordered_map<uint64_t, utils::HeapVector<MirrorSlot>, std::hash<uint64_t>, std::equal_to<uint64_t>,
                     platform::ProcessHeapAllocator<std::pair<const uint64_t, utils::HeapVector<MirrorSlot>>>>
      heaps;
};

DescriptorTableSharedData* Data() { return shared_object.Data<DescriptorTableSharedData>(); }

// The live devices with a mirror that this module is to free should it be
// the family's last to leave: the devices it gave a mirror while it led and
// those whose mirror it has written since it leads. Exact only while
// this module's destroy_device handler is registered: forgotten when another
// add-on takes the lead (the devices may go unseen then; that add-on frees
// their mirrors with them) and when this module leaves without being the
// family's last.
platform::SharedMutex devices_mutex;
std::unordered_set<host::Device*>& DevicesWithMirrors() {
  static auto* devices = new std::unordered_set<host::Device*>();
  return *devices;
}
// Set while this module leaves: the set is kept until the leave tells
// whether it was the family's last.
std::atomic<bool> leaving{false};

// The unregister function of the destroy_device registration.
void UnregisterDestroyDevice(uint32_t event, void* handler) {
  cross_addon::UnregisterWithHost(event, handler);
  if (leaving.load()) return;
  std::lock_guard lock(devices_mutex);
  DevicesWithMirrors().clear();
}

// After this module's leave. The family's last add-on frees the mirrors of
// live devices: no handler sees them go after it. (The table cache went with
// the shared block; the tables themselves stay allocated until their device
// goes, since command lists still in flight may use them.)
void LeaveLiveDevices(bool last) {
  std::lock_guard lock(devices_mutex);
  if (last) {
    for (host::Device* device : DevicesWithMirrors()) {
      platform::HeapDelete(device->get_private_data<DescriptorMirror>(kMirrorId));
      device->set_private_data(kMirrorId, 0);
    }
  }
  DevicesWithMirrors().clear();
}

// A device with a mirror that this module leads for; a device given its
// mirror while another add-on led is taken over here.
void KeepLiveDevice(host::Device* device) {
  {
    std::shared_lock lock(devices_mutex);
    if (DevicesWithMirrors().contains(device)) return;
  }
  try {
    std::lock_guard lock(devices_mutex);
    DevicesWithMirrors().insert(device);
  } catch (...) {
    // Out of memory: the mirror is freed with the device, not at unload.
  }
}

DescriptorMirror* MirrorOf(const host::Device* device) {
  return device != nullptr ? device->get_private_data<DescriptorMirror>(kMirrorId) : nullptr;
}

MirrorSlot SlotOf(host::descriptor_type type, const void* descriptors, uint32_t index) {
  MirrorSlot slot;
  slot.type = static_cast<uint32_t>(type);
  const auto* bytes = static_cast<const uint8_t*>(descriptors);
  switch (type) {
    case host::descriptor_type::sampler:
      break;
    case host::descriptor_type::sampler_with_resource_view: {
      host::sampler_with_resource_view pair;
      std::memcpy(&pair, bytes + index * sizeof(pair), sizeof(pair));
      slot.value[0] = pair.view.handle;
      break;
    }
    case host::descriptor_type::constant_buffer:
    case host::descriptor_type::shader_storage_buffer: {
      host::buffer_range range;
      std::memcpy(&range, bytes + index * sizeof(range), sizeof(range));
      slot.value[0] = range.buffer.handle;
      slot.value[1] = range.offset;
      slot.value[2] = range.size;
      break;
    }
    default: {
      host::resource_view view;
      std::memcpy(&view, bytes + index * sizeof(view), sizeof(view));
      slot.value[0] = view.handle;
      break;
    }
  }
  return slot;
}

}  // namespace

void SetMirrorDescriptorWrites(bool on) { mirror_descriptor_writes = on; }

DescriptorTableSharedData* SharedData() { return Data(); }

void Attach(uint32_t reason) {
  using host::Event;
  if (reason == host::kProcessAttach) {
    if (cross_addon::Join(shared_object)) log::Line(log::LogLevel::info, "DescriptorTableUtil attached.");
    if (DescriptorTableSharedData* data = Data(); data != nullptr && mirror_descriptor_writes) data->mirror_writes = 1;
    cross_addon::Want<Event::init_device>(shared_object, &OnInitDevice, true);
    cross_addon::Want<Event::destroy_device>(shared_object, &OnDestroyDevice, true, &UnregisterDestroyDevice);
    cross_addon::Want<Event::destroy_pipeline_layout>(shared_object, &OnDestroyPipelineLayout, true);
    cross_addon::Want<Event::update_descriptor_tables>(shared_object, &OnUpdateDescriptorTables,
                                                       mirror_descriptor_writes);
    cross_addon::Want<Event::copy_descriptor_tables>(shared_object, &OnCopyDescriptorTables, mirror_descriptor_writes);
  } else if (reason == host::kProcessDetach) {
    leaving = true;
    LeaveLiveDevices(cross_addon::Leave(shared_object));
    leaving = false;
  }
}

std::optional<host::descriptor_table> GetLayoutTable(host::Device* device, host::pipeline_layout game_layout,
                                                     host::pipeline_layout injection_layout, uint32_t set) {
  DescriptorTableSharedData* data = Data();
  if (data == nullptr || device == nullptr || !game_layout || !injection_layout) return std::nullopt;

  uint64_t cached = 0;
  data->cache.Visit(game_layout.handle, [&](const LayoutTables& entry) {
    if (set < entry.tables.size()) cached = entry.tables[set];
  });
  if (cached != 0) return host::descriptor_table{cached};

  host::descriptor_table fresh{};
  if (!device->allocate_descriptor_tables(1, injection_layout, set, &fresh) || !fresh) return std::nullopt;

  const uint64_t chosen = data->cache.Upsert(game_layout.handle, [&](LayoutTables& entry, bool) {
    entry.device = device;
    if (entry.tables.size() <= set) entry.tables.resize(set + 1, 0);
    if (entry.tables[set] == 0) entry.tables[set] = fresh.handle;
    return entry.tables[set];
  });
  if (chosen != fresh.handle) device->free_descriptor_tables(1, &fresh);  // another thread was first
  return host::descriptor_table{chosen};
}

std::optional<MirroredDescriptor> MirroredAt(const host::Device* device, host::descriptor_heap heap, uint32_t offset) {
  DescriptorMirror* mirror = MirrorOf(device);
  if (mirror == nullptr) return std::nullopt;
  std::shared_lock lock(mirror->mutex);
  const auto it = mirror->heaps.find(heap.handle);
  if (it == mirror->heaps.end() || offset >= it->second.size()) return std::nullopt;
  return MirroredDescriptor{it->second[offset].type, it->second[offset].value[0]};
}

void OnInitDevice(host::Device* device) {
  // Mirrors are built only while an add-on of the family asks for them:
  // nothing reads them otherwise.
  const DescriptorTableSharedData* data = Data();
  if (device == nullptr || data == nullptr || data->mirror_writes == 0) return;
  if (MirrorOf(device) != nullptr) {
    KeepLiveDevice(device);
    return;
  }
  DescriptorMirror* mirror = nullptr;
  try {
    mirror = platform::HeapNew<DescriptorMirror>();
  } catch (...) {
    return;  // out of memory: the device goes without mirror
  }
  device->set_private_data(kMirrorId, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mirror)));
  KeepLiveDevice(device);
}

void OnDestroyDevice(host::Device* device) {
  if (DescriptorTableSharedData* data = Data()) {
    // The tables die with the device.
    data->cache.EraseIf([device](const uint64_t&, const LayoutTables& entry) { return entry.device == device; });
  }
  if (DescriptorMirror* mirror = MirrorOf(device)) {
    platform::HeapDelete(mirror);
    device->set_private_data(kMirrorId, 0);
  }
  std::lock_guard lock(devices_mutex);
  DevicesWithMirrors().erase(device);
}

void OnDestroyPipelineLayout(host::Device* device, host::pipeline_layout layout) {
  DescriptorTableSharedData* data = Data();
  if (data == nullptr || !layout) return;
  data->cache.EraseIfValue(layout.handle, [device](LayoutTables& entry) {
    std::vector<host::descriptor_table> live;
    for (uint64_t table : entry.tables) {
      if (table != 0) live.push_back(host::descriptor_table{table});
    }
    if (!live.empty() && device != nullptr) {
      device->free_descriptor_tables(static_cast<uint32_t>(live.size()), live.data());
    }
    return true;
  });
}

bool OnUpdateDescriptorTables(host::Device* device, uint32_t count, const host::descriptor_table_update* updates) {
  DescriptorTableSharedData* data = Data();
  DescriptorMirror* mirror = MirrorOf(device);
  if (data == nullptr || data->mirror_writes == 0 || mirror == nullptr || updates == nullptr) return false;
  KeepLiveDevice(device);
  std::lock_guard lock(mirror->mutex);
  for (uint32_t i = 0; i < count; ++i) {
    const host::descriptor_table_update& update = updates[i];
    if (update.descriptors == nullptr) continue;
    host::descriptor_heap heap{};
    uint32_t offset = 0;
    device->get_descriptor_heap_offset(update.table, update.binding, update.array_offset, &heap, &offset);
    auto& slots = mirror->heaps[heap.handle];
    if (slots.size() < size_t{offset} + update.count) slots.resize(size_t{offset} + update.count);
    for (uint32_t j = 0; j < update.count; ++j) slots[offset + j] = SlotOf(update.type, update.descriptors, j);
  }
  return false;
}

bool OnCopyDescriptorTables(host::Device* device, uint32_t count, const host::descriptor_table_copy* copies) {
  DescriptorTableSharedData* data = Data();
  DescriptorMirror* mirror = MirrorOf(device);
  if (data == nullptr || data->mirror_writes == 0 || mirror == nullptr || copies == nullptr) return false;
  KeepLiveDevice(device);
  std::lock_guard lock(mirror->mutex);
  for (uint32_t i = 0; i < count; ++i) {
    const host::descriptor_table_copy& copy = copies[i];
    host::descriptor_heap source_heap{}, dest_heap{};
    uint32_t source_offset = 0, dest_offset = 0;
    device->get_descriptor_heap_offset(copy.source_table, copy.source_binding, copy.source_array_offset, &source_heap,
                                       &source_offset);
    device->get_descriptor_heap_offset(copy.dest_table, copy.dest_binding, copy.dest_array_offset, &dest_heap,
                                       &dest_offset);
    // Copy through a buffer: source and destination may be the same list.
    std::vector<MirrorSlot> moved(copy.count);
    if (auto it = mirror->heaps.find(source_heap.handle); it != mirror->heaps.end()) {
      for (uint32_t j = 0; j < copy.count && size_t{source_offset} + j < it->second.size(); ++j) {
        moved[j] = it->second[source_offset + j];
      }
    }
    auto& dest = mirror->heaps[dest_heap.handle];
    if (dest.size() < size_t{dest_offset} + copy.count) dest.resize(size_t{dest_offset} + copy.count);
    for (uint32_t j = 0; j < copy.count; ++j) dest[dest_offset + j] = moved[j];
  }
  return false;
}

}  // namespace vantor::mods::shader::descriptor_tables
