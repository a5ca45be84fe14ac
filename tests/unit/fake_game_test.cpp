/*
 * Exercises the test host with its fake device and command list: a test registers handlers for an
 * event, issues commands as the game would, then checks what the list recorded and what the
 * handlers saw. Handlers are plain functions without captured state, so they write to a shared
 * trace and take their variable answers from two globals. The fixture clears the trace and the
 * skip flag before each test.
 */
#include "testhost/fake_game.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testhost/events.hpp"

namespace vantor::testhost {
namespace {

using host::Event;
using Names = std::vector<std::string>;

// Handlers are plain functions, as the host calls them; they report here.
std::vector<std::string> trace;
// FirstDispatch returns this, so a test can change the answer between two fires without
// registering again.
bool skip_dispatch = false;
// SetUp does not reset this, so a test that registers AppendParam sets it first.
host::pipeline_layout_param added_param;

template <Event E>
void Register(TestHost& host, host::EventHandler<E> handler) {
  // The cast erases the handler's type. The parameter type above still ties the signature to E, so
  // a mismatched handler fails to compile.
  host.OnRegisterEvent(static_cast<uint32_t>(E), reinterpret_cast<void*>(handler));
}

bool FirstDispatch(host::CommandList*, uint32_t x, uint32_t, uint32_t) {
  trace.push_back("first " + std::to_string(x));
  return skip_dispatch;
}
bool SecondDispatch(host::CommandList* cmd, uint32_t x, uint32_t, uint32_t) {
  trace.push_back("second " + std::to_string(x));
  cmd->push_constants(host::shader_stage::compute, host::pipeline_layout{0x99}, 6, 0, 0, nullptr);
  return false;
}

// Appends one parameter, as an add-on that injects constants does.
bool AppendParam(host::Device*, uint32_t& count, host::pipeline_layout_param*& params) {
  // Static because params points into it after the return; a local vector would leave the caller a
  // dangling pointer. The next call overwrites it.
  static std::vector<host::pipeline_layout_param> replaced;
  replaced.assign(params, params + count);
  replaced.push_back(added_param);
  params = replaced.data();
  count = static_cast<uint32_t>(replaced.size());
  trace.push_back("create " + std::to_string(count));
  return true;
}
void SeeInit(host::Device*, uint32_t count, const host::pipeline_layout_param* params, host::pipeline_layout) {
  // Indexing count - 1 needs at least one parameter, which AppendParam guarantees when it runs
  // first.
  trace.push_back("init " + std::to_string(count) + " last register " +
                  std::to_string(params[count - 1].push_constants.dx_register_index));
}
void SeeBind(host::CommandList* cmd, host::pipeline_stage, host::pipeline pipeline) {
  auto* list = static_cast<FakeCommandList*>(cmd);
  trace.push_back("bind after " + std::to_string(list->Commands().size()) + " commands");
  if (pipeline == host::pipeline{0x1}) cmd->bind_pipeline(host::pipeline_stage::compute_shader, host::pipeline{0x2});
}

class FakeGame : public testing::Test {
 protected:
  void SetUp() override {
    trace.clear();
    skip_dispatch = false;
  }
  TestHost host;
  FakeDevice device{host::device_api::d3d12};
  // Built from device, so it must stay declared after it: members are constructed in declaration
  // order.
  FakeCommandList list{device};
};

TEST_F(FakeGame, FireCallsEveryHandlerInOrderAndOrsTheirAnswers) {
  Register<Event::dispatch>(host, &FirstDispatch);
  Register<Event::dispatch>(host, &SecondDispatch);
  host::CommandList* cmd = &list;

  EXPECT_FALSE(Fire<Event::dispatch>(host, cmd, 1u, 1u, 1u));
  skip_dispatch = true;
  EXPECT_TRUE(Fire<Event::dispatch>(host, cmd, 2u, 1u, 1u));
  EXPECT_EQ(trace, (Names{"first 1", "second 1", "first 2", "second 2"})) << "a skip does not stop the others";
  EXPECT_FALSE(Fire<Event::draw>(host, cmd, 3u, 1u, 0u, 0u)) << "no handler: nothing skipped";
}

TEST_F(FakeGame, DispatchIsRecordedForTheGameUnlessAHandlerSkipsIt) {
  Register<Event::dispatch>(host, &FirstDispatch);
  Register<Event::dispatch>(host, &SecondDispatch);

  EXPECT_TRUE(GameCommand<Event::dispatch>(host, list, 8u, 4u, 1u));
  skip_dispatch = true;
  EXPECT_FALSE(GameCommand<Event::dispatch>(host, list, 8u, 4u, 1u));
  // SecondDispatch pushes constants in both calls, ahead of the game's command. The second call is
  // skipped by FirstDispatch, so only its push_constants remains.
  EXPECT_EQ(list.CommandNames(), (Names{"push_constants", "dispatch", "push_constants"}));
  EXPECT_EQ(list.CommandNames(Origin::game), (Names{"dispatch"}));
}

TEST_F(FakeGame, StateCommandsAreRecordedBeforeTheirEvent) {
  Register<Event::bind_pipeline>(host, &SeeBind);
  GameCommand<Event::bind_pipeline>(host, list, host::pipeline_stage::all, host::pipeline{0x1});
  EXPECT_EQ(trace, (Names{"bind after 1 commands"}));
  ASSERT_EQ(list.Commands().size(), 2u);
  EXPECT_EQ(list.OriginOf(0), Origin::game);
  EXPECT_EQ(list.Commands()[1], Command(cmd::BindPipeline{host::pipeline_stage::compute_shader, host::pipeline{0x2}}));
  EXPECT_EQ(list.OriginOf(1), Origin::addon);
}

TEST_F(FakeGame, LayoutIsCreatedWithTheParametersTheHandlersLeave) {
  added_param = host::constant_range{0, 13, 50, 19, host::shader_stage::all};
  Register<Event::create_pipeline_layout>(host, &AppendParam);
  Register<Event::init_pipeline_layout>(host, &SeeInit);
  const host::pipeline_layout layout =
      GameCreatePipelineLayout(host, device, {host::constant_range{0, 15, 0, 24, host::shader_stage::all}});
  ASSERT_NE(layout, host::pipeline_layout{});
  // The game's one parameter plus the appended one makes 2, and register 13 comes from
  // added_param.
  EXPECT_EQ(trace, (Names{"create 2", "init 2 last register 13"}));
  const FakePipelineLayout* record = device.FindPipelineLayout(layout);
  ASSERT_EQ(record->params.size(), 2u);
  EXPECT_EQ(record->params[1].push_constants.count, 19u);
  EXPECT_EQ(record->params[1].push_constants.dx_register_space, 50u);

  // A failed creation raises no init event.
  device.FailCall(DeviceCall::create_pipeline_layout);
  trace.clear();
  EXPECT_EQ(GameCreatePipelineLayout(host, device, {}), host::pipeline_layout{});
  // The create handler still runs on an empty list: 0 parameters plus 1 appended.
  EXPECT_EQ(trace, (Names{"create 1"}));
}

}  // namespace
}  // namespace vantor::testhost
