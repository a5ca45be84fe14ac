// The device state utility in the test host: which host events its requests
// register, the command list records behind init/destroy/reset, pipeline
// binds through PipelineUtil, and snapshots completed from the native context.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "binding/host_binding.hpp"
#include "platform/platform.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {
namespace {

using host::Event;
using testhost::FakeCommandList;
using testhost::FakeDevice;
using testhost::Fire;
using testhost::TestHost;

// Counts registrations, not just presence, so a handler registered twice shows up as 2 and fails
// the 1u checks below.
size_t HandlerCount(const TestHost& host, Event e) { return host.Handlers(static_cast<uint32_t>(e)).size(); }

// Compares whole lines, so the text must be the complete log line; a line that merely contains it
// adds nothing to the count.
int LinesWith(const TestHost& host, const std::string& text) {
  int n = 0;
  for (const std::string& line : host.LogLines()) n += line == text;
  return n;
}

// Leaves out init, destroy, reset and bind_pipeline, which the tests check separately. The
// full_capture case takes this entire array as its expected set, so an event added here is at once
// required of full capture and forbidden to each request that doesn't list it.
constexpr Event kRecordingEvents[] = {
    Event::bind_render_targets_and_depth_stencil,
    Event::begin_render_pass,
    Event::end_render_pass,
    Event::bind_pipeline_states,
    Event::bind_viewports,
    Event::bind_scissor_rects,
    Event::bind_vertex_buffers,
    Event::bind_index_buffer,
    Event::push_constants,
    Event::push_descriptors,
    Event::bind_descriptor_tables,
};

class StateUtil : public ::testing::Test {
 protected:
  void SetUp() override { binding::ResetForTesting(); }
  void TearDown() override {
    // The unqualified call is the state utility's own reset. TearDown runs before the fixture's
    // members are destroyed, so all three resets happen while host_ still exists.
    ResetForTesting();
    pipeline::ResetForTesting();
    binding::ResetForTesting();
  }

  TestHost host_;
};

TEST_F(StateUtil, BoundPipelinesOnlyWantTheCommandListEventsAndTheBindCallback) {
  SetRequest(Request::bound_pipelines);
  Attach(1);
  Attach(1);  // a repeated attach re-applies, registers nothing twice and logs once
  EXPECT_EQ(LinesWith(host_, "State attached."), 1);
  EXPECT_EQ(HandlerCount(host_, Event::init_command_list), 1u);
  EXPECT_EQ(HandlerCount(host_, Event::destroy_command_list), 1u);
  EXPECT_EQ(HandlerCount(host_, Event::reset_command_list), 1u);
  EXPECT_EQ(HandlerCount(host_, Event::bind_pipeline), 1u);  // PipelineUtil's, for the bind callback
  for (Event e : kRecordingEvents) EXPECT_EQ(HandlerCount(host_, e), 0u) << host::EventName(e);
  ASSERT_NE(SharedData(), nullptr);
  // SetRequest ran once and Attach twice: the entry still reads 1, so a repeated attach must not
  // add to it.
  EXPECT_EQ(SharedData()->requests[1], 1);
  EXPECT_EQ(SharedData()->requests[0], 0);

  Attach(0);  // the first detach detaches completely
  EXPECT_EQ(HandlerCount(host_, Event::init_command_list), 0u);
  EXPECT_EQ(HandlerCount(host_, Event::reset_command_list), 0u);
  // This handler belongs to PipelineUtil, so a count of zero shows that detaching the state
  // utility also gives up its use of the pipeline utility.
  EXPECT_EQ(HandlerCount(host_, Event::bind_pipeline), 0u);
  EXPECT_FALSE(IsAttached());
}

// Table-driven: each case attaches with a single request and compares all the recording events, so
// a handler too many fails just like a missing one. For viewports, bind_viewports and
// bind_scissor_rects must count 1 and the other nine 0.
TEST_F(StateUtil, EachRequestWantsItsEvents) {
  struct Case {
    Request request;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {Request::render_targets,
       {Event::bind_render_targets_and_depth_stencil, Event::begin_render_pass, Event::end_render_pass}},
      {Request::pipeline_states, {Event::bind_pipeline_states}},
      {Request::viewports, {Event::bind_viewports, Event::bind_scissor_rects}},
      {Request::buffers, {Event::bind_vertex_buffers, Event::bind_index_buffer}},
      {Request::push_constants, {Event::push_constants, Event::bind_descriptor_tables}},
      {Request::push_descriptors, {Event::push_descriptors, Event::bind_descriptor_tables}},
      {Request::descriptor_tables, {Event::bind_descriptor_tables}},
      {Request::full_capture, std::vector<Event>(std::begin(kRecordingEvents), std::end(kRecordingEvents))},
  };
  for (const Case& c : cases) {
    SetRequest(c.request);
    Attach(1);
    for (Event e : kRecordingEvents) {
      const bool expected = std::find(c.events.begin(), c.events.end(), e) != c.events.end();
      EXPECT_EQ(HandlerCount(host_, e), expected ? 1u : 0u)
          << "request " << static_cast<int>(c.request) << ", " << host::EventName(e);
    }
    // bind_pipeline is not in kRecordingEvents and needs its own check. Of the requests in this
    // table, only full_capture brings in the pipeline callback.
    EXPECT_EQ(HandlerCount(host_, Event::bind_pipeline), c.request == Request::full_capture ? 1u : 0u);
    // Requests add up until they are reset, so without this the next case would still see the
    // events of the previous one.
    ResetForTesting();
    for (Event e : kRecordingEvents) EXPECT_EQ(HandlerCount(host_, e), 0u) << host::EventName(e);
  }
}

// A plain TEST rather than the fixture, because the simulated module has to be registered before
// the TestHost is constructed, and the fixture would build its host_ before the test body runs.
// The file name is in upper case, so recognising it must not depend on case.
TEST(StateUtilHostModule, AHostLoadedAsD3D9DllTracksNoBufferBinds) {
  binding::ResetForTesting();
  // The module that exports the host's functions is found first and is named like the system's d3d9.dll.
  platform::ModuleHandle d3d9 = platform::RegisterSimulatedModule(L"C:\\Games\\Halcyon\\D3D9.DLL", testhost::HostExports());
  {
    // The inner scope destroys the host before the module it was loaded with is unregistered.
    TestHost host;
    SetRequest(Request::full_capture);
    Attach(1);
    EXPECT_EQ(HandlerCount(host, Event::bind_vertex_buffers), 0u);
    EXPECT_EQ(HandlerCount(host, Event::bind_index_buffer), 0u);
    // The other full capture events must survive the exception for buffers; viewports and push
    // descriptors stand as samples.
    EXPECT_EQ(HandlerCount(host, Event::bind_viewports), 1u);
    EXPECT_EQ(HandlerCount(host, Event::push_descriptors), 1u);
    // There is no TearDown here, so the resets are done by hand, and while the host is still in
    // scope.
    ResetForTesting();
    pipeline::ResetForTesting();
  }
  platform::UnregisterSimulatedModule(d3d9);
  binding::ResetForTesting();
}

// One attach serves the whole loop, and each pass builds its own device and list. The last value,
// 0x30000, matches none of the six named APIs and must get no record at all.
TEST_F(StateUtil, RecordsLiveFromInitToDestroyForTheSixApis) {
  SetRequest(Request::bound_pipelines);
  Attach(1);
  for (host::device_api api : {host::device_api::d3d9, host::device_api::d3d10, host::device_api::d3d11,
                               host::device_api::d3d12, host::device_api::opengl, host::device_api::vulkan,
                               static_cast<host::device_api>(0x30000)}) {
    FakeDevice device(api);
    FakeCommandList cmd(device);
    Fire<Event::init_command_list>(host_, static_cast<host::CommandList*>(&cmd));
    CommandListState* state = GetCommandListState(&cmd);
    if (api == static_cast<host::device_api>(0x30000)) {
      EXPECT_EQ(state, nullptr);
      EXPECT_EQ(cmd.PrivateDataCount(), 0u);
      // No record was made for this list, so there is nothing to reset or destroy.
      continue;
    }
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->api, api);

    // reset empties it in place; destroy frees it and clears the slot.
    Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::all_graphics,
                               host::pipeline{0x51});
    // The bind named all_graphics but the lookup asks for pixel_shader: a bind to a combined stage
    // must be readable through each single stage it covers, here checked for one.
    EXPECT_EQ(GetBoundPipeline(state, host::pipeline_stage::pixel_shader), host::pipeline{0x51});
    Fire<Event::reset_command_list>(host_, static_cast<host::CommandList*>(&cmd));
    // The same address must come back, because code that holds the pointer across a reset, as the
    // next line does, relies on it staying valid.
    EXPECT_EQ(GetCommandListState(&cmd), state);
    EXPECT_EQ(GetBoundPipeline(state, host::pipeline_stage::pixel_shader), host::pipeline{});
    Fire<Event::destroy_command_list>(host_, static_cast<host::CommandList*>(&cmd));
    // From here on state dangles, so the check looks the record up again instead of reading
    // through the old pointer.
    EXPECT_EQ(GetCommandListState(&cmd), nullptr);
    EXPECT_EQ(cmd.PrivateDataCount(), 0u);
  }
}

// Only init_command_list may create a record. Every other handler fired here has to cope with
// finding none, including reset and destroy, and must not create one on the way: the private data
// count stays 0.
TEST_F(StateUtil, CommandListsWithoutRecordAreIgnored) {
  SetRequest(Request::full_capture);
  Attach(1);
  FakeDevice device(host::device_api::d3d12);
  FakeCommandList cmd(device);  // created before the utility saw it: no init_command_list
  auto* list = static_cast<host::CommandList*>(&cmd);
  const host::viewport vp{};
  const host::resource_view views[1] = {{1}};
  Fire<Event::bind_pipeline>(host_, list, host::pipeline_stage::compute_shader, host::pipeline{3});
  Fire<Event::bind_viewports>(host_, list, 0u, 1u, &vp);
  Fire<Event::bind_render_targets_and_depth_stencil>(host_, list, 1u, views, host::resource_view{});
  Fire<Event::end_render_pass>(host_, list);
  Fire<Event::reset_command_list>(host_, list);
  Fire<Event::destroy_command_list>(host_, list);
  EXPECT_EQ(cmd.PrivateDataCount(), 0u);
  EXPECT_FALSE(TakeStateSnapshot(list).valid);
  // A null list has to give an invalid snapshot too, not a crash.
  EXPECT_FALSE(TakeStateSnapshot(nullptr).valid);
}

TEST_F(StateUtil, HandlersRecordThroughTheHost) {
  SetRequest(Request::full_capture);
  Attach(1);
  FakeDevice device(host::device_api::d3d12);
  FakeCommandList cmd(device);
  auto* list = static_cast<host::CommandList*>(&cmd);
  Fire<Event::init_command_list>(host_, list);

  const host::viewport vps[2] = {{0, 0, 10, 10, 0, 1}, {0, 0, 20, 20, 0, 1}};
  // Starting at 0 with a count of 2 sets presence bits 0 and 1, which is the 0b11 expected in the
  // snapshot.
  Fire<Event::bind_viewports>(host_, list, 0u, 2u, vps);
  const host::resource buffers[1] = {{9}};
  const uint64_t offsets[1] = {0};
  // The last array is null, and the handler must still record the buffer for slot 0.
  Fire<Event::bind_vertex_buffers>(host_, list, 0u, 1u, buffers, offsets, static_cast<const uint32_t*>(nullptr));
  Fire<Event::bind_pipeline>(host_, list, host::pipeline_stage::compute_shader, host::pipeline{0x77});

  StateSnapshot snapshot = TakeStateSnapshot(list);
  ASSERT_TRUE(snapshot.valid);
  // Checked with ASSERT first because std::get throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<D3D12Record>(snapshot.state));
  const D3D12Record& copy = std::get<D3D12Record>(snapshot.state);
  EXPECT_EQ(copy.body.viewports.viewport_presence, 0b11u);
  EXPECT_EQ(copy.body.vertex_buffers.slots[0].buffer, host::resource{9});
  // Pipelines are kept in the head that GetBoundPipeline takes, while viewports and vertex buffers
  // are in the API-specific body. The snapshot has to copy both.
  EXPECT_EQ(GetBoundPipeline(&copy.head, host::pipeline_stage::compute_shader), host::pipeline{0x77});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(snapshot.native));  // nothing native on D3D12
  Fire<Event::destroy_command_list>(host_, list);
}

// The record exists, as the ASSERT shows, so what makes the snapshot invalid is the missing
// full_capture request and not a missing record.
TEST_F(StateUtil, ASnapshotNeedsFullCapture) {
  SetRequest(Request::bound_pipelines);
  Attach(1);
  FakeDevice device(host::device_api::d3d12);
  FakeCommandList cmd(device);
  auto* list = static_cast<host::CommandList*>(&cmd);
  Fire<Event::init_command_list>(host_, list);
  ASSERT_NE(GetCommandListState(&cmd), nullptr);
  EXPECT_FALSE(TakeStateSnapshot(list).valid);
  Fire<Event::destroy_command_list>(host_, list);
}

// A D3D11 immediate context with one constant buffer bound at slot 13 of
// every stage (the native backend's stand-in interface).
class NativeContext final : public platform::d3d::Context11 {
 public:
  // Balance per object: handing one out adds 1, Release takes 1 away. A leak ends above zero,
  // while a double release or releasing a null handle ends below it, so the test's check for 0
  // catches each of these.
  std::map<uint64_t, int> outstanding;

  void RSGetViewports(uint32_t* count, platform::NativeViewport*) override { *count = 0; }
  void IAGetVertexBuffers(uint32_t, uint32_t, uint64_t*, uint32_t*, uint32_t*) override {}
  void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) override {
    *buffer = 0;
    *format = 0;
    *offset = 0;
  }
  // Writes index 13 whatever the start slot and count, so the caller must ask from slot 0 with
  // room for at least 14 entries. The stage value is part of the handle, which makes a mix-up of
  // stages visible: stage 4 gives 0xC0 + 4 = 0xC4.
  void GetConstantBuffers(platform::NativeStage stage, uint32_t, uint32_t count, uint64_t* buffers) override {
    for (uint32_t i = 0; i < count; ++i) buffers[i] = 0;
    buffers[13] = 0xC0 + static_cast<uint64_t>(stage);
    ++outstanding[buffers[13]];
  }
  void GetShaderResources(platform::NativeStage, uint32_t, uint32_t count, uint64_t* views) override {
    for (uint32_t i = 0; i < count; ++i) views[i] = 0;
  }
  void GetSamplers(platform::NativeStage, uint32_t, uint32_t count, uint64_t* samplers) override {
    for (uint32_t i = 0; i < count; ++i) samplers[i] = 0;
  }
  // Without the newer context interface there are no buffer offsets and sizes to query, which is
  // why the test expects kNativeWholeSize as the size.
  bool HasContext1() override { return false; }
  void GetConstantBuffers1(platform::NativeStage, uint32_t, uint32_t, uint64_t*, uint32_t*, uint32_t*) override {}
  uint32_t GetFeatureLevel() override { return 0xb000; }
  void CSGetUnorderedAccessViews(uint32_t, uint32_t count, uint64_t* views) override {
    for (uint32_t i = 0; i < count; ++i) views[i] = 0;
  }
  void Release(uint64_t object) override { --outstanding[object]; }
};

// Two rounds on one list. With full capture alone the record keeps only the pushed layout, and the
// buffers come from the native context; with push_descriptors requested as well, the record holds
// the pushed range itself.
TEST_F(StateUtil, D3D11DescriptorsWithoutRequestSevenKeepLayoutsTheSnapshotReadsTheContext) {
  SetRequest(Request::full_capture);
  Attach(1);
  FakeDevice device(host::device_api::d3d11);
  FakeCommandList cmd(device);
  NativeContext native;
  // The cast to Context11 comes first so that the integer holds the address of that base, the type
  // it stands for when it is turned back into a pointer.
  cmd.SetNative(reinterpret_cast<uint64_t>(static_cast<platform::d3d::Context11*>(&native)));
  auto* list = static_cast<host::CommandList*>(&cmd);
  Fire<Event::init_command_list>(host_, list);

  const host::buffer_range range{{0xAB}, 0, 256};
  host::descriptor_table_update update;
  update.binding = 13;
  update.count = 1;
  update.type = host::descriptor_type::constant_buffer;
  // The update only points at range, which therefore has to outlive both times the update is
  // fired.
  update.descriptors = &range;
  Fire<Event::push_descriptors>(host_, list, host::shader_stage::pixel, host::pipeline_layout{0x4A}, 0u, update);
  const host::viewport vp{0, 0, 8, 8, 0, 1};
  Fire<Event::bind_viewports>(host_, list, 0u, 1u, &vp);  // full capture alone does not record D3D11 viewports

  StateSnapshot snapshot = TakeStateSnapshot(list);
  ASSERT_TRUE(snapshot.valid);
  const D3D11Record& copy = std::get<D3D11Record>(snapshot.state);
  EXPECT_EQ(copy.body.stages[4].layout, host::pipeline_layout{0x4A});
  EXPECT_TRUE(copy.body.bindings.empty());
  EXPECT_EQ(copy.body.viewports.viewport_presence, 0u);
  const auto& natives = std::get<platform::D3D11NativeState>(snapshot.native);
  // Index 4 is the pixel stage, so 0xC4 is the handle from NativeContext. The pushed buffer, 0xAB,
  // must not appear here.
  EXPECT_EQ(natives.stages[4].constant_buffers[13].buffer, 0xC4u);
  EXPECT_EQ(natives.stages[4].constant_buffers[13].size, platform::kNativeWholeSize);
  for (const auto& [object, count] : native.outstanding) EXPECT_EQ(count, 0) << object;

  // With request 7 the pushed buffer is recorded too. (The reset detached the
  // last user, which freed the live list's record: the list is seen anew.)
  ResetForTesting();
  // The two requests combine; the second does not replace the first.
  SetRequest(Request::full_capture);
  SetRequest(Request::push_descriptors);
  Attach(1);
  Fire<Event::init_command_list>(host_, list);
  Fire<Event::push_descriptors>(host_, list, host::shader_stage::pixel, host::pipeline_layout{0x4A}, 0u, update);
  // The cast relies on the head lying at the start of D3D11Record and is valid only for a list of
  // a D3D11 device.
  const auto& bindings = reinterpret_cast<D3D11Record*>(GetCommandListState(&cmd))->body.bindings;
  // One entry per shader stage, where the same vector was empty without the push_descriptors
  // request.
  ASSERT_EQ(bindings.size(), 6u);
  EXPECT_EQ(bindings[4].constant_buffers[13], range);
  Fire<Event::destroy_command_list>(host_, list);
}

}  // namespace
}  // namespace vantor::utils::state
