// The host's binary interface as the add-on declares it: every virtual method
// of the host's interfaces in the host's slot, and every ImGui table entry the
// overlay calls at the host's offset. The expected numbers are the host's
// published layout (add-on API 18, ImGui 19250); a method inserted, dropped or
// moved in src/host shifts every later call and fails here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host.hpp"
#include "host/imgui_table.hpp"

namespace {

namespace host = vantor::host;

// The virtual-table slot a pointer to a virtual member function calls. In the
// Itanium C++ ABI (g++, also for mingw) such a pointer holds 1 + the slot's
// byte offset in its first word.
template <class Method>
size_t SlotOf(Method method) {
  // The two words of a member function pointer in this ABI. Their order matters, because the bytes
  // are copied in as they lie and only the first word is used.
  struct Representation {
    // Odd for a virtual method, since slot offsets are multiples of the pointer size and 1 is
    // added. For any other method it is the code address, which has its low bit clear.
    uintptr_t function;
    // What the call adds to the object pointer. It does not change the slot number, so SlotOf
    // ignores it, but it must be here for the sizes to match.
    ptrdiff_t this_adjustment;
  } representation;
  // Stops the build where member function pointers have another size, as in ABIs that use a single
  // word for simple classes. Without it the copy below could read past the end of method.
  static_assert(sizeof(method) == sizeof(representation));
  // Copying the bytes is the defined way to look inside the pointer: the language has no cast from
  // a member pointer to an integer, and reading it through another struct type would break the
  // aliasing rules.
  std::memcpy(&representation, &method, sizeof(representation));
  // SIZE_MAX equals none of the expected slots, so a method that loses its virtual keyword fails
  // on its own row instead of yielding a plausible number.
  if ((representation.function & 1) == 0) return SIZE_MAX;  // not a virtual method
  // With 8-byte pointers, slot 3 lies at byte 24 and the word holds 25, so (25 - 1) / 8 gives 3.
  return (representation.function - 1) / sizeof(void*);
}

// One row of the lists below. The loops after each list compare the two numbers and use the name
// only in the failure message.
struct Slot {
  const char* method;
  // Computed by SlotOf from the declaration the add-on compiles against, so it follows each edit
  // of the header.
  size_t actual;
  // Written by hand as a literal. Deriving it from the header as well would compare the header
  // with itself and the row could no longer fail.
  size_t expected;
};

// Covers the slots in front of the lists in the next test. ApiObject takes 0 to 2 and DeviceObject
// adds slot 3. Device has get_api in slot 3 instead, so it cannot derive from DeviceObject. A
// change among these few methods moves the methods of the interfaces built on them too, so look at
// this test first when both fail.
TEST(HostAbi, BaseSlots) {
  // Slot 0 is the reason for the added 1: the word holds 1 rather than 0, which keeps it distinct
  // from a null member pointer. SlotOf then computes (1 - 1) / 8 = 0.
  EXPECT_EQ(SlotOf(&host::ApiObject::get_native), 0u);
  // The cast spells out the full signature, const included. SlotOf deduces its template argument
  // from the pointer, which it cannot do from a name with several overloads, so the caller has to
  // choose the one that occupies the slot.
  EXPECT_EQ(SlotOf(static_cast<void (host::ApiObject::*)(const host::Guid&, uint64_t*) const>(
                &host::ApiObject::get_private_data)),
            1u);
  EXPECT_EQ(SlotOf(&host::ApiObject::set_private_data), 2u);
  // The first slot after ApiObject's three. The lists for CommandList, CommandQueue, Swapchain and
  // EffectRuntime therefore begin at 4.
  EXPECT_EQ(SlotOf(&host::DeviceObject::get_device), 3u);
}

// One block per interface, each with rows in slot order and without gaps, so a shift has nowhere
// to hide between two rows. When a method is added to an interface in the header, add its row here
// with the slot taken from the host's layout, not from the number the test reports.
TEST(HostAbi, EveryMethodSitsInTheHostsSlot) {
  {
    // Adds the interface name to failures inside these braces and ends with them. The method name
    // alone would be ambiguous: wait and signal, for example, are rows both here and under
    // CommandQueue.
    SCOPED_TRACE("Device");
    // Runs from slot 3 to 43. Were a method inserted just before create_sampler, that row would
    // report 7 against 6, and each row after it would also be one too high. The three casts pick
    // the overloads that take a pointer for the result as their first argument and return a
    // pointer of the same type.
    const Slot slots[] = {
        {"get_api", SlotOf(&host::Device::get_api), 3},
        {"check_capability", SlotOf(&host::Device::check_capability), 4},
        {"check_format_support", SlotOf(&host::Device::check_format_support), 5},
        {"create_sampler", SlotOf(&host::Device::create_sampler), 6},
        {"destroy_sampler", SlotOf(&host::Device::destroy_sampler), 7},
        {"create_resource", SlotOf(&host::Device::create_resource), 8},
        {"destroy_resource", SlotOf(&host::Device::destroy_resource), 9},
        {"get_resource_desc",
         SlotOf(static_cast<host::resource_desc* (host::Device::*)(host::resource_desc*, host::resource) const>(
             &host::Device::get_resource_desc)),
         10},
        {"create_resource_view", SlotOf(&host::Device::create_resource_view), 11},
        {"destroy_resource_view", SlotOf(&host::Device::destroy_resource_view), 12},
        {"get_resource_from_view",
         SlotOf(static_cast<host::resource* (host::Device::*)(host::resource*, host::resource_view) const>(
             &host::Device::get_resource_from_view)),
         13},
        {"get_resource_view_desc",
         SlotOf(static_cast<host::resource_view_desc* (host::Device::*)(host::resource_view_desc*, host::resource_view)
                                const>(&host::Device::get_resource_view_desc)),
         14},
        {"map_buffer_region", SlotOf(&host::Device::map_buffer_region), 15},
        {"unmap_buffer_region", SlotOf(&host::Device::unmap_buffer_region), 16},
        {"map_texture_region", SlotOf(&host::Device::map_texture_region), 17},
        {"unmap_texture_region", SlotOf(&host::Device::unmap_texture_region), 18},
        {"update_buffer_region", SlotOf(&host::Device::update_buffer_region), 19},
        {"update_texture_region", SlotOf(&host::Device::update_texture_region), 20},
        {"create_pipeline", SlotOf(&host::Device::create_pipeline), 21},
        {"destroy_pipeline", SlotOf(&host::Device::destroy_pipeline), 22},
        {"create_pipeline_layout", SlotOf(&host::Device::create_pipeline_layout), 23},
        {"destroy_pipeline_layout", SlotOf(&host::Device::destroy_pipeline_layout), 24},
        {"allocate_descriptor_tables", SlotOf(&host::Device::allocate_descriptor_tables), 25},
        {"free_descriptor_tables", SlotOf(&host::Device::free_descriptor_tables), 26},
        {"get_descriptor_heap_offset", SlotOf(&host::Device::get_descriptor_heap_offset), 27},
        {"copy_descriptor_tables", SlotOf(&host::Device::copy_descriptor_tables), 28},
        {"update_descriptor_tables", SlotOf(&host::Device::update_descriptor_tables), 29},
        {"create_query_heap", SlotOf(&host::Device::create_query_heap), 30},
        {"destroy_query_heap", SlotOf(&host::Device::destroy_query_heap), 31},
        {"get_query_heap_results", SlotOf(&host::Device::get_query_heap_results), 32},
        {"set_resource_name", SlotOf(&host::Device::set_resource_name), 33},
        {"set_resource_view_name", SlotOf(&host::Device::set_resource_view_name), 34},
        {"create_fence", SlotOf(&host::Device::create_fence), 35},
        {"destroy_fence", SlotOf(&host::Device::destroy_fence), 36},
        {"get_completed_fence_value", SlotOf(&host::Device::get_completed_fence_value), 37},
        {"wait", SlotOf(&host::Device::wait), 38},
        {"signal", SlotOf(&host::Device::signal), 39},
        {"get_property", SlotOf(&host::Device::get_property), 40},
        {"get_resource_view_gpu_address", SlotOf(&host::Device::get_resource_view_gpu_address), 41},
        {"get_acceleration_structure_size", SlotOf(&host::Device::get_acceleration_structure_size), 42},
        {"get_pipeline_shader_group_handles", SlotOf(&host::Device::get_pipeline_shader_group_handles), 43},
    };
    // EXPECT carries on after a mismatch, so one run lists all wrong rows. After an insertion or
    // removal the first failing row marks the place in the header where the order went wrong; the
    // later ones mostly follow from it.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
  }
  {
    // Runs from slot 4 to 45, straight after get_device in slot 3.
    SCOPED_TRACE("CommandList");
    // The order is that of the table, not of the subject: update_buffer_region and
    // update_texture_region come last, in 44 and 45, away from the copy methods in 22 to 26.
    // Grouping them in the header would break the calls. For dispatch, SlotOf reads the word 161,
    // and (161 - 1) / 8 gives 20.
    const Slot slots[] = {
        {"barrier", SlotOf(&host::CommandList::barrier), 4},
        {"begin_render_pass", SlotOf(&host::CommandList::begin_render_pass), 5},
        {"end_render_pass", SlotOf(&host::CommandList::end_render_pass), 6},
        {"bind_render_targets_and_depth_stencil", SlotOf(&host::CommandList::bind_render_targets_and_depth_stencil), 7},
        {"bind_pipeline", SlotOf(&host::CommandList::bind_pipeline), 8},
        {"bind_pipeline_states", SlotOf(&host::CommandList::bind_pipeline_states), 9},
        {"bind_viewports", SlotOf(&host::CommandList::bind_viewports), 10},
        {"bind_scissor_rects", SlotOf(&host::CommandList::bind_scissor_rects), 11},
        {"push_constants", SlotOf(&host::CommandList::push_constants), 12},
        {"push_descriptors", SlotOf(&host::CommandList::push_descriptors), 13},
        {"bind_descriptor_tables", SlotOf(&host::CommandList::bind_descriptor_tables), 14},
        {"bind_index_buffer", SlotOf(&host::CommandList::bind_index_buffer), 15},
        {"bind_vertex_buffers", SlotOf(&host::CommandList::bind_vertex_buffers), 16},
        {"bind_stream_output_buffers", SlotOf(&host::CommandList::bind_stream_output_buffers), 17},
        {"draw", SlotOf(&host::CommandList::draw), 18},
        {"draw_indexed", SlotOf(&host::CommandList::draw_indexed), 19},
        {"dispatch", SlotOf(&host::CommandList::dispatch), 20},
        {"draw_or_dispatch_indirect", SlotOf(&host::CommandList::draw_or_dispatch_indirect), 21},
        {"copy_resource", SlotOf(&host::CommandList::copy_resource), 22},
        {"copy_buffer_region", SlotOf(&host::CommandList::copy_buffer_region), 23},
        {"copy_buffer_to_texture", SlotOf(&host::CommandList::copy_buffer_to_texture), 24},
        {"copy_texture_region", SlotOf(&host::CommandList::copy_texture_region), 25},
        {"copy_texture_to_buffer", SlotOf(&host::CommandList::copy_texture_to_buffer), 26},
        {"resolve_texture_region", SlotOf(&host::CommandList::resolve_texture_region), 27},
        {"clear_depth_stencil_view", SlotOf(&host::CommandList::clear_depth_stencil_view), 28},
        {"clear_render_target_view", SlotOf(&host::CommandList::clear_render_target_view), 29},
        {"clear_unordered_access_view_uint", SlotOf(&host::CommandList::clear_unordered_access_view_uint), 30},
        {"clear_unordered_access_view_float", SlotOf(&host::CommandList::clear_unordered_access_view_float), 31},
        {"generate_mipmaps", SlotOf(&host::CommandList::generate_mipmaps), 32},
        {"begin_query", SlotOf(&host::CommandList::begin_query), 33},
        {"end_query", SlotOf(&host::CommandList::end_query), 34},
        {"copy_query_heap_results", SlotOf(&host::CommandList::copy_query_heap_results), 35},
        {"begin_debug_event", SlotOf(&host::CommandList::begin_debug_event), 36},
        {"end_debug_event", SlotOf(&host::CommandList::end_debug_event), 37},
        {"insert_debug_marker", SlotOf(&host::CommandList::insert_debug_marker), 38},
        {"dispatch_mesh", SlotOf(&host::CommandList::dispatch_mesh), 39},
        {"dispatch_rays", SlotOf(&host::CommandList::dispatch_rays), 40},
        {"copy_acceleration_structure", SlotOf(&host::CommandList::copy_acceleration_structure), 41},
        {"build_acceleration_structure", SlotOf(&host::CommandList::build_acceleration_structure), 42},
        {"query_acceleration_structures", SlotOf(&host::CommandList::query_acceleration_structures), 43},
        {"update_buffer_region", SlotOf(&host::CommandList::update_buffer_region), 44},
        {"update_texture_region", SlotOf(&host::CommandList::update_texture_region), 45},
    };
    // Two neighbours that change places fail as a pair while the rest pass: with draw and
    // draw_indexed swapped, the rows would show 19 against 18 and 18 against 19.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
  }
  {
    // The braces also give each block its own slots array, so the same name can be declared again.
    SCOPED_TRACE("CommandQueue");
    // Names shared with other interfaces are separate methods with their own slots:
    // begin_debug_event is 8 here and 36 in CommandList, and wait is 11 here and 38 in Device. A
    // correct row in one list says nothing about the other.
    const Slot slots[] = {
        {"get_type", SlotOf(&host::CommandQueue::get_type), 4},
        {"wait_idle", SlotOf(&host::CommandQueue::wait_idle), 5},
        {"flush_immediate_command_list", SlotOf(&host::CommandQueue::flush_immediate_command_list), 6},
        {"get_immediate_command_list", SlotOf(&host::CommandQueue::get_immediate_command_list), 7},
        {"begin_debug_event", SlotOf(&host::CommandQueue::begin_debug_event), 8},
        {"end_debug_event", SlotOf(&host::CommandQueue::end_debug_event), 9},
        {"insert_debug_marker", SlotOf(&host::CommandQueue::insert_debug_marker), 10},
        {"wait", SlotOf(&host::CommandQueue::wait), 11},
        {"signal", SlotOf(&host::CommandQueue::signal), 12},
        {"get_timestamp_frequency", SlotOf(&host::CommandQueue::get_timestamp_frequency), 13},
    };
    // A row whose method the header no longer declares does not get this far: taking its address
    // stops the build. Removing the row as well lets the test compile again, and the methods after
    // the gap then fail with numbers one too low.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
  }
  {
    // Slots 4 to 7 carry the same names as in EffectRuntime below, but the two part at slot 8:
    // check_color_space_support here, get_command_queue there. A pointer to one interface
    // therefore cannot stand in for the other.
    SCOPED_TRACE("Swapchain");
    // The cast selects the get_back_buffer overload that takes a result pointer and a uint32_t.
    // Unlike the casts in the Device list it has no const, and a signature that matches no
    // overload would not compile.
    const Slot slots[] = {
        {"get_hwnd", SlotOf(&host::Swapchain::get_hwnd), 4},
        {"get_back_buffer",
         SlotOf(static_cast<host::resource* (host::Swapchain::*)(host::resource*, uint32_t)>(
             &host::Swapchain::get_back_buffer)),
         5},
        {"get_back_buffer_count", SlotOf(&host::Swapchain::get_back_buffer_count), 6},
        {"get_current_back_buffer_index", SlotOf(&host::Swapchain::get_current_back_buffer_index), 7},
        {"check_color_space_support", SlotOf(&host::Swapchain::check_color_space_support), 8},
        {"get_color_space", SlotOf(&host::Swapchain::get_color_space), 9},
    };
    // With only six rows, a shift near the start shows in nearly all of them, while one near the
    // end may touch a single row.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
  }
  {
    // The longest list, slots 4 to 79, and so the one where an early mistake spreads furthest: a
    // method inserted at slot 8 would move 72 rows, 8 through 79.
    SCOPED_TRACE("EffectRuntime");
    // The five annotation getters occur three times in the same type order, bool, float, int,
    // uint, string: 23 to 27 for uniform variables, 39 to 43 for texture variables and 50 to 54
    // for techniques. Swapping two types would still compile. The three effect name getters sit
    // apart from those groups, in 68 to 70, and have to stay there.
    const Slot slots[] = {
        {"get_hwnd", SlotOf(&host::EffectRuntime::get_hwnd), 4},
        {"get_back_buffer",
         SlotOf(static_cast<host::resource* (host::EffectRuntime::*)(host::resource*, uint32_t)>(
             &host::EffectRuntime::get_back_buffer)),
         5},
        {"get_back_buffer_count", SlotOf(&host::EffectRuntime::get_back_buffer_count), 6},
        {"get_current_back_buffer_index", SlotOf(&host::EffectRuntime::get_current_back_buffer_index), 7},
        {"get_command_queue", SlotOf(&host::EffectRuntime::get_command_queue), 8},
        {"render_effects", SlotOf(&host::EffectRuntime::render_effects), 9},
        {"capture_screenshot", SlotOf(&host::EffectRuntime::capture_screenshot), 10},
        {"get_screenshot_width_and_height", SlotOf(&host::EffectRuntime::get_screenshot_width_and_height), 11},
        {"is_key_down", SlotOf(&host::EffectRuntime::is_key_down), 12},
        {"is_key_pressed", SlotOf(&host::EffectRuntime::is_key_pressed), 13},
        {"is_key_released", SlotOf(&host::EffectRuntime::is_key_released), 14},
        {"is_mouse_button_down", SlotOf(&host::EffectRuntime::is_mouse_button_down), 15},
        {"is_mouse_button_pressed", SlotOf(&host::EffectRuntime::is_mouse_button_pressed), 16},
        {"is_mouse_button_released", SlotOf(&host::EffectRuntime::is_mouse_button_released), 17},
        {"get_mouse_cursor_position", SlotOf(&host::EffectRuntime::get_mouse_cursor_position), 18},
        {"enumerate_uniform_variables", SlotOf(&host::EffectRuntime::enumerate_uniform_variables), 19},
        {"find_uniform_variable", SlotOf(&host::EffectRuntime::find_uniform_variable), 20},
        {"get_uniform_variable_type", SlotOf(&host::EffectRuntime::get_uniform_variable_type), 21},
        {"get_uniform_variable_name", SlotOf(&host::EffectRuntime::get_uniform_variable_name), 22},
        {"get_annotation_bool_from_uniform_variable",
         SlotOf(&host::EffectRuntime::get_annotation_bool_from_uniform_variable), 23},
        {"get_annotation_float_from_uniform_variable",
         SlotOf(&host::EffectRuntime::get_annotation_float_from_uniform_variable), 24},
        {"get_annotation_int_from_uniform_variable",
         SlotOf(&host::EffectRuntime::get_annotation_int_from_uniform_variable), 25},
        {"get_annotation_uint_from_uniform_variable",
         SlotOf(&host::EffectRuntime::get_annotation_uint_from_uniform_variable), 26},
        {"get_annotation_string_from_uniform_variable",
         SlotOf(&host::EffectRuntime::get_annotation_string_from_uniform_variable), 27},
        {"get_uniform_value_bool", SlotOf(&host::EffectRuntime::get_uniform_value_bool), 28},
        {"get_uniform_value_float", SlotOf(&host::EffectRuntime::get_uniform_value_float), 29},
        {"get_uniform_value_int", SlotOf(&host::EffectRuntime::get_uniform_value_int), 30},
        {"get_uniform_value_uint", SlotOf(&host::EffectRuntime::get_uniform_value_uint), 31},
        {"set_uniform_value_bool", SlotOf(&host::EffectRuntime::set_uniform_value_bool), 32},
        {"set_uniform_value_float", SlotOf(&host::EffectRuntime::set_uniform_value_float), 33},
        {"set_uniform_value_int", SlotOf(&host::EffectRuntime::set_uniform_value_int), 34},
        {"set_uniform_value_uint", SlotOf(&host::EffectRuntime::set_uniform_value_uint), 35},
        {"enumerate_texture_variables", SlotOf(&host::EffectRuntime::enumerate_texture_variables), 36},
        {"find_texture_variable", SlotOf(&host::EffectRuntime::find_texture_variable), 37},
        {"get_texture_variable_name", SlotOf(&host::EffectRuntime::get_texture_variable_name), 38},
        {"get_annotation_bool_from_texture_variable",
         SlotOf(&host::EffectRuntime::get_annotation_bool_from_texture_variable), 39},
        {"get_annotation_float_from_texture_variable",
         SlotOf(&host::EffectRuntime::get_annotation_float_from_texture_variable), 40},
        {"get_annotation_int_from_texture_variable",
         SlotOf(&host::EffectRuntime::get_annotation_int_from_texture_variable), 41},
        {"get_annotation_uint_from_texture_variable",
         SlotOf(&host::EffectRuntime::get_annotation_uint_from_texture_variable), 42},
        {"get_annotation_string_from_texture_variable",
         SlotOf(&host::EffectRuntime::get_annotation_string_from_texture_variable), 43},
        {"update_texture", SlotOf(&host::EffectRuntime::update_texture), 44},
        {"get_texture_binding", SlotOf(&host::EffectRuntime::get_texture_binding), 45},
        {"update_texture_bindings", SlotOf(&host::EffectRuntime::update_texture_bindings), 46},
        {"enumerate_techniques", SlotOf(&host::EffectRuntime::enumerate_techniques), 47},
        {"find_technique", SlotOf(&host::EffectRuntime::find_technique), 48},
        {"get_technique_name", SlotOf(&host::EffectRuntime::get_technique_name), 49},
        {"get_annotation_bool_from_technique", SlotOf(&host::EffectRuntime::get_annotation_bool_from_technique), 50},
        {"get_annotation_float_from_technique", SlotOf(&host::EffectRuntime::get_annotation_float_from_technique), 51},
        {"get_annotation_int_from_technique", SlotOf(&host::EffectRuntime::get_annotation_int_from_technique), 52},
        {"get_annotation_uint_from_technique", SlotOf(&host::EffectRuntime::get_annotation_uint_from_technique), 53},
        {"get_annotation_string_from_technique", SlotOf(&host::EffectRuntime::get_annotation_string_from_technique),
         54},
        {"get_technique_state", SlotOf(&host::EffectRuntime::get_technique_state), 55},
        {"set_technique_state", SlotOf(&host::EffectRuntime::set_technique_state), 56},
        {"get_preprocessor_definition", SlotOf(&host::EffectRuntime::get_preprocessor_definition), 57},
        {"set_preprocessor_definition", SlotOf(&host::EffectRuntime::set_preprocessor_definition), 58},
        {"render_technique", SlotOf(&host::EffectRuntime::render_technique), 59},
        {"get_effects_state", SlotOf(&host::EffectRuntime::get_effects_state), 60},
        {"set_effects_state", SlotOf(&host::EffectRuntime::set_effects_state), 61},
        {"get_current_preset_path", SlotOf(&host::EffectRuntime::get_current_preset_path), 62},
        {"set_current_preset_path", SlotOf(&host::EffectRuntime::set_current_preset_path), 63},
        {"reorder_techniques", SlotOf(&host::EffectRuntime::reorder_techniques), 64},
        {"block_input_next_frame", SlotOf(&host::EffectRuntime::block_input_next_frame), 65},
        {"last_key_pressed", SlotOf(&host::EffectRuntime::last_key_pressed), 66},
        {"last_key_released", SlotOf(&host::EffectRuntime::last_key_released), 67},
        {"get_uniform_variable_effect_name", SlotOf(&host::EffectRuntime::get_uniform_variable_effect_name), 68},
        {"get_texture_variable_effect_name", SlotOf(&host::EffectRuntime::get_texture_variable_effect_name), 69},
        {"get_technique_effect_name", SlotOf(&host::EffectRuntime::get_technique_effect_name), 70},
        {"save_current_preset", SlotOf(&host::EffectRuntime::save_current_preset), 71},
        {"get_preprocessor_definition_for_effect", SlotOf(&host::EffectRuntime::get_preprocessor_definition_for_effect),
         72},
        {"set_preprocessor_definition_for_effect", SlotOf(&host::EffectRuntime::set_preprocessor_definition_for_effect),
         73},
        {"open_overlay", SlotOf(&host::EffectRuntime::open_overlay), 74},
        {"set_color_space", SlotOf(&host::EffectRuntime::set_color_space), 75},
        {"reset_uniform_value", SlotOf(&host::EffectRuntime::reset_uniform_value), 76},
        {"reload_effect_next_frame", SlotOf(&host::EffectRuntime::reload_effect_next_frame), 77},
        {"export_current_preset", SlotOf(&host::EffectRuntime::export_current_preset), 78},
        {"save_screenshot", SlotOf(&host::EffectRuntime::save_screenshot), 79},
    };
    // For the last row, save_screenshot, the word is 633 and (633 - 1) / 8 gives 79. That row
    // depends on the position of each method before it, so it moves with any single insertion or
    // removal above.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
  }
}

// Entries of the ImGui table the overlay calls, with their index in the
// host's list (byte offset = 8 x index). The header static_asserts the same
// offsets; this list shows which entries the add-on reaches at all.
TEST(HostAbi, ImGuiEntriesTheOverlayCalls) {
  // Unlike Slot, this describes data members: the table is a struct of function pointers, so
  // offsetof replaces SlotOf and no tag bit is involved.
  struct Entry {
    const char* name;
    // In bytes from the start of the table, as offsetof returns it.
    size_t offset;
    // Counted in pointers from 0, so it has to be scaled before it can be compared with offset.
    size_t index;
  };
  // The gaps between indices are entries without a row, and they still take up space: ten pointers
  // lie between GetStyle at 1 and GetWindowDrawList at 12. Each row is checked on its own, so rows
  // can be added or removed freely. When the overlay starts to call another entry, give it a row
  // with its index in the host's list.
  const Entry entries[] = {
      {"GetStyle", offsetof(host::ImGuiFunctionTable, GetStyle), 1},
      {"GetWindowDrawList", offsetof(host::ImGuiFunctionTable, GetWindowDrawList), 12},
      {"PushFont", offsetof(host::ImGuiFunctionTable, PushFont), 44},
      {"PopFont", offsetof(host::ImGuiFunctionTable, PopFont), 45},
      {"GetFont", offsetof(host::ImGuiFunctionTable, GetFont), 46},
      {"GetFontSize", offsetof(host::ImGuiFunctionTable, GetFontSize), 47},
      {"PushStyleColor2", offsetof(host::ImGuiFunctionTable, PushStyleColor2), 50},
      {"PopStyleColor", offsetof(host::ImGuiFunctionTable, PopStyleColor), 51},
      {"PushStyleVar", offsetof(host::ImGuiFunctionTable, PushStyleVar), 52},
      {"PopStyleVar", offsetof(host::ImGuiFunctionTable, PopStyleVar), 56},
      {"CalcItemWidth", offsetof(host::ImGuiFunctionTable, CalcItemWidth), 62},
      {"GetColorU32", offsetof(host::ImGuiFunctionTable, GetColorU32), 66},
      {"GetStyleColorVec4", offsetof(host::ImGuiFunctionTable, GetStyleColorVec4), 69},
      {"GetCursorScreenPos", offsetof(host::ImGuiFunctionTable, GetCursorScreenPos), 70},
      {"GetCursorPos", offsetof(host::ImGuiFunctionTable, GetCursorPos), 73},
      {"SetCursorPos", offsetof(host::ImGuiFunctionTable, SetCursorPos), 76},
      {"SameLine", offsetof(host::ImGuiFunctionTable, SameLine), 81},
      {"Indent", offsetof(host::ImGuiFunctionTable, Indent), 85},
      {"Unindent", offsetof(host::ImGuiFunctionTable, Unindent), 86},
      {"BeginGroup", offsetof(host::ImGuiFunctionTable, BeginGroup), 87},
      {"EndGroup", offsetof(host::ImGuiFunctionTable, EndGroup), 88},
      {"GetFrameHeight", offsetof(host::ImGuiFunctionTable, GetFrameHeight), 92},
      {"PushID", offsetof(host::ImGuiFunctionTable, PushID), 94},
      {"PopID", offsetof(host::ImGuiFunctionTable, PopID), 98},
      {"TextUnformatted", offsetof(host::ImGuiFunctionTable, TextUnformatted), 103},
      {"TextWrappedV", offsetof(host::ImGuiFunctionTable, TextWrappedV), 107},
      {"LabelTextV", offsetof(host::ImGuiFunctionTable, LabelTextV), 108},
      {"BulletTextV", offsetof(host::ImGuiFunctionTable, BulletTextV), 109},
      {"Button", offsetof(host::ImGuiFunctionTable, Button), 111},
      {"InvisibleButton", offsetof(host::ImGuiFunctionTable, InvisibleButton), 113},
      {"SliderFloat", offsetof(host::ImGuiFunctionTable, SliderFloat), 144},
      {"SliderInt", offsetof(host::ImGuiFunctionTable, SliderInt), 149},
      {"InputTextWithHint", offsetof(host::ImGuiFunctionTable, InputTextWithHint), 160},
      {"TreeNodeEx", offsetof(host::ImGuiFunctionTable, TreeNodeEx), 181},
      {"TreePop", offsetof(host::ImGuiFunctionTable, TreePop), 186},
      {"SetItemTooltipV", offsetof(host::ImGuiFunctionTable, SetItemTooltipV), 222},
      {"BeginDisabled", offsetof(host::ImGuiFunctionTable, BeginDisabled), 279},
      {"EndDisabled", offsetof(host::ImGuiFunctionTable, EndDisabled), 280},
      {"IsItemHovered", offsetof(host::ImGuiFunctionTable, IsItemHovered), 287},
      {"CalcTextSize", offsetof(host::ImGuiFunctionTable, CalcTextSize), 314},
      {"ColorConvertRGBtoHSV", offsetof(host::ImGuiFunctionTable, ColorConvertRGBtoHSV), 317},
      {"ColorConvertHSVtoRGB", offsetof(host::ImGuiFunctionTable, ColorConvertHSVtoRGB), 318},
      {"GetMousePos", offsetof(host::ImGuiFunctionTable, GetMousePos), 338},
      {"ImDrawList_AddRectFilled", offsetof(host::ImGuiFunctionTable, ImDrawList_AddRectFilled), 382},
      {"ImDrawList_AddText2", offsetof(host::ImGuiFunctionTable, ImDrawList_AddText2), 395},
  };
  // GetWindowDrawList at index 12 must lie at byte 96, and ImDrawList_AddText2 at index 395 at
  // byte 3160. An entry lost from the struct leaves the rows before it passing and puts those
  // after it 8 bytes too low.
  for (const Entry& e : entries) EXPECT_EQ(e.offset, e.index * sizeof(void*)) << e.name;
  // 421 pointers are 3368 bytes, indices 0 to 420. The last row above is 395, so this also notices
  // an entry added or lost among the 25 behind it, which no offset in the list would show.
  EXPECT_EQ(sizeof(host::ImGuiFunctionTable), 421 * sizeof(void*));
}

}  // namespace
