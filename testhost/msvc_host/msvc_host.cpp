// vantor-msvc-host.dll: the host's objects and ImGui table as an MSVC-built
// host lays them out, for the Wine tests. Compiled with clang for
// x86_64-pc-windows-msvc, without any C or C++ runtime.
//
// The classes below are written the way the host declares its interfaces:
// each method in the host's slot order, class types returned by value (which
// the Microsoft ABI returns through a hidden pointer after `this`), and an ImGui
// table whose ImVec2 results come back through a hidden pointer in the first
// argument register. They are written independently of the add-on's own
// declarations in src/host: a slot or a return convention that differs between
// the two makes a Wine test fail.
//
// Methods and entries the add-on uses forward by name to the test host's fakes
// (forward.h); every other slot reports itself as a wrong slot, which ends the
// process.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "testhost/msvc_host/forward.h"

// The runtime support an MSVC-ABI object file may ask for.
extern "C" {
// Object files for the MSVC target refer to this symbol as soon as they use floating point. The C
// runtime normally defines it; without one, linking would fail. Only its presence matters, not its
// value.
int _fltused = 0;
// The compiler may call memcpy for structure copies even where the source never names it, so the
// symbol has to exist. Copies upwards byte by byte, which suits only blocks that do not overlap.
void* memcpy(void* dest, const void* source, size_t size) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
  return dest;
}
// Needed for the same reason, for instance when the compiler clears an array. Only the low byte of
// `value` is stored, as the standard function does.
void* memset(void* dest, int value, size_t size) {
  auto* d = static_cast<unsigned char*>(dest);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<unsigned char>(value);
  return dest;
}
}
// Constructs an object in memory the caller supplies. It stands in for the one in <new>, and
// VantorMsvcHostWrap depends on it.
inline void* operator new(size_t, void* where) noexcept { return where; }

namespace {

// Set by VantorMsvcHostInit and used by every forwarding method and entry without a test for null.
// Only the pointer is kept, so the caller's structure must stay alive and in place for as long as
// any object or table entry may be called.
const VantorHostForward* F = nullptr;

// The type of the `wrong_slot` pointer does not tell the compiler that the call never returns. The
// trap keeps the [[noreturn]] promise in any case, so control cannot fall back into a caller that
// expects a result.
[[noreturn]] void Wrong(const char* interface_name, int slot) {
  F->wrong_slot(interface_name, slot);
  __builtin_trap();
}

// ---- value types, as the host declares them --------------------------------

#define HANDLE(name) \
  struct name {      \
    uint64_t handle; \
  }
// Each handle is its own type around one 64-bit value. The methods unwrap it before forwarding,
// because a structure and a plain integer may be returned differently by the two compilers even
// when they have the same size.
HANDLE(sampler);
HANDLE(resource);
HANDLE(resource_view);
HANDLE(pipeline);
HANDLE(pipeline_layout);
HANDLE(descriptor_table);
HANDLE(descriptor_heap);
#undef HANDLE

// Both descriptions have user-declared constructors in the host's headers.
struct resource_desc {
  // Zeroes all six words, so whatever the test host does not fill in reaches the add-on as zero.
  constexpr resource_desc() : words{} {}
  uint64_t words[6];
};
// The forwarded call fills this object through an untyped pointer, so nothing but the size agreed
// here stops it from writing past the end. The contents stay opaque: six words of 8 bytes make the
// 48.
static_assert(sizeof(resource_desc) == 48);
struct resource_view_desc {
  constexpr resource_view_desc() : words{} {}
  uint64_t words[3];
};
// Three words of 8 bytes, filled through an untyped pointer in the same way by
// get_resource_view_desc.
static_assert(sizeof(resource_view_desc) == 24);

// Only passed by pointer or reference here.
struct sampler_desc;
// These types stay incomplete: the methods only hand their addresses on, so no layout has to be
// kept in step for them.
struct subresource_data;
struct subresource_box;
struct pipeline_subobject;
struct pipeline_layout_param;
struct descriptor_table_copy;
struct descriptor_table_update;
struct render_pass_render_target_desc;
struct render_pass_depth_stencil_desc;
struct viewport;
struct rect;

enum class device_api { d3d9 = 0x9000 };
// The enumerations need no enumerators, since values are only cast and passed through. With or
// without an explicit base each is 4 bytes wide, so the casts to uint32_t keep every bit.
enum class resource_usage : uint32_t {};
enum class map_access {};
enum class pipeline_stage : uint32_t {};
enum class shader_stage : uint32_t {};
enum class dynamic_state {};
enum class indirect_command {};
enum class color_space : uint32_t {};

// Declared early because device_object returns a pointer to it before the class is defined.
class device;

// ---- interfaces ----------------------------------------------------------------

class api_object {
 public:
  // Stores the fake and nothing else. Together with the hidden vtable pointer this makes an object
  // of two pointers, 16 bytes; none of the derived classes adds a field.
  explicit api_object(void* fake) : fake_(fake) {}

  // The three methods here take slots 0 to 2 of every interface. There is deliberately no virtual
  // destructor in the layout: it would occupy a slot and move all that follow.
  virtual uint64_t get_native() const { return F->get_native(fake_); }
  virtual void get_private_data(const uint8_t guid[16], uint64_t* data) const {
    F->get_private_data(fake_, guid, data);
  }
  virtual void set_private_data(const uint8_t guid[16], uint64_t data) { F->set_private_data(fake_, guid, data); }

 protected:
  // Not owned: nothing in these classes frees it, so the fake has to outlive the object that wraps
  // it.
  void* fake_;
};

// Adds slot 3, so the interfaces derived from it start their own methods at slot 4. `device`
// derives from api_object directly and has its own method in slot 3.
class device_object : public api_object {
 public:
  using api_object::api_object;
  // The forwarded call must return a `device` of this file, not the bare fake: the cast from void*
  // changes nothing, and the add-on will call through the vtable it finds there.
  virtual device* get_device() { return static_cast<device*>(F->get_device(fake_)); }
};

// A placeholder only has to occupy its slot. Its signature does not matter, since the call never
// returns. The number is merely text for the report; the real slot follows from the order of
// declaration, so removing or moving a line shifts every later method. The names within a class
// are distinct because the Microsoft ABI groups overloads of one name, which can break that order.
#define UNUSED(iface, slot, name) \
  virtual void name() { Wrong(iface, slot); }

// Covers slots 3 to 43. The order of the methods is the contract here, and the numbers on the
// placeholders serve as checkpoints: get_api is 3, the next two are 4 and 5, so create_sampler is
// 6.
class device : public api_object {
 public:
  using api_object::api_object;

  virtual device_api get_api() const { return static_cast<device_api>(F->device_get_api(fake_)); }
  UNUSED("device", 4, check_capability)
  UNUSED("device", 5, check_format_support)
  virtual bool create_sampler(const sampler_desc& desc, sampler* out) {
    // The address of the handle's only member is passed, so the test host writes its plain 64-bit
    // value straight into the caller's structure. The other create methods return their handles
    // the same way.
    return F->device_create_sampler(fake_, &desc, &out->handle);
  }
  virtual void destroy_sampler(sampler handle) { F->device_destroy_sampler(fake_, handle.handle); }
  virtual bool create_resource(const resource_desc& desc, const subresource_data* initial_data,
                               resource_usage initial_state, resource* out, void** shared_handle) {
    // `initial_data` and `shared_handle` go on unchanged, so a null pointer arrives as null. The
    // description is a reference here and becomes a pointer for the bridge.
    return F->device_create_resource(fake_, &desc, initial_data, static_cast<uint32_t>(initial_state),
                                     &out->handle, shared_handle);
  }
  virtual void destroy_resource(resource handle) { F->device_destroy_resource(fake_, handle.handle); }
  // The result travels through a hidden pointer that follows `this`, which pushes the handle to
  // the third argument register. An add-on that expects another convention would pass the handle
  // where the result address belongs.
  virtual resource_desc get_resource_desc(resource handle) const {
    resource_desc desc;
    F->device_get_resource_desc(fake_, handle.handle, &desc);
    return desc;
  }
  virtual bool create_resource_view(resource handle, resource_usage usage_type, const resource_view_desc& desc,
                                    resource_view* out) {
    return F->device_create_resource_view(fake_, handle.handle, static_cast<uint32_t>(usage_type), &desc,
                                          &out->handle);
  }
  virtual void destroy_resource_view(resource_view handle) { F->device_destroy_resource_view(fake_, handle.handle); }
  // The handle would fit in a register, but the Microsoft ABI returns a structure from a member
  // function through the hidden pointer whatever its size. Returning uint64_t here would therefore
  // change the convention.
  virtual resource get_resource_from_view(resource_view view) const {
    return resource{F->device_get_resource_from_view(fake_, view.handle)};
  }
  virtual resource_view_desc get_resource_view_desc(resource_view view) const {
    resource_view_desc desc;
    F->device_get_resource_view_desc(fake_, view.handle, &desc);
    return desc;
  }
  virtual bool map_buffer_region(resource handle, uint64_t offset, uint64_t size, map_access access,
                                 void** out_data) {
    return F->device_map_buffer_region(fake_, handle.handle, offset, size, static_cast<uint32_t>(access), out_data);
  }
  virtual void unmap_buffer_region(resource handle) { F->device_unmap_buffer_region(fake_, handle.handle); }
  virtual bool map_texture_region(resource handle, uint32_t subresource, const subresource_box* box,
                                  map_access access, subresource_data* out_data) {
    return F->device_map_texture_region(fake_, handle.handle, subresource, box, static_cast<uint32_t>(access),
                                        out_data);
  }
  virtual void unmap_texture_region(resource handle, uint32_t subresource) {
    F->device_unmap_texture_region(fake_, handle.handle, subresource);
  }
  virtual void update_buffer_region(const void* data, resource handle, uint64_t offset, uint64_t size) {
    F->device_update_buffer_region(fake_, data, handle.handle, offset, size);
  }
  virtual void update_texture_region(const subresource_data& data, resource handle, uint32_t subresource,
                                     const subresource_box* box) {
    // The data description is a reference in this method but a plain pointer in
    // update_buffer_region; at the ABI level both are addresses, and the bridge receives both as
    // pointers.
    F->device_update_texture_region(fake_, &data, handle.handle, subresource, box);
  }
  virtual bool create_pipeline(pipeline_layout layout, uint32_t count, const pipeline_subobject* subobjects,
                               pipeline* out) {
    return F->device_create_pipeline(fake_, layout.handle, count, subobjects, &out->handle);
  }
  virtual void destroy_pipeline(pipeline handle) { F->device_destroy_pipeline(fake_, handle.handle); }
  virtual bool create_pipeline_layout(uint32_t count, const pipeline_layout_param* params, pipeline_layout* out) {
    return F->device_create_pipeline_layout(fake_, count, params, &out->handle);
  }
  virtual void destroy_pipeline_layout(pipeline_layout handle) {
    F->device_destroy_pipeline_layout(fake_, handle.handle);
  }
  virtual bool allocate_descriptor_tables(uint32_t count, pipeline_layout layout, uint32_t param,
                                          descriptor_table* out) {
    // Hands over an array, not a single handle: each element is exactly one 64-bit value, so with
    // a count of 3 the results land at byte offsets 0, 8 and 16 of `out`.
    return F->device_allocate_descriptor_tables(fake_, count, layout.handle, param, &out->handle);
  }
  virtual void free_descriptor_tables(uint32_t count, const descriptor_table* tables) {
    // The same view in the other direction: the address of the first handle serves as an array of
    // `count` plain values.
    F->device_free_descriptor_tables(fake_, count, &tables->handle);
  }
  virtual void get_descriptor_heap_offset(descriptor_table table, uint32_t binding, uint32_t array_offset,
                                          descriptor_heap* out_heap, uint32_t* out_offset) const {
    F->device_get_descriptor_heap_offset(fake_, table.handle, binding, array_offset, &out_heap->handle, out_offset);
  }
  virtual void copy_descriptor_tables(uint32_t count, const descriptor_table_copy* copies) {
    F->device_copy_descriptor_tables(fake_, count, copies);
  }
  virtual void update_descriptor_tables(uint32_t count, const descriptor_table_update* updates) {
    F->device_update_descriptor_tables(fake_, count, updates);
  }
  // Eleven placeholders, slots 30 to 40, that put get_resource_view_gpu_address at slot 41.
  UNUSED("device", 30, create_query_heap)
  UNUSED("device", 31, destroy_query_heap)
  UNUSED("device", 32, get_query_heap_results)
  UNUSED("device", 33, set_resource_name)
  UNUSED("device", 34, set_resource_view_name)
  UNUSED("device", 35, create_fence)
  UNUSED("device", 36, destroy_fence)
  UNUSED("device", 37, get_completed_fence_value)
  UNUSED("device", 38, wait)
  UNUSED("device", 39, signal)
  UNUSED("device", 40, get_property)
  virtual uint64_t get_resource_view_gpu_address(resource_view view) const {
    return F->device_get_resource_view_gpu_address(fake_, view.handle);
  }
  // The slots after the last forwarded method are filled too. Without them a call there would read
  // beyond the vtable instead of being reported.
  UNUSED("device", 42, get_acceleration_structure_size)
  UNUSED("device", 43, get_pipeline_shader_group_handles)
};

// Starts at slot 4, after get_device, and ends at slot 45. The placeholders at 4, 17 and 22 are
// the checkpoints for the forwarded runs between them.
class command_list : public device_object {
 public:
  using device_object::device_object;

  UNUSED("command_list", 4, barrier)
  virtual void begin_render_pass(uint32_t count, const render_pass_render_target_desc* rts,
                                 const render_pass_depth_stencil_desc* ds) {
    F->cmd_begin_render_pass(fake_, count, rts, ds);
  }
  virtual void end_render_pass() { F->cmd_end_render_pass(fake_); }
  virtual void bind_render_targets_and_depth_stencil(uint32_t count, const resource_view* rtvs, resource_view dsv) {
    // The render target views go as an array of plain 64-bit values, starting at the first handle,
    // while the depth view is passed by value.
    F->cmd_bind_render_targets_and_depth_stencil(fake_, count, &rtvs->handle, dsv.handle);
  }
  virtual void bind_pipeline(pipeline_stage stages, pipeline handle) {
    F->cmd_bind_pipeline(fake_, static_cast<uint32_t>(stages), handle.handle);
  }
  virtual void bind_pipeline_states(uint32_t count, const dynamic_state* states, const uint32_t* values) {
    // The states arrive as an untyped array. Each dynamic_state is 4 bytes wide, and the receiver
    // has to step through them with that size.
    F->cmd_bind_pipeline_states(fake_, count, states, values);
  }
  virtual void bind_viewports(uint32_t first, uint32_t count, const viewport* viewports) {
    F->cmd_bind_viewports(fake_, first, count, viewports);
  }
  virtual void bind_scissor_rects(uint32_t first, uint32_t count, const rect* rects) {
    F->cmd_bind_scissor_rects(fake_, first, count, rects);
  }
  virtual void push_constants(shader_stage stages, pipeline_layout layout, uint32_t param, uint32_t first,
                              uint32_t count, const void* values) {
    // `values` is passed on without a copy, so the receiver must take what it needs before this
    // call returns.
    F->cmd_push_constants(fake_, static_cast<uint32_t>(stages), layout.handle, param, first, count, values);
  }
  virtual void push_descriptors(shader_stage stages, pipeline_layout layout, uint32_t param,
                                const descriptor_table_update& update) {
    // The update is a reference in this method, unlike the counted array that
    // device::update_descriptor_tables takes; the bridge gets its address, for one update.
    F->cmd_push_descriptors(fake_, static_cast<uint32_t>(stages), layout.handle, param, &update);
  }
  virtual void bind_descriptor_tables(shader_stage stages, pipeline_layout layout, uint32_t first, uint32_t count,
                                      const descriptor_table* tables) {
    F->cmd_bind_descriptor_tables(fake_, static_cast<uint32_t>(stages), layout.handle, first, count,
                                  &tables->handle);
  }
  virtual void bind_index_buffer(resource buffer, uint64_t offset, uint32_t index_size) {
    F->cmd_bind_index_buffer(fake_, buffer.handle, offset, index_size);
  }
  virtual void bind_vertex_buffers(uint32_t first, uint32_t count, const resource* buffers, const uint64_t* offsets,
                                   const uint32_t* strides) {
    // Three parallel arrays with `count` elements each. The buffers are viewed as plain 64-bit
    // handles; offsets and strides go on untouched, so a null pointer for either stays null.
    F->cmd_bind_vertex_buffers(fake_, first, count, &buffers->handle, offsets, strides);
  }
  UNUSED("command_list", 17, bind_stream_output_buffers)
  virtual void draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
    F->cmd_draw(fake_, vertex_count, instance_count, first_vertex, first_instance);
  }
  virtual void draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t vertex_offset,
                            uint32_t first_instance) {
    // `vertex_offset` is the one signed argument and stays int32_t on both sides, so that a
    // negative offset keeps its meaning.
    F->cmd_draw_indexed(fake_, index_count, instance_count, first_index, vertex_offset, first_instance);
  }
  virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) { F->cmd_dispatch(fake_, x, y, z); }
  virtual void draw_or_dispatch_indirect(indirect_command type, resource buffer, uint64_t offset, uint32_t draw_count,
                                         uint32_t stride) {
    F->cmd_draw_or_dispatch_indirect(fake_, static_cast<uint32_t>(type), buffer.handle, offset, draw_count, stride);
  }
  // Seventeen placeholders, slots 22 to 38, that bring dispatch_mesh to slot 39.
  UNUSED("command_list", 22, copy_resource)
  UNUSED("command_list", 23, copy_buffer_region)
  UNUSED("command_list", 24, copy_buffer_to_texture)
  UNUSED("command_list", 25, copy_texture_region)
  UNUSED("command_list", 26, copy_texture_to_buffer)
  UNUSED("command_list", 27, resolve_texture_region)
  UNUSED("command_list", 28, clear_depth_stencil_view)
  UNUSED("command_list", 29, clear_render_target_view)
  UNUSED("command_list", 30, clear_unordered_access_view_uint)
  UNUSED("command_list", 31, clear_unordered_access_view_float)
  UNUSED("command_list", 32, generate_mipmaps)
  UNUSED("command_list", 33, begin_query)
  UNUSED("command_list", 34, end_query)
  UNUSED("command_list", 35, copy_query_heap_results)
  UNUSED("command_list", 36, begin_debug_event)
  UNUSED("command_list", 37, end_debug_event)
  UNUSED("command_list", 38, insert_debug_marker)
  virtual void dispatch_mesh(uint32_t x, uint32_t y, uint32_t z) { F->cmd_dispatch_mesh(fake_, x, y, z); }
  UNUSED("command_list", 40, dispatch_rays)
  UNUSED("command_list", 41, copy_acceleration_structure)
  UNUSED("command_list", 42, build_acceleration_structure)
  UNUSED("command_list", 43, query_acceleration_structures)
  UNUSED("command_list", 44, update_buffer_region)
  UNUSED("command_list", 45, update_texture_region)
};

// Covers slots 4 to 13, of which only slot 7, the immediate command list, forwards.
class command_queue : public device_object {
 public:
  using device_object::device_object;

  UNUSED("command_queue", 4, get_type)
  UNUSED("command_queue", 5, wait_idle)
  UNUSED("command_queue", 6, flush_immediate_command_list)
  virtual command_list* get_immediate_command_list() {
    // As with get_device, the pointer has to be a command_list built by VantorMsvcHostWrap,
    // because the add-on calls straight through its vtable.
    return static_cast<command_list*>(F->queue_get_immediate_command_list(fake_));
  }
  UNUSED("command_queue", 8, begin_debug_event)
  UNUSED("command_queue", 9, end_debug_event)
  UNUSED("command_queue", 10, insert_debug_marker)
  UNUSED("command_queue", 11, wait)
  UNUSED("command_queue", 12, signal)
  UNUSED("command_queue", 13, get_timestamp_frequency)
};

// Own methods in slots 4 to 9: the back buffer calls take 5 to 7 and the colour space is read at
// 9.
class swapchain : public device_object {
 public:
  using device_object::device_object;

  UNUSED("swapchain", 4, get_hwnd)
  virtual resource get_back_buffer(uint32_t index) { return resource{F->swapchain_get_back_buffer(fake_, index)}; }
  virtual uint32_t get_back_buffer_count() const { return F->swapchain_get_back_buffer_count(fake_); }
  virtual uint32_t get_current_back_buffer_index() const {
    return F->swapchain_get_current_back_buffer_index(fake_);
  }
  UNUSED("swapchain", 8, check_color_space_support)
  virtual color_space get_color_space() const {
    // An enumeration is not a class type, so this result comes back in a register, whereas the
    // handle from get_back_buffer goes through the hidden pointer.
    return static_cast<color_space>(F->swapchain_get_color_space(fake_));
  }
};

// The largest interface here, slots 4 to 79, with only two of its own methods forwarding: the
// command queue at 8 and the colour space at 75.
class effect_runtime : public device_object {
 public:
  using device_object::device_object;

  // The back buffer methods are placeholders here although swapchain forwards methods of the same
  // names: the two interfaces are unrelated, and each has slots of its own.
  UNUSED("effect_runtime", 4, get_hwnd)
  UNUSED("effect_runtime", 5, get_back_buffer)
  UNUSED("effect_runtime", 6, get_back_buffer_count)
  UNUSED("effect_runtime", 7, get_current_back_buffer_index)
  virtual command_queue* get_command_queue() {
    // Must be a wrapped command_queue, from which the add-on can go on to the immediate command
    // list.
    return static_cast<command_queue*>(F->runtime_get_command_queue(fake_));
  }
  // An unbroken run of 66 placeholders, slots 9 to 74. One line lost or doubled here would move
  // set_color_space away from slot 75.
  UNUSED("effect_runtime", 9, render_effects)
  UNUSED("effect_runtime", 10, capture_screenshot)
  UNUSED("effect_runtime", 11, get_screenshot_width_and_height)
  UNUSED("effect_runtime", 12, is_key_down)
  UNUSED("effect_runtime", 13, is_key_pressed)
  UNUSED("effect_runtime", 14, is_key_released)
  UNUSED("effect_runtime", 15, is_mouse_button_down)
  UNUSED("effect_runtime", 16, is_mouse_button_pressed)
  UNUSED("effect_runtime", 17, is_mouse_button_released)
  UNUSED("effect_runtime", 18, get_mouse_cursor_position)
  UNUSED("effect_runtime", 19, enumerate_uniform_variables)
  UNUSED("effect_runtime", 20, find_uniform_variable)
  UNUSED("effect_runtime", 21, get_uniform_variable_type)
  UNUSED("effect_runtime", 22, get_uniform_variable_name)
  UNUSED("effect_runtime", 23, get_annotation_bool_from_uniform_variable)
  UNUSED("effect_runtime", 24, get_annotation_float_from_uniform_variable)
  UNUSED("effect_runtime", 25, get_annotation_int_from_uniform_variable)
  UNUSED("effect_runtime", 26, get_annotation_uint_from_uniform_variable)
  UNUSED("effect_runtime", 27, get_annotation_string_from_uniform_variable)
  UNUSED("effect_runtime", 28, get_uniform_value_bool)
  UNUSED("effect_runtime", 29, get_uniform_value_float)
  UNUSED("effect_runtime", 30, get_uniform_value_int)
  UNUSED("effect_runtime", 31, get_uniform_value_uint)
  UNUSED("effect_runtime", 32, set_uniform_value_bool)
  UNUSED("effect_runtime", 33, set_uniform_value_float)
  UNUSED("effect_runtime", 34, set_uniform_value_int)
  UNUSED("effect_runtime", 35, set_uniform_value_uint)
  UNUSED("effect_runtime", 36, enumerate_texture_variables)
  UNUSED("effect_runtime", 37, find_texture_variable)
  UNUSED("effect_runtime", 38, get_texture_variable_name)
  UNUSED("effect_runtime", 39, get_annotation_bool_from_texture_variable)
  UNUSED("effect_runtime", 40, get_annotation_float_from_texture_variable)
  UNUSED("effect_runtime", 41, get_annotation_int_from_texture_variable)
  UNUSED("effect_runtime", 42, get_annotation_uint_from_texture_variable)
  UNUSED("effect_runtime", 43, get_annotation_string_from_texture_variable)
  UNUSED("effect_runtime", 44, update_texture)
  UNUSED("effect_runtime", 45, get_texture_binding)
  UNUSED("effect_runtime", 46, update_texture_bindings)
  UNUSED("effect_runtime", 47, enumerate_techniques)
  UNUSED("effect_runtime", 48, find_technique)
  UNUSED("effect_runtime", 49, get_technique_name)
  UNUSED("effect_runtime", 50, get_annotation_bool_from_technique)
  UNUSED("effect_runtime", 51, get_annotation_float_from_technique)
  UNUSED("effect_runtime", 52, get_annotation_int_from_technique)
  UNUSED("effect_runtime", 53, get_annotation_uint_from_technique)
  UNUSED("effect_runtime", 54, get_annotation_string_from_technique)
  UNUSED("effect_runtime", 55, get_technique_state)
  UNUSED("effect_runtime", 56, set_technique_state)
  UNUSED("effect_runtime", 57, get_preprocessor_definition)
  UNUSED("effect_runtime", 58, set_preprocessor_definition)
  UNUSED("effect_runtime", 59, render_technique)
  UNUSED("effect_runtime", 60, get_effects_state)
  UNUSED("effect_runtime", 61, set_effects_state)
  UNUSED("effect_runtime", 62, get_current_preset_path)
  UNUSED("effect_runtime", 63, set_current_preset_path)
  UNUSED("effect_runtime", 64, reorder_techniques)
  UNUSED("effect_runtime", 65, block_input_next_frame)
  UNUSED("effect_runtime", 66, last_key_pressed)
  UNUSED("effect_runtime", 67, last_key_released)
  UNUSED("effect_runtime", 68, get_uniform_variable_effect_name)
  UNUSED("effect_runtime", 69, get_texture_variable_effect_name)
  UNUSED("effect_runtime", 70, get_technique_effect_name)
  UNUSED("effect_runtime", 71, save_current_preset)
  UNUSED("effect_runtime", 72, get_preprocessor_definition_for_effect)
  UNUSED("effect_runtime", 73, set_preprocessor_definition_for_effect)
  UNUSED("effect_runtime", 74, open_overlay)
  virtual void set_color_space(color_space value) { F->runtime_set_color_space(fake_, static_cast<uint32_t>(value)); }
  UNUSED("effect_runtime", 76, reset_uniform_value)
  UNUSED("effect_runtime", 77, reload_effect_next_frame)
  UNUSED("effect_runtime", 78, export_current_preset)
  UNUSED("effect_runtime", 79, save_screenshot)
};

#undef UNUSED

// ---- ImGui -------------------------------------------------------------------------

// Dear ImGui's vectors have constructors: the Microsoft ABI returns them
// through a hidden pointer.
struct ImVec2 {
  // Without a constructor, a free function would return these 8 bytes in a register. The caller
  // would then find nothing written at the address it passed for the result.
  constexpr ImVec2() : x(0.0f), y(0.0f) {}
  float x, y;
};
struct ImVec4 {
  // The four floats lie next to each other in this order, which lets the wrappers pass the address
  // of `x` as an array of four.
  constexpr ImVec4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  float x, y, z, w;
};
struct ImGuiStyle;
struct ImFont;
struct ImDrawList;
struct ImGuiInputTextCallbackData;
using ImGuiInputTextCallback = int (*)(ImGuiInputTextCallbackData*);
using ImU32 = unsigned int;

// A reference is an address at the ABI level. The add-on gets the test host's own style object
// rather than a copy, so it works directly on that memory.
ImGuiStyle& GetStyle() { return *static_cast<ImGuiStyle*>(F->imgui_GetStyle()); }
ImDrawList* GetWindowDrawList() { return static_cast<ImDrawList*>(F->imgui_GetWindowDrawList()); }
void PushFont(ImFont* font, float size) { F->imgui_PushFont(font, size); }
void PopFont() { F->imgui_PopFont(); }
ImFont* GetFont() { return static_cast<ImFont*>(F->imgui_GetFont()); }
float GetFontSize() { return F->imgui_GetFontSize(); }
// Passing &col.x hands over all four components, since y, z and w follow it in memory. The ImVec2
// arguments below go the same way as two floats.
void PushStyleColor2(int idx, const ImVec4& col) { F->imgui_PushStyleColor2(idx, &col.x); }
void PopStyleColor(int count) { F->imgui_PopStyleColor(count); }
void PushStyleVar(int idx, float val) { F->imgui_PushStyleVar(idx, val); }
void PopStyleVar(int count) { F->imgui_PopStyleVar(count); }
float CalcItemWidth() { return F->imgui_CalcItemWidth(); }
ImU32 GetColorU32(int idx, float alpha_mul) { return F->imgui_GetColorU32(idx, alpha_mul); }
const ImVec4& GetStyleColorVec4(int idx) {
  // Treats four floats owned by the test host as an ImVec4. No copy is made, so the reference
  // stays usable only as long as that storage does.
  return *reinterpret_cast<const ImVec4*>(F->imgui_GetStyleColorVec4(idx));
}
// The hidden result pointer takes the first argument register, although the function has no
// visible parameter. The pair starts at zero and is filled in through a plain float pointer;
// GetCursorPos, CalcTextSize and GetMousePos follow the same pattern.
ImVec2 GetCursorScreenPos() {
  ImVec2 v;
  F->imgui_GetCursorScreenPos(&v.x);
  return v;
}
ImVec2 GetCursorPos() {
  ImVec2 v;
  F->imgui_GetCursorPos(&v.x);
  return v;
}
void SetCursorPos(const ImVec2& pos) { F->imgui_SetCursorPos(&pos.x); }
void SameLine(float offset, float spacing) { F->imgui_SameLine(offset, spacing); }
void Indent(float width) { F->imgui_Indent(width); }
void Unindent(float width) { F->imgui_Unindent(width); }
void BeginGroup() { F->imgui_BeginGroup(); }
void EndGroup() { F->imgui_EndGroup(); }
float GetFrameHeight() { return F->imgui_GetFrameHeight(); }
void PushID(const char* id) { F->imgui_PushID(id); }
void PopID() { F->imgui_PopID(); }
void TextUnformatted(const char* text, const char* text_end) { F->imgui_TextUnformatted(text, text_end); }
// On 64-bit Windows a va_list is a single pointer to the arguments, so it can cross between the
// two compilers by value. The formatting itself happens on the test host's side.
void TextWrappedV(const char* fmt, va_list args) { F->imgui_TextWrappedV(fmt, args); }
void LabelTextV(const char* label, const char* fmt, va_list args) { F->imgui_LabelTextV(label, fmt, args); }
void BulletTextV(const char* fmt, va_list args) { F->imgui_BulletTextV(fmt, args); }
bool Button(const char* label, const ImVec2& size) { return F->imgui_Button(label, &size.x); }
bool InvisibleButton(const char* id, const ImVec2& size, int flags) {
  return F->imgui_InvisibleButton(id, &size.x, flags);
}
bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, int flags) {
  return F->imgui_SliderFloat(label, v, v_min, v_max, format, flags);
}
bool SliderInt(const char* label, int* v, int v_min, int v_max, const char* format, int flags) {
  // The value is changed in place through the caller's pointer; int and int32_t have the same size
  // here, so the cast alters only the type.
  return F->imgui_SliderInt(label, reinterpret_cast<int32_t*>(v), v_min, v_max, format, flags);
}
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t buf_size, int flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  // The callback crosses as an untyped pointer. The text is edited in the caller's own buffer,
  // whose capacity goes along as `buf_size`.
  return F->imgui_InputTextWithHint(label, hint, buf, buf_size, flags, reinterpret_cast<void*>(callback), user_data);
}
bool TreeNodeEx(const char* label, int flags) { return F->imgui_TreeNodeEx(label, flags); }
void TreePop() { F->imgui_TreePop(); }
void SetItemTooltipV(const char* fmt, va_list args) { F->imgui_SetItemTooltipV(fmt, args); }
void BeginDisabled(bool disabled) { F->imgui_BeginDisabled(disabled); }
void EndDisabled() { F->imgui_EndDisabled(); }
bool IsItemHovered(int flags) { return F->imgui_IsItemHovered(flags); }
ImVec2 CalcTextSize(const char* text, const char* text_end, bool hide_text_after_double_hash, float wrap_width) {
  ImVec2 v;
  F->imgui_CalcTextSize(&v.x, text, text_end, hide_text_after_double_hash, wrap_width);
  return v;
}
void ColorConvertRGBtoHSV(float r, float g, float b, float& h, float& s, float& v) {
  // The three outputs are references here and pointers on the bridge, so the results are written
  // directly into the caller's variables.
  F->imgui_ColorConvertRGBtoHSV(r, g, b, &h, &s, &v);
}
void ColorConvertHSVtoRGB(float h, float s, float v, float& r, float& g, float& b) {
  F->imgui_ColorConvertHSVtoRGB(h, s, v, &r, &g, &b);
}
ImVec2 GetMousePos() {
  ImVec2 v;
  F->imgui_GetMousePos(&v.x);
  return v;
}
void ImDrawList_AddRectFilled(ImDrawList* list, const ImVec2& p_min, const ImVec2& p_max, ImU32 col, float rounding,
                              int flags) {
  F->imgui_ImDrawList_AddRectFilled(list, &p_min.x, &p_max.x, col, rounding, flags);
}
void ImDrawList_AddText2(ImDrawList* list, ImFont* font, float font_size, const ImVec2& pos, ImU32 col,
                         const char* text_begin, const char* text_end, float wrap_width,
                         const ImVec4* cpu_fine_clip_rect) {
  // The clip rectangle is the only vector passed here as a pointer and may be null, so it is
  // tested before the address of its first member is formed.
  F->imgui_ImDrawList_AddText2(list, font, font_size, &pos.x, col, text_begin, text_end, wrap_width,
                               cpu_fine_clip_rect != nullptr ? &cpu_fine_clip_rect->x : nullptr);
}

// The table: 421 entries in the host's order, each one first a reporter of
// its own index; the entries the overlay uses are put in place at start-up.
using Entry = void (*)();
// Table size and index range in one: it sets how many reporters are generated, and the assertion
// below checks the resulting byte size against it.
constexpr int kEntries = 421;

// A function called through a table cannot tell which entry it was reached by. One instance per
// index solves that: a call to entry 200 runs WrongEntry<200> and reports slot 200.
template <int N>
void WrongEntry() {
  Wrong("imgui", N);
}

// A minimal integer sequence in the shape the compiler's built-in generator asks for, since the
// standard library's version is not used here.
template <class T, T... I>
struct Indices {};

// Expands the index list into one reporter per entry: Table<0, 1, 2> holds WrongEntry<0>,
// WrongEntry<1> and WrongEntry<2>. Function addresses are constants, so the table is filled
// without any start-up code, which matters with no runtime to run it.
template <int... I>
struct Table {
  Entry entries[sizeof...(I)] = {&WrongEntry<I>...};
};
// Only declared, never defined: it appears inside decltype alone, to turn the list of indices into
// the matching Table type.
template <int... I>
Table<I...> MakeTable(Indices<int, I...>);

// The built-in produces the indices 0 to 420. The table is not const, because FillImGuiTable
// overwrites part of it.
decltype(MakeTable(__make_integer_seq<Indices, int, kEntries>{})) imgui_table;
// 421 entries of 8 bytes make 3368 bytes, with nothing before or between them, so the add-on can
// read the address as its own table structure.
static_assert(sizeof(imgui_table) == kEntries * 8);

// The cast drops the signature, so the compiler checks neither the index nor the type. The caller
// uses the type it has declared for that position, and the function put there has to match it.
template <class Function>
void Put(int index, Function* function) {
  imgui_table.entries[index] = reinterpret_cast<Entry>(function);
}

// Each number is a position in the host's table, and a wrong one would place a function where the
// add-on expects another. Positions not listed keep their reporter: between PushID at 94 and PopID
// at 98, entries 95 to 97 still end the process.
void FillImGuiTable() {
  Put(1, &GetStyle);
  Put(12, &GetWindowDrawList);
  Put(44, &PushFont);
  Put(45, &PopFont);
  Put(46, &GetFont);
  Put(47, &GetFontSize);
  Put(50, &PushStyleColor2);
  Put(51, &PopStyleColor);
  Put(52, &PushStyleVar);
  Put(56, &PopStyleVar);
  Put(62, &CalcItemWidth);
  Put(66, &GetColorU32);
  Put(69, &GetStyleColorVec4);
  Put(70, &GetCursorScreenPos);
  Put(73, &GetCursorPos);
  Put(76, &SetCursorPos);
  Put(81, &SameLine);
  Put(85, &Indent);
  Put(86, &Unindent);
  Put(87, &BeginGroup);
  Put(88, &EndGroup);
  Put(92, &GetFrameHeight);
  Put(94, &PushID);
  Put(98, &PopID);
  Put(103, &TextUnformatted);
  Put(107, &TextWrappedV);
  Put(108, &LabelTextV);
  Put(109, &BulletTextV);
  Put(111, &Button);
  Put(113, &InvisibleButton);
  Put(144, &SliderFloat);
  Put(149, &SliderInt);
  Put(160, &InputTextWithHint);
  Put(181, &TreeNodeEx);
  Put(186, &TreePop);
  Put(222, &SetItemTooltipV);
  Put(279, &BeginDisabled);
  Put(280, &EndDisabled);
  Put(287, &IsItemHovered);
  Put(314, &CalcTextSize);
  Put(317, &ColorConvertRGBtoHSV);
  Put(318, &ColorConvertHSVtoRGB);
  Put(338, &GetMousePos);
  Put(382, &ImDrawList_AddRectFilled);
  // The highest position in use; entries 396 to 420 remain reporters.
  Put(395, &ImDrawList_AddText2);
}

// Used only for its size and never constructed. As a union it is as large as its largest member,
// so the storage stays sufficient if one of the classes grows.
union AnyObject {
  device as_device;
  command_list as_command_list;
  command_queue as_command_queue;
  swapchain as_swapchain;
  effect_runtime as_effect_runtime;
};

}  // namespace

// Has to run before any wrapped object or table entry is called. A second call switches every
// existing object to the new forwarding structure, since they all read the same pointer, and
// writes the same table entries again.
extern "C" __declspec(dllexport) void VantorMsvcHostInit(const VantorHostForward* forward) {
  F = forward;
  FillImGuiTable();
}

// Lets the caller provide the memory, so that this library needs no heap. One size serves for
// every kind.
extern "C" __declspec(dllexport) size_t VantorMsvcHostObjectSize() { return sizeof(AnyObject); }

// Constructs the object in `storage`, which must be aligned for a pointer and hold at least
// VantorMsvcHostObjectSize bytes. Construction writes the vtable pointer that the add-on will call
// through. The classes have trivial destructors, so the caller may simply release the storage once
// nobody uses the object.
extern "C" __declspec(dllexport) void* VantorMsvcHostWrap(int kind, void* fake, void* storage) {
  switch (kind) {
    case kVantorDevice:
      return new (storage) device(fake);
    case kVantorCommandList:
      return new (storage) command_list(fake);
    case kVantorCommandQueue:
      return new (storage) command_queue(fake);
    case kVantorSwapchain:
      return new (storage) swapchain(fake);
    case kVantorEffectRuntime:
      return new (storage) effect_runtime(fake);
    default:
      // An unknown kind leaves the storage untouched.
      return nullptr;
  }
}

// The same address every time, in static storage, so it is never freed by the caller. Until
// VantorMsvcHostInit has run, every entry is still a reporter.
extern "C" __declspec(dllexport) const void* VantorMsvcHostImGuiTable() { return &imgui_table; }
