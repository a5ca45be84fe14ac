#pragma once
// The objects the host passes to event handlers: device, command list,
// command queue, swap chain and effect runtime. The host owns them; the
// add-on only calls them and never deletes one (hence the protected
// destructors).
//
// Binary layout. The host is built with MSVC; each interface is a class with
// one virtual-table pointer and its methods in the host's order (the base
// class's first), with no virtual destructor. Every method of the host's
// interfaces is listed here, also those the add-on never calls, so that each
// slot sits where the host puts it; the slot numbers are asserted in
// tests/unit/host_abi_test.cpp and checked under Wine against a host compiled
// for the MSVC ABI (testhost/msvc_host).
//
// Returns of class type. MSVC returns a class from a member function through a
// hidden pointer passed after `this`; g++ for mingw returns small classes in a
// register and swaps `this` with the hidden pointer for large ones. Such methods
// are therefore declared with the hidden pointer as an explicit first parameter
// (returning it, as MSVC does), and a non-virtual helper of the same name gives
// call sites the natural form: `device->get_resource_desc(resource)`.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/descriptor.hpp"
#include "host/device_enums.hpp"
#include "host/enums.hpp"
#include "host/handles.hpp"
#include "host/pipeline.hpp"
#include "host/pipeline_layout.hpp"
#include "host/render_pass.hpp"
#include "host/resource.hpp"

namespace vantor::host {

class Device;
class CommandList;
class CommandQueue;
class EffectRuntime;

// Common base: the native object behind the host object, and the object's
// private-data slots (one 64-bit value per 16-byte identifier, 0 when unset).
class ApiObject {
 public:
  // The native object (e.g. ID3D12GraphicsCommandList*, IDXGISwapChain*,
  // VkDevice) as an integer.
  virtual uint64_t get_native() const = 0;                                     // slot 0
  virtual void get_private_data(const Guid& id, uint64_t* data) const = 0;      // slot 1
  virtual void set_private_data(const Guid& id, uint64_t data) = 0;             // slot 2

  // Typed access to a slot that holds a pointer.
  template <class T>
  T* get_private_data(const Guid& id) const {
    uint64_t value = 0;
    get_private_data(id, &value);
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
  }
  // Allocates a T with `new`, stores it in the slot and returns it. Pair with
  // destroy_private_data<T> in the same module.
  template <class T, class... Args>
  T& create_private_data(const Guid& id, Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    set_private_data(id, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
    return *object;
  }
  // Deletes the T in the slot (if any) and clears the slot.
  template <class T>
  void destroy_private_data(const Guid& id) {
    delete get_private_data<T>(id);
    set_private_data(id, 0);
  }

 protected:
  ApiObject() = default;
  ApiObject(const ApiObject&) = default;
  ApiObject& operator=(const ApiObject&) = default;
  ~ApiObject() = default;
};

// A graphics device: creates and destroys objects and writes descriptors.
class Device : public ApiObject {
 public:
  virtual device_api get_api() const = 0;                                       // slot 3
  virtual bool check_capability(device_caps capability) const = 0;              // slot 4
  virtual bool check_format_support(format value, resource_usage usage) const = 0;  // slot 5

  // Samplers.
  virtual bool create_sampler(const sampler_desc& desc, sampler* out_sampler) = 0;  // slot 6
  virtual void destroy_sampler(sampler handle) = 0;                                  // slot 7

  // Resources and views. `initial_data` points to one subresource_data per
  // subresource, or is null; `shared_handle` is null for a resource that is
  // not shared between devices.
  virtual bool create_resource(const resource_desc& desc, const subresource_data* initial_data,
                               resource_usage initial_state, resource* out_resource,
                               void** shared_handle) = 0;                             // slot 8
  virtual void destroy_resource(resource handle) = 0;                                // slot 9
  virtual resource_desc* get_resource_desc(resource_desc* out, resource handle) const = 0;  // slot 10

  virtual bool create_resource_view(resource handle, resource_usage usage_type, const resource_view_desc& desc,
                                    resource_view* out_view) = 0;                    // slot 11
  virtual void destroy_resource_view(resource_view handle) = 0;                      // slot 12
  virtual resource* get_resource_from_view(resource* out, resource_view view) const = 0;  // slot 13
  virtual resource_view_desc* get_resource_view_desc(resource_view_desc* out,
                                                     resource_view view) const = 0;  // slot 14

  // CPU access. `size` may be kWholeSize (to the end of the buffer).
  virtual bool map_buffer_region(resource handle, uint64_t offset, uint64_t size, map_access access,
                                 void** out_data) = 0;                               // slot 15
  virtual void unmap_buffer_region(resource handle) = 0;                             // slot 16
  virtual bool map_texture_region(resource handle, uint32_t subresource, const subresource_box* box,
                                  map_access access, subresource_data* out_data) = 0;  // slot 17
  virtual void unmap_texture_region(resource handle, uint32_t subresource) = 0;      // slot 18
  virtual void update_buffer_region(const void* data, resource handle, uint64_t offset,
                                    uint64_t size) = 0;                              // slot 19
  virtual void update_texture_region(const subresource_data& data, resource handle, uint32_t subresource,
                                     const subresource_box* box) = 0;                // slot 20

  // Pipelines and pipeline layouts.
  virtual bool create_pipeline(pipeline_layout layout, uint32_t subobject_count,
                               const pipeline_subobject* subobjects, pipeline* out_pipeline) = 0;  // slot 21
  virtual void destroy_pipeline(pipeline handle) = 0;                                // slot 22
  virtual bool create_pipeline_layout(uint32_t param_count, const pipeline_layout_param* params,
                                      pipeline_layout* out_layout) = 0;              // slot 23
  virtual void destroy_pipeline_layout(pipeline_layout handle) = 0;                  // slot 24

  // Descriptor tables: `layout_param` is the parameter index of the layout
  // (on Vulkan the descriptor set) the tables are allocated for.
  virtual bool allocate_descriptor_tables(uint32_t count, pipeline_layout layout, uint32_t layout_param,
                                          descriptor_table* out_tables) = 0;         // slot 25
  virtual void free_descriptor_tables(uint32_t count, const descriptor_table* tables) = 0;  // slot 26
  virtual void get_descriptor_heap_offset(descriptor_table table, uint32_t binding, uint32_t array_offset,
                                          descriptor_heap* out_heap, uint32_t* out_offset) const = 0;  // slot 27
  virtual void copy_descriptor_tables(uint32_t count, const descriptor_table_copy* copies) = 0;      // slot 28
  virtual void update_descriptor_tables(uint32_t count, const descriptor_table_update* updates) = 0;  // slot 29

  // Queries, names, fences, properties, ray tracing: not used by the add-on.
  virtual bool create_query_heap(query_type type, uint32_t count, query_heap* out_heap) = 0;  // slot 30
  virtual void destroy_query_heap(query_heap handle) = 0;                                      // slot 31
  virtual bool get_query_heap_results(query_heap handle, uint32_t first, uint32_t count, void* results,
                                      uint32_t stride) = 0;                                    // slot 32
  virtual void set_resource_name(resource handle, const char* name) = 0;                       // slot 33
  virtual void set_resource_view_name(resource_view handle, const char* name) = 0;             // slot 34
  virtual bool create_fence(uint64_t initial_value, fence_flags flags, fence* out_fence,
                            void** shared_handle) = 0;                                         // slot 35
  virtual void destroy_fence(fence handle) = 0;                                                // slot 36
  virtual uint64_t get_completed_fence_value(fence handle) const = 0;                          // slot 37
  virtual bool wait(fence handle, uint64_t value, uint64_t timeout) = 0;                       // slot 38
  virtual bool signal(fence handle, uint64_t value) = 0;                                       // slot 39
  virtual bool get_property(device_properties property, void* data) const = 0;                 // slot 40

  // GPU virtual address of what a buffer view points at (0 when unknown).
  virtual uint64_t get_resource_view_gpu_address(resource_view view) const = 0;                // slot 41

  virtual void get_acceleration_structure_size(acceleration_structure_type type,
                                               acceleration_structure_build_flags flags, uint32_t input_count,
                                               const acceleration_structure_build_input* inputs,
                                               uint64_t* out_size, uint64_t* out_build_scratch_size,
                                               uint64_t* out_update_scratch_size) const = 0;   // slot 42
  virtual bool get_pipeline_shader_group_handles(pipeline handle, uint32_t first, uint32_t count,
                                                 void* out_handles) = 0;                       // slot 43

  // Natural forms of the slots that return a class.
  resource_desc get_resource_desc(resource handle) const {
    resource_desc desc;
    get_resource_desc(&desc, handle);
    return desc;
  }
  resource get_resource_from_view(resource_view view) const {
    resource handle;
    get_resource_from_view(&handle, view);
    return handle;
  }
  resource_view_desc get_resource_view_desc(resource_view view) const {
    resource_view_desc desc;
    get_resource_view_desc(&desc, view);
    return desc;
  }

  bool allocate_descriptor_table(pipeline_layout layout, uint32_t layout_param, descriptor_table* out_table) {
    return allocate_descriptor_tables(1, layout, layout_param, out_table);
  }
  void free_descriptor_table(descriptor_table table) { free_descriptor_tables(1, &table); }

 protected:
  ~Device() = default;
};

// An object that belongs to a device.
class DeviceObject : public ApiObject {
 public:
  // Non-const in the host's declaration; constness changes neither the slot nor
  // the call, and lets the add-on ask const references.
  virtual Device* get_device() const = 0;  // slot 3

 protected:
  ~DeviceObject() = default;
};

// A command list: records state changes, draws and dispatches.
class CommandList : public DeviceObject {
 public:
  virtual void barrier(uint32_t count, const resource* resources, const resource_usage* old_states,
                       const resource_usage* new_states) = 0;                                  // slot 4
  virtual void begin_render_pass(uint32_t count, const render_pass_render_target_desc* render_targets,
                                 const render_pass_depth_stencil_desc* depth_stencil) = 0;     // slot 5
  virtual void end_render_pass() = 0;                                                          // slot 6
  virtual void bind_render_targets_and_depth_stencil(uint32_t count, const resource_view* render_target_views,
                                                     resource_view depth_stencil_view) = 0;    // slot 7

  virtual void bind_pipeline(pipeline_stage stages, pipeline handle) = 0;                      // slot 8
  virtual void bind_pipeline_states(uint32_t count, const dynamic_state* states,
                                    const uint32_t* values) = 0;                               // slot 9
  virtual void bind_viewports(uint32_t first, uint32_t count, const viewport* viewports) = 0;  // slot 10
  virtual void bind_scissor_rects(uint32_t first, uint32_t count, const rect* rects) = 0;      // slot 11

  // `values` points to `count` 32-bit values written from value index `first`
  // of the push-constants parameter `layout_param`.
  virtual void push_constants(shader_stage stages, pipeline_layout layout, uint32_t layout_param, uint32_t first,
                              uint32_t count, const void* values) = 0;                         // slot 12
  virtual void push_descriptors(shader_stage stages, pipeline_layout layout, uint32_t layout_param,
                                const descriptor_table_update& update) = 0;                    // slot 13
  virtual void bind_descriptor_tables(shader_stage stages, pipeline_layout layout, uint32_t first, uint32_t count,
                                      const descriptor_table* tables) = 0;                     // slot 14

  virtual void bind_index_buffer(resource buffer, uint64_t offset, uint32_t index_size) = 0;   // slot 15
  virtual void bind_vertex_buffers(uint32_t first, uint32_t count, const resource* buffers, const uint64_t* offsets,
                                   const uint32_t* strides) = 0;                               // slot 16
  virtual void bind_stream_output_buffers(uint32_t first, uint32_t count, const resource* buffers,
                                          const uint64_t* offsets, const uint64_t* max_sizes,
                                          const resource* counter_buffers,
                                          const uint64_t* counter_offsets) = 0;                // slot 17

  virtual void draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                    uint32_t first_instance) = 0;                                              // slot 18
  virtual void draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                            int32_t vertex_offset, uint32_t first_instance) = 0;               // slot 19
  virtual void dispatch(uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z) = 0;  // slot 20
  virtual void draw_or_dispatch_indirect(indirect_command type, resource buffer, uint64_t offset,
                                         uint32_t draw_count, uint32_t stride) = 0;            // slot 21

  // Copies, clears, queries, debug markers: not used by the add-on.
  virtual void copy_resource(resource source, resource dest) = 0;                              // slot 22
  virtual void copy_buffer_region(resource source, uint64_t source_offset, resource dest, uint64_t dest_offset,
                                  uint64_t size) = 0;                                          // slot 23
  virtual void copy_buffer_to_texture(resource source, uint64_t source_offset, uint32_t row_length,
                                      uint32_t slice_height, resource dest, uint32_t dest_subresource,
                                      const subresource_box* dest_box) = 0;                    // slot 24
  virtual void copy_texture_region(resource source, uint32_t source_subresource, const subresource_box* source_box,
                                   resource dest, uint32_t dest_subresource, const subresource_box* dest_box,
                                   filter_mode filter) = 0;                                    // slot 25
  virtual void copy_texture_to_buffer(resource source, uint32_t source_subresource,
                                      const subresource_box* source_box, resource dest, uint64_t dest_offset,
                                      uint32_t row_length, uint32_t slice_height) = 0;         // slot 26
  virtual void resolve_texture_region(resource source, uint32_t source_subresource,
                                      const subresource_box* source_box, resource dest, uint32_t dest_subresource,
                                      uint32_t dest_x, uint32_t dest_y, uint32_t dest_z,
                                      format resolve_format) = 0;                              // slot 27
  virtual void clear_depth_stencil_view(resource_view dsv, const float* depth, const uint8_t* stencil,
                                        uint32_t rect_count, const rect* rects) = 0;           // slot 28
  virtual void clear_render_target_view(resource_view rtv, const float color[4], uint32_t rect_count,
                                        const rect* rects) = 0;                                // slot 29
  virtual void clear_unordered_access_view_uint(resource_view uav, const uint32_t values[4], uint32_t rect_count,
                                                const rect* rects) = 0;                        // slot 30
  virtual void clear_unordered_access_view_float(resource_view uav, const float values[4], uint32_t rect_count,
                                                 const rect* rects) = 0;                       // slot 31
  virtual void generate_mipmaps(resource_view srv) = 0;                                        // slot 32
  virtual void begin_query(query_heap heap, query_type type, uint32_t index) = 0;              // slot 33
  virtual void end_query(query_heap heap, query_type type, uint32_t index) = 0;                // slot 34
  virtual void copy_query_heap_results(query_heap heap, query_type type, uint32_t first, uint32_t count,
                                       resource dest, uint64_t dest_offset, uint32_t stride) = 0;  // slot 35
  virtual void begin_debug_event(const char* label, const float color[4]) = 0;                 // slot 36
  virtual void end_debug_event() = 0;                                                          // slot 37
  virtual void insert_debug_marker(const char* label, const float color[4]) = 0;               // slot 38

  virtual void dispatch_mesh(uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z) = 0;  // slot 39

  // Ray tracing and command-list buffer updates: not used by the add-on.
  virtual void dispatch_rays(resource raygen, uint64_t raygen_offset, uint64_t raygen_size, resource miss,
                             uint64_t miss_offset, uint64_t miss_size, uint64_t miss_stride, resource hit_group,
                             uint64_t hit_group_offset, uint64_t hit_group_size, uint64_t hit_group_stride,
                             resource callable, uint64_t callable_offset, uint64_t callable_size,
                             uint64_t callable_stride, uint32_t width, uint32_t height,
                             uint32_t depth) = 0;                                              // slot 40
  virtual void copy_acceleration_structure(resource_view source, resource_view dest,
                                           acceleration_structure_copy_mode mode) = 0;         // slot 41
  virtual void build_acceleration_structure(acceleration_structure_type type,
                                            acceleration_structure_build_flags flags, uint32_t input_count,
                                            const acceleration_structure_build_input* inputs, resource scratch,
                                            uint64_t scratch_offset, resource_view source, resource_view dest,
                                            acceleration_structure_build_mode mode) = 0;       // slot 42
  virtual void query_acceleration_structures(uint32_t count, const resource_view* acceleration_structures,
                                             query_heap heap, query_type type, uint32_t first) = 0;  // slot 43
  virtual void update_buffer_region(const void* data, resource dest, uint64_t dest_offset,
                                    uint64_t size) = 0;                                        // slot 44
  virtual void update_texture_region(const subresource_data& data, resource dest, uint32_t dest_subresource,
                                     const subresource_box* dest_box) = 0;                     // slot 45

 protected:
  ~CommandList() = default;
};

// A command queue; its immediate command list records work that is
// submitted with the queue's next flush or present.
class CommandQueue : public DeviceObject {
 public:
  virtual command_queue_type get_type() const = 0;                                  // slot 4
  virtual void wait_idle() const = 0;                                               // slot 5
  virtual void flush_immediate_command_list() const = 0;                            // slot 6
  virtual CommandList* get_immediate_command_list() = 0;                            // slot 7
  virtual void begin_debug_event(const char* label, const float color[4]) = 0;      // slot 8
  virtual void end_debug_event() = 0;                                               // slot 9
  virtual void insert_debug_marker(const char* label, const float color[4]) = 0;    // slot 10
  virtual bool wait(fence handle, uint64_t value) = 0;                              // slot 11
  virtual bool signal(fence handle, uint64_t value) = 0;                            // slot 12
  virtual uint64_t get_timestamp_frequency() const = 0;                             // slot 13

 protected:
  ~CommandQueue() = default;
};

// A swap chain and its back buffers.
class Swapchain : public DeviceObject {
 public:
  virtual void* get_hwnd() const = 0;                                               // slot 4
  virtual resource* get_back_buffer(resource* out, uint32_t index) = 0;             // slot 5
  virtual uint32_t get_back_buffer_count() const = 0;                               // slot 6
  virtual uint32_t get_current_back_buffer_index() const = 0;                       // slot 7
  virtual bool check_color_space_support(color_space value) const = 0;              // slot 8
  virtual color_space get_color_space() const = 0;                                  // slot 9

  resource get_back_buffer(uint32_t index) {
    resource handle;
    get_back_buffer(&handle, index);
    return handle;
  }
  resource get_current_back_buffer() { return get_back_buffer(get_current_back_buffer_index()); }

 protected:
  ~Swapchain() = default;
};

// The host's effect runtime attached to a swap chain; its overlay is drawn
// on the host's user-interface pass. It derives from DeviceObject, not from
// Swapchain: it repeats the first four swap-chain methods and has no colour
// space query (ask the swap chain).
class EffectRuntime : public DeviceObject {
 public:
  using UniformCallback = void (*)(EffectRuntime* runtime, effect_uniform_variable variable, void* user_data);
  using TextureCallback = void (*)(EffectRuntime* runtime, effect_texture_variable variable, void* user_data);
  using TechniqueCallback = void (*)(EffectRuntime* runtime, effect_technique technique, void* user_data);

  virtual void* get_hwnd() const = 0;                                               // slot 4
  virtual resource* get_back_buffer(resource* out, uint32_t index) = 0;             // slot 5
  virtual uint32_t get_back_buffer_count() const = 0;                               // slot 6
  virtual uint32_t get_current_back_buffer_index() const = 0;                       // slot 7
  virtual CommandQueue* get_command_queue() = 0;                                    // slot 8

  // Effects, uniforms, textures, techniques, input and presets: not used by
  // the add-on.
  virtual void render_effects(CommandList* cmd_list, resource_view rtv, resource_view rtv_srgb) = 0;  // slot 9
  virtual bool capture_screenshot(void* pixels) = 0;                                // slot 10
  virtual void get_screenshot_width_and_height(uint32_t* out_width, uint32_t* out_height) const = 0;  // 11
  virtual bool is_key_down(uint32_t keycode) const = 0;                             // slot 12
  virtual bool is_key_pressed(uint32_t keycode) const = 0;                          // slot 13
  virtual bool is_key_released(uint32_t keycode) const = 0;                         // slot 14
  virtual bool is_mouse_button_down(uint32_t button) const = 0;                     // slot 15
  virtual bool is_mouse_button_pressed(uint32_t button) const = 0;                  // slot 16
  virtual bool is_mouse_button_released(uint32_t button) const = 0;                 // slot 17
  virtual void get_mouse_cursor_position(uint32_t* out_x, uint32_t* out_y, int16_t* out_wheel) const = 0;  // 18
  virtual void enumerate_uniform_variables(const char* effect_name, UniformCallback callback,
                                           void* user_data) = 0;                                     // slot 19
  virtual effect_uniform_variable* find_uniform_variable(effect_uniform_variable* out, const char* effect_name,
                                                         const char* variable_name) const = 0;      // slot 20
  virtual void get_uniform_variable_type(effect_uniform_variable variable, format* out_base_type,
                                         uint32_t* out_rows, uint32_t* out_columns,
                                         uint32_t* out_array_length) const = 0;                      // slot 21
  virtual void get_uniform_variable_name(effect_uniform_variable variable, char* name,
                                         size_t* name_size) const = 0;                               // slot 22
  virtual bool get_annotation_bool_from_uniform_variable(effect_uniform_variable variable, const char* name,
                                                         bool* values, size_t count,
                                                         size_t array_index) const = 0;              // slot 23
  virtual bool get_annotation_float_from_uniform_variable(effect_uniform_variable variable, const char* name,
                                                          float* values, size_t count,
                                                          size_t array_index) const = 0;             // slot 24
  virtual bool get_annotation_int_from_uniform_variable(effect_uniform_variable variable, const char* name,
                                                        int32_t* values, size_t count,
                                                        size_t array_index) const = 0;               // slot 25
  virtual bool get_annotation_uint_from_uniform_variable(effect_uniform_variable variable, const char* name,
                                                         uint32_t* values, size_t count,
                                                         size_t array_index) const = 0;              // slot 26
  virtual bool get_annotation_string_from_uniform_variable(effect_uniform_variable variable, const char* name,
                                                           char* value, size_t* value_size) const = 0;  // 27
  virtual void get_uniform_value_bool(effect_uniform_variable variable, bool* values, size_t count,
                                      size_t array_index) const = 0;                                 // slot 28
  virtual void get_uniform_value_float(effect_uniform_variable variable, float* values, size_t count,
                                       size_t array_index) const = 0;                                // slot 29
  virtual void get_uniform_value_int(effect_uniform_variable variable, int32_t* values, size_t count,
                                     size_t array_index) const = 0;                                  // slot 30
  virtual void get_uniform_value_uint(effect_uniform_variable variable, uint32_t* values, size_t count,
                                      size_t array_index) const = 0;                                 // slot 31
  virtual void set_uniform_value_bool(effect_uniform_variable variable, const bool* values, size_t count,
                                      size_t array_index) = 0;                                       // slot 32
  virtual void set_uniform_value_float(effect_uniform_variable variable, const float* values, size_t count,
                                       size_t array_index) = 0;                                      // slot 33
  virtual void set_uniform_value_int(effect_uniform_variable variable, const int32_t* values, size_t count,
                                     size_t array_index) = 0;                                        // slot 34
  virtual void set_uniform_value_uint(effect_uniform_variable variable, const uint32_t* values, size_t count,
                                      size_t array_index) = 0;                                       // slot 35
  virtual void enumerate_texture_variables(const char* effect_name, TextureCallback callback,
                                           void* user_data) = 0;                                     // slot 36
  virtual effect_texture_variable* find_texture_variable(effect_texture_variable* out, const char* effect_name,
                                                         const char* variable_name) const = 0;      // slot 37
  virtual void get_texture_variable_name(effect_texture_variable variable, char* name,
                                         size_t* name_size) const = 0;                               // slot 38
  virtual bool get_annotation_bool_from_texture_variable(effect_texture_variable variable, const char* name,
                                                         bool* values, size_t count,
                                                         size_t array_index) const = 0;              // slot 39
  virtual bool get_annotation_float_from_texture_variable(effect_texture_variable variable, const char* name,
                                                          float* values, size_t count,
                                                          size_t array_index) const = 0;             // slot 40
  virtual bool get_annotation_int_from_texture_variable(effect_texture_variable variable, const char* name,
                                                        int32_t* values, size_t count,
                                                        size_t array_index) const = 0;               // slot 41
  virtual bool get_annotation_uint_from_texture_variable(effect_texture_variable variable, const char* name,
                                                         uint32_t* values, size_t count,
                                                         size_t array_index) const = 0;              // slot 42
  virtual bool get_annotation_string_from_texture_variable(effect_texture_variable variable, const char* name,
                                                           char* value, size_t* value_size) const = 0;  // 43
  virtual void update_texture(effect_texture_variable variable, uint32_t width, uint32_t height,
                              const void* pixels) = 0;                                               // slot 44
  virtual void get_texture_binding(effect_texture_variable variable, resource_view* out_srv,
                                   resource_view* out_srv_srgb) const = 0;                           // slot 45
  virtual void update_texture_bindings(const char* semantic, resource_view srv, resource_view srv_srgb) = 0;  // 46
  virtual void enumerate_techniques(const char* effect_name, TechniqueCallback callback,
                                    void* user_data) = 0;                                            // slot 47
  virtual effect_technique* find_technique(effect_technique* out, const char* effect_name,
                                           const char* technique_name) = 0;                          // slot 48
  virtual void get_technique_name(effect_technique technique, char* name, size_t* name_size) const = 0;  // 49
  virtual bool get_annotation_bool_from_technique(effect_technique technique, const char* name, bool* values,
                                                  size_t count, size_t array_index) const = 0;       // slot 50
  virtual bool get_annotation_float_from_technique(effect_technique technique, const char* name, float* values,
                                                   size_t count, size_t array_index) const = 0;      // slot 51
  virtual bool get_annotation_int_from_technique(effect_technique technique, const char* name, int32_t* values,
                                                 size_t count, size_t array_index) const = 0;        // slot 52
  virtual bool get_annotation_uint_from_technique(effect_technique technique, const char* name, uint32_t* values,
                                                  size_t count, size_t array_index) const = 0;       // slot 53
  virtual bool get_annotation_string_from_technique(effect_technique technique, const char* name, char* value,
                                                    size_t* value_size) const = 0;                   // slot 54
  virtual bool get_technique_state(effect_technique technique) const = 0;                            // slot 55
  virtual void set_technique_state(effect_technique technique, bool enabled) = 0;                    // slot 56
  virtual bool get_preprocessor_definition(const char* name, char* value, size_t* value_size) const = 0;  // 57
  virtual void set_preprocessor_definition(const char* name, const char* value) = 0;                 // slot 58
  virtual void render_technique(effect_technique technique, CommandList* cmd_list, resource_view rtv,
                                resource_view rtv_srgb) = 0;                                         // slot 59
  virtual bool get_effects_state() const = 0;                                                        // slot 60
  virtual void set_effects_state(bool enabled) = 0;                                                  // slot 61
  virtual void get_current_preset_path(char* path, size_t* path_size) const = 0;                     // slot 62
  virtual void set_current_preset_path(const char* path) = 0;                                        // slot 63
  virtual void reorder_techniques(size_t count, const effect_technique* techniques) = 0;             // slot 64
  virtual void block_input_next_frame() = 0;                                                         // slot 65
  virtual uint32_t last_key_pressed() const = 0;                                                     // slot 66
  virtual uint32_t last_key_released() const = 0;                                                    // slot 67
  virtual void get_uniform_variable_effect_name(effect_uniform_variable variable, char* name,
                                                size_t* name_size) const = 0;                        // slot 68
  virtual void get_texture_variable_effect_name(effect_texture_variable variable, char* name,
                                                size_t* name_size) const = 0;                        // slot 69
  virtual void get_technique_effect_name(effect_technique technique, char* name, size_t* name_size) const = 0;  // 70
  virtual void save_current_preset() const = 0;                                                      // slot 71
  virtual bool get_preprocessor_definition_for_effect(const char* effect_name, const char* name, char* value,
                                                      size_t* value_size) const = 0;                 // slot 72
  virtual void set_preprocessor_definition_for_effect(const char* effect_name, const char* name,
                                                      const char* value) = 0;                        // slot 73
  virtual bool open_overlay(bool open, input_source source) = 0;                                     // slot 74

  // Tells the runtime which colour space the swap chain presents in.
  virtual void set_color_space(color_space value) = 0;                                               // slot 75

  virtual void reset_uniform_value(effect_uniform_variable variable) = 0;                            // slot 76
  virtual void reload_effect_next_frame(const char* effect_name) = 0;                                // slot 77
  virtual void export_current_preset(const char* path) const = 0;                                    // slot 78
  // Never call: whether the host's table has this entry at API 18 is not
  // settled (it may end at slot 78). Declared last, so it moves no other slot.
  virtual void save_screenshot(const char* postfix) = 0;                                             // slot 79

  resource get_back_buffer(uint32_t index) {
    resource handle;
    get_back_buffer(&handle, index);
    return handle;
  }

 protected:
  ~EffectRuntime() = default;
};

}  // namespace vantor::host
