// The device state utility and utils::command_action on Windows' own objects:
// their shared blocks behind named file mappings of this process, command
// list records on the process heap, and dispatches recorded on two threads
// at once through the slim reader-writer locks of the shared maps.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/state.hpp"

namespace {

namespace host = vantor::host;
namespace ca = vantor::utils::command_action;
namespace state = vantor::utils::state;
namespace cross_addon = vantor::utils::cross_addon;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

constexpr uint32_t kHash = 0x2adf1b15;
// Both counters are atomic because the callbacks run on the two recording threads at once, and
// SetUp clears them because they outlive each test.
std::atomic<int> calls{0};
std::atomic<int> afters{0};

void CountAfter(ca::ActionContext*, void*) { afters.fetch_add(1); }
// Counts every call but asks for after-work only when the hash matches, so a call made for some
// other shader would leave `calls` higher than `afters`.
void AskForAfterWork(ca::ActionContext* context, void*, ca::CommandActionResult* result) {
  calls.fetch_add(1);
  if (context->matched_hash == kHash) result->after = &CountAfter;
}

class WineStateCommandAction : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    calls = 0;
    afters = 0;
    // The same function fills all the callback slots, so a call is counted whichever slot it comes
    // through.
    const ca::ActionCallbacks callbacks = {&AskForAfterWork, &AskForAfterWork, &AskForAfterWork, &AskForAfterWork,
                                           &AskForAfterWork};
    // The address of owner_ is what identifies this registration; TearDown passes the same address
    // to RemoveOwner.
    ca::Register(&owner_, &owner_, ca::kDispatch, kHash, callbacks);
    ca::Attach(1);
  }
  void TearDown() override {
    // The lists are reported destroyed while the utilities are still attached, so that their
    // records can be dropped before the resets below discard the shared state.
    for (FakeCommandList& list : lists_) Fire<Event::destroy_command_list>(host_, static_cast<host::CommandList*>(&list));
    ca::RemoveOwner(&owner_);
    ca::ResetForTesting();
    state::ResetForTesting();
    vantor::utils::pipeline::ResetForTesting();
    vantor::binding::ResetForTesting();
  }

  // Announces a compute pipeline as the host would: create_pipeline comes first and carries no
  // handle, then init_pipeline brings the handle that later binds use. The shader code is built so
  // that its CRC equals `hash`, which is how a pipeline is made to match the registered action or
  // miss it.
  host::pipeline ComputePipeline(uint32_t hash) {
    codes_.push_back(vantor::testhost::ShaderCodeWithCrc(hash));
    descs_.push_back({codes_.back().data(), codes_.back().size(), nullptr, 0, nullptr, nullptr});
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &descs_.back()};
    const host::pipeline handle{vantor::testhost::NextHandle()};
    Fire<Event::create_pipeline>(host_, static_cast<host::Device*>(&device_), host::pipeline_layout{}, 1u, &subobject);
    Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&device_), host::pipeline_layout{}, 1u, &subobject,
                               handle);
    return handle;
  }
  FakeCommandList& NewList() {
    FakeCommandList& list = lists_.emplace_back(device_);
    Fire<Event::init_command_list>(host_, static_cast<host::CommandList*>(&list));
    return list;
  }

  int owner_ = 0;
  TestHost host_;
  FakeDevice device_{host::device_api::d3d12};
  // Deques, because adding at the end leaves references to earlier elements valid: NewList hands
  // out references, and a shader_desc is passed on by address.
  std::deque<FakeCommandList> lists_;
  std::deque<std::vector<uint8_t>> codes_;
  std::deque<host::shader_desc> descs_;
};

// The header a shared object's mapping points to, read through Windows.
cross_addon::CrossAddonHeader* HeaderOf(const host::Guid& id) {
  // The process id is part of the name, so the lookup finds the mapping of this process and not
  // that of another one running the same code.
  const std::wstring name = cross_addon::ObjectName(id, L"Mapping", ::GetCurrentProcessId());
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) return nullptr;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(void*));
  // The mapping holds just one pointer, the address of the header. It is copied out here, so the
  // result stays usable after the view is unmapped and the handle closed. A missing mapping or a
  // failed view gives null.
  cross_addon::CrossAddonHeader* header = view != nullptr ? *static_cast<cross_addon::CrossAddonHeader**>(view) : nullptr;
  if (view != nullptr) ::UnmapViewOfFile(view);
  ::CloseHandle(mapping);
  return header;
}

TEST_F(WineStateCommandAction, SharedBlocksAndRecordsLiveInProcessWideMemory) {
  cross_addon::CrossAddonHeader* state_header = HeaderOf(cross_addon::ids::kDeviceState);
  ASSERT_NE(state_header, nullptr);
  EXPECT_EQ(state_header->data, state::SharedData());
  // SetUp attached only command_action, so this one request for the device state was made by
  // command_action itself.
  EXPECT_EQ(static_cast<const state::StateSharedData*>(state_header->data)->requests[1], 1);
  cross_addon::CrossAddonHeader* action_header = HeaderOf(cross_addon::ids::kCommandAction);
  ASSERT_NE(action_header, nullptr);
  EXPECT_EQ(action_header->data, ca::SharedData());

  FakeCommandList& list = NewList();
  state::CommandListState* record = state::GetCommandListState(&list);
  ASSERT_NE(record, nullptr);
  // Any module of the family may free it: it comes from the process heap.
  EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, record));
  // HeapSize reports the size asked for at allocation, so this fails as soon as the record grows
  // or shrinks.
  EXPECT_EQ(::HeapSize(::GetProcessHeap(), 0, record), 9704u);
}

TEST_F(WineStateCommandAction, TwoThreadsRecordingAtOnceEachGetTheirAfterWork) {
  const host::pipeline matched = ComputePipeline(kHash);
  const host::pipeline other = ComputePipeline(0x12345678);
  constexpr int kDispatches = 2000;
  // Pipelines and lists are made before the threads start, since the fixture's containers have no
  // lock; each thread then records on a list of its own.
  FakeCommandList* lists[2] = {&NewList(), &NewList()};
  std::atomic<int> wrong_answers{0};
  auto record = [&](FakeCommandList* list) {
    auto* cmd = static_cast<host::CommandList*>(list);
    for (int i = 0; i < kDispatches; ++i) {
      Fire<Event::bind_pipeline>(host_, cmd, host::pipeline_stage::compute_shader, i % 2 == 0 ? matched : other);
      // Fire returns whether the event's handlers asked to drop the call: expected for even `i`,
      // where the matched pipeline is bound, and not for odd `i`.
      const bool dropped = Fire<Event::dispatch>(host_, cmd, 1u, 1u, 1u);
      if (dropped != (i % 2 == 0)) wrong_answers.fetch_add(1);
    }
  };
  std::thread a(record, lists[0]);
  std::thread b(record, lists[1]);
  a.join();
  b.join();
  EXPECT_EQ(wrong_answers.load(), 0);  // the matched dispatches are dropped (re-issued), the others pass
  // Each thread binds the matched pipeline for 1000 of its 2000 dispatches, so the two together
  // give 2000, which happens to equal kDispatches.
  EXPECT_EQ(calls.load(), kDispatches);   // only the matched half reached the callback
  EXPECT_EQ(afters.load(), kDispatches);  // and each got its after-work once
  // Firing an event records nothing on the fake list, so the 1000 dispatches found on each are the
  // ones issued again for the dropped calls.
  for (FakeCommandList* list : lists) EXPECT_EQ(list->CommandsOf<vantor::testhost::cmd::Dispatch>().size(), size_t{kDispatches / 2});
}

}  // namespace
