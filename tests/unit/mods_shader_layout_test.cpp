// Layout injection: the slot for the block of injected constants in the game's
// layouts, clones and separate layouts, and what is recorded about it.
#include <string>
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
  EXPECT_EQ(record->second_layout, layout);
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
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(), 1u);

  GameDestroyPipelineLayout(host_, *device_, layout);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnDestroyPipelineLayout(" + Hex16(layout.handle) + ")"));
  EXPECT_EQ(shader::detail::RetainedLayoutCountForTesting(), 0u);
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

// The root budget of 64 values: a short budget gives a smaller slot (pushes are
// cut to it), none gives no slot, and a refusal of truncation gives none.
TEST_F(LayoutInjection, RootBudgetDecidesTheSlot) {
  struct Case {
    uint32_t existing;
    bool allow_truncated;
    int32_t slot;  // -1: no slot
    const char* warning;
  };
  const Case cases[] = {
      {45, true, 19, nullptr},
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
      {Constants(20, 50, 4), 24},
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

TEST_F(LayoutInjection, VulkanBlockFollowsTheGamePushConstants) {
  Start(device_api::vulkan);
  // 14 values of the game round up to 16 with the alignment of 4.
  for (uint32_t game_values : {16u, 14u}) {
    host_.ClearLog();
    const host::pipeline_layout layout = Create({Constants(0, 0, game_values, kVertexPixel), SmallTable()});
    const auto& created = Created(layout);
    ASSERT_EQ(created.params.size(), 3u);
    const auto& added = created.params[2].push_constants;
    EXPECT_EQ(created.params[2].type, pipeline_layout_param_type::push_constants);
    EXPECT_EQ(added.offset, 16u);
    EXPECT_EQ(added.count, 19u);
    EXPECT_EQ(added.visibility, host::shader_stage::compute);  // pixel is taken by the game's range
    EXPECT_EQ(added.dx_register_index, 0u);
    EXPECT_EQ(Record(layout)->injection_index, 2);
    EXPECT_EQ(Record(layout)->injection_offset, 16u);
    const auto lines = LinesStartingWith("mods::shader::OnCreatePipelineLayout(");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("mods::shader::OnCreatePipelineLayout(will insert push constants  at root_index 2 "
                             "with slot count 19 creating new size of 3, vulkan_binding_offset: 16, newParams: ",
                             0),
              0u)
        << lines[0];
    EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitPipelineLayout(" + Hex16(layout.handle) +
                                 ", injection index: 2, descriptor injection index: -1, descriptor injection count: "
                                 "0, injection layout: " +
                                 Hex16(layout.handle) + ", injection offset: 16 )"));
  }
}

TEST_F(LayoutInjection, VulkanRangeOfPixelAndComputeIsExtended) {
  Start(device_api::vulkan);
  const host::pipeline_layout layout = Create({Constants(0, 0, 6, kPixelCompute), SmallTable()});
  const auto& created = Created(layout);
  ASSERT_EQ(created.params.size(), 2u);
  EXPECT_EQ(created.params[0].push_constants.count, 8u + 19u);  // 6 aligned to 8, then the block
  EXPECT_EQ(Record(layout)->injection_index, 0);
  EXPECT_EQ(Record(layout)->injection_offset, 8u);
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
