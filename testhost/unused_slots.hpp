/*
 * Overrides a chosen set of host interface methods with bodies that name the method and end the
 * process. There is one class per interface, and a concrete fake derives from it and supplies the
 * methods that are left out here, visible as gaps in the slot numbers. A call therefore reaches
 * either the fake's own code or WrongSlot, which does not return. The classes hold no data, so
 * nothing has to be set up before use. The slot numbers serve the message alone and have to be
 * kept in step with the interface by hand.
 */
#pragma once
// The host methods that no code of the add-on calls (queries, fences, copies,
// clears, ray tracing, the effect runtime's effect and input methods). The
// fakes derive from these classes instead of the bare interfaces: each such
// method reports the call as a wrong slot and ends the process, so that an
// add-on calling one (or calling through a shifted virtual table) fails its
// test at once instead of reading a plausible answer.
#include <cstddef>
#include <cstdint>

#include "host/interfaces.hpp"

namespace vantor::testhost {

// Prints "wrong slot: <interface> slot <n> (<method>)" and ends the process.
[[noreturn]] void WrongSlot(const char* interface_name, int slot, const char* method);

// Device slot 39 expands to bool signal (host::fence, uint64_t) override { WrongSlot("device", 39,
// "signal"); }. The parameter list is passed in its own parentheses so that its commas do not
// split the macro argument, and the last argument is const or empty. Because of override, a
// signature that differs from the interface does not compile, whereas a wrong slot number compiles
// and merely misleads the reader of the message. Methods with a result need no return statement
// since WrongSlot is noreturn. The macro is undefined at the end of this header, so new lines have
// to go above that.
#define VANTOR_UNUSED_SLOT(iface, slot, ret, name, params, qualifiers) \
  ret name params qualifiers override {                                 \
    WrongSlot(iface, slot, #name);                                      \
  }

// Covers slots 4, 5, 30 to 40, 42 and 43, and leaves 6 to 29 and 41 to the fake. Slot 41 has a
// stop on both sides: a call meant for it through a table shifted by one ends in get_property (40)
// or get_acceleration_structure_size (42), and the message names the neighbour that was hit.
// Comparing that number with the intended one shows the direction and size of the shift.
class DeviceUnusedSlots : public host::Device {
 public:
  // An override takes over the table position of the interface method, so the order of these lines
  // does not affect the layout; they are sorted by slot for reading. When the add-on starts to use
  // one of these methods, the fake has to override it. The fake's version then wins, and the line
  // here can be removed. Leaving out const where the interface has it would name a different
  // function, which override rejects.
  VANTOR_UNUSED_SLOT("device", 4, bool, check_capability, (host::device_caps), const)
  VANTOR_UNUSED_SLOT("device", 5, bool, check_format_support, (host::format, host::resource_usage), const)
  VANTOR_UNUSED_SLOT("device", 30, bool, create_query_heap, (host::query_type, uint32_t, host::query_heap*), )
  VANTOR_UNUSED_SLOT("device", 31, void, destroy_query_heap, (host::query_heap), )
  VANTOR_UNUSED_SLOT("device", 32, bool, get_query_heap_results,
                     (host::query_heap, uint32_t, uint32_t, void*, uint32_t), )
  VANTOR_UNUSED_SLOT("device", 33, void, set_resource_name, (host::resource, const char*), )
  VANTOR_UNUSED_SLOT("device", 34, void, set_resource_view_name, (host::resource_view, const char*), )
  VANTOR_UNUSED_SLOT("device", 35, bool, create_fence, (uint64_t, host::fence_flags, host::fence*, void**), )
  VANTOR_UNUSED_SLOT("device", 36, void, destroy_fence, (host::fence), )
  VANTOR_UNUSED_SLOT("device", 37, uint64_t, get_completed_fence_value, (host::fence), const)
  VANTOR_UNUSED_SLOT("device", 38, bool, wait, (host::fence, uint64_t, uint64_t), )
  VANTOR_UNUSED_SLOT("device", 39, bool, signal, (host::fence, uint64_t), )
  VANTOR_UNUSED_SLOT("device", 40, bool, get_property, (host::device_properties, void*), const)
  VANTOR_UNUSED_SLOT("device", 42, void, get_acceleration_structure_size,
                     (host::acceleration_structure_type, host::acceleration_structure_build_flags, uint32_t,
                      const host::acceleration_structure_build_input*, uint64_t*, uint64_t*, uint64_t*),
                     const)
  VANTOR_UNUSED_SLOT("device", 43, bool, get_pipeline_shader_group_handles, (host::pipeline, uint32_t, uint32_t, void*), )

 protected:
  // Protected, so code outside the derived classes cannot delete a fake through a pointer to this
  // class or create an object of this class alone. The destructor of the concrete fake still
  // reaches it. Since the methods above are all overrides, this class adds no virtual method of
  // its own to the table.
  ~DeviceUnusedSlots() = default;
};

// Covers slots 4, 17, 22 to 38 and 40 to 45. The fake has to deal with 5 to 16, 18 to 21 and 39.
// Slot 39 lies between two stops, insert_debug_marker (38) and dispatch_rays (40), while a call
// shifted by one inside a run such as 5 to 16 can land on another implemented method and is not
// caught here.
class CommandListUnusedSlots : public host::CommandList {
 public:
  // Void methods need the stop as much as those with a result. If a copy, clear or barrier did
  // nothing and returned, the test would go on as though the command had been recorded, and the
  // mistake would surface later or not at all. The long lists without parameter names are there to
  // match the interface exactly; names are left out because no argument is read.
  VANTOR_UNUSED_SLOT("command_list", 4, void, barrier,
                     (uint32_t, const host::resource*, const host::resource_usage*, const host::resource_usage*), )
  VANTOR_UNUSED_SLOT("command_list", 17, void, bind_stream_output_buffers,
                     (uint32_t, uint32_t, const host::resource*, const uint64_t*, const uint64_t*,
                      const host::resource*, const uint64_t*), )
  VANTOR_UNUSED_SLOT("command_list", 22, void, copy_resource, (host::resource, host::resource), )
  VANTOR_UNUSED_SLOT("command_list", 23, void, copy_buffer_region,
                     (host::resource, uint64_t, host::resource, uint64_t, uint64_t), )
  VANTOR_UNUSED_SLOT("command_list", 24, void, copy_buffer_to_texture,
                     (host::resource, uint64_t, uint32_t, uint32_t, host::resource, uint32_t,
                      const host::subresource_box*), )
  VANTOR_UNUSED_SLOT("command_list", 25, void, copy_texture_region,
                     (host::resource, uint32_t, const host::subresource_box*, host::resource, uint32_t,
                      const host::subresource_box*, host::filter_mode), )
  VANTOR_UNUSED_SLOT("command_list", 26, void, copy_texture_to_buffer,
                     (host::resource, uint32_t, const host::subresource_box*, host::resource, uint64_t, uint32_t,
                      uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 27, void, resolve_texture_region,
                     (host::resource, uint32_t, const host::subresource_box*, host::resource, uint32_t, uint32_t,
                      uint32_t, uint32_t, host::format), )
  VANTOR_UNUSED_SLOT("command_list", 28, void, clear_depth_stencil_view,
                     (host::resource_view, const float*, const uint8_t*, uint32_t, const host::rect*), )
  VANTOR_UNUSED_SLOT("command_list", 29, void, clear_render_target_view,
                     (host::resource_view, const float*, uint32_t, const host::rect*), )
  VANTOR_UNUSED_SLOT("command_list", 30, void, clear_unordered_access_view_uint,
                     (host::resource_view, const uint32_t*, uint32_t, const host::rect*), )
  VANTOR_UNUSED_SLOT("command_list", 31, void, clear_unordered_access_view_float,
                     (host::resource_view, const float*, uint32_t, const host::rect*), )
  VANTOR_UNUSED_SLOT("command_list", 32, void, generate_mipmaps, (host::resource_view), )
  VANTOR_UNUSED_SLOT("command_list", 33, void, begin_query, (host::query_heap, host::query_type, uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 34, void, end_query, (host::query_heap, host::query_type, uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 35, void, copy_query_heap_results,
                     (host::query_heap, host::query_type, uint32_t, uint32_t, host::resource, uint64_t, uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 36, void, begin_debug_event, (const char*, const float*), )
  VANTOR_UNUSED_SLOT("command_list", 37, void, end_debug_event, (), )
  VANTOR_UNUSED_SLOT("command_list", 38, void, insert_debug_marker, (const char*, const float*), )
  VANTOR_UNUSED_SLOT("command_list", 40, void, dispatch_rays,
                     (host::resource, uint64_t, uint64_t, host::resource, uint64_t, uint64_t, uint64_t,
                      host::resource, uint64_t, uint64_t, uint64_t, host::resource, uint64_t, uint64_t, uint64_t,
                      uint32_t, uint32_t, uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 41, void, copy_acceleration_structure,
                     (host::resource_view, host::resource_view, host::acceleration_structure_copy_mode), )
  VANTOR_UNUSED_SLOT("command_list", 42, void, build_acceleration_structure,
                     (host::acceleration_structure_type, host::acceleration_structure_build_flags, uint32_t,
                      const host::acceleration_structure_build_input*, host::resource, uint64_t,
                      host::resource_view, host::resource_view, host::acceleration_structure_build_mode), )
  VANTOR_UNUSED_SLOT("command_list", 43, void, query_acceleration_structures,
                     (uint32_t, const host::resource_view*, host::query_heap, host::query_type, uint32_t), )
  VANTOR_UNUSED_SLOT("command_list", 44, void, update_buffer_region, (const void*, host::resource, uint64_t, uint64_t), )
  VANTOR_UNUSED_SLOT("command_list", 45, void, update_texture_region,
                     (const host::subresource_data&, host::resource, uint32_t, const host::subresource_box*), )

 protected:
  // A fake derived from this class can still have a public destructor, so it may live on the stack
  // or as a member as usual.
  ~CommandListUnusedSlots() = default;
};

// Covers slots 4 to 6 and 8 to 13, which leaves slot 7 to the fake. Several names also occur in
// other interfaces: wait is slot 11 here but slot 38 of the device, and begin_debug_event is slot
// 8 here but slot 36 of the command list. The interface string in the message tells them apart, so
// it has to be right on each line.
class CommandQueueUnusedSlots : public host::CommandQueue {
 public:
  // A method without parameters still passes (), because the macro puts that text straight after
  // the name. The result type is an enum here, and no value has to be made up for it as control
  // never comes back. Even wait_idle, which a fake could plausibly leave empty, ends the process,
  // so a new dependency on it is noticed.
  VANTOR_UNUSED_SLOT("command_queue", 4, host::command_queue_type, get_type, (), const)
  VANTOR_UNUSED_SLOT("command_queue", 5, void, wait_idle, (), const)
  VANTOR_UNUSED_SLOT("command_queue", 6, void, flush_immediate_command_list, (), const)
  VANTOR_UNUSED_SLOT("command_queue", 8, void, begin_debug_event, (const char*, const float*), )
  VANTOR_UNUSED_SLOT("command_queue", 9, void, end_debug_event, (), )
  VANTOR_UNUSED_SLOT("command_queue", 10, void, insert_debug_marker, (const char*, const float*), )
  VANTOR_UNUSED_SLOT("command_queue", 11, bool, wait, (host::fence, uint64_t), )
  VANTOR_UNUSED_SLOT("command_queue", 12, bool, signal, (host::fence, uint64_t), )
  VANTOR_UNUSED_SLOT("command_queue", 13, uint64_t, get_timestamp_frequency, (), const)

 protected:
  // Protected for the same reason as in the device class: queues are destroyed as their concrete
  // type.
  ~CommandQueueUnusedSlots() = default;
};

// Stops slots 4 and 8 and leaves 5 to 7 to the fake. The two stops enclose that run, so a call
// shifted by one past either end is caught: one meant for slot 5 lands on 4, and one meant for
// slot 7 lands on 8. A shift within the run reaches another method of the fake.
class SwapchainUnusedSlots : public host::Swapchain {
 public:
  // The effect runtime also has get_hwnd in slot 4, so the two messages differ in nothing but the
  // interface name.
  VANTOR_UNUSED_SLOT("swapchain", 4, void*, get_hwnd, (), const)
  VANTOR_UNUSED_SLOT("swapchain", 8, bool, check_color_space_support, (host::color_space), const)

 protected:
  // Destruction goes through the concrete fake here too.
  ~SwapchainUnusedSlots() = default;
};

// Covers slots 4 to 7, 9 to 74 and 76 to 79, so that only 8 and 75 are left open within that
// range. Overriding get_back_buffer would hide any other interface overload of that name from
// callers that use the fake's type; the using declaration keeps them visible. The aliases uniform,
// texture and technique merely shorten the parameter lists. They name the same types as the
// interface does, so the overrides still match.
class EffectRuntimeUnusedSlots : public host::EffectRuntime {
 public:
  using host::EffectRuntime::get_back_buffer;
  using uniform = host::effect_uniform_variable;
  using texture = host::effect_texture_variable;
  using technique = host::effect_technique;

  // Stops matter most where a default would look like a real answer: false from is_key_down reads
  // as a key that is up, and an untouched size_t from get_technique_name reads as a length. The
  // find_ methods and get_back_buffer take a pointer to the type they also return a pointer to,
  // and both parts have to stay as they are for the override to match. The annotation getters
  // repeat the same five value types for uniforms (23 to 27), textures (39 to 43) and techniques
  // (50 to 54), so a slip of 11 or 16 slots hits a method with a very similar name; read the
  // number as well as the name.
  VANTOR_UNUSED_SLOT("effect_runtime", 4, void*, get_hwnd, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 5, host::resource*, get_back_buffer, (host::resource*, uint32_t), )
  VANTOR_UNUSED_SLOT("effect_runtime", 6, uint32_t, get_back_buffer_count, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 7, uint32_t, get_current_back_buffer_index, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 9, void, render_effects,
                     (host::CommandList*, host::resource_view, host::resource_view), )
  VANTOR_UNUSED_SLOT("effect_runtime", 10, bool, capture_screenshot, (void*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 11, void, get_screenshot_width_and_height, (uint32_t*, uint32_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 12, bool, is_key_down, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 13, bool, is_key_pressed, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 14, bool, is_key_released, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 15, bool, is_mouse_button_down, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 16, bool, is_mouse_button_pressed, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 17, bool, is_mouse_button_released, (uint32_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 18, void, get_mouse_cursor_position, (uint32_t*, uint32_t*, int16_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 19, void, enumerate_uniform_variables, (const char*, UniformCallback, void*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 20, uniform*, find_uniform_variable, (uniform*, const char*, const char*),
                     const)
  VANTOR_UNUSED_SLOT("effect_runtime", 21, void, get_uniform_variable_type,
                     (uniform, host::format*, uint32_t*, uint32_t*, uint32_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 22, void, get_uniform_variable_name, (uniform, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 23, bool, get_annotation_bool_from_uniform_variable,
                     (uniform, const char*, bool*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 24, bool, get_annotation_float_from_uniform_variable,
                     (uniform, const char*, float*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 25, bool, get_annotation_int_from_uniform_variable,
                     (uniform, const char*, int32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 26, bool, get_annotation_uint_from_uniform_variable,
                     (uniform, const char*, uint32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 27, bool, get_annotation_string_from_uniform_variable,
                     (uniform, const char*, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 28, void, get_uniform_value_bool, (uniform, bool*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 29, void, get_uniform_value_float, (uniform, float*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 30, void, get_uniform_value_int, (uniform, int32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 31, void, get_uniform_value_uint, (uniform, uint32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 32, void, set_uniform_value_bool, (uniform, const bool*, size_t, size_t), )
  VANTOR_UNUSED_SLOT("effect_runtime", 33, void, set_uniform_value_float, (uniform, const float*, size_t, size_t), )
  VANTOR_UNUSED_SLOT("effect_runtime", 34, void, set_uniform_value_int, (uniform, const int32_t*, size_t, size_t), )
  VANTOR_UNUSED_SLOT("effect_runtime", 35, void, set_uniform_value_uint, (uniform, const uint32_t*, size_t, size_t), )
  VANTOR_UNUSED_SLOT("effect_runtime", 36, void, enumerate_texture_variables, (const char*, TextureCallback, void*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 37, texture*, find_texture_variable, (texture*, const char*, const char*),
                     const)
  VANTOR_UNUSED_SLOT("effect_runtime", 38, void, get_texture_variable_name, (texture, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 39, bool, get_annotation_bool_from_texture_variable,
                     (texture, const char*, bool*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 40, bool, get_annotation_float_from_texture_variable,
                     (texture, const char*, float*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 41, bool, get_annotation_int_from_texture_variable,
                     (texture, const char*, int32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 42, bool, get_annotation_uint_from_texture_variable,
                     (texture, const char*, uint32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 43, bool, get_annotation_string_from_texture_variable,
                     (texture, const char*, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 44, void, update_texture, (texture, uint32_t, uint32_t, const void*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 45, void, get_texture_binding,
                     (texture, host::resource_view*, host::resource_view*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 46, void, update_texture_bindings,
                     (const char*, host::resource_view, host::resource_view), )
  VANTOR_UNUSED_SLOT("effect_runtime", 47, void, enumerate_techniques, (const char*, TechniqueCallback, void*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 48, technique*, find_technique, (technique*, const char*, const char*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 49, void, get_technique_name, (technique, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 50, bool, get_annotation_bool_from_technique,
                     (technique, const char*, bool*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 51, bool, get_annotation_float_from_technique,
                     (technique, const char*, float*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 52, bool, get_annotation_int_from_technique,
                     (technique, const char*, int32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 53, bool, get_annotation_uint_from_technique,
                     (technique, const char*, uint32_t*, size_t, size_t), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 54, bool, get_annotation_string_from_technique,
                     (technique, const char*, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 55, bool, get_technique_state, (technique), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 56, void, set_technique_state, (technique, bool), )
  VANTOR_UNUSED_SLOT("effect_runtime", 57, bool, get_preprocessor_definition, (const char*, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 58, void, set_preprocessor_definition, (const char*, const char*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 59, void, render_technique,
                     (technique, host::CommandList*, host::resource_view, host::resource_view), )
  VANTOR_UNUSED_SLOT("effect_runtime", 60, bool, get_effects_state, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 61, void, set_effects_state, (bool), )
  VANTOR_UNUSED_SLOT("effect_runtime", 62, void, get_current_preset_path, (char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 63, void, set_current_preset_path, (const char*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 64, void, reorder_techniques, (size_t, const technique*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 65, void, block_input_next_frame, (), )
  VANTOR_UNUSED_SLOT("effect_runtime", 66, uint32_t, last_key_pressed, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 67, uint32_t, last_key_released, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 68, void, get_uniform_variable_effect_name, (uniform, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 69, void, get_texture_variable_effect_name, (texture, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 70, void, get_technique_effect_name, (technique, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 71, void, save_current_preset, (), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 72, bool, get_preprocessor_definition_for_effect,
                     (const char*, const char*, char*, size_t*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 73, void, set_preprocessor_definition_for_effect,
                     (const char*, const char*, const char*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 74, bool, open_overlay, (bool, host::input_source), )
  VANTOR_UNUSED_SLOT("effect_runtime", 76, void, reset_uniform_value, (uniform), )
  VANTOR_UNUSED_SLOT("effect_runtime", 77, void, reload_effect_next_frame, (const char*), )
  VANTOR_UNUSED_SLOT("effect_runtime", 78, void, export_current_preset, (const char*), const)
  VANTOR_UNUSED_SLOT("effect_runtime", 79, void, save_screenshot, (const char*), )

 protected:
  // Like the other destructors, this one is reached through the concrete fake. A class for a
  // further interface belongs after this one but before the macro is undefined, with the same
  // protected destructor.
  ~EffectRuntimeUnusedSlots() = default;
};

#undef VANTOR_UNUSED_SLOT

}  // namespace vantor::testhost
