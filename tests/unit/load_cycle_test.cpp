// Loading and unloading the add-on 100 times, each time with a device, a
// command list, the tone-map layout, pipelines, dispatches and an overlay
// frame: nothing is left behind and no handler stays registered, whether the
// game destroys its device before the add-on goes or the device outlives it.
// The heap in use after the first cycles must not grow over the rest (the
// allocator's own count under the sanitize preset), and LeakSanitizer finds
// nothing unreachable.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "testhost/native_addon.hpp"
#include "tests/support/addon_game.hpp"
#include "tests/support/heap_in_use.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::NativeAddon;
using vantor::testhost::TestHost;

constexpr int kCycles = 100;
constexpr int kWarmUp = 10;
// Room for the allocator's own bookkeeping; a lost device record or command
// list record costs more than this over ninety cycles.
constexpr size_t kSlack = 16 * 1024;

enum class DeviceEnd { kBeforeUnload, kAfterUnload };

// One game session with the add-on loaded. Returns the problems seen, empty when none.
std::string Cycle(DeviceEnd end) {
  std::string problems;
  auto device = std::make_unique<FakeDevice>(host::device_api::d3d12);
  auto list = std::make_unique<FakeCommandList>(*device);
  {
    TestHost test_host;
    NativeAddon addon;
    if (!addon.Load()) return "the add-on refused to load";
    host::Device* d = device.get();
    host::CommandList* c = list.get();
    Fire<Event::init_device>(test_host, d);
    Fire<Event::init_command_list>(test_host, c);
    const auto objects = vantor::addon_game::CreateToneMapObjects(test_host, *device);
    vantor::addon_game::DispatchAll(test_host, *list, objects);
    test_host.imgui_recorder().MoveSlider("UI Brightness", 250.0f);
    test_host.imgui_recorder().DrawFrame(test_host);
    if (end == DeviceEnd::kBeforeUnload) {
      vantor::addon_game::DestroyToneMapObjects(test_host, *device, objects);
      Fire<Event::destroy_command_list>(test_host, c);
      Fire<Event::destroy_device>(test_host, d);
    }
    addon.Unload();
    if (!test_host.handlers().empty()) problems += "handlers left registered; ";
    if (!test_host.overlays().empty()) problems += "overlay left registered; ";
    if (!test_host.registrations().empty()) problems += "add-on left registered; ";
  }
  // What the add-on hung on the game's objects goes with it.
  if (device->PrivateDataCount() != 0) problems += "device private data left; ";
  if (list->PrivateDataCount() != 0) problems += "command list private data left; ";
  list.reset();
  device.reset();
  return problems;
}

class LoadCycles : public testing::TestWithParam<DeviceEnd> {};

TEST_P(LoadCycles, NothingIsLeftAfterAHundredLoadsAndUnloads) {
  vantor::addon_game::TestPrograms programs;
  size_t after_warm_up = 0;
  std::string first_problems;
  for (int i = 0; i < kCycles; ++i) {
    const std::string problems = Cycle(GetParam());
    if (!problems.empty() && first_problems.empty()) first_problems = "cycle " + std::to_string(i) + ": " + problems;
    if (i + 1 == kWarmUp) after_warm_up = vantor::test_support::HeapInUse();
  }
  EXPECT_EQ(first_problems, "");
  const size_t at_end = vantor::test_support::HeapInUse();
  EXPECT_LE(at_end, after_warm_up + kSlack)
      << "the heap grew by " << (at_end - after_warm_up) << " bytes over " << (kCycles - kWarmUp) << " cycles";
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable memory";
#endif
}

INSTANTIATE_TEST_SUITE_P(, LoadCycles, testing::Values(DeviceEnd::kBeforeUnload, DeviceEnd::kAfterUnload),
                         [](const testing::TestParamInfo<DeviceEnd>& info) {
                           return info.param == DeviceEnd::kBeforeUnload ? std::string("DevicesDestroyedFirst")
                                                                         : std::string("DeviceOutlivesTheAddon");
                         });

}  // namespace
