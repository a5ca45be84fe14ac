#pragma once
// Host events the add-on handles: their numbers and the signature of a
// handler for each. Register a handler with the host binding as
//   RegisterEvent<Event::dispatch>(&OnDispatch);
// where the handler's type must be EventTraits<Event::dispatch>::Handler.
//
// Events raised before the host acts (create_*, update_*, copy_*, draw,
// draw_indexed, dispatch, draw_or_dispatch_indirect, dispatch_mesh) return
// bool: for create_pipeline and create_pipeline_layout true means "the
// description was changed"; for the others true means "skip the call".
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "host/interfaces.hpp"

namespace vantor::host {

enum class Event : uint32_t {
  init_device = 0,
  destroy_device = 1,
  init_command_list = 2,
  destroy_command_list = 3,
  init_swapchain = 6,
  destroy_swapchain = 8,
  init_effect_runtime = 9,
  destroy_effect_runtime = 10,
  init_resource = 14,
  destroy_resource = 16,
  init_resource_view = 17,
  destroy_resource_view = 19,
  update_texture_region = 25,
  init_pipeline = 26,
  create_pipeline = 27,
  destroy_pipeline = 28,
  init_pipeline_layout = 29,
  create_pipeline_layout = 30,
  destroy_pipeline_layout = 31,
  copy_descriptor_tables = 32,
  update_descriptor_tables = 33,
  begin_render_pass = 39,
  end_render_pass = 40,
  bind_render_targets_and_depth_stencil = 41,
  bind_pipeline = 42,
  bind_pipeline_states = 43,
  bind_viewports = 44,
  bind_scissor_rects = 45,
  push_constants = 46,
  push_descriptors = 47,
  bind_descriptor_tables = 48,
  bind_index_buffer = 49,
  bind_vertex_buffers = 50,
  draw = 52,
  draw_indexed = 53,
  dispatch = 54,
  draw_or_dispatch_indirect = 55,
  reset_command_list = 70,
  present = 74,
  dispatch_mesh = 89,
};

template <Event E>
struct EventTraits;  // defined for every event above

#define VANTOR_HOST_EVENT(name, result, ...)                       \
  template <>                                                      \
  struct EventTraits<Event::name> {                                \
    using Result = result;                                         \
    using Signature = result(__VA_ARGS__);                         \
    using Handler = Signature*;                                    \
    static constexpr std::string_view kName = #name;               \
  }

// Device, command list, swap chain and effect runtime lifetime.
VANTOR_HOST_EVENT(init_device, void, Device* device);
VANTOR_HOST_EVENT(destroy_device, void, Device* device);
VANTOR_HOST_EVENT(init_command_list, void, CommandList* cmd_list);
VANTOR_HOST_EVENT(destroy_command_list, void, CommandList* cmd_list);
VANTOR_HOST_EVENT(init_swapchain, void, Swapchain* swapchain, bool resize);
// `resize` is true when the swap chain is only resized (init_swapchain follows
// with the same object), false when it is created or destroyed.
VANTOR_HOST_EVENT(destroy_swapchain, void, Swapchain* swapchain, bool resize);
VANTOR_HOST_EVENT(init_effect_runtime, void, EffectRuntime* runtime);
VANTOR_HOST_EVENT(destroy_effect_runtime, void, EffectRuntime* runtime);

// Resources and views. `initial_data` is null or one entry per subresource.
VANTOR_HOST_EVENT(init_resource, void, Device* device, const resource_desc& desc,
                  const subresource_data* initial_data, resource_usage initial_usage, resource handle);
VANTOR_HOST_EVENT(destroy_resource, void, Device* device, resource handle);
VANTOR_HOST_EVENT(init_resource_view, void, Device* device, resource handle, resource_usage usage_type,
                  const resource_view_desc& desc, resource_view view);
VANTOR_HOST_EVENT(destroy_resource_view, void, Device* device, resource_view view);
// `box` is null for the whole subresource. True skips the update.
VANTOR_HOST_EVENT(update_texture_region, bool, Device* device, const subresource_data& data, resource handle,
                  uint32_t subresource, const subresource_box* box);

// Pipelines. create_pipeline runs before creation and may change the shader
// descriptions the subobjects point to (true: changed); init_pipeline runs
// after creation with the description the pipeline was created from.
VANTOR_HOST_EVENT(init_pipeline, void, Device* device, pipeline_layout layout, uint32_t subobject_count,
                  const pipeline_subobject* subobjects, pipeline handle);
VANTOR_HOST_EVENT(create_pipeline, bool, Device* device, pipeline_layout layout, uint32_t subobject_count,
                  const pipeline_subobject* subobjects);
VANTOR_HOST_EVENT(destroy_pipeline, void, Device* device, pipeline handle);

// Pipeline layouts. create_pipeline_layout may replace the parameter count and
// array (true: replaced); the array must stay valid until init_pipeline_layout.
VANTOR_HOST_EVENT(init_pipeline_layout, void, Device* device, uint32_t param_count,
                  const pipeline_layout_param* params, pipeline_layout layout);
VANTOR_HOST_EVENT(create_pipeline_layout, bool, Device* device, uint32_t& param_count,
                  pipeline_layout_param*& params);
VANTOR_HOST_EVENT(destroy_pipeline_layout, void, Device* device, pipeline_layout layout);

// Descriptor writes. True skips the host's own copy or update.
VANTOR_HOST_EVENT(copy_descriptor_tables, bool, Device* device, uint32_t count, const descriptor_table_copy* copies);
VANTOR_HOST_EVENT(update_descriptor_tables, bool, Device* device, uint32_t count,
                  const descriptor_table_update* updates);

// Command list state, raised after the command was recorded.
VANTOR_HOST_EVENT(begin_render_pass, void, CommandList* cmd_list, uint32_t count,
                  const render_pass_render_target_desc* render_targets,
                  const render_pass_depth_stencil_desc* depth_stencil);
VANTOR_HOST_EVENT(end_render_pass, void, CommandList* cmd_list);
VANTOR_HOST_EVENT(bind_render_targets_and_depth_stencil, void, CommandList* cmd_list, uint32_t count,
                  const resource_view* render_target_views, resource_view depth_stencil_view);
VANTOR_HOST_EVENT(bind_pipeline, void, CommandList* cmd_list, pipeline_stage stages, pipeline handle);
VANTOR_HOST_EVENT(bind_pipeline_states, void, CommandList* cmd_list, uint32_t count, const dynamic_state* states,
                  const uint32_t* values);
VANTOR_HOST_EVENT(bind_viewports, void, CommandList* cmd_list, uint32_t first, uint32_t count,
                  const viewport* viewports);
VANTOR_HOST_EVENT(bind_scissor_rects, void, CommandList* cmd_list, uint32_t first, uint32_t count, const rect* rects);
VANTOR_HOST_EVENT(push_constants, void, CommandList* cmd_list, shader_stage stages, pipeline_layout layout,
                  uint32_t layout_param, uint32_t first, uint32_t count, const void* values);
VANTOR_HOST_EVENT(push_descriptors, void, CommandList* cmd_list, shader_stage stages, pipeline_layout layout,
                  uint32_t layout_param, const descriptor_table_update& update);
VANTOR_HOST_EVENT(bind_descriptor_tables, void, CommandList* cmd_list, shader_stage stages, pipeline_layout layout,
                  uint32_t first, uint32_t count, const descriptor_table* tables);
VANTOR_HOST_EVENT(bind_index_buffer, void, CommandList* cmd_list, resource buffer, uint64_t offset,
                  uint32_t index_size);
VANTOR_HOST_EVENT(bind_vertex_buffers, void, CommandList* cmd_list, uint32_t first, uint32_t count,
                  const resource* buffers, const uint64_t* offsets, const uint32_t* strides);

// Draws and dispatches, raised before the command is recorded. True: the host
// does not record the game's command.
VANTOR_HOST_EVENT(draw, bool, CommandList* cmd_list, uint32_t vertex_count, uint32_t instance_count,
                  uint32_t first_vertex, uint32_t first_instance);
VANTOR_HOST_EVENT(draw_indexed, bool, CommandList* cmd_list, uint32_t index_count, uint32_t instance_count,
                  uint32_t first_index, int32_t vertex_offset, uint32_t first_instance);
VANTOR_HOST_EVENT(dispatch, bool, CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y,
                  uint32_t group_count_z);
VANTOR_HOST_EVENT(draw_or_dispatch_indirect, bool, CommandList* cmd_list, indirect_command type, resource buffer,
                  uint64_t offset, uint32_t draw_count, uint32_t stride);
VANTOR_HOST_EVENT(dispatch_mesh, bool, CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y,
                  uint32_t group_count_z);

VANTOR_HOST_EVENT(reset_command_list, void, CommandList* cmd_list);

// Present of a swap chain through a queue. The source and destination
// rectangles and dirty rectangles are null/0 when the whole image is presented.
VANTOR_HOST_EVENT(present, void, CommandQueue* queue, Swapchain* swapchain, const rect* source_rect,
                  const rect* dest_rect, uint32_t dirty_rect_count, const rect* dirty_rects);

#undef VANTOR_HOST_EVENT

template <Event E>
using EventHandler = typename EventTraits<E>::Handler;

// Every event above, in number order.
inline constexpr std::array kAllEvents = {
    Event::init_device,
    Event::destroy_device,
    Event::init_command_list,
    Event::destroy_command_list,
    Event::init_swapchain,
    Event::destroy_swapchain,
    Event::init_effect_runtime,
    Event::destroy_effect_runtime,
    Event::init_resource,
    Event::destroy_resource,
    Event::init_resource_view,
    Event::destroy_resource_view,
    Event::update_texture_region,
    Event::init_pipeline,
    Event::create_pipeline,
    Event::destroy_pipeline,
    Event::init_pipeline_layout,
    Event::create_pipeline_layout,
    Event::destroy_pipeline_layout,
    Event::copy_descriptor_tables,
    Event::update_descriptor_tables,
    Event::begin_render_pass,
    Event::end_render_pass,
    Event::bind_render_targets_and_depth_stencil,
    Event::bind_pipeline,
    Event::bind_pipeline_states,
    Event::bind_viewports,
    Event::bind_scissor_rects,
    Event::push_constants,
    Event::push_descriptors,
    Event::bind_descriptor_tables,
    Event::bind_index_buffer,
    Event::bind_vertex_buffers,
    Event::draw,
    Event::draw_indexed,
    Event::dispatch,
    Event::draw_or_dispatch_indirect,
    Event::reset_command_list,
    Event::present,
    Event::dispatch_mesh,
};

namespace detail {
template <size_t... I>
constexpr std::string_view event_name_of(Event e, std::index_sequence<I...>) noexcept {
  std::string_view name;
  // The first match stops the fold; its value is not needed.
  static_cast<void>(((e == kAllEvents[I] ? (name = EventTraits<kAllEvents[I]>::kName, true) : false) || ...));
  return name;
}
}  // namespace detail

// The host's name of an event ("dispatch"), or an empty view for a number
// that is not one of the events above.
constexpr std::string_view EventName(Event e) noexcept {
  return detail::event_name_of(e, std::make_index_sequence<kAllEvents.size()>{});
}

namespace detail {
constexpr bool strictly_increasing(const decltype(kAllEvents)& events) noexcept {
  for (size_t i = 1; i < events.size(); ++i)
    if (static_cast<uint32_t>(events[i - 1]) >= static_cast<uint32_t>(events[i])) return false;
  return true;
}
}  // namespace detail

static_assert(kAllEvents.size() == 40 && detail::strictly_increasing(kAllEvents));
static_assert(EventName(Event::bind_render_targets_and_depth_stencil) == "bind_render_targets_and_depth_stencil");
static_assert(EventName(static_cast<Event>(4)).empty());

}  // namespace vantor::host
