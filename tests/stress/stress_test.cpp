// Threads playing the game against the loaded add-on at once: each creates the
// tone-map layout and its pipelines, binds and dispatches them on its own
// command list, and hands the set to another thread, which dispatches with it
// and destroys it; meanwhile one thread edits settings in the overlay. Run
// under ThreadSanitizer (the `tsan` preset) it shows the add-on's locking; in
// every build it shows that nothing is left in the tracking maps afterwards.
//
// VANTOR_STRESS_THREADS and VANTOR_STRESS_ROUNDS change the size of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mods/shader/descriptor_tables.hpp"
#include "testhost/native_addon.hpp"
#include "tests/support/addon_game.hpp"
#include "tests/support/environment.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::addon_game::ToneMapObjects;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// Sets of objects on their way from one thread to another.
class Handoff {
 public:
  void Put(ToneMapObjects objects) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(objects));
  }
  std::optional<ToneMapObjects> Take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    ToneMapObjects objects = std::move(queue_.front());
    queue_.pop_front();
    return objects;
  }

 private:
  std::mutex mutex_;
  std::deque<ToneMapObjects> queue_;
};

TEST(Stress, ThreadsCreateDispatchAndDestroyWhileTheOverlayEdits) {
  const int threads = vantor::test_support::PositiveFromEnvironment("VANTOR_STRESS_THREADS", 4);
  const int rounds = vantor::test_support::PositiveFromEnvironment("VANTOR_STRESS_ROUNDS", 60);
  std::printf("stress: %d threads x %d rounds\n", threads, rounds);

  vantor::addon_game::TestPrograms programs;
  TestHost test_host;
  vantor::testhost::NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  const size_t pipelines_before = vantor::utils::pipeline::SharedData()->pipelines.size();
  const size_t layouts_before = vantor::utils::pipeline_layout::SharedData()->layouts.size();

  FakeDevice device(host::device_api::d3d12);
  host::Device* d = &device;
  Fire<Event::init_device>(test_host, d);

  Handoff handoff;
  std::atomic<int> working{threads};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      FakeCommandList list(device);
      host::CommandList* c = &list;
      Fire<Event::init_command_list>(test_host, c);
      for (int round = 0; round < rounds; ++round) {
        list.ClearCommands();
        const ToneMapObjects mine = vantor::addon_game::CreateToneMapObjects(test_host, device);
        vantor::addon_game::DispatchAll(test_host, list, mine);
        handoff.Put(mine);
        // A set another thread made: recorded and destroyed here.
        if (auto theirs = handoff.Take()) {
          vantor::addon_game::DispatchAll(test_host, list, *theirs);
          vantor::addon_game::DestroyToneMapObjects(test_host, device, *theirs);
        }
      }
      Fire<Event::destroy_command_list>(test_host, c);
      --working;
    });
  }
  // The overlay: the user drags sliders while the game records.
  int frames = 0;
  while (working.load() > 0) {
    auto& ui = test_host.imgui_recorder();
    ui.MoveSlider("UI Brightness", 100.0f + static_cast<float>(frames % 200));
    ui.MoveSlider("Peak Brightness", 400.0f + static_cast<float>(frames % 600));
    ui.DrawFrame(test_host);
    ++frames;
  }
  for (auto& worker : workers) worker.join();
  while (auto left = handoff.Take()) vantor::addon_game::DestroyToneMapObjects(test_host, device, *left);
  EXPECT_GT(frames, 0);

  // Every tracking map is as it was before the game started.
  EXPECT_EQ(vantor::utils::pipeline::SharedData()->pipelines.size(), pipelines_before);
  EXPECT_EQ(vantor::utils::pipeline_layout::SharedData()->layouts.size(), layouts_before);
  EXPECT_EQ(vantor::utils::command_action::SharedData()->per_pipeline.size(), 0u);
  EXPECT_TRUE(vantor::mods::shader::descriptor_tables::SharedData()->cache.empty());
  EXPECT_TRUE(device.LivePipelineLayouts().empty());
  for (const auto& pipeline : device.LivePipelines()) ADD_FAILURE() << "pipeline left alive: " << pipeline.handle;

  Fire<Event::destroy_device>(test_host, d);
  EXPECT_EQ(device.PrivateDataCount(), 0u);
  EXPECT_EQ(vantor::utils::shader::SharedData()->runtime.size(), 0u);
  EXPECT_EQ(vantor::utils::shader::SharedData()->compile_time.size(), 0u);

  addon.Unload();
  EXPECT_TRUE(test_host.handlers().empty());
  EXPECT_TRUE(test_host.overlays().empty());
}

}  // namespace
