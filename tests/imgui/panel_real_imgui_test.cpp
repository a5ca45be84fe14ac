// The settings panel drawn by real Dear ImGui (1.86, through the adapters of
// testhost/real_imgui): every state of the page must pass ImGui's own checks
// (balanced Push/Pop, Begin/End, tree nodes, groups, disabled blocks, IDs,
// arguments), and a player's edits through ImGui's own input handling must
// reach the settings. A failed ImGui assertion fails the test.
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

// A player's edits through real ImGui's own input handling (the mouse, keys
// and characters a platform layer hands it): Ctrl+click on a slider and a typed
// value, held to the row's range, text that is no number ignored; a click at a
// slider's left end sets its minimum; the reset button beside it brings back
// the default. Each edit reaches the setting and the programs' field.
TEST_F(RealPanel, EditsThroughRealImGuiReachTheSettings) {
  vantor::game::appliedNightLift.store(-1.0f);
  ASSERT_TRUE(settings::SetValuesByKey({{"ToneMapTypeV2", 1}, {"ToneMapPeakNits", 1000}, {"GammaFix", 2.4f}}));
  Frames(2);
  // The item labelled `label`, or the one drawn right after it.
  auto item = [&](const std::string& label, size_t after = 0) {
    const auto& items = imgui_.items();
    for (size_t i = 0; i + after < items.size(); ++i) {
      if (items[i].label == label) return items[i + after];
    }
    ADD_FAILURE() << "no item " << label;
    return vantor::testhost::RealImGuiItem{};
  };

  struct Typed {
    const char* text;
    float expected;
  };
  for (const Typed& typed : {Typed{"1500", 1500.0f}, Typed{"5000", 4000.0f}, Typed{"abc", 4000.0f}}) {
    SCOPED_TRACE(typed.text);
    const auto peak = item("Peak Brightness");
    imgui_.SetMouse(peak.min_x + 20.0f, (peak.min_y + peak.max_y) / 2, false);
    Frames(1);
    imgui_.SetKeys(true, false);
    imgui_.SetMouseButton(true);
    Frames(1);
    imgui_.SetKeys(false, false);
    imgui_.SetMouseButton(false);
    imgui_.Type(typed.text);
    Frames(1);
    imgui_.SetKeys(false, true);
    Frames(1);
    imgui_.SetKeys(false, false);
    Frames(1);
    EXPECT_EQ(Row("ToneMapPeakNits").value, typed.expected);
    EXPECT_EQ(vantor::game::shader_injection.toneMapPeakNits, typed.expected);
  }

  const auto gamma = item("Gamma Fix");
  imgui_.SetMouse(gamma.min_x + 2.0f, (gamma.min_y + gamma.max_y) / 2, false);
  Frames(1);
  imgui_.SetMouseButton(true);
  Frames(1);
  imgui_.SetMouseButton(false);
  Frames(1);
  EXPECT_EQ(Row("GammaFix").value, 0.0f);
  EXPECT_EQ(vantor::game::shader_injection.gammaFix, 0.0f);

  const auto reset = item("Gamma Fix", 1);
  EXPECT_EQ(reset.label, settings::kResetIcon);
  imgui_.SetMouse((reset.min_x + reset.max_x) / 2, (reset.min_y + reset.max_y) / 2, false);
  Frames(1);
  imgui_.SetMouseButton(true);
  Frames(1);
  imgui_.SetMouseButton(false);
  Frames(1);
  EXPECT_EQ(Row("GammaFix").value, 2.4f);
  EXPECT_EQ(vantor::game::shader_injection.gammaFix, 2.4f);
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
