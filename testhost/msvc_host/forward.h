// The bridge between the MSVC-ABI host objects (vantor-msvc-host.dll, built
// with clang for x86_64-pc-windows-msvc) and the test host's fakes (built with
// mingw g++). Every host method and ImGui entry that the add-on uses is
// forwarded by name through one of these function pointers. They take and
// return only scalars and pointers, which both compilers pass the same way, so
// the only place where the two ABIs meet is the add-on's own call into the
// MSVC-built object: exactly what the real host offers.
//
// Objects travel as `void*`: the fake seen as its interface's base (an
// ApiObject); handles as uint64_t; structures by pointer.
#ifndef VANTOR_TESTHOST_MSVC_HOST_FORWARD_H_
#define VANTOR_TESTHOST_MSVC_HOST_FORWARD_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Kinds of object the host hands to the add-on.
enum VantorObjectKind {
  kVantorDevice = 1,
  kVantorCommandList = 2,
  kVantorCommandQueue = 3,
  kVantorSwapchain = 4,
  kVantorEffectRuntime = 5,
};

struct VantorHostForward {
  // A method or entry the add-on has no business calling was called (or a
  // call landed in the wrong slot). Does not return.
  void (*wrong_slot)(const char* interface_name, int slot);

  // api_object and device_object, for every kind.
  uint64_t (*get_native)(void* self);
  void (*get_private_data)(void* self, const uint8_t* guid, uint64_t* data);
  void (*set_private_data)(void* self, const uint8_t* guid, uint64_t data);
  void* (*get_device)(void* self);  // the device as the add-on sees it

  // device
  uint32_t (*device_get_api)(void* self);
  bool (*device_create_sampler)(void* self, const void* desc, uint64_t* out);
  void (*device_destroy_sampler)(void* self, uint64_t handle);
  bool (*device_create_resource)(void* self, const void* desc, const void* initial_data, uint32_t initial_state,
                                 uint64_t* out, void** shared_handle);
  void (*device_destroy_resource)(void* self, uint64_t handle);
  void (*device_get_resource_desc)(void* self, uint64_t handle, void* out_desc);
  bool (*device_create_resource_view)(void* self, uint64_t resource, uint32_t usage_type, const void* desc,
                                      uint64_t* out);
  void (*device_destroy_resource_view)(void* self, uint64_t handle);
  uint64_t (*device_get_resource_from_view)(void* self, uint64_t view);
  void (*device_get_resource_view_desc)(void* self, uint64_t view, void* out_desc);
  bool (*device_map_buffer_region)(void* self, uint64_t resource, uint64_t offset, uint64_t size, uint32_t access,
                                   void** out_data);
  void (*device_unmap_buffer_region)(void* self, uint64_t resource);
  bool (*device_map_texture_region)(void* self, uint64_t resource, uint32_t subresource, const void* box,
                                    uint32_t access, void* out_data);
  void (*device_unmap_texture_region)(void* self, uint64_t resource, uint32_t subresource);
  void (*device_update_buffer_region)(void* self, const void* data, uint64_t resource, uint64_t offset,
                                      uint64_t size);
  void (*device_update_texture_region)(void* self, const void* data, uint64_t resource, uint32_t subresource,
                                       const void* box);
  bool (*device_create_pipeline)(void* self, uint64_t layout, uint32_t count, const void* subobjects,
                                 uint64_t* out);
  void (*device_destroy_pipeline)(void* self, uint64_t handle);
  bool (*device_create_pipeline_layout)(void* self, uint32_t count, const void* params, uint64_t* out);
  void (*device_destroy_pipeline_layout)(void* self, uint64_t handle);
  bool (*device_allocate_descriptor_tables)(void* self, uint32_t count, uint64_t layout, uint32_t param,
                                            uint64_t* out);
  void (*device_free_descriptor_tables)(void* self, uint32_t count, const uint64_t* tables);
  void (*device_get_descriptor_heap_offset)(void* self, uint64_t table, uint32_t binding, uint32_t array_offset,
                                            uint64_t* out_heap, uint32_t* out_offset);
  void (*device_copy_descriptor_tables)(void* self, uint32_t count, const void* copies);
  void (*device_update_descriptor_tables)(void* self, uint32_t count, const void* updates);
  uint64_t (*device_get_resource_view_gpu_address)(void* self, uint64_t view);

  // command_list
  void (*cmd_begin_render_pass)(void* self, uint32_t count, const void* render_targets, const void* depth_stencil);
  void (*cmd_end_render_pass)(void* self);
  void (*cmd_bind_render_targets_and_depth_stencil)(void* self, uint32_t count, const uint64_t* rtvs, uint64_t dsv);
  void (*cmd_bind_pipeline)(void* self, uint32_t stages, uint64_t pipeline);
  void (*cmd_bind_pipeline_states)(void* self, uint32_t count, const void* states, const uint32_t* values);
  void (*cmd_bind_viewports)(void* self, uint32_t first, uint32_t count, const void* viewports);
  void (*cmd_bind_scissor_rects)(void* self, uint32_t first, uint32_t count, const void* rects);
  void (*cmd_push_constants)(void* self, uint32_t stages, uint64_t layout, uint32_t param, uint32_t first,
                             uint32_t count, const void* values);
  void (*cmd_push_descriptors)(void* self, uint32_t stages, uint64_t layout, uint32_t param, const void* update);
  void (*cmd_bind_descriptor_tables)(void* self, uint32_t stages, uint64_t layout, uint32_t first, uint32_t count,
                                     const uint64_t* tables);
  void (*cmd_bind_index_buffer)(void* self, uint64_t buffer, uint64_t offset, uint32_t index_size);
  void (*cmd_bind_vertex_buffers)(void* self, uint32_t first, uint32_t count, const uint64_t* buffers,
                                  const uint64_t* offsets, const uint32_t* strides);
  void (*cmd_draw)(void* self, uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                   uint32_t first_instance);
  void (*cmd_draw_indexed)(void* self, uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                           int32_t vertex_offset, uint32_t first_instance);
  void (*cmd_dispatch)(void* self, uint32_t x, uint32_t y, uint32_t z);
  void (*cmd_draw_or_dispatch_indirect)(void* self, uint32_t type, uint64_t buffer, uint64_t offset,
                                        uint32_t draw_count, uint32_t stride);
  void (*cmd_dispatch_mesh)(void* self, uint32_t x, uint32_t y, uint32_t z);

  // command_queue
  void* (*queue_get_immediate_command_list)(void* self);  // as the add-on sees it

  // swapchain
  uint64_t (*swapchain_get_back_buffer)(void* self, uint32_t index);
  uint32_t (*swapchain_get_back_buffer_count)(void* self);
  uint32_t (*swapchain_get_current_back_buffer_index)(void* self);
  uint32_t (*swapchain_get_color_space)(void* self);

  // effect_runtime
  void* (*runtime_get_command_queue)(void* self);  // as the add-on sees it
  void (*runtime_set_color_space)(void* self, uint32_t color_space);

  // The ImGui entries the overlay uses, by name. ImVec2 results are written to
  // `out` (x, y); ImVec4 arguments and results are four floats.
  void* (*imgui_GetStyle)(void);
  const float* (*imgui_GetStyleColorVec4)(int32_t idx);
  uint32_t (*imgui_GetColorU32)(int32_t idx, float alpha_mul);
  void (*imgui_ColorConvertRGBtoHSV)(float r, float g, float b, float* h, float* s, float* v);
  void (*imgui_ColorConvertHSVtoRGB)(float h, float s, float v, float* r, float* g, float* b);
  void (*imgui_PushStyleColor2)(int32_t idx, const float* col);
  void (*imgui_PopStyleColor)(int32_t count);
  void (*imgui_PushStyleVar)(int32_t idx, float val);
  void (*imgui_PopStyleVar)(int32_t count);
  void* (*imgui_GetFont)(void);
  float (*imgui_GetFontSize)(void);
  void (*imgui_PushFont)(void* font, float size);
  void (*imgui_PopFont)(void);
  void (*imgui_GetCursorPos)(float* out);
  void (*imgui_SetCursorPos)(const float* pos);
  void (*imgui_GetCursorScreenPos)(float* out);
  void (*imgui_SameLine)(float offset, float spacing);
  void (*imgui_Indent)(float width);
  void (*imgui_Unindent)(float width);
  void (*imgui_BeginGroup)(void);
  void (*imgui_EndGroup)(void);
  float (*imgui_CalcItemWidth)(void);
  float (*imgui_GetFrameHeight)(void);
  void (*imgui_CalcTextSize)(float* out, const char* text, const char* text_end, bool hide, float wrap_width);
  bool (*imgui_TreeNodeEx)(const char* label, int32_t flags);
  void (*imgui_TreePop)(void);
  void (*imgui_PushID)(const char* id);
  void (*imgui_PopID)(void);
  void (*imgui_BeginDisabled)(bool disabled);
  void (*imgui_EndDisabled)(void);
  bool (*imgui_SliderFloat)(const char* label, float* v, float v_min, float v_max, const char* format,
                            int32_t flags);
  bool (*imgui_SliderInt)(const char* label, int32_t* v, int32_t v_min, int32_t v_max, const char* format,
                          int32_t flags);
  bool (*imgui_Button)(const char* label, const float* size);
  bool (*imgui_InvisibleButton)(const char* id, const float* size, int32_t flags);
  bool (*imgui_InputTextWithHint)(const char* label, const char* hint, char* buf, size_t buf_size, int32_t flags,
                                  void* callback, void* user_data);
  void (*imgui_TextUnformatted)(const char* text, const char* text_end);
  void (*imgui_TextWrappedV)(const char* fmt, va_list args);
  void (*imgui_LabelTextV)(const char* label, const char* fmt, va_list args);
  void (*imgui_BulletTextV)(const char* fmt, va_list args);
  void (*imgui_SetItemTooltipV)(const char* fmt, va_list args);
  bool (*imgui_IsItemHovered)(int32_t flags);
  void (*imgui_GetMousePos)(float* out);
  void* (*imgui_GetWindowDrawList)(void);
  void (*imgui_ImDrawList_AddRectFilled)(void* draw_list, const float* p_min, const float* p_max, uint32_t col,
                                         float rounding, int32_t flags);
  void (*imgui_ImDrawList_AddText2)(void* draw_list, void* font, float font_size, const float* pos, uint32_t col,
                                    const char* text_begin, const char* text_end, float wrap_width,
                                    const float* cpu_fine_clip_rect);
};

// Exports of vantor-msvc-host.dll.
typedef void (*VantorMsvcHostInitFn)(const struct VantorHostForward* forward);
// Bytes of storage one host object needs.
typedef size_t (*VantorMsvcHostObjectSizeFn)(void);
// Builds the host object of `kind` for `fake` in `storage`; returns it.
typedef void* (*VantorMsvcHostWrapFn)(int kind, void* fake, void* storage);
// The ImGui function table (421 entries) whose used entries forward.
typedef const void* (*VantorMsvcHostImGuiTableFn)(void);

#endif  // VANTOR_TESTHOST_MSVC_HOST_FORWARD_H_
