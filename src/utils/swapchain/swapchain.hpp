#pragma once
// utils::swapchain: what other parts need to know about presentation. Per
// device: its effect runtimes, the description of the current back buffer and
// a colour space; per command list: the render targets and depth-stencil view
// it draws to. Both records live in the host's private data of the object.
// It also answers the display's peak brightness through DXGI and runs the
// frame-rate limiter before each present.
//
// Host handlers go through the cross-add-on registry, so with several add-ons
// of the family in one process only the leader's run; the leader's module
// creates and frees the records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "host/interfaces.hpp"
#include "platform/platform.hpp"
#include "utils/parallel_map.hpp"
#include "utils/resource/resource.hpp"
#include "utils/swapchain/frame_limiter.hpp"

namespace vantor::utils::swapchain {

// Private-data identifiers of the records.
inline constexpr host::Guid kDeviceRecordId{
    0x4721E307, 0x0CF3, 0x4293, {0xB4, 0xA5, 0x40, 0xD0, 0xA4, 0xE6, 0x25, 0x44}};
inline constexpr host::Guid kCommandListRecordId{
    0x3CF9A628, 0x8518, 0x4509, {0x84, 0xC3, 0x9F, 0xBE, 0x9A, 0x29, 0x52, 0x12}};

using RuntimeSet = std::unordered_set<host::EffectRuntime*, std::hash<host::EffectRuntime*>,
                                      std::equal_to<host::EffectRuntime*>,
                                      platform::ProcessHeapAllocator<host::EffectRuntime*>>;

// Device record: private data of the device under kDeviceRecordId.
struct DeviceRecord {
  mutable platform::SharedMutex mutex;  // exclusive for every change
  resource::Padded<RuntimeSet, 64> runtimes;
  host::resource_desc back_buffer_desc;
  host::color_space color_space = host::color_space::unknown;
  uint8_t reserved[4] = {};
};

// Command list record: private data of the command list under
// kCommandListRecordId. Touched only by the thread recording the list.
struct CommandListRecord {
  HeapVector<host::resource_view> render_target_views;
  host::resource_view depth_stencil_view = {};
  uint8_t changed = 1;
  uint8_t unused = 0;
  uint8_t render_pass_depth = 0;
  uint8_t reserved[5] = {};
};

static_assert(sizeof(resource::Padded<RuntimeSet, 64>) == 64);
static_assert(sizeof(CommandListRecord) == 40 && offsetof(CommandListRecord, depth_stencil_view) == 24 &&
              offsetof(CommandListRecord, changed) == 32 && offsetof(CommandListRecord, render_pass_depth) == 34);
#if defined(_WIN32)
// The SRW lock is one pointer on Windows; natively the lock is larger.
static_assert(sizeof(DeviceRecord) == 128 && offsetof(DeviceRecord, runtimes) == 8 &&
              offsetof(DeviceRecord, back_buffer_desc) == 72 && offsetof(DeviceRecord, color_space) == 120);
#endif

// The shared block: nothing in it is read or written; the object serves for
// leadership and registrations.
struct SwapchainSharedData {
  uint8_t unused = 0;
};
static_assert(sizeof(SwapchainSharedData) == 1);

// Attaches on kProcessAttach, detaches on kProcessDetach. Attaching attaches
// ResourceUtil first; detaching detaches it first as well.
void Attach(uint32_t reason);

// The record of a command list (null when it has none): the render target
// views and depth-stencil view it currently writes to.
const CommandListRecord* GetCommandListRecord(const host::CommandList* cmd_list);

// The device's description of its current back buffer (null when the device
// has no record).
std::optional<host::resource_desc> GetBackBufferDesc(const host::Device* device);
// The device's effect runtimes.
std::vector<host::EffectRuntime*> GetEffectRuntimes(const host::Device* device);
// Sets the colour space that OnInitEffectRuntime hands to the device's
// runtimes. False when the device has no record.
bool SetColorSpace(const host::Device* device, host::color_space value);

// The display's peak brightness.
struct PeakNits {
  float nits = 0.0f;
  bool valid = false;
};
// Through DXGI for d3d10, d3d11 and d3d12 swap chains: the output that contains
// the swap chain and its IDXGIOutput6 description. Valid only for an HDR output
// colour space; other APIs give invalid without a log line.
PeakNits GetPeakNits(const host::Swapchain* swapchain);

// The limiter that runs on every present while the utility is attached.
FrameRateLimiter& Limiter();

// Host handlers.
void OnInitDevice(host::Device* device);
void OnDestroyDevice(host::Device* device);
void OnInitSwapchain(host::Swapchain* swapchain, bool resize);
void OnDestroySwapchain(host::Swapchain* swapchain, bool resize);
void OnInitEffectRuntime(host::EffectRuntime* runtime);
void OnDestroyEffectRuntime(host::EffectRuntime* runtime);
void OnInitCommandList(host::CommandList* cmd_list);
void OnDestroyCommandList(host::CommandList* cmd_list);
void OnBindRenderTargetsAndDepthStencil(host::CommandList* cmd_list, uint32_t count,
                                        const host::resource_view* render_target_views,
                                        host::resource_view depth_stencil_view);
void OnBeginRenderPass(host::CommandList* cmd_list, uint32_t count,
                       const host::render_pass_render_target_desc* render_targets,
                       const host::render_pass_depth_stencil_desc* depth_stencil);
void OnEndRenderPass(host::CommandList* cmd_list);
void OnPresent(host::CommandQueue* queue, host::Swapchain* swapchain, const host::rect* source_rect,
               const host::rect* dest_rect, uint32_t dirty_rect_count, const host::rect* dirty_rects);

}  // namespace vantor::utils::swapchain
