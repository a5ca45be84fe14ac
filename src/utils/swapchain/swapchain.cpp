// utils::swapchain: attach, the device and command list records, and the
// present hook of the frame-rate limiter.
#include "utils/swapchain/swapchain.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/resource/resource.hpp"

namespace vantor::utils::swapchain {

namespace log = binding::log;
using host::Event;

namespace {

constexpr host::Guid kSwapchainSharedDataId = cross_addon::ids::kSwapchain;
// Module's object keeps a pointer to this, so it needs static storage rather than a temporary.
constexpr cross_addon::SharedObjectKind kKind = cross_addon::KindOf<SwapchainSharedData>(kSwapchainSharedDataId);

struct Module {
  cross_addon::CrossAddonObject object{&kKind};
  bool attached = false;
  // The swap chain each device's stored back-buffer description came from:
  // destroying another swap chain of the device leaves the description alone.
  std::mutex source_mutex;
  // Guarded by source_mutex. The swap chain pointers are only compared, never dereferenced, so an
  // entry does not require its chain to be alive.
  std::unordered_map<const host::Device*, const host::Swapchain*> description_source;
};

Module& State() {
  static Module module;  // lives for the module
  return module;
}

// The getters and handlers below look the record up here on each call and take null to mean that
// the device has none. The pointer comes from a const device but allows changes, so the caller has
// to hold the record's mutex.
DeviceRecord* DeviceRecordOf(const host::Device* device) {
  return device != nullptr ? device->get_private_data<DeviceRecord>(kDeviceRecordId) : nullptr;
}

CommandListRecord* CommandListRecordOf(const host::CommandList* cmd_list) {
  return cmd_list != nullptr ? cmd_list->get_private_data<CommandListRecord>(kCommandListRecordId) : nullptr;
}

// Going through uintptr_t zero-extends a 32-bit pointer. The result is both the value stored as
// private data and the number printed in the logs.
uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

const char* ColorSpaceName(host::color_space value) {
  switch (value) {
    case host::color_space::srgb_nonlinear:
      return "srgb_nonlinear";
    case host::color_space::extended_srgb_linear:
      return "extended_srgb_linear";
    case host::color_space::hdr10_st2084:
      return "hdr10_st2084";
    case host::color_space::hdr10_hlg:
      return "hdr10_hlg";
    default:
      return "unknown";
  }
}

// The present event is not in this list: Attach registers it directly through the binding instead
// of the cross-add-on registry.
void WantAll(cross_addon::CrossAddonObject& object) {
  cross_addon::Want<Event::init_device>(object, &OnInitDevice, true);
  cross_addon::Want<Event::destroy_device>(object, &OnDestroyDevice, true);
  cross_addon::Want<Event::init_swapchain>(object, &OnInitSwapchain, true);
  cross_addon::Want<Event::destroy_swapchain>(object, &OnDestroySwapchain, true);
  cross_addon::Want<Event::init_effect_runtime>(object, &OnInitEffectRuntime, true);
  cross_addon::Want<Event::destroy_effect_runtime>(object, &OnDestroyEffectRuntime, true);
  cross_addon::Want<Event::init_command_list>(object, &OnInitCommandList, true);
  cross_addon::Want<Event::destroy_command_list>(object, &OnDestroyCommandList, true);
  cross_addon::Want<Event::bind_render_targets_and_depth_stencil>(object, &OnBindRenderTargetsAndDepthStencil, true);
  cross_addon::Want<Event::begin_render_pass>(object, &OnBeginRenderPass, true);
  cross_addon::Want<Event::end_render_pass>(object, &OnEndRenderPass, true);
}

}  // namespace

// Its target starts at 0, so presents are not delayed until a caller sets one with SetTarget.
FrameRateLimiter& Limiter() {
  static FrameRateLimiter limiter;  // the limiter state lives for the module
  return limiter;
}

void Attach(uint32_t reason) {
  Module& module = State();
  if (reason == host::kProcessAttach) {
    // The flag makes a repeated attach do nothing, so the present handler is not registered twice;
    // a detach without an attach returns in the same way.
    if (module.attached) return;
    module.attached = true;
    log::Line(host::LogLevel::info, "utils::swapchain attached.");
    resource::Attach(host::kProcessAttach);
    cross_addon::Join(module.object);
    WantAll(module.object);
    binding::RegisterEvent<Event::present>(&OnPresent);
  } else if (reason == host::kProcessDetach) {
    if (!module.attached) return;
    module.attached = false;
    resource::Attach(host::kProcessDetach);
    binding::UnregisterEvent<Event::present>(&OnPresent);
    cross_addon::Leave(module.object);
  }
}

// The pointer leads into the live record, not to a copy. It is good until the list is destroyed or
// initialised again, as both free the record.
const CommandListRecord* GetCommandListRecord(const host::CommandList* cmd_list) {
  return CommandListRecordOf(cmd_list);
}

// A device that has a record but no swap chain yet returns a default description, not nullopt. The
// same holds after the chain that supplied the description was destroyed.
std::optional<host::resource_desc> GetBackBufferDesc(const host::Device* device) {
  const DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) return std::nullopt;
  std::shared_lock lock(record->mutex);
  return record->back_buffer_desc;
}

// Copies the set under the shared lock, so the caller can iterate without holding it. The order is
// that of a hash set and carries no meaning.
std::vector<host::EffectRuntime*> GetEffectRuntimes(const host::Device* device) {
  const DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) return {};
  std::shared_lock lock(record->mutex);
  return {record->runtimes.value.begin(), record->runtimes.value.end()};
}

// Only stores the value. Runtimes that are already initialised keep their colour space, as it is
// handed over once, in OnInitEffectRuntime.
bool SetColorSpace(const host::Device* device, host::color_space value) {
  DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) return false;
  std::unique_lock lock(record->mutex);
  record->color_space = value;
  return true;
}

void OnInitDevice(host::Device* device) {
  if (device == nullptr) return;
  // A device initialised twice keeps one record, not a leaked one.
  platform::HeapDelete(DeviceRecordOf(device));
  DeviceRecord* record = platform::HeapNew<DeviceRecord>();
  device->set_private_data(kDeviceRecordId, Address(record));
}

void OnDestroyDevice(host::Device* device) {
  if (device == nullptr) return;
  {
    // Drops the entry with the device, so that a later device at the same address does not inherit
    // a stale source. The lock ends with this block, before the record is freed.
    std::lock_guard lock(State().source_mutex);
    State().description_source.erase(device);
  }
  platform::HeapDelete(DeviceRecordOf(device));
  // Without this reset a later lookup would return the freed record, and OnInitDevice would free
  // it a second time.
  device->set_private_data(kDeviceRecordId, 0);
}

void OnInitSwapchain(host::Swapchain* swapchain, bool /*resize*/) {
  if (swapchain == nullptr) return;
  host::Device* device = swapchain->get_device();
  DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) return;
  // The host is asked before the locks are taken, so neither mutex is held during its calls.
  const host::resource_desc desc = device->get_resource_desc(swapchain->get_current_back_buffer());
  // Takes both mutexes with deadlock avoidance. They are held together so that the description and
  // its source always change as a pair.
  std::scoped_lock lock(record->mutex, State().source_mutex);
  record->back_buffer_desc = desc;
  // The last chain initialised wins. With chains A and then B on one device the description is
  // B's: destroying A finds B here and changes nothing, while destroying B resets the description.
  State().description_source[device] = swapchain;
}

void OnDestroySwapchain(host::Swapchain* swapchain, bool /*resize*/) {
  if (swapchain == nullptr) return;
  host::Device* device = swapchain->get_device();
  DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) return;
  std::scoped_lock lock(record->mutex, State().source_mutex);
  auto& sources = State().description_source;
  const auto source = sources.find(device);
  if (source == sources.end() || source->second != swapchain) return;
  sources.erase(source);
  record->back_buffer_desc = host::resource_desc{};
}

void OnInitEffectRuntime(host::EffectRuntime* runtime) {
  if (runtime == nullptr) return;
  constexpr const char* kWhere = "utils::swapchain::OnInitEffectRuntime";
  host::Device* device = runtime->get_device();
  DeviceRecord* record = DeviceRecordOf(device);
  if (record == nullptr) {
    log::Warn(kWhere, "No device data: ", Address(device));
    return;
  }
  std::string details = "Runtime: " + std::to_string(Address(runtime));
  host::color_space color_space;
  {
    std::unique_lock lock(record->mutex);
    // The insert reports whether the runtime was absent, so a runtime initialised twice stays in
    // the set once and is logged without the "(new)" mark.
    if (record->runtimes.value.insert(runtime).second) details += " (new) ";
    // Copied out so that set_color_space and the logging below run without the record's lock.
    color_space = record->color_space;
  }
  // This is the record's initial value, so until SetColorSpace has been called the runtime is
  // registered but its colour space is left alone.
  if (color_space == host::color_space::unknown) {
    log::Warn(kWhere, details, ", colorspace: unknown");
    return;
  }
  runtime->set_color_space(color_space);
  log::Info(kWhere, details, ", colorspace: ", ColorSpaceName(color_space));
}

void OnDestroyEffectRuntime(host::EffectRuntime* runtime) {
  if (runtime == nullptr) return;
  DeviceRecord* record = DeviceRecordOf(runtime->get_device());
  if (record == nullptr) return;
  std::unique_lock lock(record->mutex);
  record->runtimes.value.erase(runtime);
}

void OnInitCommandList(host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return;
  // A list initialised again gets a fresh record, with a pass depth of 0 and no views, and the old
  // one is freed first.
  platform::HeapDelete(CommandListRecordOf(cmd_list));
  CommandListRecord* record = platform::HeapNew<CommandListRecord>();
  cmd_list->set_private_data(kCommandListRecordId, Address(record));
}

void OnDestroyCommandList(host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return;
  platform::HeapDelete(CommandListRecordOf(cmd_list));
  cmd_list->set_private_data(kCommandListRecordId, 0);
}

void OnBindRenderTargetsAndDepthStencil(host::CommandList* cmd_list, uint32_t count,
                                        const host::resource_view* render_target_views,
                                        host::resource_view depth_stencil_view) {
  CommandListRecord* record = CommandListRecordOf(cmd_list);
  if (record == nullptr) return;
  // A call without render targets keeps the previous list and does not set changed. The
  // depth-stencil view below is replaced in either case.
  if (count > 0 && render_target_views != nullptr) {
    record->render_target_views.assign(render_target_views, render_target_views + count);
    record->changed = 1;
  }
  record->depth_stencil_view = depth_stencil_view;
}

void OnBeginRenderPass(host::CommandList* cmd_list, uint32_t count,
                       const host::render_pass_render_target_desc* render_targets,
                       const host::render_pass_depth_stencil_desc* depth_stencil) {
  CommandListRecord* record = CommandListRecordOf(cmd_list);
  if (record == nullptr) return;
  const uint8_t depth = record->render_pass_depth;
  // Stops at 255 instead of wrapping to 0, which would make a nested begin look like an outermost
  // one.
  if (depth < UINT8_MAX) record->render_pass_depth = static_cast<uint8_t>(depth + 1);
  // Only the outermost pass sets the views. Two begins raise the depth from 0 to 1 to 2, and the
  // second returns here with the first pass's views in place.
  if (depth != 0) return;
  // The pass's views replace the bound ones: the first render target read at
  // draw time is the pass's, not a stale binding.
  record->render_target_views.clear();
  if (render_targets != nullptr) {
    for (uint32_t i = 0; i < count; ++i) record->render_target_views.push_back(render_targets[i].view);
  }
  record->depth_stencil_view = depth_stencil != nullptr ? depth_stencil->view : host::resource_view{};
  record->changed = 1;
}

void OnEndRenderPass(host::CommandList* cmd_list) {
  CommandListRecord* record = CommandListRecordOf(cmd_list);
  // An end without a begin that was seen leaves the record alone.
  if (record == nullptr || record->render_pass_depth == 0) return;
  // An inner end only lowers the depth, for example from 2 to 1. The end that reaches 0 clears the
  // views, and the list then has none until the next bind or pass.
  if (--record->render_pass_depth != 0) return;
  record->render_target_views.clear();
  record->depth_stencil_view = {};
  record->changed = 1;
}

void OnPresent(host::CommandQueue* /*queue*/, host::Swapchain* /*swapchain*/, const host::rect* /*source_rect*/,
               const host::rect* /*dest_rect*/, uint32_t /*dirty_rect_count*/, const host::rect* /*dirty_rects*/) {
  // One limiter serves all swap chains of the module, so chains that present in turn share the
  // same time slots.
  Limiter().OnPresent();
}

}  // namespace vantor::utils::swapchain
