// The device state utility when another add-on of the family is loaded too:
// the game's command lists outlive every load and unload, so a record made
// while one add-on led is used after it leaves and freed by whoever is the
// family's last to go.
#include <gtest/gtest.h>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/recording.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {
namespace {

using host::Event;
using testhost::FakeCommandList;
using testhost::FakeDevice;
using testhost::Fire;
using testhost::TestHost;

// The other add-on's copy of the command list handlers: it makes, empties and
// frees records as this utility does, with bookkeeping of its own.
void OtherInit(host::CommandList* cmd_list) {
  CommandListState* state = CreateRecord(cmd_list->get_device()->get_api());
  cmd_list->set_private_data(kCommandListStateGuid, reinterpret_cast<uintptr_t>(state));
}
void OtherDestroy(host::CommandList* cmd_list) {
  DestroyRecord(GetCommandListState(cmd_list));
  cmd_list->set_private_data(kCommandListStateGuid, 0);
}
void OtherReset(host::CommandList* cmd_list) {
  if (CommandListState* state = GetCommandListState(cmd_list)) ResetRecord(*state);
}

constexpr cross_addon::SharedObjectKind kStateKind = cross_addon::KindOf<StateSharedData>(cross_addon::ids::kDeviceState);
const char other_module = 0;

class StateFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    binding::ResetForTesting();
    SetRequest(Request::bound_pipelines);
  }
  void TearDown() override {
    ResetForTesting();
    pipeline::ResetForTesting();
    if (other_joined_) OtherLeaves();
    binding::ResetForTesting();
  }

  void OtherJoins() {
    ASSERT_TRUE(cross_addon::Join(other_, &other_module));
    auto want = [&](Event e, auto handler) {
      cross_addon::Want(other_, static_cast<uint32_t>(e), reinterpret_cast<void*>(handler),
                        &cross_addon::RegisterWithHost, &cross_addon::UnregisterWithHost, true, &other_module);
    };
    want(Event::init_command_list, &OtherInit);
    want(Event::destroy_command_list, &OtherDestroy);
    want(Event::reset_command_list, &OtherReset);
    other_joined_ = true;
  }
  void OtherLeaves() {
    cross_addon::Leave(other_, &other_module);
    other_joined_ = false;
  }
  host::CommandList* Init(FakeCommandList& cmd) {
    auto* list = static_cast<host::CommandList*>(&cmd);
    Fire<Event::init_command_list>(host_, list);
    return list;
  }

  TestHost host_;
  FakeDevice device_{host::device_api::d3d12};
  cross_addon::CrossAddonObject other_{&kStateKind};
  bool other_joined_ = false;
};

// This add-on leads and records a list; the other stays when this one is
// unloaded. The list's record, with what was bound before, is still there for
// the other add-on's draws, and its handlers keep using it.
TEST_F(StateFamily, ARecordOutlivesTheLeaveOfTheAddonThatMadeIt) {
  Attach(1);
  OtherJoins();
  FakeCommandList cmd(device_);
  host::CommandList* list = Init(cmd);
  CommandListState* record = GetCommandListState(list);
  ASSERT_NE(record, nullptr);
  Fire<Event::bind_pipeline>(host_, list, host::pipeline_stage::all_graphics, host::pipeline{0x51});

  Attach(0);
  ASSERT_EQ(GetCommandListState(list), record);
  EXPECT_EQ(GetBoundPipeline(record, host::pipeline_stage::pixel_shader), host::pipeline{0x51});
  Fire<Event::reset_command_list>(host_, list);  // the other add-on leads now
  EXPECT_EQ(GetCommandListState(list), record);
  EXPECT_EQ(GetBoundPipeline(record, host::pipeline_stage::pixel_shader), host::pipeline{});

  // The other add-on frees it with the list.
  Fire<Event::destroy_command_list>(host_, list);
  EXPECT_EQ(cmd.PrivateDataCount(), 0u);
}

// The other add-on led when a list was recorded and leaves first: this one
// takes the list over when it sees it again and, as the family's last, frees
// its record at its own unload (a later load would otherwise find a record
// that nobody kept up while no add-on was loaded).
TEST_F(StateFamily, TheLastToLeaveFreesRecordsOfListsItTookOver) {
  OtherJoins();
  Attach(1);
  FakeCommandList cmd(device_);
  host::CommandList* list = Init(cmd);
  ASSERT_NE(GetCommandListState(list), nullptr);
  OtherLeaves();
  Fire<Event::reset_command_list>(host_, list);
  ASSERT_NE(GetCommandListState(list), nullptr);

  Attach(0);
  EXPECT_EQ(GetCommandListState(list), nullptr);
  EXPECT_EQ(cmd.PrivateDataCount(), 0u);
}

// The other add-on comes back with the smaller id and leads while a list this
// one recorded is destroyed. When this add-on is the last to go it must not
// touch that list: its record was freed by the other, and the list is gone.
TEST_F(StateFamily, ListsDestroyedWhileAnotherLedAreNotTouchedAtTheLastLeave) {
  OtherJoins();
  Attach(1);
  OtherLeaves();  // this add-on leads
  FakeCommandList cmd(device_);
  host::CommandList* list = Init(cmd);
  ASSERT_NE(GetCommandListState(list), nullptr);

  OtherJoins();  // leads again: the lower id
  Fire<Event::destroy_command_list>(host_, list);
  EXPECT_EQ(cmd.PrivateDataCount(), 0u);
  OtherLeaves();

  const uint64_t reads = cmd.PrivateDataReads();
  Attach(0);
  EXPECT_EQ(cmd.PrivateDataReads(), reads) << "the destroyed list was read at unload";
}

}  // namespace
}  // namespace vantor::utils::state
