// A family add-on attaching and detaching while the game creates and destroys
// pipelines: one thread adds and removes callbacks of the pipeline utility's
// shared lists (init, destroy, change: what another add-on of the family does
// when it attaches), while other threads create and destroy pipelines through
// the loaded add-on, whose handlers walk those lists. Under ThreadSanitizer
// (the `tsan` preset) a list that is changed in place shows as a race, under
// AddressSanitizer (the `sanitize` preset) as a read of freed memory; in every
// build every callback that stays listed must be called.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "testhost/native_addon.hpp"
#include "tests/support/addon_game.hpp"
#include "tests/support/environment.hpp"

namespace {

namespace host = vantor::host;
namespace pipeline = vantor::utils::pipeline;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

std::atomic<uint64_t> init_calls{0};
std::atomic<uint64_t> destroy_calls{0};
std::atomic<uint64_t> change_calls{0};
std::atomic<uint64_t> kept_calls{0};

// Eight distinct functions of each kind, so that each addition grows the list.
template <int N>
void OnInit(pipeline::PipelineRecord&, uint32_t, const host::pipeline_subobject*) {
  init_calls.fetch_add(1, std::memory_order_relaxed);
}
template <int N>
void OnDestroy(const pipeline::PipelineRecord&) {
  destroy_calls.fetch_add(1, std::memory_order_relaxed);
}
template <int N>
void OnChange() {
  change_calls.fetch_add(1, std::memory_order_relaxed);
}
// Listed for the whole run: every pipeline's init must reach it.
void KeptInit(pipeline::PipelineRecord&, uint32_t, const host::pipeline_subobject*) {
  kept_calls.fetch_add(1, std::memory_order_relaxed);
}

template <int... N>
void AddAll(std::integer_sequence<int, N...>) {
  (pipeline::AddInitCallback(&OnInit<N>), ...);
  (pipeline::AddDestroyCallback(&OnDestroy<N>), ...);
  (pipeline::AddChangeCallback(&OnChange<N>), ...);
}
template <int... N>
void RemoveAll(std::integer_sequence<int, N...>) {
  (pipeline::RemoveInitCallback(&OnInit<N>), ...);
  (pipeline::RemoveDestroyCallback(&OnDestroy<N>), ...);
  (pipeline::RemoveChangeCallback(&OnChange<N>), ...);
}

TEST(Stress, CallbackListsChangeWhileThreadsCreateAndDestroyPipelines) {
  const int threads = vantor::test_support::PositiveFromEnvironment("VANTOR_STRESS_THREADS", 4);
  const int rounds = vantor::test_support::PositiveFromEnvironment("VANTOR_STRESS_ROUNDS", 60);
  std::printf("callback lists: %d threads x %d rounds against one changing thread\n", threads, rounds);

  vantor::addon_game::TestPrograms programs;
  TestHost test_host;
  vantor::testhost::NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  FakeDevice device(host::device_api::d3d12);
  host::Device* d = &device;
  Fire<host::Event::init_device>(test_host, d);
  pipeline::AddInitCallback(&KeptInit);
  init_calls = destroy_calls = change_calls = kept_calls = 0;

  std::atomic<int> working{threads};
  std::atomic<uint64_t> created{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        const auto objects = vantor::addon_game::CreateToneMapObjects(test_host, device);
        created.fetch_add(objects.pipelines.size(), std::memory_order_relaxed);
        vantor::addon_game::DestroyToneMapObjects(test_host, device, objects);
      }
      --working;
    });
  }
  // The other add-on of the family, attaching and detaching meanwhile.
  int changes = 0;
  while (working.load() > 0) {
    AddAll(std::make_integer_sequence<int, 8>());
    RemoveAll(std::make_integer_sequence<int, 8>());
    ++changes;
  }
  for (auto& worker : workers) worker.join();
  std::printf("callback lists: %d attach/detach rounds; %llu init, %llu destroy, %llu change calls\n", changes,
              static_cast<unsigned long long>(init_calls.load()), static_cast<unsigned long long>(destroy_calls.load()),
              static_cast<unsigned long long>(change_calls.load()));

  EXPECT_GT(changes, 0);
  // The callback listed throughout saw every pipeline; the lists hold only it again.
  EXPECT_EQ(kept_calls.load(), created.load());
  pipeline::RemoveInitCallback(&KeptInit);
  const pipeline::PipelineSharedData* data = pipeline::SharedData();
  ASSERT_NE(data, nullptr);
  for (auto callback : data->init_list.Snapshot()) EXPECT_NE(callback, &KeptInit);
  for (auto callback : data->init_list.Snapshot()) EXPECT_NE(callback, &OnInit<0>);
  for (auto callback : data->destroy_list.Snapshot()) EXPECT_NE(callback, &OnDestroy<0>);
  for (auto callback : data->change_list.Snapshot()) EXPECT_NE(callback, &OnChange<0>);

  Fire<host::Event::destroy_device>(test_host, d);
  addon.Unload();
  EXPECT_TRUE(test_host.handlers().empty());
}

}  // namespace
