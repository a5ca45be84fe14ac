/*
 * Drives the layout utility through host events and checks the records it keeps, one per layout
 * handle. An init event copies the game's parameters into a record; Get, Visit, Update and Write
 * then reach that record by handle, and a layout or device destroy event removes it. Injection
 * fields written by a module live in the same record and have to survive a later init event. One
 * test adds a second add-on that shares the records, to check that they outlast a change of the
 * leading add-on.
 */
#include "utils/pipeline_layout/pipeline_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace {

namespace host = vantor::host;
namespace layouts = vantor::utils::pipeline_layout;
using host::Event;
using host::pipeline_layout_param_type;
using layouts::PipelineLayoutRecord;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// The host is a member, so it exists before SetUp attaches the utility and is still there when
// TearDown detaches it.
class PipelineLayoutUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    layouts::Attach(1);
  }
  void TearDown() override { layouts::Attach(0); }

  // Callers often pass a temporary vector, so params.data() is good for the duration of the event
  // and no longer.
  void Init(host::pipeline_layout layout, const std::vector<host::pipeline_layout_param>& params) {
    Fire<Event::init_pipeline_layout>(host_, device(), static_cast<uint32_t>(params.size()), params.data(), layout);
  }
  // Returns the base pointer, the type the events carry, so that Fire can take it as it is.
  host::Device* device() { return &device_; }

  TestHost host_;
  FakeDevice device_{host::device_api::d3d12};
};

TEST_F(PipelineLayoutUtil, AttachRegistersBothHandlers) {
  EXPECT_TRUE(host_.HasLogLine("PipelineLayoutUtil attached."));
  // Compares with exactly one, so a handler registered twice would fail as well as a missing one.
  EXPECT_EQ(host_.Handlers(static_cast<uint32_t>(Event::init_pipeline_layout)).size(), 1u);
  EXPECT_EQ(host_.Handlers(static_cast<uint32_t>(Event::destroy_pipeline_layout)).size(), 1u);
  layouts::Attach(0);
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::init_pipeline_layout)).empty());
  layouts::Attach(0);  // detaching again does nothing
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::destroy_pipeline_layout)).empty());
  // Leaves the utility attached, the state in which TearDown expects it.
  layouts::Attach(1);
}

// The record's parameters stay readable after the game's arrays are gone.
TEST_F(PipelineLayoutUtil, ParametersAreDeepCopiedAndRepointed) {
  const host::pipeline_layout layout{0x5100};
  {
    // The arrays live on the heap inside this inner scope, so they are freed before the record is
    // looked at.
    auto ranges = std::make_unique<host::descriptor_range[]>(2);
    ranges[0] = {0, 3, 0, 2, host::shader_stage::pixel, 1, host::descriptor_type::texture_shader_resource_view};
    ranges[1] = {2, 5, 1, 1, host::shader_stage::all, 1, host::descriptor_type::constant_buffer};
    auto samplers = std::make_unique<host::sampler_desc[]>(3);
    // The bias values 1, 2 and 3 serve as labels: the checks below tell from them which sampler
    // was copied.
    for (int i = 0; i < 3; ++i) samplers[i].mip_lod_bias = static_cast<float>(i + 1);
    auto sampler_ranges = std::make_unique<host::descriptor_range_with_static_samplers[]>(3);
    sampler_ranges[0] = {0, 0, 0, 2, host::shader_stage::all, 1, host::descriptor_type::sampler, &samplers[0]};
    // The count marks an unbounded range, although the pointer is valid. Taking it as a number of
    // samplers to copy would run far past the array of three.
    sampler_ranges[1] = {2, 2, 0, 0xFFFFFFFF, host::shader_stage::all, 1, host::descriptor_type::sampler,
                         &samplers[2]};  // unbounded: no samplers copied
    sampler_ranges[2] = {3, 3, 0, 1, host::shader_stage::all, 1, host::descriptor_type::sampler, &samplers[2]};
    std::vector<host::pipeline_layout_param> params = {
        host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute}),
        host::pipeline_layout_param(pipeline_layout_param_type::descriptor_table, 2, ranges.get()),
        host::pipeline_layout_param(pipeline_layout_param_type::push_descriptors_with_static_samplers, 3,
                                    sampler_ranges.get()),
        host::pipeline_layout_param(pipeline_layout_param_type::descriptor_table, 4,
                                    static_cast<const host::descriptor_range*>(nullptr)),
    };
    Init(layout, params);
    // Scribble over the game's arrays before they go.
    std::memset(static_cast<void*>(ranges.get()), 0xEE, sizeof(host::descriptor_range) * 2);
    // Freed memory often keeps its old bytes, so a record still pointing at the game's arrays
    // might pass by luck. Overwriting them first makes a stale pointer show.
    std::memset(static_cast<void*>(samplers.get()), 0xEE, sizeof(host::sampler_desc) * 3);
  }
  const PipelineLayoutRecord* record = layouts::GetPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->layout, layout);
  // An index of -1 with an empty injection layout means that no module has injected into this
  // layout.
  EXPECT_EQ(record->injection_index, -1);
  EXPECT_EQ(record->injection_layout, host::pipeline_layout{});
  ASSERT_EQ(record->params.size(), 4u);
  EXPECT_EQ(record->params[0].push_constants.count, 24u);
  EXPECT_EQ(record->params[0].push_constants.dx_register_index, 15u);

  const auto& table = record->params[1].descriptor_table;
  ASSERT_EQ(table.count, 2u);
  // The record keeps its copies by parameter index: ranges[1] belongs to params[1], and
  // sampler_ranges[2] to params[2]. Comparing with data() shows that the copied parameter points
  // into the record and not at the game's array.
  EXPECT_EQ(table.ranges, record->ranges[1].data());
  EXPECT_EQ(table.ranges[1].dx_register_index, 5u);
  EXPECT_EQ(table.ranges[1].type, host::descriptor_type::constant_buffer);

  const auto& with_samplers = record->params[2].push_descriptors_with_static_samplers;
  ASSERT_EQ(with_samplers.count, 3u);
  EXPECT_EQ(with_samplers.ranges, record->sampler_ranges[2].data());
  ASSERT_NE(with_samplers.ranges[0].static_samplers, nullptr);
  // The first range starts at samplers[0], so its second sampler carries bias 2. The third range
  // starts at samplers[2], so its first one carries bias 3.
  EXPECT_EQ(with_samplers.ranges[0].static_samplers[1].mip_lod_bias, 2.0f);
  EXPECT_EQ(with_samplers.ranges[1].static_samplers, nullptr);
  ASSERT_NE(with_samplers.ranges[2].static_samplers, nullptr);
  EXPECT_EQ(with_samplers.ranges[2].static_samplers[0].mip_lod_bias, 3.0f);
  // One list holds the samplers of all ranges of a parameter: two from the first range, none from
  // the unbounded one and one from the third.
  EXPECT_EQ(record->samplers[2].size(), 3u);

  // A table that claimed ranges it did not point to is kept empty.
  EXPECT_EQ(record->params[3].descriptor_table.count, 0u);
  // The parameter claimed four ranges with a null pointer. With the count cleared too, a loop over
  // the ranges does not touch that pointer.
  EXPECT_EQ(record->params[3].descriptor_table.ranges, nullptr);

  Fire<Event::destroy_pipeline_layout>(host_, device(), layout);
}

TEST_F(PipelineLayoutUtil, ReinitialisedLayoutKeepsItsInjectionData) {
  const host::pipeline_layout layout{0x5200};
  Init(layout, {host::pipeline_layout_param(host::constant_range{0, 0, 0, 4, host::shader_stage::all})});
  // Stands in for a module that injects after the handler has made the record. The assertion
  // matters: without a record the callback would not run, and the rest of the test would have
  // nothing to keep.
  ASSERT_TRUE(layouts::UpdatePipelineLayoutData(layout, [](PipelineLayoutRecord& r) {
    r.injection_layout = r.push_layout = r.layout;
    r.injection_index = 1;
    r.injection_register = 13;
    r.bindings[{6, 13, 50}] = {1, 0};
  }));
  // The same handle comes again with no destroy event in between. The parameters must be replaced,
  // from one of 4 values to two with 8 in the first, while the injection fields and bindings stay.
  Init(layout, {host::pipeline_layout_param(host::constant_range{0, 0, 0, 8, host::shader_stage::all}),
                host::pipeline_layout_param(host::constant_range{0, 13, 50, 19, host::shader_stage::all})});
  // The expectations sit inside a callback, so the flag proves that they ran.
  bool seen = false;
  EXPECT_TRUE(layouts::VisitPipelineLayout(layout, [&](const PipelineLayoutRecord& r) {
    seen = true;
    EXPECT_EQ(r.params.size(), 2u);
    EXPECT_EQ(r.params[0].push_constants.count, 8u);
    EXPECT_EQ(r.injection_layout, layout);
    EXPECT_EQ(r.injection_index, 1);
    EXPECT_EQ(r.injection_register, 13u);
    EXPECT_EQ(r.bindings.at({6, 13, 50}), (layouts::ViewBindingLocation{1, 0}));
  }));
  EXPECT_TRUE(seen);
  Fire<Event::destroy_pipeline_layout>(host_, device(), layout);
  // Destroying the layout drops the whole record, injection data included, so a handle used again
  // later starts without it.
  EXPECT_FALSE(layouts::VisitPipelineLayout(layout, [](const PipelineLayoutRecord&) {}));
}

// When another add-on of the family leaves, this module's handler may come
// to run after the injecting module's: the injection written first is kept
// when the handler then records the parameters.
TEST_F(PipelineLayoutUtil, InjectionWrittenBeforeTheHandlerSeesTheLayoutIsKept) {
  const host::pipeline_layout layout{0x5280};
  // Unlike UpdatePipelineLayoutData, this creates the record when there is none. The callback
  // already finds the layout handle filled in and the injection index at -1.
  layouts::WritePipelineLayoutData(layout, [](PipelineLayoutRecord& r) {
    EXPECT_EQ(r.injection_index, -1);
    EXPECT_EQ(r.layout.handle, 0x5280u);
    r.injection_layout = r.push_layout = r.layout;
    r.injection_index = 1;
  });
  // The handler now meets an existing record and must add the two parameters without resetting
  // what the callback wrote.
  Init(layout, {host::pipeline_layout_param(host::constant_range{0, 0, 0, 8, host::shader_stage::all}),
                host::pipeline_layout_param(host::constant_range{0, 13, 50, 19, host::shader_stage::all})});
  bool seen = false;
  EXPECT_TRUE(layouts::VisitPipelineLayout(layout, [&](const PipelineLayoutRecord& r) {
    seen = true;
    EXPECT_EQ(r.params.size(), 2u);
    EXPECT_EQ(r.injection_layout, layout);
    EXPECT_EQ(r.injection_index, 1);
  }));
  EXPECT_TRUE(seen);
  Fire<Event::destroy_pipeline_layout>(host_, device(), layout);
}

TEST_F(PipelineLayoutUtil, UnknownLayoutsLogTheHandleAndFindNothing) {
  // Attaching has already logged a line, and the test compares the whole log below.
  host_.ClearLog();
  EXPECT_EQ(layouts::GetPipelineLayout({0xABC}), nullptr);
  EXPECT_FALSE(layouts::UpdatePipelineLayoutData({0xABC}, [](PipelineLayoutRecord&) { ADD_FAILURE(); }));
  // Each failed lookup logs one line with the function's name and the handle in 16 digits, and the
  // Update callback must not run.
  EXPECT_EQ(host_.LogLines(),
            (std::vector<std::string>{
                "utils::pipeline_layout::GetPipelineLayout(Pipeline layout not found: 0x0000000000000abc)",
                "utils::pipeline_layout::UpdatePipelineLayoutData(Pipeline layout not found: 0x0000000000000abc)"}));
  EXPECT_EQ(host_.log()[0].level, 1);

  // Layout 0 is never recorded; destroying an unknown layout is harmless.
  Init({0}, {host::pipeline_layout_param(host::constant_range{0, 0, 0, 4, host::shader_stage::all})});
  EXPECT_FALSE(layouts::VisitPipelineLayout({0}, [](const PipelineLayoutRecord&) {}));
  Fire<Event::destroy_pipeline_layout>(host_, device(), host::pipeline_layout{0xABC});
  // A count of 2 with no array behind it must not be read.
  Fire<Event::init_pipeline_layout>(host_, device(), 2u, static_cast<const host::pipeline_layout_param*>(nullptr),
                                    host::pipeline_layout{0x5300});
  bool empty = false;
  // The layout is still recorded, just without parameters, so a lookup can tell it from one never
  // seen.
  EXPECT_TRUE(layouts::VisitPipelineLayout({0x5300}, [&](const PipelineLayoutRecord& r) { empty = r.params.empty(); }));
  EXPECT_TRUE(empty);
  Fire<Event::destroy_pipeline_layout>(host_, device(), host::pipeline_layout{0x5300});
}

// Another add-on of the family leads while the game creates layouts on two
// devices, then leaves; this one leads when the game destroys a device: the
// records of that device's layouts go with it, the other device's stay.
namespace cross_addon = vantor::utils::cross_addon;
// Uses the utility's own data type and id, so that other_object shares the records that the
// utility reads.
constexpr cross_addon::SharedObjectKind kLayoutKind =
    cross_addon::KindOf<layouts::PipelineLayoutSharedData>(cross_addon::ids::kPipelineLayoutUtil);
cross_addon::CrossAddonObject other_object(&kLayoutKind);
// The other add-on's copy of the init_pipeline_layout handler.
void OtherInitLayout(host::Device* device, uint32_t count, const host::pipeline_layout_param* params,
                     host::pipeline_layout layout) {
  // Upsert covers both a new handle and one seen before: the handle is stored on insertion, while
  // the device and parameters are refreshed each time.
  other_object.Data<layouts::PipelineLayoutSharedData>()->layouts.Upsert(
      layout.handle, [&](PipelineLayoutRecord& record, bool inserted) {
        if (inserted) record.layout = layout;
        layouts::SetRecordDevice(record, device);
        layouts::AssignParams(record, count, params);
      });
}

TEST_F(PipelineLayoutUtil, RecordsMadeWhileAnotherAddonLedGoWithTheirDevice) {
  // Its address serves as the identity of the other module, and the same one has to be passed to
  // Join, Want and Leave.
  static const char other_module = 0;
  // SetUp has attached this utility already. It steps out so that the other add-on can join first,
  // and comes back once that one leads.
  layouts::Attach(0);
  ASSERT_TRUE(cross_addon::Join(other_object, &other_module));  // leads: the lower id
  cross_addon::Want(other_object, static_cast<uint32_t>(Event::init_pipeline_layout),
                    reinterpret_cast<void*>(&OtherInitLayout), &cross_addon::RegisterWithHost,
                    &cross_addon::UnregisterWithHost, true, &other_module);
  layouts::Attach(1);

  FakeDevice second{host::device_api::d3d12};
  const std::vector<host::pipeline_layout_param> params = {
      host::pipeline_layout_param(host::constant_range{0, 0, 0, 4, host::shader_stage::all})};
  // Puts 0x5400 on the fixture's device and 0x5401 on the second one, both while the other add-on
  // leads.
  Init({0x5400}, params);
  Fire<Event::init_pipeline_layout>(host_, static_cast<host::Device*>(&second), 1u, params.data(),
                                    host::pipeline_layout{0x5401});
  cross_addon::Leave(other_object, &other_module);  // this add-on leads now
  // The records are shared, not owned by the leader, so they are still there after it has left.
  ASSERT_TRUE(layouts::VisitPipelineLayout({0x5400}, [](const PipelineLayoutRecord&) {}));

  // No destroy event comes for the layouts themselves. The device stored in each record decides:
  // 0x5400 goes now, and 0x5401 stays until its own device is destroyed.
  Fire<Event::destroy_device>(host_, device());
  EXPECT_FALSE(layouts::VisitPipelineLayout({0x5400}, [](const PipelineLayoutRecord&) {}));
  EXPECT_TRUE(layouts::VisitPipelineLayout({0x5401}, [](const PipelineLayoutRecord&) {}));
  Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&second));
  EXPECT_FALSE(layouts::VisitPipelineLayout({0x5401}, [](const PipelineLayoutRecord&) {}));
}

// A device address is kept whole in the record's seven bytes.
TEST_F(PipelineLayoutUtil, RecordKeepsItsDevice) {
  PipelineLayoutRecord record;
  // A fresh record names no device, which reads back as null.
  EXPECT_EQ(layouts::RecordDevice(record), nullptr);
  layouts::SetRecordDevice(record, device());
  EXPECT_EQ(layouts::RecordDevice(record), device());
  // The top byte is zero, so seven bytes can hold the address. The other bytes are all different,
  // so one lost or swapped would change the result. The pointer is compared and not followed.
  layouts::SetRecordDevice(record, reinterpret_cast<const host::Device*>(uintptr_t{0x00FEDCBA98765430}));
  EXPECT_EQ(layouts::RecordDevice(record), reinterpret_cast<const host::Device*>(uintptr_t{0x00FEDCBA98765430}));
}

}  // namespace
