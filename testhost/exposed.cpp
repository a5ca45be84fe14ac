/*
 * Turns the test host's fake objects into the pointers that an add-on's handlers receive. Outside
 * Windows that is the fake itself. On Windows each fake gets a wrapper object built by a separate
 * DLL, and calls on the wrapper come back through a table of plain functions that cast the object
 * pointer and call the fake. The DLL is loaded on first use, and wrappers are kept by fake address
 * until ForgetExposed drops them. ImGui takes a similar path: the add-on gets the DLL's table,
 * whose calls are forwarded to a copy of the table passed in.
 */
#include "testhost/exposed.hpp"

#if !defined(_WIN32)

namespace vantor::testhost {

// Without the DLL the add-on works on the fake directly, so pointer identity holds: the address a
// test passes in is the one the handler sees.
host::Device* Exposed(host::Device* fake) { return fake; }
host::CommandList* Exposed(host::CommandList* fake) { return fake; }
host::CommandQueue* Exposed(host::CommandQueue* fake) { return fake; }
host::Swapchain* Exposed(host::Swapchain* fake) { return fake; }
host::EffectRuntime* Exposed(host::EffectRuntime* fake) { return fake; }
// No wrapper or cache exists on this path, so there is nothing to drop.
void ForgetExposed(const host::ApiObject*) {}
const host::ImGuiFunctionTable* ExposedImGuiTable(const host::ImGuiFunctionTable* table) { return table; }
bool ThroughMsvcHost() { return false; }

}  // namespace vantor::testhost

#else

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "testhost/msvc_host/forward.h"

namespace vantor::testhost {

namespace {

using host::ImVec2;
using host::ImVec4;

// ---- the fakes behind the host objects -------------------------------------

host::ApiObject* Obj(void* self) { return static_cast<host::ApiObject*>(self); }
// Wrap gives the DLL an ApiObject pointer, so the cast back goes through that same base and then
// down. The downcast is unchecked: a table entry must be called only with an object of its own
// interface.
host::Device* Dev(void* self) { return static_cast<host::Device*>(Obj(self)); }
host::CommandList* Cmd(void* self) { return static_cast<host::CommandList*>(Obj(self)); }
host::CommandQueue* Queue(void* self) { return static_cast<host::CommandQueue*>(Obj(self)); }
host::Swapchain* Chain(void* self) { return static_cast<host::Swapchain*>(Obj(self)); }
host::EffectRuntime* Runtime(void* self) { return static_cast<host::EffectRuntime*>(Obj(self)); }
// Views the caller's bytes in place without copying, so they have to be laid out in memory exactly
// as host::Guid is.
const host::Guid& AsGuid(const uint8_t* guid) { return *reinterpret_cast<const host::Guid*>(guid); }

template <class T>
const T* As(const void* p) {
  // Null stays null, so optional arguments can pass through as pointers. Where an entry below
  // dereferences the result instead, the caller must supply the structure.
  return static_cast<const T*>(p);
}

// Null until ExposedImGuiTable has run. The imgui entries use it unchecked, so that call has to
// come before the first ImGui call through the DLL's table.
const host::ImGuiFunctionTable* imgui_target = nullptr;  // the recorder's table

// Ends the process at the first call to a slot that has no forwarding entry, so that an unexpected
// call is not answered with a made-up result.
void WrongSlotCalled(const char* interface_name, int slot) {
  std::fprintf(stderr, "wrong slot: %s slot %d called through the MSVC-ABI host: not one the add-on uses\n",
               interface_name, slot);
  // Flushed by hand because abort need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

// The lambdas capture nothing, which lets them convert to plain function pointers; whatever they
// need has to arrive as an argument or through imgui_target. Handles cross as 64-bit integers,
// enums as 32-bit integers and structures as untyped pointers, so both sides have to agree on the
// layout of each structure.
VantorHostForward MakeForward() {
  // Value-initialised, so an entry that is not assigned below is null rather than garbage.
  VantorHostForward f{};
  f.wrong_slot = &WrongSlotCalled;
  f.get_native = [](void* self) { return Obj(self)->get_native(); };
  f.get_private_data = [](void* self, const uint8_t* guid, uint64_t* data) {
    Obj(self)->get_private_data(AsGuid(guid), data);
  };
  f.set_private_data = [](void* self, const uint8_t* guid, uint64_t data) {
    Obj(self)->set_private_data(AsGuid(guid), data);
  };
  // Objects returned to the add-on go through Exposed as well. Returning the bare fake would hand
  // over an object that bypasses the wrapper, and its address would differ from the device pointer
  // given to event handlers.
  f.get_device = [](void* self) -> void* {
    return Exposed(static_cast<host::DeviceObject*>(Obj(self))->get_device());
  };

  f.device_get_api = [](void* self) { return static_cast<uint32_t>(Dev(self)->get_api()); };
  // The 64-bit output is viewed as a handle structure, which works only while that structure is
  // exactly one 64-bit value. The create entries below rely on the same rule.
  f.device_create_sampler = [](void* self, const void* desc, uint64_t* out) {
    return Dev(self)->create_sampler(*As<host::sampler_desc>(desc), reinterpret_cast<host::sampler*>(out));
  };
  f.device_destroy_sampler = [](void* self, uint64_t h) { Dev(self)->destroy_sampler(host::sampler{h}); };
  // The description is dereferenced and must exist, while initial_data stays a pointer, so null
  // reaches the fake as null.
  f.device_create_resource = [](void* self, const void* desc, const void* initial_data, uint32_t initial_state,
                                uint64_t* out, void** shared_handle) {
    return Dev(self)->create_resource(*As<host::resource_desc>(desc), As<host::subresource_data>(initial_data),
                                      static_cast<host::resource_usage>(initial_state),
                                      reinterpret_cast<host::resource*>(out), shared_handle);
  };
  f.device_destroy_resource = [](void* self, uint64_t h) { Dev(self)->destroy_resource(host::resource{h}); };
  // The description is written into the caller's memory instead of being returned, so no structure
  // return has to cross the table.
  f.device_get_resource_desc = [](void* self, uint64_t h, void* out) {
    Dev(self)->get_resource_desc(static_cast<host::resource_desc*>(out), host::resource{h});
  };
  f.device_create_resource_view = [](void* self, uint64_t resource, uint32_t usage, const void* desc, uint64_t* out) {
    return Dev(self)->create_resource_view(host::resource{resource}, static_cast<host::resource_usage>(usage),
                                           *As<host::resource_view_desc>(desc),
                                           reinterpret_cast<host::resource_view*>(out));
  };
  f.device_destroy_resource_view = [](void* self, uint64_t h) {
    Dev(self)->destroy_resource_view(host::resource_view{h});
  };
  // The fake writes into a local handle structure, and only its raw 64-bit value is returned.
  f.device_get_resource_from_view = [](void* self, uint64_t view) {
    host::resource out;
    Dev(self)->get_resource_from_view(&out, host::resource_view{view});
    return out.handle;
  };
  f.device_get_resource_view_desc = [](void* self, uint64_t view, void* out) {
    Dev(self)->get_resource_view_desc(static_cast<host::resource_view_desc*>(out), host::resource_view{view});
  };
  f.device_map_buffer_region = [](void* self, uint64_t h, uint64_t offset, uint64_t size, uint32_t access,
                                  void** out) {
    return Dev(self)->map_buffer_region(host::resource{h}, offset, size, static_cast<host::map_access>(access), out);
  };
  f.device_unmap_buffer_region = [](void* self, uint64_t h) { Dev(self)->unmap_buffer_region(host::resource{h}); };
  f.device_map_texture_region = [](void* self, uint64_t h, uint32_t sub, const void* box, uint32_t access,
                                   void* out) {
    return Dev(self)->map_texture_region(host::resource{h}, sub, As<host::subresource_box>(box),
                                         static_cast<host::map_access>(access),
                                         static_cast<host::subresource_data*>(out));
  };
  f.device_unmap_texture_region = [](void* self, uint64_t h, uint32_t sub) {
    Dev(self)->unmap_texture_region(host::resource{h}, sub);
  };
  f.device_update_buffer_region = [](void* self, const void* data, uint64_t h, uint64_t offset, uint64_t size) {
    Dev(self)->update_buffer_region(data, host::resource{h}, offset, size);
  };
  // Here data is a single structure passed by reference and must not be null, whereas box may be
  // and is passed on as it is.
  f.device_update_texture_region = [](void* self, const void* data, uint64_t h, uint32_t sub, const void* box) {
    Dev(self)->update_texture_region(*As<host::subresource_data>(data), host::resource{h}, sub,
                                     As<host::subresource_box>(box));
  };
  // The subobjects are an array of count elements handed over without conversion, so a difference
  // in element size would shift every element after the first.
  f.device_create_pipeline = [](void* self, uint64_t layout, uint32_t count, const void* subobjects, uint64_t* out) {
    return Dev(self)->create_pipeline(host::pipeline_layout{layout}, count, As<host::pipeline_subobject>(subobjects),
                                      reinterpret_cast<host::pipeline*>(out));
  };
  f.device_destroy_pipeline = [](void* self, uint64_t h) { Dev(self)->destroy_pipeline(host::pipeline{h}); };
  f.device_create_pipeline_layout = [](void* self, uint32_t count, const void* params, uint64_t* out) {
    return Dev(self)->create_pipeline_layout(count, As<host::pipeline_layout_param>(params),
                                             reinterpret_cast<host::pipeline_layout*>(out));
  };
  f.device_destroy_pipeline_layout = [](void* self, uint64_t h) {
    Dev(self)->destroy_pipeline_layout(host::pipeline_layout{h});
  };
  // Here out is an array of count elements, so the handle structure must match a 64-bit integer in
  // size for the later elements to land correctly.
  f.device_allocate_descriptor_tables = [](void* self, uint32_t count, uint64_t layout, uint32_t param,
                                           uint64_t* out) {
    return Dev(self)->allocate_descriptor_tables(count, host::pipeline_layout{layout}, param,
                                                 reinterpret_cast<host::descriptor_table*>(out));
  };
  f.device_free_descriptor_tables = [](void* self, uint32_t count, const uint64_t* tables) {
    Dev(self)->free_descriptor_tables(count, reinterpret_cast<const host::descriptor_table*>(tables));
  };
  f.device_get_descriptor_heap_offset = [](void* self, uint64_t table, uint32_t binding, uint32_t array_offset,
                                           uint64_t* out_heap, uint32_t* out_offset) {
    Dev(self)->get_descriptor_heap_offset(host::descriptor_table{table}, binding, array_offset,
                                          reinterpret_cast<host::descriptor_heap*>(out_heap), out_offset);
  };
  f.device_copy_descriptor_tables = [](void* self, uint32_t count, const void* copies) {
    Dev(self)->copy_descriptor_tables(count, As<host::descriptor_table_copy>(copies));
  };
  f.device_update_descriptor_tables = [](void* self, uint32_t count, const void* updates) {
    Dev(self)->update_descriptor_tables(count, As<host::descriptor_table_update>(updates));
  };
  f.device_get_resource_view_gpu_address = [](void* self, uint64_t view) {
    return Dev(self)->get_resource_view_gpu_address(host::resource_view{view});
  };

  f.cmd_begin_render_pass = [](void* self, uint32_t count, const void* rts, const void* ds) {
    Cmd(self)->begin_render_pass(count, As<host::render_pass_render_target_desc>(rts),
                                 As<host::render_pass_depth_stencil_desc>(ds));
  };
  f.cmd_end_render_pass = [](void* self) { Cmd(self)->end_render_pass(); };
  // The views arrive as count raw 64-bit handles and are reinterpreted in place. The depth-stencil
  // handle comes by value and is rebuilt as a structure.
  f.cmd_bind_render_targets_and_depth_stencil = [](void* self, uint32_t count, const uint64_t* rtvs, uint64_t dsv) {
    Cmd(self)->bind_render_targets_and_depth_stencil(count, reinterpret_cast<const host::resource_view*>(rtvs),
                                                     host::resource_view{dsv});
  };
  f.cmd_bind_pipeline = [](void* self, uint32_t stages, uint64_t pipeline) {
    Cmd(self)->bind_pipeline(static_cast<host::pipeline_stage>(stages), host::pipeline{pipeline});
  };
  f.cmd_bind_pipeline_states = [](void* self, uint32_t count, const void* states, const uint32_t* values) {
    Cmd(self)->bind_pipeline_states(count, As<host::dynamic_state>(states), values);
  };
  f.cmd_bind_viewports = [](void* self, uint32_t first, uint32_t count, const void* viewports) {
    Cmd(self)->bind_viewports(first, count, As<host::viewport>(viewports));
  };
  f.cmd_bind_scissor_rects = [](void* self, uint32_t first, uint32_t count, const void* rects) {
    Cmd(self)->bind_scissor_rects(first, count, As<host::rect>(rects));
  };
  f.cmd_push_constants = [](void* self, uint32_t stages, uint64_t layout, uint32_t param, uint32_t first,
                            uint32_t count, const void* values) {
    Cmd(self)->push_constants(static_cast<host::shader_stage>(stages), host::pipeline_layout{layout}, param, first,
                              count, values);
  };
  // Takes exactly one update, passed by reference, unlike device_update_descriptor_tables, which
  // takes a count and an array.
  f.cmd_push_descriptors = [](void* self, uint32_t stages, uint64_t layout, uint32_t param, const void* update) {
    Cmd(self)->push_descriptors(static_cast<host::shader_stage>(stages), host::pipeline_layout{layout}, param,
                                *As<host::descriptor_table_update>(update));
  };
  f.cmd_bind_descriptor_tables = [](void* self, uint32_t stages, uint64_t layout, uint32_t first, uint32_t count,
                                    const uint64_t* tables) {
    Cmd(self)->bind_descriptor_tables(static_cast<host::shader_stage>(stages), host::pipeline_layout{layout}, first,
                                      count, reinterpret_cast<const host::descriptor_table*>(tables));
  };
  f.cmd_bind_index_buffer = [](void* self, uint64_t buffer, uint64_t offset, uint32_t index_size) {
    Cmd(self)->bind_index_buffer(host::resource{buffer}, offset, index_size);
  };
  f.cmd_bind_vertex_buffers = [](void* self, uint32_t first, uint32_t count, const uint64_t* buffers,
                                 const uint64_t* offsets, const uint32_t* strides) {
    Cmd(self)->bind_vertex_buffers(first, count, reinterpret_cast<const host::resource*>(buffers), offsets, strides);
  };
  f.cmd_draw = [](void* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d) { Cmd(self)->draw(a, b, c, d); };
  // The fourth argument is signed, unlike the others, so a negative offset reaches the fake
  // unchanged.
  f.cmd_draw_indexed = [](void* self, uint32_t a, uint32_t b, uint32_t c, int32_t d, uint32_t e) {
    Cmd(self)->draw_indexed(a, b, c, d, e);
  };
  f.cmd_dispatch = [](void* self, uint32_t x, uint32_t y, uint32_t z) { Cmd(self)->dispatch(x, y, z); };
  f.cmd_draw_or_dispatch_indirect = [](void* self, uint32_t type, uint64_t buffer, uint64_t offset,
                                       uint32_t draw_count, uint32_t stride) {
    Cmd(self)->draw_or_dispatch_indirect(static_cast<host::indirect_command>(type), host::resource{buffer}, offset,
                                         draw_count, stride);
  };
  f.cmd_dispatch_mesh = [](void* self, uint32_t x, uint32_t y, uint32_t z) { Cmd(self)->dispatch_mesh(x, y, z); };

  // Wrapped for the same reason as the device in get_device: the add-on must receive the same kind
  // of object here as it does from events.
  f.queue_get_immediate_command_list = [](void* self) -> void* {
    return Exposed(Queue(self)->get_immediate_command_list());
  };
  f.swapchain_get_back_buffer = [](void* self, uint32_t index) { return Chain(self)->get_back_buffer(index).handle; };
  f.swapchain_get_back_buffer_count = [](void* self) { return Chain(self)->get_back_buffer_count(); };
  f.swapchain_get_current_back_buffer_index = [](void* self) {
    return Chain(self)->get_current_back_buffer_index();
  };
  f.swapchain_get_color_space = [](void* self) { return static_cast<uint32_t>(Chain(self)->get_color_space()); };
  f.runtime_get_command_queue = [](void* self) -> void* { return Exposed(Runtime(self)->get_command_queue()); };
  // The value is cast back without a range check, so a number outside the enum reaches the fake as
  // it is.
  f.runtime_set_color_space = [](void* self, uint32_t value) {
    Runtime(self)->set_color_space(static_cast<host::color_space>(value));
  };

  // ImGui: each entry by name of the recorder's table.
  f.imgui_GetStyle = []() -> void* { return &imgui_target->GetStyle(); };
  // Returns the address of the first component, and the reader takes the four floats from there.
  // The pointer leads into the recorder's own colour and lives no longer than that does.
  f.imgui_GetStyleColorVec4 = [](int32_t idx) { return &imgui_target->GetStyleColorVec4(idx).x; };
  f.imgui_GetColorU32 = [](int32_t idx, float alpha) { return imgui_target->GetColorU32(idx, alpha); };
  // The three outputs become references, so none of them may be null.
  f.imgui_ColorConvertRGBtoHSV = [](float r, float g, float b, float* h, float* s, float* v) {
    imgui_target->ColorConvertRGBtoHSV(r, g, b, *h, *s, *v);
  };
  f.imgui_ColorConvertHSVtoRGB = [](float h, float s, float v, float* r, float* g, float* b) {
    imgui_target->ColorConvertHSVtoRGB(h, s, v, *r, *g, *b);
  };
  // Reads four consecutive floats as an ImVec4; the vector entries below read or write two floats
  // as an ImVec2 in the same way.
  f.imgui_PushStyleColor2 = [](int32_t idx, const float* col) {
    imgui_target->PushStyleColor2(idx, *reinterpret_cast<const ImVec4*>(col));
  };
  f.imgui_PopStyleColor = [](int32_t count) { imgui_target->PopStyleColor(count); };
  f.imgui_PushStyleVar = [](int32_t idx, float val) { imgui_target->PushStyleVar(idx, val); };
  f.imgui_PopStyleVar = [](int32_t count) { imgui_target->PopStyleVar(count); };
  f.imgui_GetFont = []() -> void* { return imgui_target->GetFont(); };
  f.imgui_GetFontSize = []() { return imgui_target->GetFontSize(); };
  f.imgui_PushFont = [](void* font, float size) { imgui_target->PushFont(static_cast<host::ImFont*>(font), size); };
  f.imgui_PopFont = []() { imgui_target->PopFont(); };
  f.imgui_GetCursorPos = [](float* out) { imgui_target->GetCursorPos(reinterpret_cast<ImVec2*>(out)); };
  f.imgui_SetCursorPos = [](const float* pos) { imgui_target->SetCursorPos(*reinterpret_cast<const ImVec2*>(pos)); };
  f.imgui_GetCursorScreenPos = [](float* out) { imgui_target->GetCursorScreenPos(reinterpret_cast<ImVec2*>(out)); };
  f.imgui_SameLine = [](float offset, float spacing) { imgui_target->SameLine(offset, spacing); };
  f.imgui_Indent = [](float width) { imgui_target->Indent(width); };
  f.imgui_Unindent = [](float width) { imgui_target->Unindent(width); };
  f.imgui_BeginGroup = []() { imgui_target->BeginGroup(); };
  f.imgui_EndGroup = []() { imgui_target->EndGroup(); };
  f.imgui_CalcItemWidth = []() { return imgui_target->CalcItemWidth(); };
  f.imgui_GetFrameHeight = []() { return imgui_target->GetFrameHeight(); };
  f.imgui_CalcTextSize = [](float* out, const char* text, const char* end, bool hide, float wrap) {
    imgui_target->CalcTextSize(reinterpret_cast<ImVec2*>(out), text, end, hide, wrap);
  };
  f.imgui_TreeNodeEx = [](const char* label, int32_t flags) { return imgui_target->TreeNodeEx(label, flags); };
  f.imgui_TreePop = []() { imgui_target->TreePop(); };
  f.imgui_PushID = [](const char* id) { imgui_target->PushID(id); };
  f.imgui_PopID = []() { imgui_target->PopID(); };
  f.imgui_BeginDisabled = [](bool disabled) { imgui_target->BeginDisabled(disabled); };
  f.imgui_EndDisabled = []() { imgui_target->EndDisabled(); };
  f.imgui_SliderFloat = [](const char* label, float* v, float lo, float hi, const char* format, int32_t flags) {
    return imgui_target->SliderFloat(label, v, lo, hi, format, flags);
  };
  f.imgui_SliderInt = [](const char* label, int32_t* v, int32_t lo, int32_t hi, const char* format, int32_t flags) {
    return imgui_target->SliderInt(label, v, lo, hi, format, flags);
  };
  f.imgui_Button = [](const char* label, const float* size) {
    return imgui_target->Button(label, *reinterpret_cast<const ImVec2*>(size));
  };
  f.imgui_InvisibleButton = [](const char* id, const float* size, int32_t flags) {
    return imgui_target->InvisibleButton(id, *reinterpret_cast<const ImVec2*>(size), flags);
  };
  // The callback crosses as an untyped pointer and is cast back to its function type. It is not
  // wrapped, so a recorder that calls it reaches the add-on's function directly.
  f.imgui_InputTextWithHint = [](const char* label, const char* hint, char* buf, size_t size, int32_t flags,
                                 void* callback, void* user_data) {
    return imgui_target->InputTextWithHint(label, hint, buf, size, flags,
                                           reinterpret_cast<host::ImGuiInputTextCallback>(callback), user_data);
  };
  f.imgui_TextUnformatted = [](const char* text, const char* end) { imgui_target->TextUnformatted(text, end); };
  // The variable arguments are already packed into a va_list when they get here. A va_list can be
  // walked only once, so it is passed on untouched.
  f.imgui_TextWrappedV = [](const char* fmt, va_list args) { imgui_target->TextWrappedV(fmt, args); };
  f.imgui_LabelTextV = [](const char* label, const char* fmt, va_list args) {
    imgui_target->LabelTextV(label, fmt, args);
  };
  f.imgui_BulletTextV = [](const char* fmt, va_list args) { imgui_target->BulletTextV(fmt, args); };
  f.imgui_SetItemTooltipV = [](const char* fmt, va_list args) { imgui_target->SetItemTooltipV(fmt, args); };
  f.imgui_IsItemHovered = [](int32_t flags) { return imgui_target->IsItemHovered(flags); };
  f.imgui_GetMousePos = [](float* out) { imgui_target->GetMousePos(reinterpret_cast<ImVec2*>(out)); };
  f.imgui_GetWindowDrawList = []() -> void* { return imgui_target->GetWindowDrawList(); };
  f.imgui_ImDrawList_AddRectFilled = [](void* list, const float* p_min, const float* p_max, uint32_t col,
                                        float rounding, int32_t flags) {
    imgui_target->ImDrawList_AddRectFilled(static_cast<host::ImDrawList*>(list),
                                           *reinterpret_cast<const ImVec2*>(p_min),
                                           *reinterpret_cast<const ImVec2*>(p_max), col, rounding, flags);
  };
  // The position is dereferenced and must exist; the clip rectangle stays a pointer, so a null one
  // is passed through.
  f.imgui_ImDrawList_AddText2 = [](void* list, void* font, float size, const float* pos, uint32_t col,
                                   const char* begin, const char* end, float wrap, const float* clip) {
    imgui_target->ImDrawList_AddText2(static_cast<host::ImDrawList*>(list), static_cast<host::ImFont*>(font), size,
                                      *reinterpret_cast<const ImVec2*>(pos), col, begin, end, wrap,
                                      reinterpret_cast<const ImVec4*>(clip));
  };
  return f;
}

// ---- the DLL and the host objects -------------------------------------------------

struct MsvcHost {
  // The DLL's init function receives the address of this member, so it lives inside the
  // process-long MsvcHost and not on the stack of the function that builds it.
  VantorHostForward forward{};
  VantorMsvcHostWrapFn wrap = nullptr;
  // Reported by the DLL, as only it knows how large its wrapper objects are; Wrap allocates this
  // many bytes for each fake.
  size_t object_size = 0;
  const host::ImGuiFunctionTable* imgui_table = nullptr;
  std::mutex mutex;
  // Guarded by mutex. Each wrapper has its own allocation, so a rehash of the map does not move it
  // and the pointers handed out stay good until the entry is erased. Erasing frees the bytes
  // without running a destructor, so a wrapper must not own anything.
  std::unordered_map<const host::ApiObject*, std::unique_ptr<unsigned char[]>> objects;
  // Changes whenever an object is forgotten: the threads' caches below are
  // good only for the generation they were filled in.
  std::atomic<uint64_t> generation{0};
};

// Next to the executable, unless VANTOR_MSVC_HOST names it.
std::wstring DllPath() {
  // A variable that is set but empty counts as unset.
  if (const wchar_t* path = _wgetenv(L"VANTOR_MSVC_HOST"); path != nullptr && *path != L'\0') return path;
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, length);
  // Cuts the file name and keeps the separator: with the last separator at index 4 the string is
  // resized to 5 characters. With no separator at all, npos + 1 wraps to 0 and the bare DLL name
  // is left for the system's search.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + L"vantor-msvc-host.dll";
}

MsvcHost& Host() {
  // A local static is initialised once even when several threads arrive together, so the DLL is
  // loaded and set up a single time.
  static MsvcHost* const instance = [] {
    auto* h = new MsvcHost;  // lives until the process ends: fakes may outlive statics
    const std::wstring path = DllPath();
    HMODULE module = LoadLibraryW(path.c_str());
    // Each lookup gives null when the module did not load, so the one test below covers both a
    // missing DLL and a missing export.
    auto* init = module != nullptr ? reinterpret_cast<VantorMsvcHostInitFn>(
                                         reinterpret_cast<void*>(GetProcAddress(module, "VantorMsvcHostInit")))
                                   : nullptr;
    auto* size = module != nullptr ? reinterpret_cast<VantorMsvcHostObjectSizeFn>(reinterpret_cast<void*>(
                                         GetProcAddress(module, "VantorMsvcHostObjectSize")))
                                   : nullptr;
    auto* table = module != nullptr ? reinterpret_cast<VantorMsvcHostImGuiTableFn>(reinterpret_cast<void*>(
                                          GetProcAddress(module, "VantorMsvcHostImGuiTable")))
                                    : nullptr;
    h->wrap = module != nullptr
                  ? reinterpret_cast<VantorMsvcHostWrapFn>(reinterpret_cast<void*>(GetProcAddress(module, "VantorMsvcHostWrap")))
                  : nullptr;
    if (init == nullptr || size == nullptr || table == nullptr || h->wrap == nullptr) {
      std::fprintf(stderr, "The MSVC-ABI host could not be loaded from %ls (set VANTOR_MSVC_HOST)\n", path.c_str());
      std::fflush(stderr);
      // Without the DLL there is no object to hand to the add-on, so the whole test process ends
      // with code 2.
      std::exit(2);
    }
    // The table has to be filled before init receives its address. The object size and the ImGui
    // table are requested only once init has returned.
    h->forward = MakeForward();
    init(&h->forward);
    h->object_size = size();
    h->imgui_table = static_cast<const host::ImGuiFunctionTable*>(table());
    return h;
  }();
  return *instance;
}

// The host object of a fake, made on first use. Each thread remembers the
// last one per interface: the add-on asks for its command list's device at
// every dispatch, and a real host answers that from a member, so threads
// recording at once must not meet on this host's lock for it.
template <class Interface>
Interface* Wrap(Interface* fake, int kind) {
  // Comes before Host(), so exposing a null pointer does not load the DLL.
  if (fake == nullptr) return nullptr;
  MsvcHost& h = Host();
  // Keyed by the ApiObject base, the type ForgetExposed takes, so both find the same entry for a
  // fake.
  const host::ApiObject* key = fake;
  struct Last {
    const host::ApiObject* key;
    Interface* exposed;
    uint64_t generation;
  };
  // One per thread and per interface, since each instantiation of the template has its own. The
  // initial null key cannot match, as a null fake has returned above.
  thread_local Last last{nullptr, nullptr, 0};
  // Read before the map is consulted. If it reads 4 and another thread forgets an object before
  // the lock is taken, the cache is stored with 4 while the counter stands at 5, so the next call
  // misses and asks the map again.
  const uint64_t generation = h.generation.load(std::memory_order_acquire);
  if (last.key == key && last.generation == generation) return last.exposed;
  std::lock_guard lock(h.mutex);
  // Inserts an empty pointer for an unknown fake, and that empty pointer marks first use. If the
  // allocation below throws, it stays empty and the next call tries again.
  auto& storage = h.objects[key];
  if (storage == nullptr) {
    storage = std::make_unique<unsigned char[]>(h.object_size);
    // The DLL builds the wrapper inside the storage. The fake is passed as its ApiObject base
    // because the forwarding functions cast their self argument back from that type.
    h.wrap(kind, static_cast<host::ApiObject*>(fake), storage.get());
  }
  last = {key, reinterpret_cast<Interface*>(storage.get()), generation};
  return last.exposed;
}

}  // namespace

// The kind must match the overload's interface: the DLL builds the wrapper by kind, while Wrap
// casts the storage to the interface type without a check.
host::Device* Exposed(host::Device* fake) { return Wrap(fake, kVantorDevice); }
host::CommandList* Exposed(host::CommandList* fake) { return Wrap(fake, kVantorCommandList); }
host::CommandQueue* Exposed(host::CommandQueue* fake) { return Wrap(fake, kVantorCommandQueue); }
host::Swapchain* Exposed(host::Swapchain* fake) { return Wrap(fake, kVantorSwapchain); }
host::EffectRuntime* Exposed(host::EffectRuntime* fake) { return Wrap(fake, kVantorEffectRuntime); }

// Has to run before the fake's address can be used again, or a new fake there would get the old
// wrapper, perhaps one of another interface. Pointers to the wrapper that were handed out earlier
// are invalid afterwards.
void ForgetExposed(const host::ApiObject* fake) {
  MsvcHost& h = Host();
  std::lock_guard lock(h.mutex);
  h.objects.erase(fake);
  // Raised under the lock and after the erase. It invalidates the cached entry of every thread,
  // including those for other fakes, which are then fetched from the map again with their wrappers
  // unchanged.
  h.generation.fetch_add(1, std::memory_order_acq_rel);
}

const host::ImGuiFunctionTable* ExposedImGuiTable(const host::ImGuiFunctionTable* table) {
  if (table == nullptr) return nullptr;
  // A copy that lives as long as the process: the add-on keeps the table it was
  // handed, and the test host that filled `table` may go first.
  static host::ImGuiFunctionTable entries;
  // Each call overwrites the same copy, so the latest table also serves an add-on that received
  // the DLL's table earlier.
  entries = *table;
  imgui_target = &entries;
  // The caller gets the DLL's table and not the copy. The pointer is the same on each call, and
  // calls made through it arrive at the copy by way of imgui_target.
  return Host().imgui_table;
}

bool ThroughMsvcHost() { return true; }

}  // namespace vantor::testhost

#endif
