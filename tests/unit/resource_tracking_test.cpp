// ResourceUtil through the host's events: resource and view records, back
// buffers, the destroy checks with their log lines, handle reuse, the callback
// lists and content hashing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/resource/resource.hpp"
#include "utils/shader/shader_hash.hpp"

namespace {

namespace host = vantor::host;
namespace resource = vantor::utils::resource;
using host::Event;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::NextHandle;
using vantor::testhost::TestHost;

// Fires host events at a TestHost and checks what ResourceUtil makes of them in its shared
// resource and view maps, its callback lists and its log. The fixture attaches in SetUp, adds
// callbacks that count into one global, and detaches in TearDown. Tests create objects with
// InitResource and InitView, or fire an event themselves when they need a given handle, then read
// the state back through Record, View and InViewSet. Expected log text comes from Line, and
// ExpectOnlyLine empties the log after a match, so each later log check covers only newer events.
std::string Hex(uint64_t handle) { return vantor::binding::log::Format("", vantor::binding::log::Handle(handle)); }
// "utils::resource::<function>(<text><handle>)"
std::string Line(const char* function, const std::string& text, uint64_t handle) {
  // The first and last characters are cut off because Line puts its own parentheses around the
  // text and the handle together.
  std::string hex = Hex(handle);  // "(0x...)"
  return std::string("utils::resource::") + function + "(" + text + hex.substr(1, hex.size() - 2) + ")";
}

// The samples come before the levels here, while the resource_desc constructor takes levels first.
// Texture2d(16, 8, f, 1, 1, 3) therefore means one layer, one sample and three levels.
host::resource_desc Texture2d(uint32_t width, uint32_t height, host::format format, uint16_t layers = 1,
                              uint16_t samples = 1, uint16_t levels = 1,
                              host::resource_flags flags = host::resource_flags::none) {
  return host::resource_desc(host::resource_type::texture_2d, width, height, layers, levels, format, samples,
                             host::memory_heap::gpu_only, host::resource_usage::shader_resource, flags);
}

// Counts of the callback lists, recorded by plain functions as the lists hold.
struct Counts {
  int init_resource = 0;
  int destroy_resource = 0;
  int init_view = 0;
  int destroy_view = 0;
  int change = 0;
  // Handles in the order their destroy callbacks ran, so back() is the latest one.
  std::vector<uint64_t> destroyed_resources;
  std::vector<uint64_t> destroyed_views;
};
// Global because callbacks without captures cannot reach the fixture. SetUp resets it for each
// test. Nothing guards it against concurrent use, so a test with several threads has to clear the
// callback lists first.
Counts counts;

// Attaches ResourceUtil afresh for each test and detaches it again, so no records or callbacks
// pass from one test to the next.
class ResourceTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    // Reads options_, so a derived fixture has to set them in its constructor, which runs before
    // SetUp.
    resource::Attach(1, options_);
    data_ = resource::SharedData();
    // A failure here skips the rest of SetUp and the test body, but TearDown still runs, which is
    // why it checks data_ for null.
    ASSERT_NE(data_, nullptr);
    // Writes the flag in both directions, so the shared block agrees with options_ whatever it
    // held before.
    data_->content_hashing = options_.content_hashing ? 1 : 0;
    counts = {};
    data_->on_init_resource.Add([](resource::ResourceRecord&) { ++counts.init_resource; });
    data_->on_destroy_resource.Add([](resource::ResourceRecord& r) {
      ++counts.destroy_resource;
      counts.destroyed_resources.push_back(r.handle.handle);
    });
    data_->on_init_view.Add([](resource::ViewRecord&) { ++counts.init_view; });
    data_->on_destroy_view.Add([](resource::ViewRecord& r) {
      ++counts.destroy_view;
      counts.destroyed_views.push_back(r.handle.handle);
    });
    data_->on_change.Add([] { ++counts.change; });
    // Attaching logs a line of its own; without this the tests that expect an empty log or a
    // single line would fail.
    test_host_.ClearLog();
  }
  // The lists and the flag are reset while the shared block still exists. Attach(0) frees the
  // block on the last leave, and data_ must not be used after it.
  void TearDown() override {
    if (data_ != nullptr) {
      data_->on_init_resource.Clear();
      data_->on_destroy_resource.Clear();
      data_->on_init_view.Clear();
      data_->on_destroy_view.Clear();
      data_->on_change.Clear();
      data_->content_hashing = 0;
    }
    resource::Attach(0);
    vantor::binding::ResetForTesting();
  }

  // Only reports a resource under a fresh handle; it creates nothing on the device. Tests about
  // handle reuse fire the event directly, since this helper cannot take a handle.
  host::resource InitResource(host::Device& device, const host::resource_desc& desc,
                              const host::subresource_data* initial_data = nullptr) {
    const host::resource handle{NextHandle()};
    Fire<Event::init_resource>(test_host_, &device, desc, initial_data, host::resource_usage::undefined, handle);
    return handle;
  }
  // Reports a view under a fresh handle. The usage and description go to the handler as given, so
  // a test can leave them undefined or empty and see what the record is completed with.
  host::resource_view InitView(host::Device& device, host::resource resource, host::resource_usage usage,
                               const host::resource_view_desc& desc) {
    const host::resource_view view{NextHandle()};
    Fire<Event::init_resource_view>(test_host_, &device, resource, usage, desc, view);
    return view;
  }
  // Returns a copy of the record, or nothing for an unrecorded handle. The copy does not follow
  // later events, so tests call this again after each one.
  std::optional<resource::ResourceRecord> Record(host::resource handle) const {
    return data_->resources.Get(handle.handle);
  }
  std::optional<resource::ViewRecord> View(host::resource_view handle) const { return data_->views.Get(handle.handle); }
  // Looks at the set inside the resource's record, not at the view's own record, so it tests the
  // link from the resource's side. If no record is visited the answer stays false.
  bool InViewSet(host::resource handle, host::resource_view view) const {
    bool member = false;
    data_->resources.Visit(handle.handle,
                           [&](const resource::ResourceRecord& r) { member = r.views.value.count(view.handle) != 0; });
    return member;
  }
  // The only line logged since the last call, with its level.
  void ExpectOnlyLine(int level, const std::string& text) {
    // The size is checked first because the next lines index the log. On failure the first line is
    // printed and the log is left as it is, since ASSERT leaves this helper early.
    ASSERT_EQ(test_host_.log().size(), 1u) << (test_host_.log().empty() ? "" : test_host_.log()[0].text);
    // The expected levels in these tests are 2 for an object that was already destroyed, and 1 for
    // an unknown handle, a clone or the wrong device.
    EXPECT_EQ(test_host_.log()[0].level, level);
    EXPECT_EQ(test_host_.log()[0].text, text);
    test_host_.ClearLog();
  }

  // Left at its defaults, which keep content hashing off for tests on the base fixture.
  resource::Options options_;
  TestHost test_host_;
  resource::ResourceSharedData* data_ = nullptr;
  // Stands for the device that owns the objects; tests that need a second device or another API
  // build their own.
  FakeDevice device_{host::device_api::d3d12};
};

// The same fixture with content hashing on, for tests that look at the hash stored in a resource's
// record.
class ResourceHashing : public ResourceTracking {
 protected:
  ResourceHashing() { options_.content_hashing = true; }
};

// Uses no fixture, because attaching and detaching are themselves under test.
TEST(ResourceAttach, RegistersItsHandlersOnceAndUpdateTextureRegionOnlyWithContentHashing) {
  vantor::binding::ResetForTesting();
  // Events that get a handler in both modes; event 25 is the one that depends on content hashing.
  const uint32_t always[] = {6, 8, 14, 16, 17, 19};
  for (bool hashing : {false, true}) {
    SCOPED_TRACE(hashing ? "with content hashing" : "without content hashing");
    TestHost test_host;
    resource::Attach(1, resource::Options{hashing});
    // The second attach must change nothing: one log line and one handler per event, not two.
    resource::Attach(1, resource::Options{hashing});
    EXPECT_TRUE(test_host.HasLogLine("ResourceUtil attached."));
    EXPECT_EQ(test_host.LogLines().size(), 1u);
    for (uint32_t event : always) EXPECT_EQ(test_host.Handlers(event).size(), 1u) << "event " << event;
    EXPECT_EQ(test_host.Handlers(25).size(), hashing ? 1u : 0u);
    EXPECT_EQ(resource::SharedData()->content_hashing, hashing ? 1 : 0);

    // One detach is enough after two attaches, which shows that the repeated attach was not
    // counted.
    resource::Attach(0);
    EXPECT_TRUE(test_host.handlers().empty());
    // The last leave frees the block: the next attach starts from a fresh
    // one, without this pass's content hashing.
    EXPECT_EQ(resource::SharedData(), nullptr);
    vantor::binding::ResetForTesting();
  }
}

TEST_F(ResourceTracking, RecordsAResourceAndReportsEachBadDestruction) {
  const host::resource_desc desc = Texture2d(64, 32, host::format::r8g8b8a8_unorm);
  const host::resource texture = InitResource(device_, desc);
  auto record = Record(texture);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->device, &device_);
  EXPECT_EQ(record->desc.texture.width, 64u);
  EXPECT_EQ(record->handle, texture);
  EXPECT_EQ(record->destroyed, 0);
  EXPECT_EQ(record->is_swap_chain, 0);
  // -1 is what a record holds until someone sets a value.
  EXPECT_EQ(record->value, -1.0f);
  EXPECT_EQ(counts.init_resource, 1);
  // Creating a resource under a new handle does not run the change list; ending a live one does.
  EXPECT_EQ(counts.change, 0);

  Fire<Event::destroy_resource>(test_host_, &device_, texture);
  EXPECT_TRUE(test_host_.log().empty());
  // The record stays in the map with its flag set instead of being erased. That is how a second
  // destruction can be told from that of a handle nobody has seen.
  EXPECT_EQ(Record(texture)->destroyed, 1);
  EXPECT_EQ(counts.destroy_resource, 1);
  EXPECT_EQ(counts.change, 1);

  Fire<Event::destroy_resource>(test_host_, &device_, texture);
  ExpectOnlyLine(2, Line("OnDestroyResource", "Resource already destroyed: ", texture.handle));
  // A repeated destruction is only logged; neither the destroy list nor the change list runs
  // again.
  EXPECT_EQ(counts.destroy_resource, 1);
  EXPECT_EQ(counts.change, 1);

  const uint64_t unknown = NextHandle();
  Fire<Event::destroy_resource>(test_host_, &device_, host::resource{unknown});
  ExpectOnlyLine(1, Line("OnDestroyResource", "Resource not found for handle: ", unknown));

  // A handle of 0 is ignored on every event.
  Fire<Event::destroy_resource>(test_host_, &device_, host::resource{});
  // With handle 0, creation has to be ignored as well, or a record would appear under key 0.
  Fire<Event::init_resource>(test_host_, &device_, desc, nullptr, host::resource_usage::undefined, host::resource{});
  EXPECT_TRUE(test_host_.log().empty());
  EXPECT_FALSE(Record(host::resource{}).has_value());

  // Destroyed on another device: reported, and destroyed all the same.
  FakeDevice other(host::device_api::d3d12);
  const host::resource second = InitResource(device_, desc);
  // Only the device passed with the event differs; the handle belongs to a live record of device_.
  Fire<Event::destroy_resource>(test_host_, &other, second);
  ExpectOnlyLine(1, Line("OnDestroyResource", "Resource destroyed on different device: ", second.handle));
  EXPECT_EQ(Record(second)->destroyed, 1);
}

TEST_F(ResourceTracking, ACloneIsNeverDestroyedDirectly) {
  const host::resource texture = InitResource(device_, Texture2d(8, 8, host::format::r8g8b8a8_unorm));
  // Sets the flag straight in the record, as the events fired here do not create clones.
  data_->resources.Modify(texture.handle, [](resource::ResourceRecord& r) { r.is_clone = 1; });
  Fire<Event::destroy_resource>(test_host_, &device_, texture);
  ExpectOnlyLine(1, Line("OnDestroyResource", "Resource is a clone, cannot destroy directly: ", texture.handle));
  // The refusal comes before any change: the record stays live and no callback runs.
  EXPECT_EQ(Record(texture)->destroyed, 0);
  EXPECT_EQ(counts.destroy_resource, 0);
}

TEST_F(ResourceTracking, BackBuffersComeAndGoWithTheirSwapChain) {
  const host::resource_desc desc = Texture2d(1920, 1080, host::format::r10g10b10a2_unorm);
  FakeSwapchain swapchain(device_, 3, desc);
  // One event has to record all three buffers, since no init_resource is fired for them.
  Fire<Event::init_swapchain>(test_host_, &swapchain, false);
  for (uint32_t i = 0; i < 3; ++i) {
    const auto record = Record(swapchain.get_back_buffer(i));
    ASSERT_TRUE(record.has_value()) << i;
    EXPECT_EQ(record->is_swap_chain, 1);
    // The event carries no usage for the buffers, so the handler itself has to record them as
    // present.
    EXPECT_EQ(record->initial_usage, host::resource_usage::present);
    EXPECT_EQ(record->desc.texture.format, host::format::r10g10b10a2_unorm);
    EXPECT_EQ(record->device, &device_);
  }
  EXPECT_EQ(counts.init_resource, 3);

  Fire<Event::destroy_swapchain>(test_host_, &swapchain, false);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Record(swapchain.get_back_buffer(i))->destroyed, 1);
  // Both lists run once per buffer, not once per swap chain.
  EXPECT_EQ(counts.destroy_resource, 3);
  EXPECT_EQ(counts.change, 3);

  // The same check as for an ordinary texture, but a swap chain buffer gets its own wording in the
  // log.
  Fire<Event::destroy_resource>(test_host_, &device_, swapchain.get_back_buffer(1));
  ExpectOnlyLine(2, Line("OnDestroyResource", "Swap chain resource already destroyed: ",
                         swapchain.get_back_buffer(1).handle));

  // A second destruction of the swap chain does not report its buffers again.
  Fire<Event::destroy_swapchain>(test_host_, &swapchain, false);
  EXPECT_EQ(counts.destroy_resource, 3);

  // A resize re-creates the records of the same handles.
  Fire<Event::init_swapchain>(test_host_, &swapchain, true);
  EXPECT_EQ(Record(swapchain.get_back_buffer(0))->destroyed, 0);
  // Still 3, because the old records had already ended when the resize replaced them.
  EXPECT_EQ(counts.destroy_resource, 3);
}

TEST_F(ResourceTracking, AReusedHandleReplacesTheRecordAndOnlyALiveOneRunsTheDestroyList) {
  const host::resource handle{NextHandle()};
  const auto first = Texture2d(16, 16, host::format::r8_unorm);
  const auto second = Texture2d(32, 8, host::format::r16_float);
  Fire<Event::init_resource>(test_host_, &device_, first, nullptr, host::resource_usage::undefined, handle);
  // Gives the first record a view, so the check for an empty set after the reuse has something to
  // prove.
  const host::resource_view view = InitView(device_, handle, host::resource_usage::shader_resource,
                                            host::resource_view_desc{});
  ASSERT_TRUE(InViewSet(handle, view));
  Fire<Event::destroy_resource>(test_host_, &device_, handle);
  ASSERT_EQ(counts.destroy_resource, 1);

  // Reused after destruction: no destroy list, no change.
  Fire<Event::init_resource>(test_host_, &device_, second, nullptr, host::resource_usage::copy_dest, handle);
  auto record = Record(handle);
  EXPECT_EQ(record->destroyed, 0);
  EXPECT_EQ(record->desc.texture.width, 32u);
  EXPECT_EQ(record->initial_usage, host::resource_usage::copy_dest);
  // The replacement starts with no views, although the view made for the old resource was never
  // destroyed.
  EXPECT_TRUE(record->views.value.empty());
  EXPECT_EQ(counts.destroy_resource, 1);
  EXPECT_EQ(counts.init_resource, 2);
  // The one change dates from the destruction; replacing a record that has already ended adds
  // none.
  EXPECT_EQ(counts.change, 1);

  // Reused while live (a destruction the host never reported): the old record
  // ends through the destroy list, and the change list runs.
  Fire<Event::init_resource>(test_host_, &device_, first, nullptr, host::resource_usage::undefined, handle);
  EXPECT_EQ(counts.destroy_resource, 2);
  EXPECT_EQ(counts.destroyed_resources.back(), handle.handle);
  EXPECT_EQ(counts.init_resource, 3);
  EXPECT_EQ(counts.change, 2);
  // The stored description is the new one, so the old record was ended first and then replaced.
  EXPECT_EQ(Record(handle)->desc.texture.width, 16u);
  EXPECT_TRUE(test_host_.log().empty());
}

// An empty view description is filled in from the resource: four samples select the multisampled
// type, and the format is the texture's own.
TEST_F(ResourceTracking, ATypelessViewOfAFourSampleTextureIsRecordedAsMultisampled2d) {
  const host::resource texture = InitResource(device_, Texture2d(1280, 720, host::format::r16g16b16a16_float, 1, 4));
  const host::resource_view view =
      InitView(device_, texture, host::resource_usage::shader_resource, host::resource_view_desc{});
  const auto record = View(view);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->desc.type, host::resource_view_type::texture_2d_multisample);
  EXPECT_EQ(record->desc.format, host::format::r16g16b16a16_float);
  // Levels and layers become the "all" constants rather than the texture's actual counts of 1.
  EXPECT_EQ(record->desc.texture.level_count, host::kAllLevels);
  EXPECT_EQ(record->desc.texture.layer_count, host::kAllLayers);
  EXPECT_EQ(record->resource, texture);
  // The view's record carries the resource's description too, so readers need no second lookup.
  EXPECT_EQ(record->resource_desc.texture.samples, 4);
  EXPECT_EQ(record->device, &device_);
  EXPECT_EQ(record->usage_type, host::resource_usage::shader_resource);
  EXPECT_TRUE(InViewSet(texture, view));
  EXPECT_EQ(counts.init_view, 1);
}

TEST_F(ResourceTracking, ViewsJoinAndLeaveTheirResourceAndBadDestructionsAreReported) {
  FakeSwapchain swapchain(device_, 2, Texture2d(800, 600, host::format::b8g8r8a8_unorm));
  Fire<Event::init_swapchain>(test_host_, &swapchain, false);
  const host::resource back_buffer = swapchain.get_back_buffer(0);
  // Views a unorm back buffer as sRGB. The description names type, format and ranges, so nothing
  // may be filled in from the resource.
  const host::resource_view rtv = InitView(device_, back_buffer, host::resource_usage::render_target,
                                           host::resource_view_desc(host::resource_view_type::texture_2d,
                                                                    host::format::b8g8r8a8_unorm_srgb, 0, 1, 0, 1));
  auto record = View(rtv);
  // Taken over from the back buffer's record; the view event itself says nothing about swap
  // chains.
  EXPECT_EQ(record->is_swap_chain, 1);
  EXPECT_EQ(record->desc.format, host::format::b8g8r8a8_unorm_srgb);  // complete: kept as given
  EXPECT_EQ(record->desc.texture.level_count, 1u);
  EXPECT_TRUE(InViewSet(back_buffer, rtv));

  Fire<Event::destroy_resource_view>(test_host_, &device_, rtv);
  EXPECT_TRUE(test_host_.log().empty());
  EXPECT_EQ(View(rtv)->destroyed, 1);
  // The view leaves its resource's set at once, while its own record remains, marked as destroyed.
  EXPECT_FALSE(InViewSet(back_buffer, rtv));
  EXPECT_EQ(counts.destroy_view, 1);
  EXPECT_EQ(counts.change, 1);

  Fire<Event::destroy_resource_view>(test_host_, &device_, rtv);
  ExpectOnlyLine(2, Line("OnDestroyResourceView", "Resource view already destroyed: ", rtv.handle));
  const uint64_t unknown = NextHandle();
  Fire<Event::destroy_resource_view>(test_host_, &device_, host::resource_view{unknown});
  ExpectOnlyLine(1, Line("OnDestroyResourceView", "Resource view not found for handle: ", unknown));
  Fire<Event::destroy_resource_view>(test_host_, &device_, host::resource_view{});
  EXPECT_TRUE(test_host_.log().empty());
  EXPECT_EQ(counts.destroy_view, 1);
}

TEST_F(ResourceTracking, AViewOfAnUnrecordedResourceTakesTheDevicesDescription) {
  host::resource untracked{};
  // Created on the device without firing init_resource, so the description can only come from
  // asking the device. With 6 layers and the cube flag an empty view becomes a cube array, and 9
  // levels are the full chain from 256 down to 1.
  ASSERT_TRUE(device_.create_resource(Texture2d(256, 256, host::format::bc7_unorm, 6, 1, 9,
                                                host::resource_flags::cube_compatible),
                                      nullptr, host::resource_usage::shader_resource, &untracked));
  const host::resource_view view = InitView(device_, untracked, host::resource_usage::shader_resource,
                                            host::resource_view_desc{});
  const auto record = View(view);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->resource_desc.texture.width, 256u);
  EXPECT_EQ(record->desc.type, host::resource_view_type::texture_cube_array);
  EXPECT_EQ(record->desc.format, host::format::bc7_unorm);
  // Asking the device does not add a record for the resource.
  EXPECT_FALSE(Record(untracked).has_value());
  // A view without a resource keeps what the game gave.
  const host::resource_view orphan = InitView(device_, host::resource{}, host::resource_usage::shader_resource,
                                              host::resource_view_desc{});
  EXPECT_EQ(View(orphan)->desc.type, host::resource_view_type::unknown);
}

TEST_F(ResourceTracking, VulkanViewsWithoutUsageTakeTheResourcesUsage) {
  FakeDevice vulkan(host::device_api::vulkan);
  auto desc = Texture2d(4, 4, host::format::r8g8b8a8_unorm);
  // Two usage bits, so the check shows that the whole mask is taken over and not a single bit.
  desc.usage = host::resource_usage::unordered_access | host::resource_usage::shader_resource;
  const host::resource texture = InitResource(vulkan, desc);
  const host::resource_view view = InitView(vulkan, texture, host::resource_usage::undefined,
                                            host::resource_view_desc{});
  EXPECT_EQ(View(view)->usage_type, desc.usage);
  // On d3d12 the usage stays as given.
  const host::resource d3d = InitResource(device_, desc);
  EXPECT_EQ(View(InitView(device_, d3d, host::resource_usage::undefined, host::resource_view_desc{}))->usage_type,
            host::resource_usage::undefined);
}

TEST_F(ResourceTracking, AReusedViewHandleMovesToItsNewResource) {
  const host::resource a = InitResource(device_, Texture2d(8, 8, host::format::r8_unorm));
  const host::resource b = InitResource(device_, Texture2d(8, 8, host::format::r8_unorm));
  const host::resource_view view{NextHandle()};
  // Fired directly because InitView draws a new handle on each call, and this test has to keep
  // one.
  Fire<Event::init_resource_view>(test_host_, &device_, a, host::resource_usage::shader_resource,
                                   host::resource_view_desc{}, view);
  ASSERT_TRUE(InViewSet(a, view));

  Fire<Event::init_resource_view>(test_host_, &device_, b, host::resource_usage::shader_resource,
                                  host::resource_view_desc{}, view);
  // The live view's old record ends through the destroy list before the handle gets its new
  // record.
  EXPECT_EQ(counts.destroy_view, 1);
  EXPECT_EQ(counts.destroyed_views.back(), view.handle);
  EXPECT_EQ(counts.init_view, 2);
  EXPECT_EQ(counts.change, 1);
  // The handle has to leave the old resource's set; otherwise a would go on listing a view that
  // now belongs to b.
  EXPECT_FALSE(InViewSet(a, view));
  EXPECT_TRUE(InViewSet(b, view));
  EXPECT_EQ(View(view)->resource, b);

  // Reused after its destruction: no destroy list.
  Fire<Event::destroy_resource_view>(test_host_, &device_, view);
  Fire<Event::init_resource_view>(test_host_, &device_, a, host::resource_usage::shader_resource,
                                  host::resource_view_desc{}, view);
  // The second call came from the explicit destruction just before; reusing the ended handle adds
  // no third.
  EXPECT_EQ(counts.destroy_view, 2);
  EXPECT_EQ(View(view)->destroyed, 0);
  EXPECT_TRUE(InViewSet(a, view));
  EXPECT_FALSE(InViewSet(b, view));
}

TEST_F(ResourceTracking, ThreadsCreatingAndDestroyingTheirOwnObjectsLoseNothing) {
  // Each thread owns its resources and views, but they share sub-maps: a
  // handler that held two sub-map locks at once, or none, shows here (and
  // under the sanitizers).
  data_->on_init_resource.Clear();
  // All callbacks go, because they change the global counts without a lock and would race between
  // the threads.
  data_->on_destroy_resource.Clear();
  data_->on_init_view.Clear();
  data_->on_destroy_view.Clear();
  data_->on_change.Clear();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  // Sized before the threads start, so the outer vectors never move and each thread appends only
  // to its own inner vector.
  std::vector<std::vector<host::resource>> resources(kThreads);
  std::vector<std::vector<host::resource_view>> views(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const host::resource r = InitResource(device_, Texture2d(8, 8, host::format::r8g8b8a8_unorm));
        const host::resource_view a = InitView(device_, r, host::resource_usage::shader_resource, {});
        const host::resource_view b = InitView(device_, r, host::resource_usage::render_target, {});
        resources[t].push_back(r);
        // Fixes the order that the checks rely on: for step i, a lands at index 2 * i and b at 2 *
        // i + 1.
        views[t].push_back(a);
        views[t].push_back(b);
        Fire<Event::destroy_resource_view>(test_host_, &device_, a);
        // Even steps destroy everything they made; odd steps keep the resource and view b, so live
        // and ended records end up mixed in the maps.
        if (i % 2 == 0) {
          Fire<Event::destroy_resource_view>(test_host_, &device_, b);
          Fire<Event::destroy_resource>(test_host_, &device_, r);
        }
      }
    });
  }
  // The vectors and records are read only after all threads have finished.
  for (std::thread& thread : threads) thread.join();
  // A record lost between threads would show up here, as destroying an unknown handle logs a line.
  EXPECT_TRUE(test_host_.log().empty());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto record = Record(resources[t][i]);
      ASSERT_TRUE(record.has_value());
      const bool destroyed = i % 2 == 0;
      EXPECT_EQ(record->destroyed, destroyed ? 1 : 0);
      // Odd steps leave exactly view b in the set; even steps leave it empty.
      EXPECT_EQ(record->views.value.size(), destroyed ? 0u : 1u);
      EXPECT_EQ(View(views[t][2 * i])->destroyed, 1);
      EXPECT_EQ(View(views[t][2 * i + 1])->destroyed, destroyed ? 1 : 0);
    }
  }
}

// The value belongs to the resource and is looked up through the view, so both records have to
// exist and be live.
TEST_F(ResourceTracking, ValueBehindAViewIsMinusOneUnlessViewAndResourceAreLive) {
  const host::resource texture = InitResource(device_, Texture2d(8, 8, host::format::r8_unorm));
  const host::resource_view view = InitView(device_, texture, host::resource_usage::shader_resource,
                                            host::resource_view_desc{});
  EXPECT_EQ(resource::GetResourceValue(view), -1.0f);
  // 0.25 is exact in binary, so comparing with EXPECT_EQ is sound.
  data_->resources.Modify(texture.handle, [](resource::ResourceRecord& r) { r.value = 0.25f; });
  EXPECT_EQ(resource::GetResourceValue(view), 0.25f);
  EXPECT_EQ(resource::GetResourceValue(host::resource_view{NextHandle()}), -1.0f);
  EXPECT_EQ(resource::GetResourceValue(host::resource_view{}), -1.0f);

  // The view is still live here; the destroyed resource alone is enough to give -1.
  Fire<Event::destroy_resource>(test_host_, &device_, texture);
  EXPECT_EQ(resource::GetResourceValue(view), -1.0f);

  const host::resource other = InitResource(device_, Texture2d(8, 8, host::format::r8_unorm));
  data_->resources.Modify(other.handle, [](resource::ResourceRecord& r) { r.value = 2.0f; });
  const host::resource_view second = InitView(device_, other, host::resource_usage::shader_resource,
                                              host::resource_view_desc{});
  // The reverse case: the resource is live and holds 2.0, but its view is gone.
  Fire<Event::destroy_resource_view>(test_host_, &device_, second);
  EXPECT_EQ(resource::GetResourceValue(second), -1.0f);
}

TEST_F(ResourceTracking, WithoutContentHashingInitialDataIsNotHashed) {
  std::vector<uint8_t> pixels(4 * 4 * 4, 7);
  // Complete data with matching pitches, 4 * 4 = 16 and 16 * 4 = 64, so only the switched-off
  // hashing can keep the hash invalid.
  const host::subresource_data initial{pixels.data(), 16, 64};
  const host::resource texture = InitResource(device_, Texture2d(4, 4, host::format::r8g8b8a8_unorm), &initial);
  EXPECT_EQ(Record(texture)->content_hash_valid, 0);
}

TEST_F(ResourceHashing, InitialDataAndFullUpdatesAreHashedAndPartialUpdatesDropTheHash) {
  std::vector<uint8_t> pixels(8 * 4 * 4);
  // 7 is odd, so the 128 bytes all differ and a wrong order or offset would change the checksum.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  // No pitches given: the row pitch has to come out as 8 * 4 = 32 and the length as 32 * 4 = 128.
  const host::subresource_data initial{pixels.data(), 0, 0};
  const auto desc = Texture2d(8, 4, host::format::r8g8b8a8_unorm);
  const host::resource texture = InitResource(device_, desc, &initial);
  auto record = Record(texture);
  ASSERT_EQ(record->content_hash_valid, 1);
  EXPECT_EQ(record->content_hash.source, resource::HashSource::initial_data);
  EXPECT_EQ(record->content_hash.crc32, vantor::utils::shader::ComputeHash(pixels.data(), pixels.size()));
  EXPECT_EQ(record->content_hash.row_pitch, 32u);
  EXPECT_EQ(record->content_hash.byte_length, 128u);

  std::vector<uint8_t> update(pixels.size(), 0x5A);
  const host::subresource_data data{update.data(), 32, 0};
  // Covers the whole 8x4 level, so it has to count as a full update, just as a null box does
  // further down.
  const host::subresource_box full_box{0, 0, 0, 8, 4, 1};
  EXPECT_FALSE(Fire<Event::update_texture_region>(test_host_, &device_, data, texture, 0u, &full_box));
  record = Record(texture);
  ASSERT_EQ(record->content_hash_valid, 1);
  EXPECT_EQ(record->content_hash.source, resource::HashSource::update);
  EXPECT_EQ(record->content_hash.crc32, vantor::utils::shader::ComputeHash(update.data(), update.size()));

  // Covers the left half only. The hash describes the whole level, and after a partial write it no
  // longer matches the contents, so it is dropped rather than kept.
  const host::subresource_box part{0, 0, 0, 4, 4, 1};
  EXPECT_FALSE(Fire<Event::update_texture_region>(test_host_, &device_, data, texture, 0u, &part));
  EXPECT_EQ(Record(texture)->content_hash_valid, 0);

  // Without a box the update covers the whole subresource, and the record gets a valid hash again.
  EXPECT_FALSE(Fire<Event::update_texture_region>(test_host_, &device_, data, texture, 0u, nullptr));
  EXPECT_EQ(Record(texture)->content_hash_valid, 1);

  // Updates from another device or of a destroyed resource leave the record alone.
  FakeDevice other(host::device_api::d3d12);
  // Bytes that differ from the last accepted update, so a wrongly accepted one would show in the
  // checksum.
  std::vector<uint8_t> third(pixels.size(), 1);
  const host::subresource_data other_data{third.data(), 32, 0};
  Fire<Event::update_texture_region>(test_host_, &other, other_data, texture, 0u, nullptr);
  EXPECT_EQ(Record(texture)->content_hash.crc32, vantor::utils::shader::ComputeHash(update.data(), update.size()));
  Fire<Event::destroy_resource>(test_host_, &device_, texture);
  Fire<Event::update_texture_region>(test_host_, &device_, other_data, texture, 0u, nullptr);
  // The ended record keeps its last hash; the later update neither replaces nor clears it.
  EXPECT_EQ(Record(texture)->content_hash.crc32, vantor::utils::shader::ComputeHash(update.data(), update.size()));
  EXPECT_TRUE(test_host_.log().empty());
}

TEST_F(ResourceHashing, UpdatesOfAMipLevelAreFullWhenTheBoxCoversThatLevel) {
  const auto desc = Texture2d(16, 8, host::format::bc1_unorm, 1, 1, 3);
  const host::resource texture = InitResource(device_, desc);
  // There was no initial data, so nothing has been hashed yet.
  EXPECT_EQ(Record(texture)->content_hash_valid, 0);
  // Level 1 is 8x4: two blocks across, one row of blocks, 8 bytes a block.
  std::vector<uint8_t> blocks(16, 0xC3);
  const host::subresource_data data{blocks.data(), 0, 0};
  // This box is half as wide and half as high as level 0 (16x8). It is full only when measured
  // against level 1, so comparing it with the texture's own size would wrongly call it partial.
  const host::subresource_box level1{0, 0, 0, 8, 4, 1};
  Fire<Event::update_texture_region>(test_host_, &device_, data, texture, 1u, &level1);
  const auto record = Record(texture);
  ASSERT_EQ(record->content_hash_valid, 1);
  // The record names the subresource it hashed, since the size, pitch and length below are those
  // of level 1 and not of the texture.
  EXPECT_EQ(record->content_hash.subresource, 1u);
  EXPECT_EQ(record->content_hash.width, 8u);
  EXPECT_EQ(record->content_hash.height, 4u);
  EXPECT_EQ(record->content_hash.row_pitch, 16u);
  EXPECT_EQ(record->content_hash.byte_length, 16u);
  EXPECT_EQ(record->content_hash.crc32, vantor::utils::shader::ComputeHash(blocks.data(), blocks.size()));
}

}  // namespace
