// The replacement table of this game and the colour-table builders' callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "game/replacement_shaders.hpp"
#include "game/shader_inject_data.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::game {
namespace {

TEST(ReplacementTable, ProgramsAreTheSevenGameShadersInOrder) {
  const uint32_t expected[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8, 0x4227b675, 0xd7e6418a};
  auto programs = ReplacementPrograms();
  ASSERT_EQ(programs.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(programs[i].shader_hash, expected[i]) << i;
  EXPECT_STREQ(programs[0].name, "LookupBuild3");
  EXPECT_STREQ(programs[4].name, "LookupBuild0");
  EXPECT_STREQ(programs[6].name, "CompositeLens");
  // The five LookupBuild programs build the colour table; the composites do not.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(programs[i].colour_table_builder, i < 5) << programs[i].name;
}

// True when `function` holds exactly the function `pointer`.
template <class Signature, class Pointer>
bool Holds(const std::function<Signature>& function, Pointer pointer) {
  const Pointer* held = function.template target<Pointer>();
  return held != nullptr && *held == pointer;
}

TEST(ReplacementTable, BuiltTableHoldsEveryProgramWithCodeAndCallbacksOnlyForBuilders) {
  static const uint8_t code_a[] = {'D', 'X', 'B', 'C', 1};
  static const uint8_t code_b[] = {'D', 'X', 'B', 'C', 2, 3};
  const ReplacementProgram programs[] = {
      {0x30f8ce3f, "b", code_b, false},
      {0x2adf1b15, "a", code_a, true},
      {0x4227b675, "missing", {}, true},  // no program: no entry, builder or not
      {0x30f8ce3f, "duplicate", code_a, true},  // the first record under a hash stays
  };
  mods::shader::ReplacementTable table = BuildReplacementTable(programs);
  ASSERT_EQ(table.size(), 2u);
  std::vector<uint32_t> order;
  for (const auto& r : table) order.push_back(r.shader_hash);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x30f8ce3f, 0x2adf1b15}));
  for (const auto& r : table) {
    SCOPED_TRACE(r.shader_hash);
    EXPECT_EQ(r.index, -1);
    EXPECT_FALSE(r.should_inject || r.should_draw || r.pipeline_override);
    EXPECT_TRUE(r.code_per_api.empty());
    EXPECT_TRUE(r.view_bindings.empty());
  }
  const mods::shader::ReplacementShader* b = table.find(0x30f8ce3f);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->code.data(), code_b);
  EXPECT_EQ(b->code.size(), sizeof(code_b));
  // Not a builder (the later builder record under its hash is dropped whole).
  EXPECT_FALSE(b->should_replace || b->after_action);
  // The builder: replaced at draw time only, and its build is recorded.
  const mods::shader::ReplacementShader* a = table.find(0x2adf1b15);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(Holds(a->should_replace, &AlwaysReplace));
  EXPECT_TRUE(Holds(a->after_action, &RecordAppliedNightLift));
  EXPECT_EQ(table.find(0x4227b675), nullptr);
  EXPECT_EQ(table.find(0x12345678), nullptr);
}

TEST(ReplacementTable, ProcessTableMatchesWhatTheBuildEmbedded) {
  if (HasReplacementPrograms()) {
    ASSERT_EQ(replacement_shaders.size(), 7u);
    for (const ReplacementProgram& p : ReplacementPrograms()) {
      const auto* record = replacement_shaders.find(p.shader_hash);
      ASSERT_NE(record, nullptr);
      // A DXIL container starts with "DXBC".
      ASSERT_GE(record->code.size(), 4u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->code.data()), 4), "DXBC") << p.name;
    }
  } else {
    // No DXC in this build: no programs, so nothing is replaced.
    EXPECT_TRUE(replacement_shaders.empty());
    for (const ReplacementProgram& p : ReplacementPrograms()) EXPECT_TRUE(p.dxil.empty()) << p.name;
  }
}

TEST(ReplacementTable, BuildersAlwaysReplace) { EXPECT_TRUE(AlwaysReplace(nullptr)); }

TEST(RecordAppliedNightLift, RecordsTheStrengthBakedIntoTheTable) {
  struct Case {
    float mode, strength, applied;
  };
  const Case cases[] = {{4.0f, 0.5f, 0.5f}, {4.0f, 1.0f, 1.0f}, {4.0f, 0.0f, 0.0f},
                        {0.0f, 0.8f, 0.0f}, {3.9f, 0.8f, 0.0f}};
  const ShaderInjectData saved = shader_injection;
  const float saved_applied = appliedNightLift;
  // The builds push the shader subsystem's copy of the block.
  vantor::mods::shader::detail::State().injection_data = reinterpret_cast<float*>(&shader_injection);
  vantor::mods::shader::detail::State().injection_count = kShaderInjectDataCount;
  for (const Case& c : cases) {
    appliedNightLift = -1.0f;
    shader_injection.toneMapTypeV2 = c.mode;
    shader_injection.nightLiftFix = c.strength;
    vantor::mods::shader::PublishBlock();
    RecordAppliedNightLift(nullptr);
    EXPECT_EQ(appliedNightLift.load(), c.applied) << "mode " << c.mode << ", strength " << c.strength;
  }
  shader_injection = saved;
  appliedNightLift = saved_applied;
  vantor::mods::shader::ResetForTesting();
}

TEST(ShaderInjectData, StartsZeroedWithNoBuildSeen) {
  // The other tests of this binary restore what they change.
  const float* fields = reinterpret_cast<const float*>(&shader_injection);
  for (uint32_t i = 0; i < kShaderInjectDataCount; ++i) EXPECT_EQ(fields[i], 0.0f) << "field " << i;
  EXPECT_EQ(appliedNightLift.load(), -1.0f);
}

}  // namespace
}  // namespace vantor::game
