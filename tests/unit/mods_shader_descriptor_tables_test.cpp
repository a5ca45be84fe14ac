// DescriptorTableUtil: the shared cache of descriptor tables per (game layout,
// set), freed with the layout or the device, and the optional write mirror.
#include "mods/shader/descriptor_tables.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/testhost.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace {

namespace host = vantor::host;
namespace tables = vantor::mods::shader::descriptor_tables;
using host::Event;
using vantor::testhost::DeviceCall;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;
namespace cross_addon = vantor::utils::cross_addon;

class DescriptorTableUtil : public testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    tables::SetMirrorDescriptorWrites(false);
    tables::Attach(1);
  }
  void TearDown() override {
    tables::Attach(0);
    tables::SetMirrorDescriptorWrites(false);
  }
  size_t HandlerCount(Event e) const { return host_.Handlers(static_cast<uint32_t>(e)).size(); }
  // An injection layout with three descriptor-table parameters (sets 0 to 2).
  host::pipeline_layout InjectionLayout(FakeDevice& device) {
    static const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                              host::descriptor_type::texture_shader_resource_view};
    const host::pipeline_layout_param table(host::pipeline_layout_param_type::descriptor_table, 1, &range);
    const host::pipeline_layout_param params[] = {table, table, table};
    host::pipeline_layout layout{};
    EXPECT_TRUE(device.create_pipeline_layout(3, params, &layout));
    return layout;
  }

  TestHost host_;
};

TEST_F(DescriptorTableUtil, AttachWantsTheDeviceAndLayoutEventsOnly) {
  EXPECT_TRUE(host_.HasLogLine("DescriptorTableUtil attached."));
  EXPECT_EQ(HandlerCount(Event::init_device), 1u);
  EXPECT_EQ(HandlerCount(Event::destroy_device), 1u);
  EXPECT_EQ(HandlerCount(Event::destroy_pipeline_layout), 1u);
  EXPECT_EQ(HandlerCount(Event::update_descriptor_tables), 0u);
  EXPECT_EQ(HandlerCount(Event::copy_descriptor_tables), 0u);
  tables::Attach(0);
  for (Event e : {Event::init_device, Event::destroy_device, Event::destroy_pipeline_layout}) {
    EXPECT_EQ(HandlerCount(e), 0u);
  }
  tables::Attach(1);
}

TEST_F(DescriptorTableUtil, TablesAreAllocatedOnceAndFreedWithTheirLayout) {
  FakeDevice device(host::device_api::vulkan);
  const host::pipeline_layout injection = InjectionLayout(device);
  const host::pipeline_layout game{0xA100};

  const auto first = tables::GetLayoutTable(&device, game, injection, 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(tables::GetLayoutTable(&device, game, injection, 2), first);
  EXPECT_EQ(device.CountCalls(DeviceCall::allocate_descriptor_tables), 1u);
  EXPECT_EQ(device.FindDescriptorTable(*first)->layout_param, 2u);

  // Destroying the layout frees exactly the one table (set 2).
  host::Device* d = &device;
  Fire<Event::destroy_pipeline_layout>(host_, d, game);
  EXPECT_TRUE(device.FindDescriptorTable(*first)->freed);
  EXPECT_EQ(device.CountCalls(DeviceCall::free_descriptor_tables), 1u);
  // A layout that never got a table: nothing happens.
  Fire<Event::destroy_pipeline_layout>(host_, d, host::pipeline_layout{0xA200});
  EXPECT_EQ(device.CountCalls(DeviceCall::free_descriptor_tables, false), 1u);
  EXPECT_TRUE(tables::SharedData()->cache.empty());
}

TEST_F(DescriptorTableUtil, MissingInputsAndFailedAllocationGiveNoTable) {
  FakeDevice device(host::device_api::vulkan);
  const host::pipeline_layout injection = InjectionLayout(device);
  EXPECT_FALSE(tables::GetLayoutTable(nullptr, host::pipeline_layout{1}, injection, 0));
  EXPECT_FALSE(tables::GetLayoutTable(&device, host::pipeline_layout{}, injection, 0));
  EXPECT_FALSE(tables::GetLayoutTable(&device, host::pipeline_layout{1}, host::pipeline_layout{}, 0));
  device.FailCall(DeviceCall::allocate_descriptor_tables);
  EXPECT_FALSE(tables::GetLayoutTable(&device, host::pipeline_layout{1}, injection, 0));
  EXPECT_TRUE(tables::SharedData()->cache.empty());
}

TEST_F(DescriptorTableUtil, DestroyingADeviceDropsOnlyItsEntries) {
  FakeDevice first(host::device_api::vulkan);
  FakeDevice second(host::device_api::vulkan);
  ASSERT_TRUE(tables::GetLayoutTable(&first, host::pipeline_layout{0xB1}, InjectionLayout(first), 0));
  ASSERT_TRUE(tables::GetLayoutTable(&second, host::pipeline_layout{0xB2}, InjectionLayout(second), 1));
  host::Device* d = &first;
  Fire<Event::init_device>(host_, d);
  Fire<Event::destroy_device>(host_, d);
  EXPECT_EQ(tables::SharedData()->cache.size(), 1u);
  EXPECT_TRUE(tables::SharedData()->cache.Contains(0xB2));
  EXPECT_EQ(first.PrivateDataCount(), 0u);
  host::Device* s = &second;
  Fire<Event::destroy_device>(host_, s);
  EXPECT_TRUE(tables::SharedData()->cache.empty());
}

TEST_F(DescriptorTableUtil, MirrorRecordsWritesAndCopiesWhenAskedFor) {
  tables::Attach(0);
  tables::SetMirrorDescriptorWrites(true);
  tables::Attach(1);
  EXPECT_EQ(HandlerCount(Event::update_descriptor_tables), 1u);
  EXPECT_EQ(HandlerCount(Event::copy_descriptor_tables), 1u);

  FakeDevice device(host::device_api::d3d12);
  host::Device* d = &device;
  Fire<Event::init_device>(host_, d);
  const host::pipeline_layout layout = InjectionLayout(device);
  host::descriptor_table source{}, dest{};
  ASSERT_TRUE(device.allocate_descriptor_table(layout, 0, &source));
  ASSERT_TRUE(device.allocate_descriptor_table(layout, 1, &dest));
  const host::resource_view views[] = {host::resource_view{0x51}, host::resource_view{0x52}};
  const host::descriptor_table_update update{source, 1, 0, 2, host::descriptor_type::texture_shader_resource_view,
                                             views};
  EXPECT_FALSE(Fire<Event::update_descriptor_tables>(host_, d, 1u, &update));  // the host goes on
  const host::descriptor_table_copy copy{source, 2, 0, dest, 0, 0, 1};
  EXPECT_FALSE(Fire<Event::copy_descriptor_tables>(host_, d, 1u, &copy));

  host::descriptor_heap heap{};
  uint32_t offset = 0;
  device.get_descriptor_heap_offset(dest, 0, 0, &heap, &offset);
  const auto copied = tables::MirroredAt(&device, heap, offset);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->handle, 0x52u);
  EXPECT_EQ(copied->type, static_cast<uint32_t>(host::descriptor_type::texture_shader_resource_view));
  Fire<Event::destroy_device>(host_, d);
  EXPECT_FALSE(tables::MirroredAt(&device, heap, offset).has_value());
}

// Another add-on of the family that shares the utility: joined, it keeps
// the shared object and, when it leads, the host's device events come to it.
class DescriptorTablesInTheFamily : public DescriptorTableUtil {
 protected:
  void TearDown() override {
    DescriptorTableUtil::TearDown();
    if (other_joined_) OtherLeaves();
  }
  void OtherJoins() {
    ASSERT_TRUE(cross_addon::Join(other_, &kOtherModule));
    other_joined_ = true;
  }
  void OtherLeaves() {
    cross_addon::Leave(other_, &kOtherModule);
    other_joined_ = false;
  }
  // Writes view 0x51 at offset 0 of a table of `layout` through the host.
  void WriteView(FakeDevice& device, host::pipeline_layout layout, host::descriptor_heap* heap, uint32_t* offset) {
    host::descriptor_table table{};
    ASSERT_TRUE(device.allocate_descriptor_table(layout, 0, &table));
    const host::resource_view view{0x51};
    const host::descriptor_table_update update{table, 0, 0, 1, host::descriptor_type::texture_shader_resource_view,
                                               &view};
    host::Device* d = &device;
    Fire<Event::update_descriptor_tables>(host_, d, 1u, &update);
    device.get_descriptor_heap_offset(table, 0, 0, heap, offset);
  }

  static constexpr char kOtherModule = 0;
  static constexpr cross_addon::SharedObjectKind kKind =
      cross_addon::KindOf<tables::DescriptorTableSharedData>(cross_addon::ids::kDescriptorTableUtil);
  cross_addon::CrossAddonObject other_{&kKind};
  bool other_joined_ = false;
};

// The device lives on after this add-on (which made its mirror while it
// led) is unloaded and the other stays: the mirror and what it holds stay
// for the other add-on.
TEST_F(DescriptorTablesInTheFamily, AMirrorOutlivesTheLeaveOfTheAddonThatMadeIt) {
  tables::Attach(0);
  tables::SetMirrorDescriptorWrites(true);
  tables::Attach(1);
  OtherJoins();
  FakeDevice device(host::device_api::d3d12);
  host::Device* d = &device;
  Fire<Event::init_device>(host_, d);
  host::descriptor_heap heap{};
  uint32_t offset = 0;
  WriteView(device, InjectionLayout(device), &heap, &offset);
  ASSERT_TRUE(tables::MirroredAt(&device, heap, offset).has_value());

  tables::Attach(0);
  const auto kept = tables::MirroredAt(&device, heap, offset);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->handle, 0x51u);

  // Back again (it leads: the lower id), it frees the mirror with the device.
  tables::Attach(1);
  Fire<Event::destroy_device>(host_, d);
  EXPECT_EQ(device.PrivateDataCount(), 0u);
}

// The lead goes to the other add-on (back with the lower id) and returns.
// A device destroyed meanwhile must not be touched when this add-on is the
// last to go; a device that lives on and is written after this add-on leads
// again has its mirror freed then (nothing stays on a device nobody tracks).
TEST_F(DescriptorTablesInTheFamily, TheLastLeaveFreesTheMirrorsOfLiveDevicesOnlyAfterTheLeadReturns) {
  tables::Attach(0);
  tables::SetMirrorDescriptorWrites(true);
  OtherJoins();
  tables::Attach(1);
  OtherLeaves();  // this add-on leads
  FakeDevice gone(host::device_api::d3d12), kept(host::device_api::d3d12);
  host::Device* g = &gone;
  host::Device* k = &kept;
  Fire<Event::init_device>(host_, g);
  Fire<Event::init_device>(host_, k);
  ASSERT_EQ(gone.PrivateDataCount(), 1u);
  ASSERT_EQ(kept.PrivateDataCount(), 1u);
  const host::pipeline_layout layout = InjectionLayout(kept);

  OtherJoins();  // leads; it has no handlers of its own here, so the mirror stays in the slot
  Fire<Event::destroy_device>(host_, g);
  OtherLeaves();
  host::descriptor_heap heap{};
  uint32_t offset = 0;
  WriteView(kept, layout, &heap, &offset);
  ASSERT_TRUE(tables::MirroredAt(&kept, heap, offset).has_value());

  const uint64_t reads = gone.PrivateDataReads();
  tables::Attach(0);
  EXPECT_EQ(gone.PrivateDataReads(), reads) << "the destroyed device was read at unload";
  EXPECT_EQ(kept.PrivateDataCount(), 0u);

  // Clean-up of the test's stand-in: the fake device still holds the mirror
  // that the other add-on would have freed.
  tables::Attach(1);
  Fire<Event::destroy_device>(host_, g);
  EXPECT_EQ(gone.PrivateDataCount(), 0u);
}

// Without an add-on of the family asking for the mirror, a device carries
// nothing of this utility: nothing would read it.
TEST_F(DescriptorTableUtil, WithoutMirroringADeviceCarriesNothing) {
  FakeDevice device(host::device_api::d3d12);
  host::Device* d = &device;
  Fire<Event::init_device>(host_, d);
  EXPECT_EQ(device.PrivateDataCount(), 0u);
  Fire<Event::destroy_device>(host_, d);
}

}  // namespace
