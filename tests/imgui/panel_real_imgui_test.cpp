// The settings panel drawn by real Dear ImGui (1.86, through the adapters of
// testhost/real_imgui): every state of the page must pass ImGui's own checks
// (balanced Push/Pop, Begin/End, tree nodes, groups, disabled blocks, IDs,
// arguments). A failed ImGui assertion fails the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/settings_table.hpp"
#include "testhost/real_imgui/real_imgui.hpp"
#include "tests/unit/settings_test_support.hpp"

namespace {

using namespace vantor::settings_test;
using vantor::testhost::RealImGui;
namespace settings = vantor::utils::settings;
namespace ig = vantor::host::imgui;

class RealPanel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(addon_.loaded()); }
  // A few frames, as ImGui lays a window out over more than one.
  // Returns the vertices of the last frame.
  int Frames(int count = 3) {
    const size_t before = imgui_.errors().size();
    for (int i = 0; i < count; ++i) {
      if (!imgui_.DrawFrame(addon_.host())) break;
    }
    for (size_t i = before; i < imgui_.errors().size(); ++i) ADD_FAILURE() << "ImGui: " << imgui_.errors()[i];
    return imgui_.vertices();
  }
  GameStateGuard guard_;
  LoadedAddon addon_;
  RealImGui imgui_{addon_.host().imgui_table()};
};

// The page in each state a player can put it in: the three presets and Off,
// Vanilla (the greyed rows) and Vanilla+, the night-black notice shown.
TEST_F(RealPanel, EveryStateOfThePagePassesImGuisChecks) {
  struct Case {
    const char* name;
    std::vector<settings::KeyValue> values;
    float applied_night_lift;
  };
  const Case cases[] = {
      {"preset 1, Vanilla+", {{"SettingsMode", 1}, {"ToneMapTypeV2", 1}}, -1.0f},
      {"preset 2", {{"SettingsMode", 2}}, -1.0f},
      {"preset 3", {{"SettingsMode", 3}}, -1.0f},
      {"Off", {{"SettingsMode", 0}}, -1.0f},
      {"Vanilla: greyed rows", {{"SettingsMode", 1}, {"ToneMapTypeV2", 0}}, -1.0f},
      {"night-black notice", {{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"NightLiftFix", 80}}, 0.5f},
      {"400 nits", {{"ToneMapPeakNits", 400}}, -1.0f},
  };
  // The host window alone, for comparison: the page must draw into it.
  ASSERT_TRUE(imgui_.DrawFrame([] {}));
  const int empty_window = imgui_.vertices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::game::appliedNightLift.store(c.applied_night_lift);
    ASSERT_TRUE(settings::SetValuesByKey(c.values));
    EXPECT_GT(Frames(), empty_window + 1000);
  }
}

// The harness itself: a frame that leaves a colour pushed, or pops one too
// many, fails through ImGui's own assertion, as a misuse in the panel would.
TEST(RealImGuiHarness, UnbalancedPushOrPopFailsTheFrame) {
  TestHost host;
  RealImGui imgui(host.imgui_table());
  const vantor::host::ImGui ui(imgui.table());
  EXPECT_TRUE(imgui.DrawFrame([&] {
    ui.PushStyleColor(ig::kColText, {1, 0, 0, 1});
    ui.PopStyleColor(1);
  }));
  EXPECT_TRUE(imgui.errors().empty());

  EXPECT_FALSE(imgui.DrawFrame([&] { ui.PushStyleColor(ig::kColText, {1, 0, 0, 1}); }));
  ASSERT_EQ(imgui.errors().size(), 1u);
  EXPECT_NE(imgui.errors()[0].find("PushStyleColor/PopStyleColor Mismatch"), std::string::npos) << imgui.errors()[0];

  // The context is fresh after a failed frame: a balanced frame passes again.
  EXPECT_TRUE(imgui.DrawFrame([&] { ui.TextUnformatted("text", nullptr); }));
  EXPECT_FALSE(imgui.DrawFrame([&] { ui.PopID(); }));
  EXPECT_EQ(imgui.errors().size(), 2u);
}

// An adapter meets a value of version 19250 that 1.86 lacks: a failure, not a
// silently different widget.
TEST(RealImGuiHarness, UnmappedFlagFailsTheFrame) {
  TestHost host;
  RealImGui imgui(host.imgui_table());
  const vantor::host::ImGui ui(imgui.table());
  float value = 1.0f;
  EXPECT_FALSE(imgui.DrawFrame([&] { ui.SliderFloat("x", &value, 0.0f, 2.0f, "%.1f", 0x100000); }));
  ASSERT_EQ(imgui.errors().size(), 1u);
  EXPECT_NE(imgui.errors()[0].find("slider flags 0x100000"), std::string::npos) << imgui.errors()[0];
}

}  // namespace
