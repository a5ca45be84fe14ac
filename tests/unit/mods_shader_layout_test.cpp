// Layout injection: the slot for the block of injected constants in the game's
// layouts, clones and separate layouts, and what is recorded about it.
#include <string>
#include <thread>
#include <vector>

#include "mods_shader_test_support.hpp"

namespace vantor::mods_shader_test {
namespace {

using testhost::GameCreatePipelineLayout;
using testhost::GameDestroyPipelineLayout;

constexpr host::shader_stage kVertexPixel = host::shader_stage::vertex | host::shader_stage::pixel;
constexpr host::shader_stage kPixelCompute = host::shader_stage::pixel | host::shader_stage::compute;

class LayoutInjection : public ShaderModuleTest {
 protected:
  void SetUp() override {
    ShaderModuleTest::SetUp();
    UseGameOptions();
    UseBlock();
  }
  void TearDown() override {
    if (device_ != nullptr) shader::OnDestroyDevice(device_.get());
    ShaderModuleTest::TearDown();
  }
  void Start(device_api api) {
    if (device_ != nullptr) shader::OnDestroyDevice(device_.get());
    RegisterDeviceAndLayoutHandlers();
    device_ = std::make_unique<FakeDevice>(api);
    InitDevice(*device_);
  }
  host::pipeline_layout Create(std::vector<pipeline_layout_param> params) {
    return GameCreatePipelineLayout(host_, *device_, std::move(params));
  }
  const testhost::FakePipelineLayout& Created(host::pipeline_layout layout) {
    const auto* created = device_->FindPipelineLayout(layout);
    EXPECT_NE(created, nullptr);
    return *created;
  }
  // The tone-map compute layout of the game: 24 root constants at b15, then
  // five tables of one descriptor each (29 root values).
  std::vector<pipeline_layout_param> GameToneMapParams() {
    return {Constants(15, 0, 24, host::shader_stage::compute),
            SmallTable(descriptor_type::constant_buffer, 2),
            SmallTable(descriptor_type::texture_shader_resource_view, 0),
            SmallTable(descriptor_type::texture_shader_resource_view, 1),
            SmallTable(descriptor_type::texture_unordered_access_view, 0),
            SmallTable(descriptor_type::sampler, 2)};
  }
  // Five one-value tables after a constants parameter of `values`.
  std::vector<pipeline_layout_param> CostingRootValues(uint32_t total) {
    std::vector<pipeline_layout_param> params = {Constants(0, 0, total - 5)};
    for (int i = 0; i < 5; ++i) params.push_back(SmallTable());
    return params;
  }

  std::unique_ptr<FakeDevice> device_;
};

TEST_F(LayoutInjection, GameToneMapLayoutGainsSeventhParameterAndRecordsIt) {
  shader::GetOptions().layout_filter = [](host::Device*, uint32_t count, const pipeline_layout_param* params) {
    return count == 6 && params[0].type == pipeline_layout_param_type::push_constants &&
           params[0].push_constants.dx_register_index == 15 && params[0].push_constants.count == 24;
  };
  Start(device_api::d3d12);

  const host::pipeline_layout layout = Create(GameToneMapParams());
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 7u);
  const auto& added = created.params[6];
  ASSERT_EQ(added.type, pipeline_layout_param_type::push_constants);
  EXPECT_EQ(added.push_constants.dx_register_index, 13u);
  EXPECT_EQ(added.push_constants.dx_register_space, 50u);
  EXPECT_EQ(added.push_constants.count, 19u);
  EXPECT_EQ(added.push_constants.offset, 0u);
  EXPECT_EQ(added.push_constants.visibility, host::shader_stage::all);
  EXPECT_EQ(created.params[0].push_constants.count, 24u);  // the game's own stay in place

  const auto* record = Record(layout);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->injection_layout, layout);
  EXPECT_EQ(record->push_layout, layout);
  EXPECT_EQ(record->injection_index, 6);
  EXPECT_EQ(record->injection_register, 13u);
  EXPECT_EQ(record->injection_offset, 0u);

  const auto create_lines = LinesStartingWith("mods::shader::OnCreatePipelineLayout(");
  ASSERT_EQ(create_lines.size(), 1u);
  EXPECT_EQ(create_lines[0].rfind(
                "mods::shader::OnCreatePipelineLayout(will insert cbuffer 13 at root_index 6 with slot count 19 "
                "creating new size of 7, root_dwords: 29 => 48, constant_injection_cost: 19, "
                "descriptor_injection_cost: 0, newParams: ",
                0),
            0u)
      << create_lines[0];
  EXPECT_EQ(create_lines[0].substr(create_lines[0].size() - 2), " )");
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(" + Hex16(layout.handle) +
                               ", injection index: 6, descriptor injection index: -1, descriptor injection count: 0, "
                               "injection layout: " +
                               Hex16(layout.handle) + ", cbvIndex:13 )"));

  // Every other layout is left as the game made it.
  const std::vector<std::vector<pipeline_layout_param>> others = {
      {Constants(15, 0, 23, host::shader_stage::compute), SmallTable(), SmallTable(), SmallTable(), SmallTable(),
       SmallTable()},
      [&] {
        auto seven = GameToneMapParams();
        seven.push_back(SmallTable());
        return seven;
      }(),
      {SmallTable()},
  };
  for (const auto& params : others) {
    const host::pipeline_layout other = Create(params);
    EXPECT_EQ(Created(other).params.size(), params.size());
    EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(Params not created for: " +
                                 Hex16(other.handle) + ")"));
    EXPECT_EQ(Record(other)->injection_index, -1);
    EXPECT_EQ(Record(other)->injection_layout, host::pipeline_layout{});
  }
  EXPECT_EQ(shader::detail::PendingLayoutCountForTesting(), 0u);
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(device_.get()), 1u);

  GameDestroyPipelineLayout(host_, *device_, layout);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnDestroyPipelineLayout(" + Hex16(layout.handle) + ")"));
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(device_.get()), 0u);
}

// Static samplers bound as push descriptors must stay last on D3D12: the slot
// goes in front of them.
TEST_F(LayoutInjection, SlotGoesBeforeTheFirstStaticSamplerParameter) {
  Start(device_api::d3d12);
  static const host::sampler_desc kSampler{};
  static const host::descriptor_range_with_static_samplers kSamplerRange{
      0, 0, 0, 1, host::shader_stage::all, 1, descriptor_type::sampler, &kSampler};
  const pipeline_layout_param samplers(pipeline_layout_param_type::push_descriptors_with_static_samplers, 1,
                                       &kSamplerRange);
  const host::pipeline_layout layout = Create({Constants(0, 0, 4), SmallTable(), samplers, SmallTable()});
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 5u);
  EXPECT_EQ(created.params[2].type, pipeline_layout_param_type::push_constants);
  EXPECT_EQ(created.params[2].push_constants.dx_register_space, 50u);
  EXPECT_EQ(created.params[3].type, pipeline_layout_param_type::push_descriptors_with_static_samplers);
  EXPECT_EQ(created.params[4].type, pipeline_layout_param_type::descriptor_table);
  EXPECT_EQ(Record(layout)->injection_index, 2);
}

// The slot's place is recorded when it is made: a game parameter of the same
// kind (root constants in the injection space) is not taken for it, or the
// block would be pushed into the game's own constants.
TEST_F(LayoutInjection, GameConstantsInTheInjectionSpaceAreNotTakenForTheSlot) {
  Start(device_api::d3d12);
  static const host::sampler_desc kSampler{};
  static const host::descriptor_range_with_static_samplers kSamplerRange{
      0, 0, 0, 1, host::shader_stage::all, 1, descriptor_type::sampler, &kSampler};
  const pipeline_layout_param samplers(pipeline_layout_param_type::push_descriptors_with_static_samplers, 1,
                                       &kSamplerRange);
  const host::pipeline_layout layout = Create({samplers, Constants(0, 50, 4)});
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 3u);
  ASSERT_EQ(created.params[0].type, pipeline_layout_param_type::push_constants);
  EXPECT_EQ(created.params[0].push_constants.dx_register_index, 13u);
  EXPECT_EQ(created.params[2].push_constants.dx_register_index, 0u);  // the game's, moved up
  const auto* record = Record(layout);
  EXPECT_EQ(record->injection_index, 0);
  EXPECT_EQ(record->injection_register, 13u);
  EXPECT_EQ(shader::detail::InjectionSlotSize(layout, 19), 19u);
}

// A root-constants parameter takes one register (one constant buffer),
// whatever its number of values: the first free register follows it.
TEST_F(LayoutInjection, RootConstantsTakeOneRegister) {
  struct Case {
    device_api api;
    bool clone;
    uint32_t space;
  };
  const Case cases[] = {{device_api::d3d12, false, 50}, {device_api::d3d11, true, 0}, {device_api::d3d12, true, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.api));
    shader::GetOptions().injection_register_index = -1;
    shader::GetOptions().clone_pipeline_layouts = c.clone;
    Start(c.api);
    const host::pipeline_layout layout = Create({Constants(3, c.space, 19), SmallTable()});
    EXPECT_EQ(Record(layout)->injection_register, 4u);
    if (!c.clone) {
      EXPECT_EQ(Created(layout).params.at(2).push_constants.dx_register_index, 4u);
    }
    UnregisterDeviceAndLayoutHandlers();
  }
}

// The root cost is summed without wrapping: parameters whose values add up
// past 2^32 leave no budget rather than a little.
TEST_F(LayoutInjection, RootCostDoesNotWrap) {
  Start(device_api::d3d12);
  const host::pipeline_layout layout = Create({Constants(0, 0, 0xFFFFFFF0), Constants(1, 0, 0x20)});
  EXPECT_EQ(Created(layout).params.size(), 2u);
  EXPECT_EQ(Record(layout)->injection_index, -1);
  EXPECT_TRUE(host_.HasLogLine(
      "mods::shader::OnCreatePipelineLayout(no dword budget left for constant injection, root_dwords: 4294967312, "
      "descriptor_injection_cost: 0)"));
}

// Push descriptors with ranges take root space too (one value for a table of
// ranges): with 45 values in use the budget leaves 18, not 19.
TEST_F(LayoutInjection, PushDescriptorRangesCountInTheRootCost) {
  Start(device_api::d3d12);
  static const descriptor_range kRanges[2] = {Range(descriptor_type::texture_shader_resource_view, 0),
                                              Range(descriptor_type::texture_shader_resource_view, 4)};
  auto params = CostingRootValues(45);
  params.emplace_back(pipeline_layout_param_type::push_descriptors_with_ranges, 2u, kRanges);
  const host::pipeline_layout layout = Create(params);
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 8u);
  EXPECT_EQ(created.params[7].push_constants.count, 18u);
}

// The root budget of 64 values: a budget of exactly the block's 19 values
// gives the whole slot (truncation allowed or not), a short budget a smaller
// slot (pushes are cut to it), none gives no slot, and a refusal of truncation
// gives none.
TEST_F(LayoutInjection, RootBudgetDecidesTheSlot) {
  struct Case {
    uint32_t existing;
    bool allow_truncated;
    int32_t slot;  // -1: no slot
    const char* warning;
  };
  const Case cases[] = {
      {45, true, 19, nullptr},
      {45, false, 19, nullptr},
      {50, true, 14,
       "mods::shader::OnCreatePipelineLayout(shader injection oversized: 19/14, root_dwords: 50, "
       "descriptor_injection_cost: 0 )"},
      {50, false, -1,
       "mods::shader::OnCreatePipelineLayout(shader injection oversized: 19/14, root_dwords: 50, "
       "descriptor_injection_cost: 0 )"},
      {64, true, -1,
       "mods::shader::OnCreatePipelineLayout(no dword budget left for constant injection, root_dwords: 64, "
       "descriptor_injection_cost: 0)"},
  };
  Start(device_api::d3d12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    host_.ClearLog();
    shader::GetOptions().allow_truncated_injection = c.allow_truncated;
    const host::pipeline_layout layout = Create(CostingRootValues(c.existing));
    const auto& created = Created(layout);
    if (c.warning != nullptr) {
      EXPECT_TRUE(host_.HasLogLine(c.warning));
    } else {
      EXPECT_TRUE(LinesStartingWith("mods::shader::OnCreatePipelineLayout(shader injection oversized").empty());
    }
    if (c.slot < 0) {
      EXPECT_EQ(created.params.size(), 6u);
      EXPECT_EQ(Record(layout)->injection_index, -1);
      continue;
    }
    ASSERT_EQ(created.params.size(), 7u);
    EXPECT_EQ(created.params[6].push_constants.count, static_cast<uint32_t>(c.slot));
    EXPECT_EQ(Record(layout)->injection_index, 6);
    EXPECT_EQ(shader::detail::InjectionSlotSize(layout, 19), static_cast<uint32_t>(c.slot));
  }
}

// A constant buffer of the game at or above the injection register in the
// injection space makes the register unusable.
TEST_F(LayoutInjection, ConstantBufferAtOrAboveTheRegisterIsRefused) {
  Start(device_api::d3d12);
  struct Case {
    pipeline_layout_param param;
    uint32_t actual;
  };
  const Case cases[] = {
      {PushDescriptors(descriptor_type::constant_buffer, 13, 1, 50), 14},
      {Table({Range(descriptor_type::constant_buffer, 12, 3, 50)}), 15},
      {Constants(20, 50, 4), 21},
  };
  for (const Case& c : cases) {
    host_.ClearLog();
    const host::pipeline_layout layout = Create({c.param, SmallTable()});
    EXPECT_EQ(Created(layout).params.size(), 2u);
    EXPECT_TRUE(host_.HasLogLine("mods::shader::OnCreatePipelineLayout(Pipeline layout index mismatch, actual: " +
                                 std::to_string(c.actual) + ", expected: 13)"));
  }
  // The same buffers in another space, or below the register, are fine.
  for (const auto& param : {PushDescriptors(descriptor_type::constant_buffer, 13, 1, 0),
                            PushDescriptors(descriptor_type::constant_buffer, 12, 1, 50)}) {
    const host::pipeline_layout layout = Create({param, SmallTable()});
    EXPECT_EQ(Created(layout).params.size(), 3u);
  }
}

TEST_F(LayoutInjection, RefusalsLeaveTheGameParametersAlone) {
  Start(device_api::d3d12);
  // Empty and invalid counts.
  EXPECT_EQ(Created(Create({})).params.size(), 0u);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnCreatePipelineLayout(Skipping empty pipeline layout creation)"));
  host::Device* d = device_.get();
  pipeline_layout_param one = SmallTable();
  pipeline_layout_param* params = &one;
  uint32_t count = 0xFFFFFFFF;
  EXPECT_FALSE(shader::OnCreatePipelineLayout(d, count, params));
  EXPECT_EQ(params, &one);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnCreatePipelineLayout(Wrong param count: 4294967295)"));

  // Existing push constants, when the options refuse them.
  shader::GetOptions().allow_existing_push_constants = false;
  EXPECT_EQ(Created(Create({Constants(0, 0, 4), SmallTable()})).params.size(), 2u);
  EXPECT_TRUE(host_.HasLogLine(
      "mods::shader::OnCreatePipelineLayout(Pipeline layout already has push constants: 1 with cbv_index: 13)"));

  // A device the module never saw.
  FakeDevice stranger(device_api::d3d12);
  GameCreatePipelineLayout(host_, stranger, {SmallTable()});
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnCreatePipelineLayout(Device data not found on " +
                               Hex16(reinterpret_cast<uintptr_t>(static_cast<host::Device*>(&stranger))) + ")"));

  // Nothing to inject.
  shader::detail::State().injection_count = 0;
  host_.ClearLog();
  EXPECT_EQ(Created(Create({SmallTable()})).params.size(), 1u);
  EXPECT_TRUE(LinesStartingWith("mods::shader::OnCreatePipelineLayout(").empty());
}

// When the host fails to create a layout it was handed, the arrays wait on the
// thread's stack and the next layout of the thread takes them (last in, first
// out); nothing is lost or freed while the host may still read it.
TEST_F(LayoutInjection, AbandonedCreationLeavesArraysForTheNextLayout) {
  Start(device_api::d3d12);
  device_->FailCall(testhost::DeviceCall::create_pipeline_layout);
  EXPECT_EQ(Create({SmallTable()}), host::pipeline_layout{});
  EXPECT_EQ(shader::detail::PendingLayoutCountForTesting(), 1u);
  const host::pipeline_layout layout = Create({SmallTable()});
  EXPECT_EQ(Record(layout)->injection_index, 1);
  EXPECT_EQ(shader::detail::PendingLayoutCountForTesting(), 1u);
}

// What Vulkan asks of the push-constant ranges of a layout (stage masks not
// empty, no stage in two ranges, within 128 bytes, the guaranteed minimum of
// maxPushConstantsSize), and of the block: every stage that reads it (pixel,
// compute) sees all of it through one range, and a push of it names exactly
// the stages of the ranges over it. Empty when all holds.
std::string VulkanRuleBreaks(const std::vector<pipeline_layout_param>& params, uint32_t offset,
                             host::shader_stage push_stages) {
  std::string breaks;
  uint32_t seen = 0, over_block = 0;
  for (const auto& p : params) {
    if (p.type != pipeline_layout_param_type::push_constants) continue;
    const auto& c = p.push_constants;
    const uint32_t stages = host::to_bits(c.visibility);
    if (stages == 0) breaks += "range without stages; ";
    if ((stages & seen) != 0) breaks += "stage in two ranges; ";
    seen |= stages;
    if (uint64_t{c.offset} + c.count > 32) breaks += "range beyond 128 bytes; ";
    if (c.offset < offset + 19 && uint64_t{c.offset} + c.count > offset) {
      over_block |= stages;
      if (c.offset > offset || uint64_t{c.offset} + c.count < uint64_t{offset} + 19) breaks += "range cuts the block; ";
    }
  }
  if ((over_block & host::to_bits(kPixelCompute)) != host::to_bits(kPixelCompute)) breaks += "a reader misses the block; ";
  if (over_block != host::to_bits(push_stages)) breaks += "push stages differ from the ranges'; ";
  return breaks;
}

// The block follows the game's push constants (aligned to 4 values); the
// game's ranges that a reader of the block sees are extended over it, and a
// new range names only the readers no game range names. A layout with no
// room for it within 128 bytes, or whose ranges end near 2^32, is refused
// and left as it was.
TEST_F(LayoutInjection, VulkanBlockObeysThePushConstantRules) {
  constexpr auto kVertex = host::shader_stage::vertex;
  struct Case {
    const char* name;
    std::vector<pipeline_layout_param> game;
    int32_t index;  // -1: refused
    uint32_t offset;
    host::shader_stage push_stages;
  };
  const Case cases[] = {
      {"no push constants", {SmallTable()}, 1, 0, kPixelCompute},
      {"vertex and pixel, 4 values", {Constants(0, 0, 4, kVertexPixel), SmallTable()}, 2, 4,
       kVertexPixel | host::shader_stage::compute},
      {"vertex and pixel, 14 values: no room", {Constants(0, 0, 14, kVertexPixel), SmallTable()}, -1, 0, {}},
      {"pixel and compute, 6 values: extended", {Constants(0, 0, 6, kPixelCompute), SmallTable()}, 0, 8, kPixelCompute},
      {"vertex, then pixel", {Constants(0, 0, 4, kVertex), Constants(1, 0, 4, host::shader_stage::pixel, 4)}, 2, 8,
       kPixelCompute},
      {"a range near 2^32", {Constants(0, 0, 0xFFFFFFFE, kVertex), SmallTable()}, -1, 0, {}},
      {"an extended range near 2^32", {Constants(0, 0, 0xFFFFFFFE, kPixelCompute), SmallTable()}, -1, 0, {}},
  };
  Start(device_api::vulkan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::pipeline_layout layout = Create(c.game);
    const auto& created = Created(layout);
    const auto* record = Record(layout);
    if (c.index < 0) {
      EXPECT_EQ(created.params.size(), c.game.size());
      EXPECT_EQ(created.params[0].push_constants.count, c.game[0].push_constants.count);
      EXPECT_EQ(record->injection_index, -1);
      continue;
    }
    EXPECT_EQ(VulkanRuleBreaks(created.params, record->injection_offset, c.push_stages), "");
    EXPECT_EQ(record->injection_index, c.index);
    EXPECT_EQ(record->injection_offset, c.offset);
    EXPECT_EQ(record->injection_visibility, host::to_bits(c.push_stages));
  }
  // The refusal says why.
  EXPECT_TRUE(host_.HasLogLine(
      "mods::shader::OnCreatePipelineLayout(push constants would end beyond 128 bytes: 140)"));
}

// D3D11 pushes through a separate layout of one constant buffer; the register
// is forced to the configured one, or the last slot when the game uses all.
TEST_F(LayoutInjection, D3D11GetsASeparateLayoutAtTheRightSlot) {
  struct Case {
    bool clone;
    int32_t register_index;
    uint32_t game_buffers;
    std::string warning;
  };
  const Case cases[] = {
      {true, -1, 14, "Using last slot for buffer injection "},
      {false, 13, 4, "Forcing cbuffer index "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    host_.ClearLog();
    shader::GetOptions().clone_pipeline_layouts = c.clone;
    shader::GetOptions().injection_register_index = c.register_index;
    Start(device_api::d3d11);
    const host::pipeline_layout layout = Create({Table({Range(descriptor_type::constant_buffer, 0, c.game_buffers)})});
    const auto* record = Record(layout);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->injection_layout, layout);
    EXPECT_EQ(record->injection_index, 0);
    EXPECT_EQ(record->injection_register, 13u);
    EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(" + c.warning + Hex16(layout.handle) +
                                 ": 13 )"));
    EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(Creating D3D11 Layout " +
                                 Hex16(record->injection_layout.handle) + ": 1 )"));
    const auto& separate = Created(record->injection_layout);
    ASSERT_EQ(separate.params.size(), 1u);
    EXPECT_EQ(separate.params[0].push_constants.dx_register_index, 13u);
    EXPECT_EQ(separate.params[0].push_constants.count, 1u);
    // Default mode also gave the game's own layout the 19 values at slot 13
    // (not used for the push on D3D11); clone mode left it alone.
    const auto& game = Created(layout);
    ASSERT_EQ(game.params.size(), c.clone ? 1u : 2u);
    if (!c.clone) {
      EXPECT_EQ(game.params[1].push_constants.dx_register_index, 13u);
      EXPECT_EQ(game.params[1].push_constants.count, 19u);
    }
    UnregisterDeviceAndLayoutHandlers();
  }
}

// The layout made for a game's layout (separate on D3D9/D3D11, a clone in
// clone mode) goes when the game's layout goes, or with the device.
TEST_F(LayoutInjection, SeparateAndClonedLayoutsGoWithTheGameLayout) {
  struct Case {
    device_api api;
    bool clone;
  };
  const Case cases[] = {{device_api::d3d9, false}, {device_api::d3d11, false}, {device_api::d3d12, true},
                        {device_api::vulkan, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.api));
    shader::GetOptions().clone_pipeline_layouts = c.clone;
    Start(c.api);
    host::pipeline_layout made[2];
    for (int i = 0; i < 2; ++i) {
      const host::pipeline_layout layout = Create({SmallTable()});
      made[i] = Record(layout)->injection_layout;
      ASSERT_NE(made[i], host::pipeline_layout{});
      ASSERT_NE(made[i], layout);
      if (i == 0) GameDestroyPipelineLayout(host_, *device_, layout);
    }
    EXPECT_TRUE(Created(made[0]).destroyed);
    EXPECT_FALSE(Created(made[1]).destroyed);
    DestroyDevice(*device_);  // the second game layout is still alive
    EXPECT_TRUE(Created(made[1]).destroyed);
    EXPECT_EQ(device_->PrivateDataCount(), 0u);
    UnregisterDeviceAndLayoutHandlers();
  }
}

// What is kept for a layout lives with it, not with the thread that made it:
// a layout destroyed on another thread takes its arrays along.
TEST_F(LayoutInjection, KeptArraysGoWithTheLayoutOnAnyThread) {
  Start(device_api::d3d12);
  std::vector<host::pipeline_layout> layouts;
  std::thread([&] {
    for (int i = 0; i < 8; ++i) layouts.push_back(Create(CostingRootValues(10)));
  }).join();
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(device_.get()), 8u);
  std::thread([&] {
    for (host::pipeline_layout layout : layouts) GameDestroyPipelineLayout(host_, *device_, layout);
  }).join();
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(device_.get()), 0u);
}

// A host that refuses the separate layout or clone leaves the record without
// an injection layout, and the game's layout untouched.
TEST_F(LayoutInjection, FailedSeparateLayoutOrCloneRecordsNoInjectionLayout) {
  struct Case {
    device_api api;
    bool clone;
    std::string line;
  };
  const Case cases[] = {
      {device_api::d3d9, false, "mods::shader::OnInitPipelineLayout(Creating D3D9 Injection Layout " + Hex16(0) +
                                    ": 0 )"},
      {device_api::d3d11, false, "mods::shader::OnInitPipelineLayout(Creating D3D11 Layout " + Hex16(0) + ": 0 )"},
      {device_api::d3d12, true, ": FAILED)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.api));
    host_.ClearLog();
    shader::GetOptions().clone_pipeline_layouts = c.clone;
    Start(c.api);
    // The game's own creation passes; the add-on's second one fails.
    device_->FailCall(testhost::DeviceCall::create_pipeline_layout, 1);
    const host::pipeline_layout layout = Create({SmallTable()});
    ASSERT_NE(layout, host::pipeline_layout{});
    EXPECT_EQ(Created(layout).params.size(), c.clone ? 1u : 2u);
    const auto* record = Record(layout);
    EXPECT_EQ(record->injection_layout, host::pipeline_layout{});
    EXPECT_EQ(record->injection_index, -1);
    bool seen = false;
    for (const auto& line : host_.LogLines()) seen = seen || line.find(c.line) != std::string::npos;
    EXPECT_TRUE(seen) << c.line;
    UnregisterDeviceAndLayoutHandlers();
  }
}

TEST_F(LayoutInjection, D3D9PushesThroughASeparateLayoutOfTheWholeBlock) {
  Start(device_api::d3d9);
  const host::pipeline_layout layout = Create({SmallTable()});
  const auto* record = Record(layout);
  ASSERT_NE(record->injection_layout, host::pipeline_layout{});
  EXPECT_NE(record->injection_layout, layout);
  EXPECT_EQ(record->injection_index, 0);
  const auto& separate = Created(record->injection_layout);
  ASSERT_EQ(separate.params.size(), 1u);
  EXPECT_EQ(separate.params[0].push_constants.count, 19u);
  EXPECT_EQ(separate.params[0].push_constants.dx_register_index, 0u);
}

// Clone mode: the game's layout stays as it is; a copy with the slot becomes
// the injection layout.
TEST_F(LayoutInjection, CloneCarriesTheSlotAndTheGameLayoutStays) {
  shader::GetOptions().clone_pipeline_layouts = true;
  Start(device_api::d3d12);
  const host::pipeline_layout layout = Create(GameToneMapParams());
  EXPECT_EQ(Created(layout).params.size(), 6u);
  const auto* record = Record(layout);
  ASSERT_NE(record->injection_layout, host::pipeline_layout{});
  EXPECT_NE(record->injection_layout, layout);
  EXPECT_EQ(record->injection_index, 6);
  EXPECT_EQ(record->injection_register, 13u);
  const auto& clone = Created(record->injection_layout);
  ASSERT_EQ(clone.params.size(), 7u);
  EXPECT_EQ(clone.params[6].push_constants.dx_register_space, 50u);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(Cloning D3D12/Vulkan Layout " +
                               Hex16(layout.handle) + " => " + Hex16(record->injection_layout.handle) +
                               ", b13,space50, param_index: 6, slots : 19: OK)"));

  // A budget of exactly the block still gets a clone with the whole slot.
  const host::pipeline_layout full = Create(CostingRootValues(45));
  ASSERT_NE(Record(full)->injection_layout, host::pipeline_layout{});
  EXPECT_EQ(Created(Record(full)->injection_layout).params.at(6).push_constants.count, 19u);

  // Over budget, a clone is not made at all, whatever truncation allows.
  host_.ClearLog();
  const host::pipeline_layout crowded = Create(CostingRootValues(50));
  EXPECT_EQ(Record(crowded)->injection_layout, host::pipeline_layout{});
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(" + Hex16(crowded.handle) +
                               "shader injection oversized: 19/14, root_dwords: 50, descriptor_injection_cost: 0 )"));
}

// View bindings add descriptor parameters; their locations are recorded.
TEST_F(LayoutInjection, ViewBindingsAddADescriptorParameterAndTheirLocations) {
  shader::ReplacementShader record;
  record.shader_hash = 0x1234;
  for (uint32_t slot : {3u, 4u}) {
    shader::ViewBinding binding;
    binding.type = descriptor_type::texture_shader_resource_view;
    binding.slot = slot;
    record.view_bindings.push_back(binding);
  }
  shader::detail::State().attached_shaders.emplace(record.shader_hash, record);
  Start(device_api::d3d12);

  const host::pipeline_layout layout = Create(GameToneMapParams());
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 8u);
  const auto& descriptors = created.params[7];
  ASSERT_EQ(descriptors.type, pipeline_layout_param_type::push_descriptors);
  EXPECT_EQ(descriptors.push_descriptors.dx_register_index, 3u);
  EXPECT_EQ(descriptors.push_descriptors.count, 2u);
  const auto lines = LinesStartingWith("mods::shader::OnCreatePipelineLayout(");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("mods::shader::OnCreatePipelineLayout(will insert cbuffer 13 at root_index 6 with slot "
                           "count 19, will insert descriptor type texture_shader_resource_view at root_index 7 mapped "
                           "to register 3 space 0 count 2 creating new size of 8, root_dwords: 29 => 49, "
                           "constant_injection_cost: 19, descriptor_injection_cost: 1, newParams: ",
                           0),
            0u)
      << lines[0];

  const auto* r = Record(layout);
  EXPECT_EQ(r->injection_index, 6);
  ASSERT_EQ(r->bindings.size(), 2u);
  using vantor::utils::pipeline_layout::ViewBindingLocation;
  EXPECT_EQ(r->bindings.at({2, 3, 0}), (ViewBindingLocation{7, 0}));
  EXPECT_EQ(r->bindings.at({2, 4, 0}), (ViewBindingLocation{7, 1}));
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(" + Hex16(layout.handle) +
                               ", injection index: 6, descriptor injection index: 7, descriptor injection count: 2, "
                               "injection layout: " +
                               Hex16(layout.handle) + ", cbvIndex:13 )"));
}

// Vulkan: the device's descriptor sets are merged into the layout's sets; a
// set the layout lacks is appended; a binding of another type leaves the
// layout's set as it was.
TEST_F(LayoutInjection, VulkanSetsAreMergedOrAppended) {
  shader::ReplacementShader record;
  record.shader_hash = 0x1234;
  auto bind = [&](descriptor_type type, uint32_t slot, uint32_t space) {
    shader::ViewBinding binding;
    binding.type = type;
    binding.slot = slot;
    binding.space = space;
    record.view_bindings.push_back(binding);
  };
  bind(descriptor_type::texture_shader_resource_view, 5, 0);  // set 0, new binding 5
  bind(descriptor_type::texture_shader_resource_view, 1, 0);  // set 0, inside the game's range 0..1
  bind(descriptor_type::buffer_unordered_access_view, 0, 1);  // set 1, not in the layout
  shader::detail::State().attached_shaders.emplace(record.shader_hash, record);
  shader::GetOptions().allow_existing_push_constants = true;
  Start(device_api::vulkan);

  const host::pipeline_layout layout = Create({Table({Range(descriptor_type::texture_shader_resource_view, 0, 2)})});
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 3u);  // set 0, the constants, set 1
  ASSERT_EQ(created.params[0].type, pipeline_layout_param_type::descriptor_table);
  const auto& set0 = created.ranges[0];
  ASSERT_EQ(set0.size(), 2u);
  EXPECT_EQ(set0[0].binding, 0u);
  EXPECT_EQ(set0[0].count, 2u);
  EXPECT_EQ(set0[1].binding, 5u);
  EXPECT_EQ(created.params[1].type, pipeline_layout_param_type::push_constants);
  ASSERT_EQ(created.params[2].type, pipeline_layout_param_type::descriptor_table);
  ASSERT_EQ(created.ranges[2].size(), 1u);
  EXPECT_EQ(created.ranges[2][0].type, descriptor_type::buffer_unordered_access_view);

  const auto* r = Record(layout);
  using vantor::utils::pipeline_layout::ViewBindingLocation;
  EXPECT_EQ(r->bindings.at({2, 5, 0}), (ViewBindingLocation{0, 5}));
  EXPECT_EQ(r->bindings.at({5, 0, 1}), (ViewBindingLocation{1, 0}));

  // The game's set holds a sampler at binding 5: that set keeps its own ranges.
  const host::pipeline_layout other = Create({Table({Range(descriptor_type::sampler, 4, 2, 0, 4)})});
  const auto& kept = Created(other).ranges[0];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, descriptor_type::sampler);
}

}  // namespace
}  // namespace vantor::mods_shader_test
