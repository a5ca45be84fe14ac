#pragma once
// mods::shader: puts the add-on's own shader programs in place of the game's and
// hands the user's settings to them as constants injected into the game's
// pipeline layouts.
//
//   - Attach turns the replacement table into registrations with utils::shader
//     (the programs) and utils::command_action (one action callback per hash),
//     and registers this module's host handlers.
//   - Device set-up keeps per-device data (InjectionDeviceData) for the layout
//     injection and the draw-time path.
//   - Layout injection adds a slot for the block to the game's layouts (or to a
//     clone of them) and records where it ended up in the layout's record.
//   - Draw-time injection, at each draw or dispatch of a replaced shader, asks
//     the record's callbacks, pushes the block, binds the replacement pipeline
//     and pushes the record's view bindings.
//
// Every log line of the module begins with "mods::shader".
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "mods/shader/replacement_shader.hpp"
#include "platform/platform.hpp"

namespace vantor::mods::shader {

// Asked first for every new layout; false leaves the layout untouched.
using LayoutFilter = std::function<bool(host::Device* device, uint32_t param_count,
                                        const host::pipeline_layout_param* params)>;
// Asked first in OnInitPipelineLayout; false ends that handler.
using InitLayoutFilter = std::function<bool(host::Device* device, host::pipeline_layout layout,
                                            uint32_t param_count, const host::pipeline_layout_param* params)>;

// The module's configuration: process-wide, set before the first Attach (by
// static initialisation or the start-up wiring) and read-only afterwards.
struct Options {
  // The game's layouts stay unchanged; a changed copy becomes the injection
  // layout on D3D12 and Vulkan, and the bind mirrors are installed.
  bool clone_pipeline_layouts = false;
  // Attach hands no program to utils::shader.
  bool skip_code_registration = false;
  // Every program is registered as a draw-time replacement only.
  bool draw_time_replacement_only = false;
  // False: a layout that already has push constants is refused.
  bool allow_existing_push_constants = false;
  // The present hook pushes the block on the queue's immediate command list.
  bool push_injection_at_present = false;
  // D3D10/D3D11: save the game's constant buffer at the injection slot before
  // the push and restore it after the draw.
  bool restore_constant_buffer_after_draw = false;
  // D3D12: hand the block over as a constant buffer instead of root constants.
  bool d3d12_constant_buffer_injection = false;
  // Register space of the injected constants on D3D12 and Vulkan.
  uint32_t injection_register_space = 0;
  // Register (cbuffer slot) of the injected constants on D3D10/11/12; -1: the
  // first register above those the layout already uses.
  int32_t injection_register_index = -1;
  // Non-zero: first 32-bit value index of every push.
  uint32_t push_offset_override = 0;
  // D3D12: a smaller slot instead of a refusal when the root budget is short.
  bool allow_truncated_injection = true;
  // Alignment, in 32-bit values, of the block among Vulkan push constants.
  uint32_t vulkan_push_constant_alignment = 4;
  // Shader stages that read the injected push constants on Vulkan.
  host::shader_stage vulkan_injection_stages = host::shader_stage::pixel | host::shader_stage::compute;
  LayoutFilter layout_filter;
  InitLayoutFilter init_layout_filter;
  // Set: each push carries the swap chain's value in this float's place of the
  // block (in the push's own copy: the block is the settings'; a target outside
  // the block is written instead), and the resource utility is attached.
  float* swapchain_value_target = nullptr;
  // Set: the swap-chain utility is attached (only its presence matters).
  std::function<void()> swapchain_hook;
};

// The process-wide options.
Options& GetOptions();

// kProcessAttach attaches, kProcessDetach detaches (other reasons do nothing).
// `table` is copied; the program bytes it points to must outlive the module's
// use of them. `block` points to `count` 32-bit values (null: nothing is ever
// injected); the render threads never read it: they push the copy PublishBlock
// makes, and attaching makes the first one.
void Attach(uint32_t reason, const ReplacementTable& table, float* block, uint32_t count);

template <class Block>
void Attach(uint32_t reason, const ReplacementTable& table, Block* block) {
  static_assert(sizeof(Block) % 4 == 0, "the injection block is made of 32-bit values");
  Attach(reason, table, reinterpret_cast<float*>(block), block != nullptr ? uint32_t{sizeof(Block) / 4} : 0u);
}

bool IsAttached();
// The module's copy of a record (stable while attached), or null.
ReplacementShader* FindAttachedShader(uint32_t shader_hash);
size_t AttachedShaderCount();
// Number of 32-bit values pushed (0: injection is off).
uint32_t InjectionCount();

// Copies the attached block, whole, into the copy that the render threads
// push (and read with ReadPublishedBlock): a push never mixes values of two
// publications. Whoever changes the block calls it once the change is complete
// (the settings do at the end of every hold of their lock); no lock, no
// allocation, nothing for the readers to wait for. Does nothing without a block.
void PublishBlock() noexcept;
// Copies the first `count` values of the last publication into `out` (0 for
// values never published); count is capped at the block's size, returned.
uint32_t ReadPublishedBlock(float* out, uint32_t count) noexcept;

// Per-device data of the injection, stored as the device's private data from
// init_device to destroy_device.
struct InjectionDeviceData {
  bool clone_layouts = false;
  int32_t register_index = -1;
  uint32_t register_space = 0;
  // The view bindings of all records as descriptor ranges: one list on
  // non-Vulkan APIs, one list per descriptor set on Vulkan.
  std::vector<std::vector<host::descriptor_range>> descriptor_ranges;
  // The layout parameters added for the view bindings; their range pointers
  // point into descriptor_ranges.
  std::vector<host::pipeline_layout_param> descriptor_params;
  // Holds the constant data of the view bindings that supply data.
  host::resource shared_constants_buffer;
  // The region (offset, size) of each constant-data binding in that buffer,
  // by the binding's record hash (high half) and position (low half).
  std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>> shared_regions;
  // D3D12 constant-buffer injection: the buffer that carries the block.
  host::buffer_range root_constants_range;
  // Guards writes into the two buffers.
  std::shared_ptr<platform::SharedMutex> buffer_lock = std::make_shared<platform::SharedMutex>();

  // What layout injection keeps for each layout of the device, by handle: the
  // arrays handed to the host for it (the host may keep pointing into them
  // while the layout lives), and the separate or cloned layout made for it.
  // Both go with the layout (on whatever thread destroys it) or the device.
  struct LayoutStorage {
    std::vector<host::pipeline_layout_param> params;
    std::vector<std::vector<host::descriptor_range>> ranges;  // one per parameter
    host::pipeline_layout own_layout;                          // 0: none made
  };
  platform::SharedMutex layouts_lock;
  std::unordered_map<uint64_t, LayoutStorage> layouts;
};

// The device's data, or null.
InjectionDeviceData* GetInjectionDeviceData(const host::Device* device);

// Host event handlers.
void OnInitDevice(host::Device* device);
void OnDestroyDevice(host::Device* device);
bool OnCreatePipelineLayout(host::Device* device, uint32_t& param_count, host::pipeline_layout_param*& params);
void OnInitPipelineLayout(host::Device* device, uint32_t param_count, const host::pipeline_layout_param* params,
                          host::pipeline_layout layout);
void OnDestroyPipelineLayout(host::Device* device, host::pipeline_layout layout);
void OnPresent(host::CommandQueue* queue, host::Swapchain* swapchain, const host::rect* source_rect,
               const host::rect* dest_rect, uint32_t dirty_rect_count, const host::rect* dirty_rects);
void OnPushConstants(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                     uint32_t layout_param, uint32_t first, uint32_t count, const void* values);
void OnPushDescriptors(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                       uint32_t layout_param, const host::descriptor_table_update& update);
void OnBindDescriptorTables(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables);

// Forgets the options, the attached records and the per-thread layout storage
// of the calling thread, so that native tests start from a fresh module.
void ResetForTesting();

}  // namespace vantor::mods::shader
