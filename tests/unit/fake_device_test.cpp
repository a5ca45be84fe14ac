/*
 * Checks the simulated graphics device: its handles, its records of created objects, its memory
 * and its ability to fail on demand. A create call returns a handle, and the Find methods turn
 * that handle into a record owned by the device, so a test can inspect what was created after the
 * caller's own arrays have changed. Calls are logged with their outcome, failed ones included, and
 * CountCalls and Calls read that log. Destroying a pipeline marks its record instead of erasing
 * it, while the Live lists leave out what is gone.
 */
#include "testhost/fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testhost/shader_code.hpp"

namespace vantor::testhost {
namespace {

using host::descriptor_type;
using host::device_api;
using host::pipeline_layout_param_type;
using host::pipeline_subobject_type;

host::resource_desc UploadBuffer(uint64_t size) {
  return host::resource_desc(size, 0, host::memory_heap::cpu_to_gpu, host::resource_usage::constant_buffer);
}

host::pipeline_layout MakeLayout(FakeDevice& device, const std::vector<host::pipeline_layout_param>& params) {
  host::pipeline_layout layout{};
  // This has to be EXPECT and not ASSERT: a fatal assertion returns without a value, which does
  // not compile in a function that returns a layout.
  EXPECT_TRUE(device.create_pipeline_layout(static_cast<uint32_t>(params.size()), params.data(), &layout));
  return layout;
}

TEST(FakeDevice, HandlesAreUniqueAndNonZeroAcrossDevicesAndKinds) {
  FakeDevice a(device_api::d3d12), b(device_api::vulkan);
  std::set<uint64_t> seen;
  for (FakeDevice* d : {&a, &b}) {
    host::resource r{};
    ASSERT_TRUE(d->create_resource(UploadBuffer(256), nullptr, host::resource_usage::constant_buffer, &r));
    const host::pipeline_layout l = MakeLayout(*d, {host::constant_range{0, 0, 0, 4}});
    host::pipeline p{};
    ASSERT_TRUE(d->create_pipeline(l, 0, nullptr, &p));
    host::descriptor_table t{};
    ASSERT_TRUE(d->allocate_descriptor_tables(1, l, 0, &t));
    // Both devices stay alive and share one set, so the ten handles, five from each, must differ
    // across objects, kinds and devices. Tests can then look up a handle without mistaking one
    // kind for another.
    for (uint64_t h : {r.handle, l.handle, p.handle, t.handle, d->Heap().handle}) {
      EXPECT_NE(h, 0u);
      EXPECT_TRUE(seen.insert(h).second) << "handle 0x" << std::hex << h << " given twice";
    }
  }
}

TEST(FakeDevice, PipelineLayoutIsADeepCopyOfItsParameters) {
  FakeDevice device(device_api::d3d12);
  std::vector<host::descriptor_range> ranges = {
      {0, 0, 0, 2, host::shader_stage::all, 1, descriptor_type::texture_shader_resource_view},
      {2, 4, 1, 1, host::shader_stage::pixel, 1, descriptor_type::constant_buffer}};
  std::vector<host::sampler_desc> samplers(2);
  // Only the second sampler is changed, so the check at the end passes only if the whole nested
  // array was copied, not just its first element.
  samplers[1].max_anisotropy = 16.0f;
  std::vector<host::descriptor_range_with_static_samplers> sampler_ranges(1);
  sampler_ranges[0].count = 2;
  sampler_ranges[0].static_samplers = samplers.data();
  // The position in this list matters below: the record files its copies by parameter index, so
  // the table's ranges are under 1 and the static samplers under 2, then by range.
  std::vector<host::pipeline_layout_param> params = {
      host::constant_range{0, 15, 0, 24, host::shader_stage::all},
      host::pipeline_layout_param(pipeline_layout_param_type::descriptor_table, 2, ranges.data()),
      host::pipeline_layout_param(pipeline_layout_param_type::push_descriptors_with_static_samplers, 1,
                                  sampler_ranges.data()),
  };
  const host::pipeline_layout layout = MakeLayout(device, params);

  // The caller's arrays go away or change; the record keeps what was created.
  ranges.assign(2, host::descriptor_range{});
  // Both vectors already hold two elements, so assign overwrites them in place. A record that had
  // kept the caller's pointers would now read default values here, not freed memory, and the
  // comparisons would fail cleanly.
  samplers.assign(2, host::sampler_desc{});
  params.clear();

  const FakePipelineLayout* record = device.FindPipelineLayout(layout);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->params.size(), 3u);
  EXPECT_EQ(record->params[0].type, pipeline_layout_param_type::push_constants);
  EXPECT_EQ(record->params[0].push_constants.dx_register_index, 15u);
  EXPECT_EQ(record->params[0].push_constants.count, 24u);
  const auto& table = record->params[1].descriptor_table;
  ASSERT_EQ(table.count, 2u);
  // The copied parameter must point into the record's own storage. Equal contents alone would not
  // show whose array it refers to.
  EXPECT_EQ(table.ranges, record->ranges[1].data());
  EXPECT_EQ(table.ranges[1].dx_register_index, 4u);
  EXPECT_EQ(table.ranges[1].type, descriptor_type::constant_buffer);
  const auto& with_samplers = record->params[2].push_descriptors_with_static_samplers;
  ASSERT_EQ(with_samplers.count, 1u);
  ASSERT_NE(with_samplers.ranges[0].static_samplers, nullptr);
  EXPECT_EQ(with_samplers.ranges[0].static_samplers, record->static_samplers[2][0].data());
  EXPECT_EQ(with_samplers.ranges[0].static_samplers[1].max_anisotropy, 16.0f);
}

TEST(FakeDevice, RefusesMalformedLayoutsAndPipelines) {
  FakeDevice device(device_api::d3d12);
  host::pipeline_layout layout{};
  EXPECT_FALSE(device.create_pipeline_layout(2, nullptr, &layout));
  // It claims three ranges but points to none. Null is acceptable only with a count of zero, as
  // the descriptor table test uses it.
  const host::pipeline_layout_param dangling(pipeline_layout_param_type::descriptor_table, 3,
                                             static_cast<const host::descriptor_range*>(nullptr));
  EXPECT_FALSE(device.create_pipeline_layout(1, &dangling, &layout));
  EXPECT_EQ(layout, host::pipeline_layout{});

  // A pipeline on a destroyed layout, or with code_size but no code.
  const host::pipeline_layout dead = MakeLayout(device, {});
  device.destroy_pipeline_layout(dead);
  host::pipeline pipeline{};
  EXPECT_FALSE(device.create_pipeline(dead, 0, nullptr, &pipeline));
  host::shader_desc no_code{nullptr, 16, nullptr};
  const host::pipeline_subobject sub{pipeline_subobject_type::compute_shader, 1, &no_code};
  // A null layout is accepted by itself, as the next test shows, so this refusal comes from the
  // missing code.
  EXPECT_FALSE(device.create_pipeline({}, 1, &sub, &pipeline));
  // Passing false counts failed calls as well; the default counts successes only. Hence 2 attempts
  // here and 0 on the next line.
  EXPECT_EQ(device.CountCalls(DeviceCall::create_pipeline, false), 2u);
  EXPECT_EQ(device.CountCalls(DeviceCall::create_pipeline), 0u);
}

TEST(FakeDevice, PipelineKeepsCopiesOfShaderCodeAndEntryPoints) {
  FakeDevice device(device_api::vulkan);
  std::vector<uint8_t> vs = ShaderCodeWithCrc(0x11111111, "vs");
  std::vector<uint8_t> ps = ShaderCodeWithCrc(0x2adf1b15, "ps");
  std::string entry = "main";
  host::shader_desc vs_desc{vs.data(), vs.size(), nullptr};
  host::shader_desc ps_desc{ps.data(), ps.size(), entry.c_str()};
  uint32_t topology = 4;
  // The subobjects hold pointers to local descriptions, which in turn point to the code and the
  // entry name. The device has to follow both levels when it copies.
  const std::vector<host::pipeline_subobject> subobjects = {
      {pipeline_subobject_type::vertex_shader, 1, &vs_desc},
      {pipeline_subobject_type::pixel_shader, 1, &ps_desc},
      {pipeline_subobject_type::primitive_topology, 1, &topology}};
  host::pipeline pipeline{};
  ASSERT_TRUE(device.create_pipeline({}, 3, subobjects.data(), &pipeline));
  const std::vector<uint8_t> ps_created = ps;
  ps.assign(ps.size(), 0);
  // The new text has the same length as the old, so it is written over the same characters that
  // the description points to. A stored pointer would now read xxxx instead of main.
  entry = "xxxx";

  const FakePipeline* record = device.FindPipeline(pipeline);
  ASSERT_NE(record, nullptr);
  const FakeShader* pixel = record->Shader(pipeline_subobject_type::pixel_shader);
  ASSERT_NE(pixel, nullptr);
  EXPECT_EQ(pixel->code, ps_created);
  EXPECT_EQ(pixel->entry_point, "main");
  // The vertex shader was given a null entry point, which is kept as no value and not as an empty
  // string.
  EXPECT_EQ(record->Shader(pipeline_subobject_type::vertex_shader)->entry_point, std::nullopt);
  EXPECT_EQ(record->Shader(pipeline_subobject_type::compute_shader), nullptr);
  ASSERT_EQ(record->subobjects[2].bytes.size(), 4u);
  // The topology is kept as its four raw bytes; 4 in the first byte relies on a little-endian
  // machine.
  EXPECT_EQ(record->subobjects[2].bytes[0], 4u);

  device.destroy_pipeline(pipeline);
  // The record can still be found after destruction, so a test can tell a destroyed pipeline from
  // one that never existed.
  EXPECT_TRUE(device.FindPipeline(pipeline)->destroyed);
  EXPECT_TRUE(device.LivePipelines().empty());
}

TEST(FakeDevice, FailsChosenCallsAndLogsThem) {
  struct Case {
    // The first skip calls succeed, the next times calls fail, and later ones succeed again. With
    // skip 1 and times 2, call 1 passes, calls 2 and 3 fail, and calls 4 and 5 pass.
    uint32_t skip, times;
    std::vector<bool> expected;  // outcome of five calls in a row
  };
  const Case cases[] = {
      {0, 1, {false, true, true, true, true}},
      {1, 2, {true, false, false, true, true}},
      {3, 1, {true, true, true, false, true}},
      {0, 0, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    FakeDevice device(device_api::d3d12);
    device.FailCall(DeviceCall::create_pipeline_layout, c.skip, c.times);
    std::vector<bool> outcome;
    for (int i = 0; i < 5; ++i) {
      // Starting from a non-zero handle proves that a failed call clears the output; starting from
      // zero, a call that left it untouched would pass too.
      host::pipeline_layout layout{0xBAD};
      const bool ok = device.create_pipeline_layout(0, nullptr, &layout);
      outcome.push_back(ok);
      EXPECT_EQ(layout.handle != 0, ok) << "a failed call leaves no handle behind";
    }
    EXPECT_EQ(outcome, c.expected) << "skip " << c.skip << ", times " << c.times;
    const auto calls = device.Calls();
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].ok, c.expected[i]);
  }

  FakeDevice device(device_api::d3d12);
  device.FailAlways(DeviceCall::create_resource);
  host::resource r{};
  EXPECT_FALSE(device.create_resource(UploadBuffer(16), nullptr, host::resource_usage::constant_buffer, &r));
  EXPECT_FALSE(device.create_resource(UploadBuffer(16), nullptr, host::resource_usage::constant_buffer, &r));
  // FailAlways has no count that runs out, so it stays in force until it is switched off with
  // false.
  device.FailAlways(DeviceCall::create_resource, false);
  EXPECT_TRUE(device.create_resource(UploadBuffer(16), nullptr, host::resource_usage::constant_buffer, &r));
}

TEST(FakeDevice, MappedBuffersAreRealMemoryWithBoundsChecks) {
  FakeDevice device(device_api::d3d12);
  host::resource buffer{};
  ASSERT_TRUE(device.create_resource(UploadBuffer(768), nullptr, host::resource_usage::constant_buffer, &buffer));

  const float values[3] = {1.0f, 2.0f, 3.0f};
  void* data = nullptr;
  // The returned pointer already includes the offset: the three floats written at its start are
  // found at byte 256 of the buffer below.
  ASSERT_TRUE(device.map_buffer_region(buffer, 256, 12, host::map_access::write_only, &data));
  std::memcpy(data, values, sizeof(values));
  EXPECT_EQ(device.FindResource(buffer)->map_count, 1u);
  device.unmap_buffer_region(buffer);
  EXPECT_EQ(device.FindResource(buffer)->map_count, 0u);

  const auto bytes = device.Contents(buffer);
  ASSERT_EQ(bytes.size(), 768u);
  float read[3];
  std::memcpy(read, bytes.data() + 256, sizeof(read));
  EXPECT_EQ(read[2], 3.0f);

  // The whole buffer from an offset, a region past the end, and a map of a
  // buffer only the GPU can reach.
  ASSERT_TRUE(device.map_buffer_region(buffer, 512, host::kWholeSize, host::map_access::write_only, &data));
  // The mapped address equals an address inside the contents obtained earlier, so Contents gives a
  // view of the buffer's memory and not a copy.
  EXPECT_EQ(static_cast<uint8_t*>(data), bytes.data() + 512);
  device.unmap_buffer_region(buffer);
  // 512 + 257 is 769, one byte more than the buffer's 768. The refused map also sets the pointer
  // to null, so the address from the previous map cannot be used by mistake.
  EXPECT_FALSE(device.map_buffer_region(buffer, 512, 257, host::map_access::write_only, &data));
  EXPECT_EQ(data, nullptr);
  host::resource gpu_only{};
  ASSERT_TRUE(device.create_resource(host::resource_desc(64, 0, host::memory_heap::gpu_only,
                                                         host::resource_usage::unordered_access),
                                     nullptr, host::resource_usage::unordered_access, &gpu_only));
  EXPECT_FALSE(device.map_buffer_region(gpu_only, 0, 64, host::map_access::write_only, &data));

  // An unmap without a map, and a map after destruction, are logged as failed.
  device.unmap_buffer_region(buffer);
  device.destroy_resource(buffer);
  EXPECT_FALSE(device.map_buffer_region(buffer, 0, 4, host::map_access::write_only, &data));
  // All unmaps minus the successful ones leaves the failed ones: 3 logged, 2 of them paired with a
  // map, so 1.
  EXPECT_EQ(device.CountCalls(DeviceCall::unmap_buffer_region, false) -
                device.CountCalls(DeviceCall::unmap_buffer_region),
            1u);
}

TEST(FakeDevice, TextureDataFollowsRowPitches) {
  FakeDevice device(device_api::d3d11);
  const host::resource_desc desc(host::resource_type::texture_2d, 3, 2, 1, 1, host::format::r8g8b8a8_unorm, 1,
                                 host::memory_heap::gpu_only, host::resource_usage::shader_resource);
  // Source rows are 16 bytes apart, the texture's are 12.
  uint8_t source[32];
  // Each byte holds its own offset in the source, so a value found in the texture tells where it
  // was read from.
  for (uint8_t i = 0; i < 32; ++i) source[i] = i;
  const host::subresource_data initial{source, 16, 32};
  host::resource texture{};
  ASSERT_TRUE(device.create_resource(desc, &initial, host::resource_usage::shader_resource, &texture));
  auto bytes = device.Contents(texture);
  ASSERT_EQ(bytes.size(), 24u);
  // The texture holds 2 rows of 3 pixels at 4 bytes, 24 bytes in all. Byte 11 ends the first row,
  // and byte 12 must come from source offset 16, because the padding bytes 12 to 15 are skipped.
  EXPECT_EQ(bytes[11], 11);
  EXPECT_EQ(bytes[12], 16);

  // Update of the second pixel of the second row.
  uint32_t pixel = 0xAABBCCDD;
  // The box gives left, top, front and then right, bottom, back, with the last three exclusive.
  // From (1, 1) to (2, 2) it covers a single pixel.
  const host::subresource_box box{1, 1, 0, 2, 2, 1};
  device.update_texture_region(host::subresource_data{&pixel, 4, 4}, texture, 0, &box);
  bytes = device.Contents(texture);
  uint32_t written;
  // 12 bytes skip the first row and 4 more the first pixel of the second.
  std::memcpy(&written, bytes.data() + 12 + 4, 4);
  EXPECT_EQ(written, pixel);
  // The right edge 4 lies beyond the width of 3. The method returns nothing, so the refusal can
  // only be seen in the call log.
  const host::subresource_box outside{2, 0, 0, 4, 1, 1};
  device.update_texture_region(host::subresource_data{&pixel, 4, 4}, texture, 0, &outside);
  EXPECT_EQ(device.Calls().back().ok, false);
}

TEST(FakeDevice, DescriptorTablesHoldWhatIsWrittenAndCopied) {
  FakeDevice device(device_api::vulkan);
  const host::pipeline_layout layout = MakeLayout(device, {host::pipeline_layout_param(
                                                              pipeline_layout_param_type::descriptor_table, 0,
                                                              static_cast<const host::descriptor_range*>(nullptr))});
  host::descriptor_table tables[2];
  ASSERT_TRUE(device.allocate_descriptor_tables(2, layout, 0, tables));
  host::descriptor_table refused{0xBAD};
  EXPECT_FALSE(device.allocate_descriptor_table(layout, 1, &refused)) << "the layout has one parameter";
  EXPECT_EQ(refused, host::descriptor_table{});

  const host::buffer_range ranges[2] = {{host::resource{0x100}, 0, 256}, {host::resource{0x200}, 256, 512}};
  // Binding 3, starting at array element 1, with two descriptors: they land at (3, 1) and (3, 2)
  // of the first table.
  const host::descriptor_table_update update{tables[0], 3, 1, 2, descriptor_type::constant_buffer, ranges};
  device.update_descriptor_tables(1, &update);
  // Takes one descriptor from (3, 2) of the first table, the second range, and puts it at (0, 0)
  // of the second table.
  const host::descriptor_table_copy copy{tables[0], 3, 2, tables[1], 0, 0, 1};
  device.copy_descriptor_tables(1, &copy);

  const FakeDescriptorTable* first = device.FindDescriptorTable(tables[0]);
  ASSERT_EQ(first->contents.size(), 2u);
  EXPECT_EQ(first->contents.at({3, 2}), Descriptor::Buffer(descriptor_type::constant_buffer, ranges[1]));
  EXPECT_EQ(device.FindDescriptorTable(tables[1])->contents.at({0, 0}).range, ranges[1]);

  host::descriptor_heap heap{};
  uint32_t offset = 0, other = 0;
  device.get_descriptor_heap_offset(tables[0], 3, 1, &heap, &offset);
  device.get_descriptor_heap_offset(tables[1], 3, 1, &heap, &other);
  EXPECT_EQ(heap, device.Heap());
  // Both tables lie in the device's one heap, so only the offset tells the same binding and
  // element apart between them.
  EXPECT_NE(offset, other);

  device.free_descriptor_tables(2, tables);
  EXPECT_TRUE(device.LiveDescriptorTables().empty());
  // The update still names the first table, now freed. The call has no result to return, so its
  // failure shows in the log alone.
  device.update_descriptor_tables(1, &update);
  EXPECT_FALSE(device.Calls().back().ok) << "writing a freed table";

  FakeDevice d3d11(device_api::d3d11);
  const host::pipeline_layout l11 = MakeLayout(d3d11, {host::constant_range{0, 0, 0, 1}});
  // A D3D11 device refuses descriptor tables until a test switches them on, so code that allocates
  // them there without asking is noticed.
  EXPECT_FALSE(d3d11.allocate_descriptor_table(l11, 0, &tables[0]));
  d3d11.SetDescriptorTablesSupported(true);
  EXPECT_TRUE(d3d11.allocate_descriptor_table(l11, 0, &tables[0]));
}

}  // namespace
}  // namespace vantor::testhost
