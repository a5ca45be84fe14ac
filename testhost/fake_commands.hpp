#pragma once
// Records of the commands a fake command list receives, one struct per
// command with its arguments copied (values, descriptors, handles), so that a
// test can compare a recorded sequence after the caller's arrays are gone:
//
//   const auto& pc = std::get<cmd::PushConstants>(list.Commands()[0]);
//   EXPECT_EQ(pc.layout_param, 6u);
//   EXPECT_EQ(list.CommandNames(), (Names{"push_constants", "bind_pipeline", "dispatch"}));
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host.hpp"

namespace vantor::testhost {

// One descriptor, whatever its type: a sampler or view handle, a
// sampler-and-view pair, or a buffer range.
struct Descriptor {
  host::descriptor_type type = host::descriptor_type::sampler;
  uint64_t handle = 0;  // sampler (sampler, pair) or view (view types)
  uint64_t view = 0;    // view of a sampler_with_resource_view pair
  host::buffer_range range = {};  // constant_buffer, shader_storage_buffer

  static Descriptor Sampler(host::sampler s) { return {host::descriptor_type::sampler, s.handle, 0, {}}; }
  static Descriptor View(host::descriptor_type type, host::resource_view v) { return {type, v.handle, 0, {}}; }
  static Descriptor Buffer(host::descriptor_type type, host::buffer_range r) { return {type, 0, 0, r}; }
  static Descriptor Pair(host::sampler_with_resource_view p) {
    return {host::descriptor_type::sampler_with_resource_view, p.sampler.handle, p.view.handle, {}};
  }

  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// Copies `count` descriptors of `type` from the host's descriptor array (whose
// element type follows the descriptor type). Empty for a null array or an
// unknown type.
std::vector<Descriptor> CopyDescriptors(host::descriptor_type type, uint32_t count, const void* descriptors);

namespace cmd {

struct BeginRenderPass {
  std::vector<host::resource_view> render_targets;
  host::resource_view depth_stencil;  // 0 when the pass has none
  friend bool operator==(const BeginRenderPass&, const BeginRenderPass&) = default;
};
struct EndRenderPass {
  friend bool operator==(const EndRenderPass&, const EndRenderPass&) = default;
};
struct BindRenderTargetsAndDepthStencil {
  std::vector<host::resource_view> render_targets;
  host::resource_view depth_stencil;
  friend bool operator==(const BindRenderTargetsAndDepthStencil&, const BindRenderTargetsAndDepthStencil&) = default;
};
struct BindPipeline {
  host::pipeline_stage stages;
  host::pipeline pipeline;
  friend bool operator==(const BindPipeline&, const BindPipeline&) = default;
};
struct BindPipelineStates {
  std::vector<host::dynamic_state> states;
  std::vector<uint32_t> values;
  friend bool operator==(const BindPipelineStates&, const BindPipelineStates&) = default;
};
struct BindViewports {
  uint32_t first = 0;
  std::vector<host::viewport> viewports;
  friend bool operator==(const BindViewports&, const BindViewports&) = default;
};
struct BindScissorRects {
  uint32_t first = 0;
  std::vector<host::rect> rects;
  friend bool operator==(const BindScissorRects&, const BindScissorRects&) = default;
};
struct PushConstants {
  host::shader_stage stages;
  host::pipeline_layout layout;
  uint32_t layout_param = 0;
  uint32_t first = 0;
  uint32_t count = 0;
  std::vector<uint32_t> values;  // the `count` values as pushed (empty when the pointer was null)
  friend bool operator==(const PushConstants&, const PushConstants&) = default;
};
struct PushDescriptors {
  host::shader_stage stages;
  host::pipeline_layout layout;
  uint32_t layout_param = 0;
  host::descriptor_table table;
  uint32_t binding = 0;
  uint32_t array_offset = 0;
  host::descriptor_type type = host::descriptor_type::sampler;
  uint32_t count = 0;
  std::vector<Descriptor> descriptors;  // the `count` descriptors (empty when the pointer was null)
  friend bool operator==(const PushDescriptors&, const PushDescriptors&) = default;
};
struct BindDescriptorTables {
  host::shader_stage stages;
  host::pipeline_layout layout;
  uint32_t first = 0;
  std::vector<host::descriptor_table> tables;
  friend bool operator==(const BindDescriptorTables&, const BindDescriptorTables&) = default;
};
struct BindIndexBuffer {
  host::resource buffer;
  uint64_t offset = 0;
  uint32_t index_size = 0;
  friend bool operator==(const BindIndexBuffer&, const BindIndexBuffer&) = default;
};
struct BindVertexBuffers {
  uint32_t first = 0;
  std::vector<host::resource> buffers;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> strides;  // empty when the call gave none
  friend bool operator==(const BindVertexBuffers&, const BindVertexBuffers&) = default;
};
struct Draw {
  uint32_t vertex_count = 0, instance_count = 0, first_vertex = 0, first_instance = 0;
  friend bool operator==(const Draw&, const Draw&) = default;
};
struct DrawIndexed {
  uint32_t index_count = 0, instance_count = 0, first_index = 0;
  int32_t vertex_offset = 0;
  uint32_t first_instance = 0;
  friend bool operator==(const DrawIndexed&, const DrawIndexed&) = default;
};
struct Dispatch {
  uint32_t x = 0, y = 0, z = 0;
  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};
struct DispatchMesh {
  uint32_t x = 0, y = 0, z = 0;
  friend bool operator==(const DispatchMesh&, const DispatchMesh&) = default;
};
struct DrawOrDispatchIndirect {
  host::indirect_command type = host::indirect_command::unknown;
  host::resource buffer;
  uint64_t offset = 0;
  uint32_t draw_count = 0, stride = 0;
  friend bool operator==(const DrawOrDispatchIndirect&, const DrawOrDispatchIndirect&) = default;
};

}  // namespace cmd

using Command = std::variant<cmd::BeginRenderPass, cmd::EndRenderPass, cmd::BindRenderTargetsAndDepthStencil,
                             cmd::BindPipeline, cmd::BindPipelineStates, cmd::BindViewports, cmd::BindScissorRects,
                             cmd::PushConstants, cmd::PushDescriptors, cmd::BindDescriptorTables,
                             cmd::BindIndexBuffer, cmd::BindVertexBuffers, cmd::Draw, cmd::DrawIndexed,
                             cmd::Dispatch, cmd::DispatchMesh, cmd::DrawOrDispatchIndirect>;

// The host's name of the command ("push_constants").
std::string_view CommandName(const Command& command);
// A one-line description with the arguments, for failure messages.
std::string ToString(const Command& command);
// Lets GoogleTest print commands in failure messages.
void PrintTo(const Command& command, std::ostream* os);

// Who recorded a command: the add-on (through the host's command list) or
// the game (through the host, replayed by the fake game helpers).
enum class Origin { addon, game };

}  // namespace vantor::testhost
