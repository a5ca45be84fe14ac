#pragma once
// The objects the host passes to event handlers: device, command list,
// command queue, swap chain and effect runtime. The host owns them; the
// add-on only calls them and never deletes one (hence the protected
// destructors).
#include <cstdint>
#include <utility>

#include "host/descriptor.hpp"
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

// Common base: the native object behind the host object, and the object's
// private-data slots (one 64-bit value per 16-byte identifier, 0 when unset).
class ApiObject {
 public:
  // The native object (e.g. ID3D12GraphicsCommandList*, IDXGISwapChain*,
  // VkDevice) as an integer.
  virtual uint64_t get_native() const = 0;

  virtual void get_private_data(const Guid& id, uint64_t* data) const = 0;
  virtual void set_private_data(const Guid& id, uint64_t data) = 0;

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
  virtual device_api get_api() const = 0;

  // Samplers.
  virtual bool create_sampler(const sampler_desc& desc, sampler* out_sampler) = 0;
  virtual void destroy_sampler(sampler handle) = 0;

  // Resources and views. `initial_data` points to one subresource_data per
  // subresource, or is null.
  virtual bool create_resource(const resource_desc& desc, const subresource_data* initial_data,
                               resource_usage initial_state, resource* out_resource) = 0;
  virtual void destroy_resource(resource handle) = 0;
  virtual resource_desc get_resource_desc(resource handle) const = 0;

  virtual bool create_resource_view(resource handle, resource_usage usage_type, const resource_view_desc& desc,
                                    resource_view* out_view) = 0;
  virtual void destroy_resource_view(resource_view handle) = 0;
  virtual resource get_resource_from_view(resource_view view) const = 0;
  virtual resource_view_desc get_resource_view_desc(resource_view view) const = 0;
  // GPU virtual address of what a buffer view points at (0 when unknown).
  virtual uint64_t get_resource_view_device_address(resource_view view) const = 0;

  // CPU access. `size` may be kWholeSize (to the end of the buffer).
  virtual bool map_buffer_region(resource handle, uint64_t offset, uint64_t size, map_access access,
                                 void** out_data) = 0;
  virtual void unmap_buffer_region(resource handle) = 0;
  virtual bool map_texture_region(resource handle, uint32_t subresource, const subresource_box* box,
                                  map_access access, subresource_data* out_data) = 0;
  virtual void unmap_texture_region(resource handle, uint32_t subresource) = 0;
  virtual void update_buffer_region(const void* data, resource handle, uint64_t offset, uint64_t size) = 0;
  virtual void update_texture_region(const subresource_data& data, resource handle, uint32_t subresource,
                                     const subresource_box* box) = 0;

  // Pipelines and pipeline layouts.
  virtual bool create_pipeline(pipeline_layout layout, uint32_t subobject_count,
                               const pipeline_subobject* subobjects, pipeline* out_pipeline) = 0;
  virtual void destroy_pipeline(pipeline handle) = 0;
  virtual bool create_pipeline_layout(uint32_t param_count, const pipeline_layout_param* params,
                                      pipeline_layout* out_layout) = 0;
  virtual void destroy_pipeline_layout(pipeline_layout handle) = 0;

  // Descriptor tables: `layout_param` is the parameter index of the layout
  // (on Vulkan the descriptor set) the tables are allocated for.
  virtual bool allocate_descriptor_tables(uint32_t count, pipeline_layout layout, uint32_t layout_param,
                                          descriptor_table* out_tables) = 0;
  virtual void free_descriptor_tables(uint32_t count, const descriptor_table* tables) = 0;
  virtual void get_descriptor_heap_offset(descriptor_table table, uint32_t binding, uint32_t array_offset,
                                          descriptor_heap* out_heap, uint32_t* out_offset) const = 0;
  virtual void copy_descriptor_tables(uint32_t count, const descriptor_table_copy* copies) = 0;
  virtual void update_descriptor_tables(uint32_t count, const descriptor_table_update* updates) = 0;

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
  virtual Device* get_device() const = 0;

 protected:
  ~DeviceObject() = default;
};

// A command list: records state changes, draws and dispatches.
class CommandList : public DeviceObject {
 public:
  virtual void begin_render_pass(uint32_t count, const render_pass_render_target_desc* render_targets,
                                 const render_pass_depth_stencil_desc* depth_stencil) = 0;
  virtual void end_render_pass() = 0;
  virtual void bind_render_targets_and_depth_stencil(uint32_t count, const resource_view* render_target_views,
                                                     resource_view depth_stencil_view) = 0;

  virtual void bind_pipeline(pipeline_stage stages, pipeline handle) = 0;
  virtual void bind_pipeline_states(uint32_t count, const dynamic_state* states, const uint32_t* values) = 0;
  virtual void bind_viewports(uint32_t first, uint32_t count, const viewport* viewports) = 0;
  virtual void bind_scissor_rects(uint32_t first, uint32_t count, const rect* rects) = 0;

  // `values` points to `count` 32-bit values written from value index `first`
  // of the push-constants parameter `layout_param`.
  virtual void push_constants(shader_stage stages, pipeline_layout layout, uint32_t layout_param, uint32_t first,
                              uint32_t count, const void* values) = 0;
  virtual void push_descriptors(shader_stage stages, pipeline_layout layout, uint32_t layout_param,
                                const descriptor_table_update& update) = 0;
  virtual void bind_descriptor_tables(shader_stage stages, pipeline_layout layout, uint32_t first, uint32_t count,
                                      const descriptor_table* tables) = 0;

  virtual void bind_index_buffer(resource buffer, uint64_t offset, uint32_t index_size) = 0;
  virtual void bind_vertex_buffers(uint32_t first, uint32_t count, const resource* buffers, const uint64_t* offsets,
                                   const uint32_t* strides) = 0;

  virtual void draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                    uint32_t first_instance) = 0;
  virtual void draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                            int32_t vertex_offset, uint32_t first_instance) = 0;
  virtual void dispatch(uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z) = 0;
  virtual void dispatch_mesh(uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z) = 0;
  virtual void draw_or_dispatch_indirect(indirect_command type, resource buffer, uint64_t offset,
                                         uint32_t draw_count, uint32_t stride) = 0;

 protected:
  ~CommandList() = default;
};

// A command queue; its immediate command list records work that is
// submitted with the queue's next flush or present.
class CommandQueue : public DeviceObject {
 public:
  virtual CommandList* get_immediate_command_list() = 0;

 protected:
  ~CommandQueue() = default;
};

// A swap chain and its back buffers.
class Swapchain : public DeviceObject {
 public:
  virtual uint32_t get_back_buffer_count() const = 0;
  virtual resource get_back_buffer(uint32_t index) const = 0;
  virtual uint32_t get_current_back_buffer_index() const = 0;
  virtual color_space get_color_space() const = 0;

  resource get_current_back_buffer() const { return get_back_buffer(get_current_back_buffer_index()); }

 protected:
  ~Swapchain() = default;
};

// The host's effect runtime attached to a swap chain; its overlay is drawn
// on the host's user-interface pass.
class EffectRuntime : public DeviceObject {
 public:
  virtual CommandQueue* get_command_queue() const = 0;
  virtual color_space get_color_space() const = 0;
  virtual void set_color_space(color_space value) = 0;

 protected:
  ~EffectRuntime() = default;
};

}  // namespace vantor::host
