/*
 * Checks the test doubles that stand in for a command list, queue, swapchain and effect runtime.
 * Calls made through the host interface are stored as typed commands, which a test reads back by
 * position, type, name or origin. A recording must own its data, because callers may change or
 * release their arrays right after the call. The other doubles are built on a FakeDevice and must
 * report that same device and its resources.
 */
#include "testhost/fake_command_list.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantor::testhost {
namespace {

using host::descriptor_type;
using host::device_api;
using Names = std::vector<std::string>;

TEST(FakeCommandList, RecordsCommandsInOrderWithCopiedArguments) {
  FakeDevice device(device_api::d3d12);
  FakeCommandList list(device);
  host::CommandList* cmd = &list;
  EXPECT_EQ(cmd->get_device(), &device);

  float block[19];
  // The values run from 0.5 to 18.5 and are all different, so a shifted copy would show in the
  // first one.
  for (int i = 0; i < 19; ++i) block[i] = static_cast<float>(i) + 0.5f;
  const host::pipeline_layout layout{0x500};
  const host::pipeline replacement{0x600};
  cmd->push_constants(host::shader_stage::compute, layout, 6, 0, 19, block);
  cmd->bind_pipeline(host::pipeline_stage::compute_shader, replacement);
  cmd->dispatch(8, 4, 1);
  block[0] = -1.0f;  // the recording holds what was pushed

  EXPECT_EQ(list.CommandNames(), (Names{"push_constants", "bind_pipeline", "dispatch"}));
  // A name before :: is looked up only among namespaces, types and templates, so cmd:: still
  // reaches the command records although the local pointer is also called cmd.
  const auto& push = std::get<cmd::PushConstants>(list.Commands()[0]);
  EXPECT_EQ(push.stages, host::shader_stage::compute);
  EXPECT_EQ(push.layout, layout);
  EXPECT_EQ(push.layout_param, 6u);
  EXPECT_EQ(push.first, 0u);
  EXPECT_EQ(push.count, 19u);
  ASSERT_EQ(push.values.size(), 19u);
  float first;
  // The recording keeps constants as raw 32-bit values, so the bits are copied back into a float.
  // The result is 0.5 and not the -1 written to the block after the push.
  std::memcpy(&first, &push.values[0], 4);
  EXPECT_EQ(first, 0.5f);
  EXPECT_EQ(list.Commands()[1], Command(cmd::BindPipeline{host::pipeline_stage::compute_shader, replacement}));
  EXPECT_EQ(list.Commands()[2], Command(cmd::Dispatch{8, 4, 1}));
  EXPECT_EQ(ToString(list.Commands()[2]), "dispatch(8, 4, 1)");
  EXPECT_EQ(list.CommandsOf<cmd::Dispatch>().size(), 1u);

  list.ClearCommands();
  EXPECT_TRUE(list.Commands().empty());
}

TEST(FakeCommandList, PushDescriptorsCopiesEachDescriptorKind) {
  FakeDevice device(device_api::d3d11);
  FakeCommandList list(device);
  const host::sampler samplers[2] = {{0x10}, {0x20}};
  const host::resource_view views[1] = {{0x30}};
  const host::buffer_range ranges[1] = {{host::resource{0x40}, 256, 76}};
  const host::sampler_with_resource_view pairs[1] = {{host::sampler{0x50}, host::resource_view{0x60}}};
  struct Case {
    descriptor_type type;
    uint32_t count;
    const void* data;
    std::vector<Descriptor> expected;
  };
  // The data pointer is untyped and the descriptor type decides how it is read: samplers, views,
  // buffer ranges or sampler and view pairs. The last case passes count 3 with null data: the
  // count is recorded as 3, but the list of descriptors stays empty.
  const Case cases[] = {
      {descriptor_type::sampler, 2, samplers, {Descriptor::Sampler(samplers[0]), Descriptor::Sampler(samplers[1])}},
      {descriptor_type::buffer_unordered_access_view, 1, views,
       {Descriptor::View(descriptor_type::buffer_unordered_access_view, views[0])}},
      {descriptor_type::constant_buffer, 1, ranges, {Descriptor::Buffer(descriptor_type::constant_buffer, ranges[0])}},
      {descriptor_type::sampler_with_resource_view, 1, pairs, {Descriptor::Pair(pairs[0])}},
      {descriptor_type::texture_shader_resource_view, 3, nullptr, {}},
  };
  for (const Case& c : cases) {
    list.push_descriptors(host::shader_stage::pixel, host::pipeline_layout{0x70}, 2,
                          host::descriptor_table_update{{}, 13, 0, c.count, c.type, c.data});
    const auto& recorded = std::get<cmd::PushDescriptors>(list.Commands().back());
    EXPECT_EQ(recorded.type, c.type);
    EXPECT_EQ(recorded.count, c.count);
    EXPECT_EQ(recorded.binding, 13u);
    EXPECT_EQ(recorded.layout_param, 2u);
    EXPECT_EQ(recorded.descriptors, c.expected) << ToString(list.Commands().back());
  }
  // Index 2 is the constant buffer case, so the text shows its range: resource 0x40, offset 256,
  // size 76.
  EXPECT_EQ(ToString(list.Commands()[2]),
            "push_descriptors(stages=0x10, layout=0x70, param=2, table=0x0, binding=13, array_offset=0, type=6, "
            "count=1, [{0x40, 256, 76}])");
}

TEST(FakeCommandList, TellsGameCommandsFromAddonCommands) {
  FakeDevice device(device_api::d3d12);
  FakeCommandList list(device);
  {
    // The scope marks what is recorded during its lifetime as the game's. Once the block closes,
    // commands count as the add-on's again, which is why the next two need no scope.
    FakeCommandList::OriginScope game(list, Origin::game);
    list.bind_pipeline(host::pipeline_stage::all, host::pipeline{0x1});
  }
  list.bind_pipeline(host::pipeline_stage::all, host::pipeline{0x2});
  list.dispatch(1, 1, 1);
  EXPECT_EQ(list.OriginOf(0), Origin::game);
  EXPECT_EQ(list.OriginOf(1), Origin::addon);
  EXPECT_EQ(list.CommandNames(Origin::addon), (Names{"bind_pipeline", "dispatch"}));
  EXPECT_EQ(list.CommandNames(Origin::game), (Names{"bind_pipeline"}));
}

TEST(FakeCommandList, QueueSwapchainAndRuntimeBelongToTheirDevice) {
  FakeDevice device(device_api::d3d12);
  FakeCommandQueue queue(device);
  EXPECT_EQ(queue.get_device(), &device);
  EXPECT_EQ(queue.get_immediate_command_list(), &queue.immediate());
  EXPECT_EQ(queue.immediate().get_device(), &device);

  const host::resource_desc desc(host::resource_type::texture_2d, 3840, 2160, 1, 1,
                                 host::format::r10g10b10a2_unorm, 1, host::memory_heap::gpu_only,
                                 host::resource_usage::render_target);
  FakeSwapchain swapchain(device, 3, desc);
  ASSERT_EQ(swapchain.get_back_buffer_count(), 3u);
  // Only calls made through the device interface belong in its log; tests that count the add-on's
  // creations would be wrong if the swapchain's buffers appeared there.
  EXPECT_TRUE(device.Calls().empty()) << "back buffers are the host's, not the add-on's";
  const FakeResource* buffer = device.FindResource(swapchain.get_back_buffer(1));
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(buffer->back_buffer);
  EXPECT_EQ(device.get_resource_desc(swapchain.get_back_buffer(1)).texture.width, 3840u);
  swapchain.Advance();
  swapchain.Advance();
  swapchain.Advance();
  // Three steps over three buffers bring the index round to 0 again.
  EXPECT_EQ(swapchain.get_current_back_buffer_index(), 0u);
  // Valid indexes are 0 to 2; one past the end yields the null handle.
  EXPECT_EQ(swapchain.get_back_buffer(3), host::resource{});

  FakeEffectRuntime runtime(device, queue);
  EXPECT_EQ(runtime.get_command_queue(), &queue);
  runtime.set_color_space(host::color_space::hdr10_st2084);
  EXPECT_EQ(runtime.color_space(), host::color_space::hdr10_st2084);
  // Besides the current colour space, the runtime keeps each call, so a test can tell one call
  // from several that set the same value.
  EXPECT_EQ(runtime.ColorSpaceCalls(), std::vector<host::color_space>{host::color_space::hdr10_st2084});
}

}  // namespace
}  // namespace vantor::testhost
