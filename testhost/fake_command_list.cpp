/*
 * Turns each host call into a Command value that owns copies of the caller's arrays, and appends
 * it to a log kept in step with a list of origins. Calls that name a pipeline layout also update
 * the root state of the graphics or compute bind point, or of both. Draws and dispatches store a
 * copy of that state under their own log index, so a test can later ask what each one ran with.
 * Clearing the log leaves the current root state in place.
 */
#include "testhost/fake_command_list.hpp"

#include <algorithm>
#include <cstring>

namespace vantor::testhost {

namespace {

// A null pointer gives an empty vector even when count is not zero, so a recorded array can be
// shorter than the count that was passed.
template <class T>
std::vector<T> CopyArray(const T* data, uint32_t count) {
  return data != nullptr ? std::vector<T>(data, data + count) : std::vector<T>{};
}

}  // namespace

// Both lists grow by one here, which keeps index i of commands_ and origins_ on the same command.
// The origin is read at this moment, so an enclosing OriginScope decides it.
void FakeCommandList::Record(Command command) {
  commands_.push_back(std::move(command));
  origins_.push_back(origin_);
}

// The pointers lead into the maps of root_ and stay valid only until that bind point changes
// layout, so callers use them at once. A parameter not set before gets an empty argument.
std::vector<FakeCommandList::RootArgument*> FakeCommandList::RootArguments(host::shader_stage stages,
                                                                          host::pipeline_layout layout,
                                                                          uint32_t layout_param) {
  std::vector<RootArgument*> out;
  // The order matches BindPoint: index 0 is graphics, 1 is compute. A single graphics stage bit is
  // enough to select graphics, and a mask with both kinds updates both.
  const bool named[2] = {(stages & host::shader_stage::all_graphics) != host::shader_stage{},
                         (stages & host::shader_stage::compute) != host::shader_stage{}};
  for (int i = 0; i < 2; ++i) {
    if (!named[i]) continue;
    RootState& root = root_[i];
    // Naming layouts A, B, then A again leaves A with no arguments, since each switch replaces the
    // whole state.
    if (root.layout != layout) root = RootState{layout, {}};
    out.push_back(&root.arguments[layout_param]);
  }
  return out;
}

void FakeCommandList::RecordAction(Command command, BindPoint point) {
  // This must come before Record: the current size is the index the command is about to get. With
  // three commands logged, the key is 3. Storing a copy keeps later pushes from altering it.
  ran_with_[commands_.size()] = root_[static_cast<int>(point)];
  Record(std::move(command));
}

void FakeCommandList::begin_render_pass(uint32_t count, const host::render_pass_render_target_desc* render_targets,
                                        const host::render_pass_depth_stencil_desc* depth_stencil) {
  cmd::BeginRenderPass c;
  // Only the view of each target is kept; a null array records an empty list.
  for (uint32_t i = 0; render_targets != nullptr && i < count; ++i) c.render_targets.push_back(render_targets[i].view);
  c.depth_stencil = depth_stencil != nullptr ? depth_stencil->view : host::resource_view{};
  Record(std::move(c));
}

void FakeCommandList::end_render_pass() { Record(cmd::EndRenderPass{}); }

void FakeCommandList::bind_render_targets_and_depth_stencil(uint32_t count,
                                                            const host::resource_view* render_target_views,
                                                            host::resource_view depth_stencil_view) {
  Record(cmd::BindRenderTargetsAndDepthStencil{CopyArray(render_target_views, count), depth_stencil_view});
}

void FakeCommandList::bind_pipeline(host::pipeline_stage stages, host::pipeline handle) {
  Record(cmd::BindPipeline{stages, handle});
}

void FakeCommandList::bind_pipeline_states(uint32_t count, const host::dynamic_state* states,
                                           const uint32_t* values) {
  Record(cmd::BindPipelineStates{CopyArray(states, count), CopyArray(values, count)});
}

void FakeCommandList::bind_viewports(uint32_t first, uint32_t count, const host::viewport* viewports) {
  Record(cmd::BindViewports{first, CopyArray(viewports, count)});
}

void FakeCommandList::bind_scissor_rects(uint32_t first, uint32_t count, const host::rect* rects) {
  Record(cmd::BindScissorRects{first, CopyArray(rects, count)});
}

void FakeCommandList::push_constants(host::shader_stage stages, host::pipeline_layout layout,
                                     uint32_t layout_param, uint32_t first, uint32_t count, const void* values) {
  cmd::PushConstants c{stages, layout, layout_param, first, count, {}};
  if (values != nullptr) {
    c.values.resize(count);
    std::memcpy(c.values.data(), values, sizeof(uint32_t) * count);
  }
  for (RootArgument* argument : RootArguments(stages, layout, layout_param)) {
    // The sum is taken in 64 bits so that it cannot wrap. The vector only grows, and new entries
    // are 0: pushing two values at first = 4 into an empty argument gives size 6, with entries 0
    // to 3 reading 0.
    if (argument->constants.size() < uint64_t{first} + count) argument->constants.resize(uint64_t{first} + count);
    std::copy(c.values.begin(), c.values.end(), argument->constants.begin() + first);
  }
  // The move comes last because the loop above still reads c.values.
  Record(std::move(c));
}

void FakeCommandList::push_descriptors(host::shader_stage stages, host::pipeline_layout layout,
                                       uint32_t layout_param, const host::descriptor_table_update& update) {
  cmd::PushDescriptors c{stages, layout, layout_param, update.table, update.binding, update.array_offset,
                         update.type, update.count, CopyDescriptors(update.type, update.count, update.descriptors)};
  // Each push replaces the argument's whole descriptor list; the binding and array offset are kept
  // only in the recorded command.
  for (RootArgument* argument : RootArguments(stages, layout, layout_param)) argument->descriptors = c.descriptors;
  Record(std::move(c));
}

void FakeCommandList::bind_descriptor_tables(host::shader_stage stages, host::pipeline_layout layout,
                                             uint32_t first, uint32_t count, const host::descriptor_table* tables) {
  // Table i goes to parameter first + i, so first = 2 and count = 3 set parameters 2, 3 and 4.
  // With null tables or a zero count the root state, including its layout, is untouched, but the
  // command is still recorded.
  for (uint32_t i = 0; tables != nullptr && i < count; ++i) {
    for (RootArgument* argument : RootArguments(stages, layout, first + i)) argument->table = tables[i];
  }
  Record(cmd::BindDescriptorTables{stages, layout, first, CopyArray(tables, count)});
}

void FakeCommandList::bind_index_buffer(host::resource buffer, uint64_t offset, uint32_t index_size) {
  Record(cmd::BindIndexBuffer{buffer, offset, index_size});
}

void FakeCommandList::bind_vertex_buffers(uint32_t first, uint32_t count, const host::resource* buffers,
                                          const uint64_t* offsets, const uint32_t* strides) {
  Record(cmd::BindVertexBuffers{first, CopyArray(buffers, count), CopyArray(offsets, count),
                                CopyArray(strides, count)});
}

void FakeCommandList::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                           uint32_t first_instance) {
  RecordAction(cmd::Draw{vertex_count, instance_count, first_vertex, first_instance}, BindPoint::graphics);
}

void FakeCommandList::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                   int32_t vertex_offset, uint32_t first_instance) {
  RecordAction(cmd::DrawIndexed{index_count, instance_count, first_index, vertex_offset, first_instance},
               BindPoint::graphics);
}

void FakeCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
  RecordAction(cmd::Dispatch{x, y, z}, BindPoint::compute);
}

// Mesh shaders belong to the graphics pipeline, so this uses the graphics root state despite its
// name.
void FakeCommandList::dispatch_mesh(uint32_t x, uint32_t y, uint32_t z) {
  RecordAction(cmd::DispatchMesh{x, y, z}, BindPoint::graphics);
}

void FakeCommandList::draw_or_dispatch_indirect(host::indirect_command type, host::resource buffer, uint64_t offset,
                                                uint32_t draw_count, uint32_t stride) {
  // Ray dispatches use the compute root signature in Direct3D 12; every other type, apart from
  // plain dispatch, counts as graphics.
  const bool compute = type == host::indirect_command::dispatch || type == host::indirect_command::dispatch_rays;
  RecordAction(cmd::DrawOrDispatchIndirect{type, buffer, offset, draw_count, stride},
               compute ? BindPoint::compute : BindPoint::graphics);
}

std::vector<std::string> FakeCommandList::CommandNames() const {
  std::vector<std::string> names;
  for (const Command& c : commands_) names.emplace_back(CommandName(c));
  return names;
}

std::vector<std::string> FakeCommandList::CommandNames(Origin origin) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < commands_.size(); ++i)
    if (origins_[i] == origin) names.emplace_back(CommandName(commands_[i]));
  return names;
}

// The three containers share indices that restart at 0, so they must be emptied together; a
// leftover ran_with_ entry would make RootAt answer for an unrelated command. Arguments bound
// before the clear still apply to the next draw.
void FakeCommandList::ClearCommands() {
  commands_.clear();
  origins_.clear();
  ran_with_.clear();
}

// The device is held by pointer, not owned. A count of zero is allowed: get_back_buffer then
// yields an empty handle and Advance stays at 0.
FakeSwapchain::FakeSwapchain(FakeDevice& device, uint32_t back_buffer_count,
                             const host::resource_desc& back_buffer_desc)
    : device_(&device) {
  for (uint32_t i = 0; i < back_buffer_count; ++i) back_buffers_.push_back(device.CreateBackBuffer(back_buffer_desc));
}

}  // namespace vantor::testhost
