#pragma once
// The per-command-list record of the device state utility, one layout per
// graphics API. The leader module of the add-on family creates the record and
// stores its address as host private data of the command list; every module
// reads it in place, so the head and the bound-pipeline slot tables sit at
// fixed offsets (asserted below) and the rest of the layout must be the same
// in every module of the family. All storage comes from the process heap.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "host/host.hpp"
#include "platform/platform.hpp"

namespace vantor::utils::state {

template <class T>
using HeapVector = std::vector<T, platform::ProcessHeapAllocator<T>>;

// Host private data slot of a command list that holds its record.
inline constexpr host::Guid kCommandListStateGuid{
    0x69CC992C, 0x1DE8, 0x424C, {0x82, 0xA6, 0x72, 0x3F, 0x25, 0x16, 0x5A, 0x7B}};

// One bound-pipeline slot.
struct BoundPipelineEntry {
  uint32_t stages = 0;  // host pipeline_stage bits given with the bind
  uint32_t reserved = 0;
  uint64_t pipeline = 0;
  uint64_t kind = 0;  // 0 undetermined, 1 graphics, 2 compute, 3 ray tracing
  uint64_t serial = 0;
};
static_assert(sizeof(BoundPipelineEntry) == 32 && offsetof(BoundPipelineEntry, pipeline) == 8 &&
              offsetof(BoundPipelineEntry, kind) == 16 && offsetof(BoundPipelineEntry, serial) == 24);

// The head every record starts with.
struct CommandListState {
  host::device_api api = {};  // the device's API: tells which record follows
  uint32_t reserved0 = 0;
  CommandListState* self = nullptr;  // the record's own address
  const host::resource_view* render_targets = nullptr;  // current views (into the record's storage)
  uint64_t render_target_count = 0;
  host::resource_view depth_stencil = {};
  uint8_t reserved1[332 - 40] = {};
  uint8_t render_targets_changed = 0;  // set on every change of the three fields above
  uint8_t reserved2[1160 - 333] = {};
  uint32_t render_pass_depth = 0;
  uint8_t reserved3[1280 - 1164] = {};
};
static_assert(sizeof(CommandListState) == 1280);
static_assert(offsetof(CommandListState, self) == 8 && offsetof(CommandListState, render_targets) == 16 &&
              offsetof(CommandListState, render_target_count) == 24 &&
              offsetof(CommandListState, depth_stencil) == 32 &&
              offsetof(CommandListState, render_targets_changed) == 332 &&
              offsetof(CommandListState, render_pass_depth) == 1160);

template <size_t kSlots>
struct BoundPipelineSlots {
  BoundPipelineEntry entries[kSlots] = {};
  uint64_t presence = 0;  // bit n: slot n holds an entry
  uint64_t serial = 0;    // bind serial counter
};

// ---- record contents ---------------------------------------------------------

struct DynamicStateValue {
  host::dynamic_state state = {};
  uint32_t value = 0;
};

// D3D12 keeps seven dynamic states in a fixed table.
inline constexpr host::dynamic_state kD3D12DynamicStates[7] = {
    host::dynamic_state::primitive_topology,
    host::dynamic_state::blend_constant,
    host::dynamic_state::front_stencil_reference_value,
    host::dynamic_state::back_stencil_reference_value,
    host::dynamic_state::depth_bias,
    host::dynamic_state::depth_bias_clamp,
    host::dynamic_state::depth_bias_slope_scaled,
};

struct FixedDynamicStates {
  uint32_t values[7] = {};  // in the order of kD3D12DynamicStates
  uint32_t presence = 0;
};

// The other APIs: every state set, in the order it was first set.
struct OrderedDynamicStates {
  HeapVector<DynamicStateValue> values;
};

inline constexpr uint32_t kFixedViewportCount = 16;

struct FixedViewports {
  host::viewport viewports[kFixedViewportCount] = {};
  host::rect scissors[kFixedViewportCount] = {};
  uint32_t viewport_presence = 0;
  uint32_t scissor_presence = 0;
  uint8_t viewports_changed = 0;
  uint8_t scissors_changed = 0;
  uint8_t reserved[6] = {};
};

struct GrowableViewports {
  HeapVector<host::viewport> viewports;
  HeapVector<uint8_t> viewport_present;
  HeapVector<host::rect> scissors;
  HeapVector<uint8_t> scissor_present;
  uint8_t viewports_changed = 0;
  uint8_t scissors_changed = 0;
  uint8_t reserved[6] = {};
};

struct IndexBufferState {
  host::resource buffer = {};
  uint64_t offset = 0;
  uint32_t index_size = 0;
  uint8_t changed = 0;
  uint8_t reserved[3] = {};
};

inline constexpr uint32_t kFixedVertexBufferCount = 32;

struct VertexBufferSlot {
  host::resource buffer = {};
  uint64_t offset = 0;
  uint32_t stride = 0;
  uint32_t reserved = 0;
};

struct FixedVertexBuffers {
  VertexBufferSlot slots[kFixedVertexBufferCount] = {};
  uint32_t presence = 0;
  uint32_t reserved = 0;
};

struct GrowableVertexBuffers {
  HeapVector<host::resource> buffers;
  HeapVector<uint64_t> offsets;
  HeapVector<uint32_t> strides;
  HeapVector<uint8_t> present;
};

// Push constants of one layout parameter, kept sparsely in pages of 64 values.
inline constexpr uint32_t kConstantPageSize = 64;

struct ConstantPage {
  uint32_t index = 0;  // values index / 64
  uint32_t reserved = 0;
  uint64_t presence = 0;  // bit n: values[n] was written
  uint32_t values[kConstantPageSize] = {};
};

struct PushConstantRecord {
  uint32_t parameter = 0;
  uint32_t end = 0;  // one past the highest value index written
  HeapVector<ConstantPage> pages;  // ascending page index
};

// A pushed descriptor as the shader sees it.
struct DescriptorBinding {
  uint32_t descriptor_class = 0;  // 2 shader resource, 3 unordered access, else the descriptor type
  uint32_t register_index = 0;
  uint32_t space = 0;
  uint32_t reserved = 0;
  uint64_t handle = 0;
};

// What one shader stage (one bind point on D3D12) has pushed.
struct StageEntry {
  host::pipeline_layout layout = {};
  HeapVector<PushConstantRecord> constants;
  HeapVector<DescriptorBinding> descriptors;
};

// Descriptor tables of a bind point (graphics, compute, ray tracing) on the
// APIs other than D3D12; a table of 0 marks an unset parameter.
struct BindPoint {
  host::pipeline_layout layout = {};
  HeapVector<host::descriptor_table> tables;
  uint8_t changed = 0;
  uint8_t reserved[7] = {};
};

// A push_descriptors update as given, kept per layout parameter.
struct PushedUpdate {
  uint32_t parameter = 0;
  host::descriptor_type type = {};
  uint32_t binding = 0;
  uint32_t array_offset = 0;
  uint32_t count = 0;
  uint32_t reserved = 0;
  HeapVector<uint8_t> descriptors;  // count elements of the type's size
};

// The updates pushed through a layout (D3D9, OpenGL, Vulkan, D3D12), one per
// layout parameter.
struct DescriptorPushes {
  HeapVector<PushedUpdate> updates;
};

// D3D10 and D3D11: what push_descriptors bound to one shader stage.
inline constexpr uint32_t kStageConstantBuffers = 14;
inline constexpr uint32_t kStageShaderResources = 128;
inline constexpr uint32_t kStageSamplers = 16;
inline constexpr uint32_t kStageUnorderedAccessViews = 64;

struct StageBindings {
  host::buffer_range constant_buffers[kStageConstantBuffers] = {};
  host::resource_view shader_resource_views[kStageShaderResources] = {};
  host::sampler samplers[kStageSamplers] = {};
  host::resource_view unordered_access_views[kStageUnorderedAccessViews] = {};  // pixel and compute only
};

inline constexpr uint32_t kD3D12TableCount = 64;

struct D3D12BindPoint {
  host::pipeline_layout layout = {};         // root signature
  host::pipeline_layout tables_layout = {};  // layout the tables were stored with
  uint64_t table_presence = 0;
  host::descriptor_table tables[kD3D12TableCount] = {};
  uint8_t changed = 0;
  uint8_t reserved[7] = {};
  StageEntry pushed;  // root constants and pushed descriptors
};

// Shader stage bits of the stage entries, per API, in entry order.
inline constexpr host::shader_stage kD3D9StageBits[] = {host::shader_stage::vertex, host::shader_stage::pixel};
inline constexpr host::shader_stage kD3D10StageBits[] = {host::shader_stage::vertex, host::shader_stage::geometry,
                                                          host::shader_stage::pixel};
inline constexpr host::shader_stage kD3D11StageBits[] = {host::shader_stage::vertex,   host::shader_stage::hull,
                                                          host::shader_stage::domain,   host::shader_stage::geometry,
                                                          host::shader_stage::pixel,    host::shader_stage::compute};
inline constexpr host::shader_stage kVulkanStageBits[] = {
    host::shader_stage::vertex,     host::shader_stage::hull,    host::shader_stage::domain,
    host::shader_stage::geometry,   host::shader_stage::pixel,   host::shader_stage::compute,
    host::shader_stage::amplification, host::shader_stage::mesh, host::shader_stage::raygen,
    host::shader_stage::any_hit,    host::shader_stage::closest_hit, host::shader_stage::miss,
    host::shader_stage::intersection, host::shader_stage::callable};

// Bind points of the APIs other than D3D12, with the shader stages they cover.
enum BindPointIndex : uint32_t { kGraphicsBindPoint = 0, kComputeBindPoint = 1, kRayTracingBindPoint = 2 };
inline constexpr host::shader_stage kBindPointStages[3] = {host::shader_stage::all_graphics, host::shader_stage::compute,
                                                           host::shader_stage::all_ray_tracing};

struct D3D9Body {
  OrderedDynamicStates states;
  GrowableViewports viewports;
  StageEntry stages[2];
  BindPoint bind_points[3];
  DescriptorPushes pushes;
};

struct D3D10Body {
  OrderedDynamicStates states;
  FixedViewports viewports;
  StageEntry stages[3];
  BindPoint bind_points[3];
  HeapVector<StageBindings> bindings;  // one per stage entry once something was pushed, else empty
};

struct D3D11Body {
  OrderedDynamicStates states;
  FixedViewports viewports;
  StageEntry stages[6];
  BindPoint bind_points[3];
  HeapVector<StageBindings> bindings;
};

struct D3D12Body {
  FixedDynamicStates states;
  FixedViewports viewports;
  IndexBufferState index_buffer;
  FixedVertexBuffers vertex_buffers;
  D3D12BindPoint bind_points[2];  // graphics, compute
  DescriptorPushes pushes;
};

struct OpenGLBody {
  OrderedDynamicStates states;
  GrowableViewports viewports;
  IndexBufferState index_buffer;
  GrowableVertexBuffers vertex_buffers;
  StageEntry stages[6];
  BindPoint bind_points[3];
  DescriptorPushes pushes;
};

struct VulkanBody {
  OrderedDynamicStates states;
  GrowableViewports viewports;
  IndexBufferState index_buffer;
  GrowableVertexBuffers vertex_buffers;
  StageEntry stages[14];
  BindPoint bind_points[3];
  DescriptorPushes pushes;
};

// Render target view storage: growable, or an inline array of 8 on D3D12.
struct InlineRenderTargets {
  host::resource_view views[8] = {};
};

// A whole record: head, render target storage at 1280, the API's content, the
// slot table at its fixed offset, padding to the record's size.
template <host::device_api kApi, class Storage, class Body, size_t kSlotCount, size_t kSlotOffset, size_t kSize>
struct ApiRecord {
  static constexpr host::device_api api = kApi;
  static constexpr size_t slot_count = kSlotCount;

  CommandListState head;
  Storage render_target_storage;
  Body body;
  uint8_t reserved0[kSlotOffset - sizeof(CommandListState) - sizeof(Storage) - sizeof(Body)] = {};
  BoundPipelineSlots<kSlotCount> slots;
  uint8_t reserved1[kSize - kSlotOffset - sizeof(BoundPipelineSlots<kSlotCount>)] = {};

  ApiRecord() {
    head.api = kApi;
    head.self = &head;
  }
  // A copy (a snapshot) points at its own storage.
  ApiRecord(const ApiRecord& other)
      : head(other.head), render_target_storage(other.render_target_storage), body(other.body), slots(other.slots) {
    Relink();
  }
  ApiRecord& operator=(const ApiRecord& other) {
    if (this != &other) {
      head = other.head;
      render_target_storage = other.render_target_storage;
      body = other.body;
      slots = other.slots;
      Relink();
    }
    return *this;
  }

  void Relink() {
    head.self = &head;
    if (head.render_targets != nullptr) head.render_targets = RenderTargetData();
  }

  host::resource_view* RenderTargetData() {
    if constexpr (requires { render_target_storage.data(); }) {
      return render_target_storage.data();
    } else {
      return render_target_storage.views;
    }
  }
};

using D3D9Record = ApiRecord<host::device_api::d3d9, HeapVector<host::resource_view>, D3D9Body, 3, 6352, 8480>;
using D3D10Record = ApiRecord<host::device_api::d3d10, HeapVector<host::resource_view>, D3D10Body, 7, 6528, 8784>;
using D3D11Record = ApiRecord<host::device_api::d3d11, HeapVector<host::resource_view>, D3D11Body, 10, 7056, 9408>;
using D3D12Record = ApiRecord<host::device_api::d3d12, InlineRenderTargets, D3D12Body, 3, 7576, 9704>;
using OpenGLRecord = ApiRecord<host::device_api::opengl, HeapVector<host::resource_view>, OpenGLBody, 10, 7056, 9408>;
using VulkanRecord = ApiRecord<host::device_api::vulkan, HeapVector<host::resource_view>, VulkanBody, 3, 8464, 10592>;

#define VANTOR_STATE_RECORD_LAYOUT(R, kSize, kSlotTable, kPresence, kSerial)                                  \
  static_assert(sizeof(R) == (kSize) && std::is_standard_layout_v<R> && offsetof(R, head) == 0 &&             \
                offsetof(R, render_target_storage) == 1280 && offsetof(R, slots) == (kSlotTable) &&          \
                offsetof(R, slots.presence) == (kPresence) && offsetof(R, slots.serial) == (kSerial))
VANTOR_STATE_RECORD_LAYOUT(D3D9Record, 8480, 6352, 6448, 6456);
VANTOR_STATE_RECORD_LAYOUT(D3D10Record, 8784, 6528, 6752, 6760);
VANTOR_STATE_RECORD_LAYOUT(D3D11Record, 9408, 7056, 7376, 7384);
VANTOR_STATE_RECORD_LAYOUT(D3D12Record, 9704, 7576, 7672, 7680);
VANTOR_STATE_RECORD_LAYOUT(OpenGLRecord, 9408, 7056, 7376, 7384);
VANTOR_STATE_RECORD_LAYOUT(VulkanRecord, 10592, 8464, 8560, 8568);
#undef VANTOR_STATE_RECORD_LAYOUT
static_assert(sizeof(InlineRenderTargets) == 64);

// Calls f with the record behind a head, as its API's record type; false for
// a head of no known API.
template <class F>
bool VisitRecord(CommandListState& state, F&& f) {
  switch (state.api) {
    case host::device_api::d3d9: f(reinterpret_cast<D3D9Record&>(state)); return true;
    case host::device_api::d3d10: f(reinterpret_cast<D3D10Record&>(state)); return true;
    case host::device_api::d3d11: f(reinterpret_cast<D3D11Record&>(state)); return true;
    case host::device_api::d3d12: f(reinterpret_cast<D3D12Record&>(state)); return true;
    case host::device_api::opengl: f(reinterpret_cast<OpenGLRecord&>(state)); return true;
    case host::device_api::vulkan: f(reinterpret_cast<VulkanRecord&>(state)); return true;
  }
  return false;
}

// A new record in its empty state for a device of `api`, on the process heap;
// null for any other API or when memory is short.
CommandListState* CreateRecord(host::device_api api) noexcept;
// Frees a record made by CreateRecord (any module of the family may).
void DestroyRecord(CommandListState* state) noexcept;
// Returns a record to its empty state, keeping its address.
void ResetRecord(CommandListState& state) noexcept;

}  // namespace vantor::utils::state
