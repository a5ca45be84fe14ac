#pragma once
// Plays the game's side through the test host: each helper does what the host
// does around one call of the game (raise the "before" event, make the call on
// the fake, raise the "after" event), so a test can write a frame as the game
// records it:
//
//   auto layout = GameCreatePipelineLayout(host, device, params);
//   auto pipe = GameCreatePipeline(host, device, layout, subobjects);
//   GameCommand<host::Event::bind_pipeline>(host, cmd, host::pipeline_stage::compute_shader, pipe);
//   GameCommand<host::Event::dispatch>(host, cmd, 8u, 8u, 1u);  // false when an add-on skipped it
//
// Commands the game records are marked Origin::game on the command list.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"

namespace vantor::testhost {

// Creates a layout as the host does for the game: create_pipeline_layout
// (handlers may replace the parameters), creation on the device with the
// parameters as they then are, init_pipeline_layout. {} when creation failed.
host::pipeline_layout GameCreatePipelineLayout(const TestHost& host, FakeDevice& device,
                                               std::vector<host::pipeline_layout_param> params);
void GameDestroyPipelineLayout(const TestHost& host, FakeDevice& device, host::pipeline_layout layout);

// create_pipeline (handlers may change shader descriptions), creation on the
// device, init_pipeline. {} when creation failed.
host::pipeline GameCreatePipeline(const TestHost& host, FakeDevice& device, host::pipeline_layout layout,
                                  std::vector<host::pipeline_subobject> subobjects);
void GameDestroyPipeline(const TestHost& host, FakeDevice& device, host::pipeline pipeline);

// Creation on the device, then init_resource / init_resource_view.
host::resource GameCreateResource(const TestHost& host, FakeDevice& device, const host::resource_desc& desc,
                                  const host::subresource_data* initial_data = nullptr,
                                  host::resource_usage initial_state = host::resource_usage::undefined);
void GameDestroyResource(const TestHost& host, FakeDevice& device, host::resource resource);
host::resource_view GameCreateResourceView(const TestHost& host, FakeDevice& device, host::resource resource,
                                           host::resource_usage usage_type, const host::resource_view_desc& desc);
void GameDestroyResourceView(const TestHost& host, FakeDevice& device, host::resource_view view);

// The host method that records the command of a command-list event.
template <host::Event E>
struct GameCommandMethod;
#define VANTOR_GAME_COMMAND(name)                                   \
  template <>                                                       \
  struct GameCommandMethod<host::Event::name> {                     \
    static constexpr auto value = &host::CommandList::name;         \
  }
VANTOR_GAME_COMMAND(begin_render_pass);
VANTOR_GAME_COMMAND(end_render_pass);
VANTOR_GAME_COMMAND(bind_render_targets_and_depth_stencil);
VANTOR_GAME_COMMAND(bind_pipeline);
VANTOR_GAME_COMMAND(bind_pipeline_states);
VANTOR_GAME_COMMAND(bind_viewports);
VANTOR_GAME_COMMAND(bind_scissor_rects);
VANTOR_GAME_COMMAND(push_constants);
VANTOR_GAME_COMMAND(push_descriptors);
VANTOR_GAME_COMMAND(bind_descriptor_tables);
VANTOR_GAME_COMMAND(bind_index_buffer);
VANTOR_GAME_COMMAND(bind_vertex_buffers);
VANTOR_GAME_COMMAND(draw);
VANTOR_GAME_COMMAND(draw_indexed);
VANTOR_GAME_COMMAND(dispatch);
VANTOR_GAME_COMMAND(dispatch_mesh);
VANTOR_GAME_COMMAND(draw_or_dispatch_indirect);
#undef VANTOR_GAME_COMMAND

// Records one command of the game on `list` as the host does. Draws and
// dispatches raise their event first and are recorded only when no handler
// asked to skip them; state commands are recorded first and their event
// raised after. Returns whether the game's command was recorded.
template <host::Event E, class... A>
bool GameCommand(const TestHost& host, FakeCommandList& list, A&&... args) {
  constexpr auto method = GameCommandMethod<E>::value;
  host::CommandList* cmd_list = &list;
  if constexpr (std::is_same_v<typename host::EventTraits<E>::Result, bool>) {
    if (Fire<E>(host, cmd_list, args...)) return false;
    FakeCommandList::OriginScope game(list, Origin::game);
    (list.*method)(args...);
    return true;
  } else {
    {
      FakeCommandList::OriginScope game(list, Origin::game);
      (list.*method)(args...);
    }
    Fire<E>(host, cmd_list, args...);
    return true;
  }
}

}  // namespace vantor::testhost
