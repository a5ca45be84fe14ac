// Loading and unloading the add-on again and again leaves the process with
// the handles it had: every mapping, event and thread of a cycle is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

using vantor::testhost::TestHost;
using vantor::wine_tests::AddonPath;

// The process's handles. Wine's GetProcessHandleCount reports 0, so when it
// does, the system's handle table is counted for this process instead.
struct HandleEntry {
  ULONG owner_pid;
  BYTE object_type;
  BYTE flags;
  USHORT value;
  void* object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

DWORD HandleCount() {
  DWORD count = 0;
  EXPECT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &count));
  if (count != 0) return count;
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<uint8_t> buffer(1 << 16);
  constexpr ULONG kSystemHandleInformation = 16;
  LONG status = 0;
  for (int i = 0; i < 16; ++i) {
    ULONG needed = 0;
    status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status != static_cast<LONG>(0xC0000004)) break;  // STATUS_INFO_LENGTH_MISMATCH
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const DWORD pid = ::GetCurrentProcessId();
  for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].owner_pid == pid ? 1 : 0;
  return count;
}

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::GameCommand;

// Threads of the game that live across the add-on's loads and unloads, as a
// game's render threads do. RunOnEach runs the job on each of them, one after
// the other: a lock that threads contend for gets a handle from Wine the first
// time they do, at whatever cycle that happens, and the test host's locks
// would then move the count. Windows threads and events, made at the start,
// for the same reason.
class GameThreads {
 public:
  explicit GameThreads(int count) : workers_(static_cast<size_t>(count)) {
    for (Worker& w : workers_) {
      w.owner = this;
      w.go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      w.done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    for (size_t i = 0; i < workers_.size(); ++i) {
      workers_[i].index = static_cast<int>(i);
      workers_[i].thread = ::CreateThread(nullptr, 0, &Loop, &workers_[i], 0, nullptr);
    }
  }
  ~GameThreads() {
    stop_ = true;
    for (Worker& w : workers_) ::SetEvent(w.go);
    for (Worker& w : workers_) {
      ::WaitForSingleObject(w.thread, INFINITE);
      for (HANDLE h : {w.thread, w.go, w.done}) ::CloseHandle(h);
    }
  }
  void RunOnEach(std::function<void(int)> job) {
    job_ = std::move(job);
    for (Worker& w : workers_) {
      ::SetEvent(w.go);
      ::WaitForSingleObject(w.done, INFINITE);
    }
  }

 private:
  struct Worker {
    GameThreads* owner = nullptr;
    int index = 0;
    HANDLE thread = nullptr, go = nullptr, done = nullptr;
  };
  static DWORD WINAPI Loop(void* argument) {
    auto* w = static_cast<Worker*>(argument);
    for (;;) {
      ::WaitForSingleObject(w->go, INFINITE);
      if (w->owner->stop_) return 0;
      w->owner->job_(w->index);
      ::SetEvent(w->done);
    }
  }

  std::vector<Worker> workers_;
  std::function<void(int)> job_;
  volatile bool stop_ = false;
};

// The game's device and command lists: C++ objects that live across the
// add-on's loads and unloads (their locks are the test host's, made once),
// announced to each load and taken back before its unload.
struct GameObjects {
  FakeDevice device{host::device_api::d3d12};
  std::deque<FakeCommandList> lists;  // one per game thread
  explicit GameObjects(int threads) {
    for (int i = 0; i < threads; ++i) lists.emplace_back(device);
  }
};

// The game's work between a load and an unload, on each game thread: its
// command list, pipelines of a colour-table builder, a composite and a shader
// the add-on does not know, each bound and dispatched.
void PlayOnThreads(TestHost& host, GameThreads& threads, GameObjects& game) {
  FakeDevice& device = game.device;
  Fire<Event::init_device>(host, static_cast<host::Device*>(&device));
  const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                     host::descriptor_type::texture_shader_resource_view};
  std::vector<host::pipeline_layout_param> params = {
      host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute})};
  for (int i = 0; i < 5; ++i) {
    params.push_back(host::pipeline_layout_param(host::pipeline_layout_param_type::descriptor_table, 1, &range));
  }
  const host::pipeline_layout layout = vantor::testhost::GameCreatePipelineLayout(host, device, params);
  threads.RunOnEach([&](int index) {
    FakeCommandList& list = game.lists[static_cast<size_t>(index)];
    list.ClearCommands();
    Fire<Event::init_command_list>(host, static_cast<host::CommandList*>(&list));
    for (uint32_t hash : {0x2adf1b15u, 0xd7e6418au, 0x12345678u}) {
      const std::vector<uint8_t> code = vantor::testhost::ShaderCodeWithCrc(hash);
      host::shader_desc desc;
      desc.code = code.data();
      desc.code_size = code.size();
      const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
      const host::pipeline pipeline = vantor::testhost::GameCreatePipeline(host, device, layout, {subobject});
      GameCommand<Event::bind_pipeline>(host, list, host::pipeline_stage::compute_shader, pipeline);
      GameCommand<Event::dispatch>(host, list, 8u, 8u, 1u);
      GameCommand<Event::draw>(host, list, 3u, 1u, 0u, 0u);
      vantor::testhost::GameDestroyPipeline(host, device, pipeline);
    }
    Fire<Event::destroy_command_list>(host, static_cast<host::CommandList*>(&list));
  });
  vantor::testhost::GameDestroyPipelineLayout(host, device, layout);
  Fire<Event::destroy_device>(host, static_cast<host::Device*>(&device));
}

bool LoadAndUnload(GameThreads* threads = nullptr, GameObjects* game = nullptr) {
  TestHost host;
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  if (module == nullptr) return false;
  if (threads != nullptr) PlayOnThreads(host, *threads, *game);
  return ::FreeLibrary(module) != 0 && host.registrations().empty();
}

TEST(WineAddonHandles, TwentyLoadsAndUnloadsLeaveTheHandleCountWhereItStarted) {
  // One cycle first: what the loader and Wine keep after the first load of a
  // DLL stays for the process, not per cycle.
  ASSERT_TRUE(LoadAndUnload());
  const DWORD before = HandleCount();
  ASSERT_GT(before, 0u) << "GetProcessHandleCount reports no handles";
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(LoadAndUnload()) << "cycle " << i;
  EXPECT_EQ(HandleCount(), before) << "handles before the cycles: " << before;
}

// The game's threads that ran the add-on's handlers live on after it unloads:
// nothing the add-on's runtime keeps per thread may stay behind with them.
TEST(WineAddonHandles, HandlersOnFourGameThreadsLeaveNoHandlesBehindTheUnload) {
  GameThreads threads(4);
  GameObjects game(4);
  ASSERT_TRUE(LoadAndUnload(&threads, &game));
  const DWORD before = HandleCount();
  ASSERT_GT(before, 0u) << "GetProcessHandleCount reports no handles";
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(LoadAndUnload(&threads, &game)) << "cycle " << i;
  EXPECT_EQ(HandleCount(), before) << "handles before the cycles: " << before;
}

}  // namespace
