// utils::swapchain through the host's events: attach, device records with
// their runtimes and back-buffer description, and command list records with
// render targets and nested render passes.
#include <gtest/gtest.h>

#include <string>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace {

namespace host = vantor::host;
namespace swapchain = vantor::utils::swapchain;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeCommandQueue;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeEffectRuntime;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// The log prints pointers as decimal numbers, so the expected lines are built the same way.
std::string Decimal(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// The numbers are arbitrary handles. The tests only compare them and never look behind them.
host::resource_view View(uint64_t v) { return host::resource_view{v}; }

// Attaches the handlers before each test and detaches them after it. Attaching writes log lines of
// its own, so the log is cleared last in SetUp and the tests can count lines from zero.
class SwapchainRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    swapchain::Attach(1);
    test_host_.ClearLog();
  }
  void TearDown() override {
    swapchain::Attach(0);
    vantor::binding::ResetForTesting();
  }

  // Returns a copy of the recorded views. An empty result means either no targets or no record, so
  // tests that must tell the two apart check GetCommandListRecord itself.
  std::vector<host::resource_view> Views(const host::CommandList& list) {
    const auto* record = swapchain::GetCommandListRecord(&list);
    if (record == nullptr) return {};
    return {record->render_target_views.begin(), record->render_target_views.end()};
  }

  TestHost test_host_;
  FakeDevice device_{host::device_api::d3d12};
};

// Does without the fixture, whose SetUp would already have attached and cleared the lines checked
// here. The second Attach(1) must add neither handlers nor log lines.
TEST(SwapchainAttach, RegistersItsHandlersTheLimiterAndResourceUtilOnce) {
  vantor::binding::ResetForTesting();
  TestHost test_host;
  swapchain::Attach(1);
  swapchain::Attach(1);
  EXPECT_EQ(test_host.LogLines(), (std::vector<std::string>{"utils::swapchain attached.", "ResourceUtil attached."}));
  // Its own eleven events, init/destroy_swapchain shared with ResourceUtil.
  for (uint32_t event : {0u, 1u, 2u, 3u, 9u, 10u, 39u, 40u, 41u}) {
    EXPECT_EQ(test_host.Handlers(event).size(), 1u) << "event " << event;
  }
  // Events 6 and 8 are the shared pair: one handler from each of the two subsystems.
  EXPECT_EQ(test_host.Handlers(6).size(), 2u);
  EXPECT_EQ(test_host.Handlers(8).size(), 2u);
  for (uint32_t event : {14u, 16u, 17u, 19u}) EXPECT_EQ(test_host.Handlers(event).size(), 1u) << "event " << event;
  ASSERT_EQ(test_host.Handlers(74).size(), 1u);
  EXPECT_EQ(test_host.Handlers(74)[0], reinterpret_cast<void*>(&swapchain::OnPresent));

  // Every present runs the limiter.
  swapchain::Limiter().SetTarget(1e6f);
  // At a million frames per second the period is 1e9 / 1e6 = 1000 ns, so the present hardly waits.
  // The target has to be above zero, because otherwise the limiter returns without reading the
  // clock and the time below would not move.
  const int64_t before = swapchain::Limiter().last_frame_time();
  Fire<Event::present>(test_host, nullptr, nullptr, nullptr, nullptr, 0u, nullptr);
  EXPECT_GT(swapchain::Limiter().last_frame_time(), before);
  // The limiter is reached through a global accessor and keeps its state after this test, so it is
  // turned off again and run once with the zero target.
  swapchain::Limiter().SetTarget(0.0f);
  swapchain::Limiter().OnPresent();

  swapchain::Attach(0);
  // A single Attach(0) undoes both Attach(1) calls: attaching is not counted.
  EXPECT_TRUE(test_host.handlers().empty());
  vantor::binding::ResetForTesting();
}

// GetBackBufferDesc has two kinds of "nothing": no value when the device has no record, and a
// description of type unknown when the record exists but its swap chain is gone.
TEST_F(SwapchainRecords, DeviceRecordKeepsTheCurrentBackBufferDescription) {
  Fire<Event::init_device>(test_host_, &device_);
  const auto* record = device_.get_private_data<swapchain::DeviceRecord>(swapchain::kDeviceRecordId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->color_space, host::color_space::unknown);
  EXPECT_TRUE(record->runtimes.value.empty());

  const host::resource_desc desc(host::resource_type::texture_2d, 2560, 1440, 1, 1, host::format::r10g10b10a2_unorm,
                                 1, host::memory_heap::gpu_only, host::resource_usage::render_target);
  FakeSwapchain chain(device_, 3, desc);
  // Index 2 is the last of the three buffers. It is set before the event because the handler runs
  // inside Fire.
  chain.SetCurrentBackBufferIndex(2);
  Fire<Event::init_swapchain>(test_host_, &chain, false);
  auto stored = swapchain::GetBackBufferDesc(&device_);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->texture.width, 2560u);
  EXPECT_EQ(stored->texture.format, host::format::r10g10b10a2_unorm);

  // Destroying a swap chain the description did not come from leaves it.
  const host::resource_desc other_desc(host::resource_type::texture_2d, 800, 600, 1, 1,
                                       host::format::r8g8b8a8_unorm, 1, host::memory_heap::gpu_only,
                                       host::resource_usage::render_target);
  FakeSwapchain other(device_, 2, other_desc);
  Fire<Event::init_swapchain>(test_host_, &other, false);
  // Announcing `chain` again after `other` makes it the latest source of the description, so
  // destroying `other` next must leave the width at 2560 and not clear it.
  Fire<Event::init_swapchain>(test_host_, &chain, true);
  Fire<Event::destroy_swapchain>(test_host_, &other, false);
  stored = swapchain::GetBackBufferDesc(&device_);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->texture.width, 2560u);

  // Destroying the source resets the description to its default but keeps the record, so the
  // optional still holds a value.
  Fire<Event::destroy_swapchain>(test_host_, &chain, false);
  stored = swapchain::GetBackBufferDesc(&device_);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, host::resource_type::unknown);
  EXPECT_EQ(stored->texture.width, 0u);

  // The record goes with the device, so `record` must not be read from here on.
  Fire<Event::destroy_device>(test_host_, &device_);
  EXPECT_EQ(device_.PrivateDataCount(), 0u);
  EXPECT_FALSE(swapchain::GetBackBufferDesc(&device_).has_value());
  // Swap chains of a device without record are ignored.
  Fire<Event::init_swapchain>(test_host_, &chain, true);
  // Covers the whole test: none of these events logs, not even the one for a device without a
  // record, unlike init_effect_runtime.
  EXPECT_TRUE(test_host_.log().empty());
}

// Level 2 is used when the device has no record or its colour space is unknown, and level 3 when
// the colour space is known.
TEST_F(SwapchainRecords, EffectRuntimesAreCountedPerDeviceAndLoggedWithTheColourSpace) {
  FakeCommandQueue queue(device_);
  FakeEffectRuntime runtime(device_, queue);
  // Fired before init_device on purpose, so the handler finds no record and only logs.
  Fire<Event::init_effect_runtime>(test_host_, &runtime);
  ASSERT_EQ(test_host_.log().size(), 1u);
  EXPECT_EQ(test_host_.log()[0].level, 2);
  EXPECT_EQ(test_host_.log()[0].text, "utils::swapchain::OnInitEffectRuntime(No device data: " + Decimal(&device_) + ")");
  test_host_.ClearLog();

  Fire<Event::init_device>(test_host_, &device_);
  Fire<Event::init_effect_runtime>(test_host_, &runtime);
  // The same runtime again: its line loses the "(new)" mark, and the list below still holds it
  // once.
  Fire<Event::init_effect_runtime>(test_host_, &runtime);
  const std::string prefix = "utils::swapchain::OnInitEffectRuntime(Runtime: " + Decimal(&runtime);
  ASSERT_EQ(test_host_.log().size(), 2u);
  // The space between "(new)" and the comma is part of the logged text.
  EXPECT_EQ(test_host_.log()[0].text, prefix + " (new) , colorspace: unknown)");
  EXPECT_EQ(test_host_.log()[1].text, prefix + ", colorspace: unknown)");
  EXPECT_EQ(test_host_.log()[1].level, 2);
  // An unknown colour space is logged but not handed to the runtime.
  EXPECT_TRUE(runtime.ColorSpaceCalls().empty());
  EXPECT_EQ(swapchain::GetEffectRuntimes(&device_), std::vector<host::EffectRuntime*>{&runtime});
  test_host_.ClearLog();

  // A known colour space is handed to each runtime and logged at info level.
  ASSERT_TRUE(swapchain::SetColorSpace(&device_, host::color_space::hdr10_st2084));
  // Created after the colour space was set, so the one call checked below must come from the init
  // event.
  FakeEffectRuntime second(device_, queue);
  Fire<Event::init_effect_runtime>(test_host_, &second);
  ASSERT_EQ(test_host_.log().size(), 1u);
  EXPECT_EQ(test_host_.log()[0].level, 3);
  EXPECT_EQ(test_host_.log()[0].text, "utils::swapchain::OnInitEffectRuntime(Runtime: " + Decimal(&second) +
                                          " (new) , colorspace: hdr10_st2084)");
  EXPECT_EQ(second.ColorSpaceCalls(), std::vector<host::color_space>{host::color_space::hdr10_st2084});

  // Only the destroyed runtime leaves the list; `second` stays.
  Fire<Event::destroy_effect_runtime>(test_host_, &runtime);
  EXPECT_EQ(swapchain::GetEffectRuntimes(&device_), std::vector<host::EffectRuntime*>{&second});
  Fire<Event::destroy_device>(test_host_, &device_);
  // Without a device record there is nowhere to keep the colour space, and SetColorSpace reports
  // that with false.
  EXPECT_FALSE(swapchain::SetColorSpace(&device_, host::color_space::srgb_nonlinear));
}

TEST_F(SwapchainRecords, BindingRenderTargetsReplacesViewsAndZeroTargetsOnlyTheDepthStencil) {
  FakeCommandList list(device_);
  Fire<Event::init_command_list>(test_host_, &list);
  // This pointer is read after each event below to see the updated values. It stays usable only
  // until destroy_command_list removes the record.
  const auto* record = swapchain::GetCommandListRecord(&list);
  ASSERT_NE(record, nullptr);
  // A new record starts out marked as changed, although nothing has been bound yet.
  EXPECT_EQ(record->changed, 1);
  EXPECT_EQ(record->render_pass_depth, 0);
  EXPECT_TRUE(record->render_target_views.empty());
  EXPECT_EQ(record->depth_stencil_view, host::resource_view{});

  const host::resource_view targets[] = {View(11), View(12)};
  Fire<Event::bind_render_targets_and_depth_stencil>(test_host_, &list, 2u, targets, View(20));
  EXPECT_EQ(Views(list), (std::vector<host::resource_view>{View(11), View(12)}));
  EXPECT_EQ(record->depth_stencil_view, View(20));

  const host::resource_view one[] = {View(13)};
  Fire<Event::bind_render_targets_and_depth_stencil>(test_host_, &list, 1u, one, View(20));
  // Replaced, not appended: 11 and 12 are gone and only 13 is left.
  EXPECT_EQ(Views(list), std::vector<host::resource_view>{View(13)});

  // With a count of zero the target pointer may be null. View 13 stays bound while the
  // depth-stencil view moves from 20 to 21.
  Fire<Event::bind_render_targets_and_depth_stencil>(test_host_, &list, 0u, nullptr, View(21));
  EXPECT_EQ(Views(list), std::vector<host::resource_view>{View(13)});
  EXPECT_EQ(record->depth_stencil_view, View(21));

  // A render pass's views replace the bound ones; its end leaves none.
  host::render_pass_render_target_desc pass[1];
  pass[0].view = View(31);
  // The depth-stencil description is optional; null stands for a pass without one.
  Fire<Event::begin_render_pass>(test_host_, &list, 1u, pass, nullptr);
  EXPECT_EQ(Views(list), std::vector<host::resource_view>{View(31)});
  Fire<Event::end_render_pass>(test_host_, &list);
  EXPECT_TRUE(Views(list).empty());

  Fire<Event::destroy_command_list>(test_host_, &list);
  EXPECT_EQ(swapchain::GetCommandListRecord(&list), nullptr);
  EXPECT_EQ(list.PrivateDataCount(), 0u);
  // A command list without record is left alone.
  Fire<Event::bind_render_targets_and_depth_stencil>(test_host_, &list, 2u, targets, View(20));
  Fire<Event::begin_render_pass>(test_host_, &list, 0u, nullptr, nullptr);
  Fire<Event::end_render_pass>(test_host_, &list);
  EXPECT_EQ(swapchain::GetCommandListRecord(&list), nullptr);
}

// Follows render_pass_depth through 0, 1, 2, 1, 0. Targets and the changed mark may move only on
// the steps between 0 and 1; the inner pass alters nothing but the depth.
TEST_F(SwapchainRecords, OnlyTheOutermostRenderPassRecordsAndClearsItsTargets) {
  FakeCommandList list(device_);
  Fire<Event::init_command_list>(test_host_, &list);
  // The getter gives read-only access. The test casts that away to set `changed` back to 0, so
  // that the next event shows whether it raises the mark.
  auto* record = const_cast<swapchain::CommandListRecord*>(swapchain::GetCommandListRecord(&list));
  ASSERT_NE(record, nullptr);

  host::render_pass_render_target_desc outer[2];
  outer[0].view = View(31);
  outer[1].view = View(32);
  host::render_pass_depth_stencil_desc depth;
  depth.view = View(40);
  record->changed = 0;
  Fire<Event::begin_render_pass>(test_host_, &list, 2u, outer, &depth);
  EXPECT_EQ(Views(list), (std::vector<host::resource_view>{View(31), View(32)}));
  EXPECT_EQ(record->depth_stencil_view, View(40));
  EXPECT_EQ(record->changed, 1);
  EXPECT_EQ(record->render_pass_depth, 1);

  host::render_pass_render_target_desc inner[1];
  inner[0].view = View(33);
  record->changed = 0;
  // Begins at depth 1, so view 33 is ignored and the null depth-stencil description does not clear
  // view 40.
  Fire<Event::begin_render_pass>(test_host_, &list, 1u, inner, nullptr);
  EXPECT_EQ(record->render_pass_depth, 2);
  EXPECT_EQ(Views(list), (std::vector<host::resource_view>{View(31), View(32)}));
  EXPECT_EQ(record->depth_stencil_view, View(40));
  EXPECT_EQ(record->changed, 0);

  // Ends the inner pass, from depth 2 to 1. The outer pass is still open and keeps both of its
  // targets.
  Fire<Event::end_render_pass>(test_host_, &list);
  EXPECT_EQ(record->render_pass_depth, 1);
  EXPECT_EQ(Views(list).size(), 2u);
  EXPECT_EQ(record->changed, 0);

  // From depth 1 to 0: the outermost end clears the targets and the depth-stencil view and marks
  // the record as changed. `changed` was still 0 before it, so the 1 comes from this event.
  Fire<Event::end_render_pass>(test_host_, &list);
  EXPECT_EQ(record->render_pass_depth, 0);
  EXPECT_TRUE(Views(list).empty());
  EXPECT_EQ(record->depth_stencil_view, host::resource_view{});
  EXPECT_EQ(record->changed, 1);

  // An end without a begin does not wrap the depth around.
  record->changed = 0;
  Fire<Event::end_render_pass>(test_host_, &list);
  EXPECT_EQ(record->render_pass_depth, 0);
  EXPECT_EQ(record->changed, 0);
  // Shows that the depth is still usable after the stray end: starting from 0 this pass is the
  // outermost, so view 33, ignored as an inner target above, is now recorded.
  Fire<Event::begin_render_pass>(test_host_, &list, 1u, inner, nullptr);
  EXPECT_EQ(Views(list), std::vector<host::resource_view>{View(33)});
  EXPECT_EQ(record->depth_stencil_view, host::resource_view{});

  Fire<Event::destroy_command_list>(test_host_, &list);
}

}  // namespace
