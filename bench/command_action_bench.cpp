// The draw and dispatch handlers of utils::command_action against an empty
// handler of the same signature, called the way the host calls them (through
// the registered function pointer), on one thread and on two threads that
// record at once, each on its own command list:
//
//   vantor_bench --benchmark_filter=CommandAction
//
// CommandAction/EmptyDraw is the baseline. CommandAction/NonMatchingDraw draws
// with a pipeline none of whose shaders is registered (the game's common case:
// seven hashes are registered for all five kinds, as mods::shader does);
// CommandAction/MatchedDispatch dispatches a pipeline whose compute shader is
// registered, with a callback that asks for nothing. Counters:
//   x_empty          time per call / time per call of the empty handler, both
//                    measured by the same thread right after each other
//   allocs_per_call  heap allocations (malloc and operator new) per call, once
//                    each thread has made its per-thread state
//
// The command lists give their private data from one slot without a lock, so
// that the host's own lookup cost does not hide the handler's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/lean_command_list.hpp"
#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/command_action/command_action.hpp"

// ---- allocation count --------------------------------------------------------
// Every allocation of the process goes through malloc (operator new and the
// process-heap allocator included); counted while a measured loop runs.
namespace {
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};
}  // namespace

extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;

void* malloc(size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
}

namespace {

namespace host = vantor::host;
namespace testhost = vantor::testhost;
namespace ca = vantor::utils::command_action;
using host::Event;
using vantor::bench::LeanCommandList;

void NothingAsked(ca::ActionContext*, void*, ca::CommandActionResult*) {}

bool EmptyDraw(host::CommandList*, uint32_t, uint32_t, uint32_t, uint32_t) { return false; }
bool EmptyDispatch(host::CommandList*, uint32_t, uint32_t, uint32_t) { return false; }

// The seven hashes of the game's replaced shaders.
constexpr uint32_t kRegistered[7] = {0x1A2B3C4D, 0x22222222, 0x33333333, 0x44444444,
                                     0x55555555, 0x66666666, 0x77777777};

struct Scene {
  testhost::TestHost host;
  testhost::FakeDevice device{host::device_api::d3d12};
  std::vector<std::vector<uint8_t>> codes;
  std::vector<host::shader_desc> descs;
  LeanCommandList lists[2] = {LeanCommandList(&device), LeanCommandList(&device)};
  host::EventHandler<Event::draw> draw = nullptr;
  host::EventHandler<Event::dispatch> dispatch = nullptr;
  int owner = 0;

  host::pipeline MakePipeline(std::vector<std::pair<host::pipeline_subobject_type, uint32_t>> shaders) {
    codes.reserve(16);
    descs.reserve(16);
    std::vector<host::pipeline_subobject> subobjects;
    for (const auto& [type, hash] : shaders) {
      codes.push_back(testhost::ShaderCodeWithCrc(hash));
      descs.push_back({codes.back().data(), codes.back().size(), nullptr, 0, nullptr, nullptr});
      subobjects.push_back({type, 1, &descs.back()});
    }
    const host::pipeline handle{testhost::NextHandle()};
    const auto count = static_cast<uint32_t>(subobjects.size());
    testhost::Fire<Event::create_pipeline>(host, static_cast<host::Device*>(&device), host::pipeline_layout{}, count,
                                           subobjects.data());
    testhost::Fire<Event::init_pipeline>(host, static_cast<host::Device*>(&device), host::pipeline_layout{}, count,
                                         subobjects.data(), handle);
    return handle;
  }

  Scene() {
    const ca::ActionCallbacks callbacks = {&NothingAsked, &NothingAsked, &NothingAsked, &NothingAsked, &NothingAsked};
    for (uint32_t hash : kRegistered) ca::Register(&owner, &owner, ca::kAllActions, hash, callbacks);
    ca::Attach(1);
    const host::pipeline graphics = MakePipeline({{host::pipeline_subobject_type::vertex_shader, 0x0BADF00D},
                                                  {host::pipeline_subobject_type::pixel_shader, 0x0DDBA11}});
    const host::pipeline compute = MakePipeline({{host::pipeline_subobject_type::compute_shader, kRegistered[3]}});
    for (LeanCommandList& list : lists) {
      auto* cmd = static_cast<host::CommandList*>(&list);
      testhost::Fire<Event::init_command_list>(host, cmd);
      testhost::Fire<Event::bind_pipeline>(host, cmd, host::pipeline_stage::all_graphics, graphics);
      testhost::Fire<Event::bind_pipeline>(host, cmd, host::pipeline_stage::compute_shader, compute);
    }
    draw = reinterpret_cast<host::EventHandler<Event::draw>>(host.Handlers(static_cast<uint32_t>(Event::draw)).at(0));
    dispatch =
        reinterpret_cast<host::EventHandler<Event::dispatch>>(host.Handlers(static_cast<uint32_t>(Event::dispatch)).at(0));
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene();  // lives until the process ends
  return *scene;
}

host::CommandList* ListOf(const benchmark::State& state) {
  return &TheScene().lists[static_cast<size_t>(state.thread_index()) % 2];
}

// Runs `call` for the state's iterations, then the same number of calls of
// `empty`, and reports the ratio of the two and the allocations per call.
// Each thread calls once before the loop, so that the per-thread state the
// handlers keep is made before counting starts; thread 0 starts counting in
// its first iteration, after every thread has passed the loop's start.
template <class Call, class Empty>
void Measure(benchmark::State& state, Call call, Empty empty) {
  using Clock = std::chrono::steady_clock;
  benchmark::DoNotOptimize(call());
  bool start_counting = state.thread_index() == 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (start_counting) {
      start_counting = false;
      allocations.store(0);
      counting.store(true);
    }
    benchmark::DoNotOptimize(call());
  }
  const auto handler_time = Clock::now() - start;
  if (state.thread_index() == 0) counting.store(false);

  const auto empty_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) benchmark::DoNotOptimize(empty());
  const auto empty_time = Clock::now() - empty_start;

  state.counters["x_empty"] = benchmark::Counter(
      static_cast<double>(handler_time.count()) / static_cast<double>(std::max<int64_t>(1, empty_time.count())),
      benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0)
    state.counters["allocs_per_call"] = static_cast<double>(allocations.load()) /
                                        static_cast<double>(state.iterations() * state.threads());
}

// The handler under test is reached through a pointer the compiler cannot see
// through, like the host's registered handlers.
host::EventHandler<Event::draw> volatile empty_draw = &EmptyDraw;
host::EventHandler<Event::dispatch> volatile empty_dispatch = &EmptyDispatch;

void BM_EmptyDraw(benchmark::State& state) {
  host::CommandList* list = ListOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(empty_draw(list, 3, 1, 0, 0));
}

void BM_NonMatchingDraw(benchmark::State& state) {
  host::CommandList* list = ListOf(state);
  const auto handler = TheScene().draw;
  Measure(state, [&] { return handler(list, 3, 1, 0, 0); }, [&] { return empty_draw(list, 3, 1, 0, 0); });
}

void BM_EmptyDispatch(benchmark::State& state) {
  host::CommandList* list = ListOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(empty_dispatch(list, 8, 4, 1));
}

void BM_MatchedDispatch(benchmark::State& state) {
  host::CommandList* list = ListOf(state);
  const auto handler = TheScene().dispatch;
  Measure(state, [&] { return handler(list, 8, 4, 1); }, [&] { return empty_dispatch(list, 8, 4, 1); });
}

void SceneFirst(const benchmark::State&) { TheScene(); }

BENCHMARK(BM_EmptyDraw)->Name("CommandAction/EmptyDraw")->Setup(SceneFirst)->Threads(1)->Threads(2);
BENCHMARK(BM_NonMatchingDraw)->Name("CommandAction/NonMatchingDraw")->Setup(SceneFirst)->Threads(1)->Threads(2);
BENCHMARK(BM_EmptyDispatch)->Name("CommandAction/EmptyDispatch")->Setup(SceneFirst)->Threads(1)->Threads(2);
BENCHMARK(BM_MatchedDispatch)->Name("CommandAction/MatchedDispatch")->Setup(SceneFirst)->Threads(1)->Threads(2);

}  // namespace
