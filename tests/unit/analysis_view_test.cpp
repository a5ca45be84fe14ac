// The page's analysis view and status line: the "Analysis View" row lives for
// the session only (nothing stored reaches it, nothing of it is saved, preset
// switches, "Off" and "Reset All" leave it, a restart is Off), its hint and
// legend follow the choice, and the status line says what the display gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/analysis_view.hpp"
#include "game/display_status.hpp"
#include "game/replacement_shaders.hpp"
#include "settings_test_support.hpp"

namespace {

using namespace vantor::settings_test;
namespace game = vantor::game;
namespace host = vantor::host;
namespace settings = vantor::utils::settings;

constexpr int kViewField = 16;

bool Saves(const std::vector<std::string>& writes, const std::string& key) {
  for (const auto& write : writes) {
    if (write.find(", " + key + ", ") != std::string::npos) return true;
  }
  return false;
}

// Whether a text widget of the last frame showed exactly `text`.
bool Drawn(const ImGuiRecorder& ui, const std::string& text) {
  for (const auto& call : ui.calls()) {
    if ((call.name == "TextWrapped" || call.name == "TextUnformatted") && call.label == text) return true;
  }
  return false;
}

// What the programs get for the view: the row, the block and the published copy agree.
void ExpectView(int view) {
  EXPECT_EQ(Row(game::kAnalysisViewKey).value_as_int, view);
  EXPECT_EQ(Field(kViewField), static_cast<float>(view));
  EXPECT_EQ(game::PushedInjection().analysisView, static_cast<float>(view));
}

// The whole life of one session with the view on: every event that rewrites
// settings passes over it, and the next start is Off again although the
// configuration holds a value under its key in every section.
TEST(AnalysisView, LivesForTheSessionOnlyThroughEditsPresetsOffResetAllAndARestart) {
  GameStateGuard guard;
  TempIni ini;
  ini.Write(
      "[vantor]\nAnalysisView=2\n[vantor-preset1]\nAnalysisView=3\nToneMapUINits=250\n"
      "[vantor-preset2]\nAnalysisView=1\n");
  {
    LoadedAddon addon(WithConfig(ini.path()));
    ASSERT_TRUE(addon.loaded());
    ExpectView(0);  // the stored values are never loaded
    EXPECT_EQ(Row("ToneMapUINits").value, 250.0f);

    addon.ui().MoveSlider("Analysis View", 2.0f);
    std::vector<std::string> writes = ConfigWrites(addon.CallsDuring([&] { addon.Frame(); }));
    ExpectView(2);
    EXPECT_TRUE(writes.empty());  // choosing the view is no edit of the preset

    struct Step {
      const char* name;
      const char* slider;  // moved to `value`, or the "Reset All" button when null
      float value;
    };
    const Step steps[] = {
        {"an edit that saves the preset", "UI Brightness", 300.0f},
        {"preset 2", "Preset", 2.0f},
        {"Off", "Preset", 0.0f},
        {"back to preset 1", "Preset", 1.0f},
        {"Reset All", nullptr, 0.0f},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (step.slider != nullptr) {
        addon.ui().MoveSlider(step.slider, step.value);
      } else {
        addon.ui().PressButton("Reset All");
      }
      writes = ConfigWrites(addon.CallsDuring([&] { addon.Frame(); }));
      EXPECT_TRUE(addon.ui().unmatched_actions().empty());
      EXPECT_FALSE(Saves(writes, game::kAnalysisViewKey));
      ExpectView(2);
    }
    EXPECT_EQ(Row("ToneMapUINits").value, 203.0f);  // Reset All did run
    EXPECT_TRUE(Saves(ConfigWrites(addon.host().calls()), "ToneMapUINits"));
    EXPECT_FALSE(Saves(ConfigWrites(addon.host().calls()), game::kAnalysisViewKey));
  }

  // The block outlives the add-on in this process (it does not in a DLL):
  // the next attach still starts the programs on Off.
  ASSERT_EQ(Field(kViewField), 2.0f);
  LoadedAddon restarted(WithConfig(ini.path()));
  ExpectView(0);
}

// "Off" greys the preset's rows, not the view: a player who left a view on can
// still turn it off there.
TEST(AnalysisView, StaysUsableInThePresetOff) {
  GameStateGuard guard;
  LoadedAddon addon;
  addon.ui().MoveSlider("Analysis View", 3.0f);
  addon.Frame();
  addon.ui().MoveSlider("Preset", 0.0f);
  addon.Frame();
  addon.Frame();
  ASSERT_EQ(settings::PresetIndex(), 0);
  const auto view = addon.ui().Find("SliderInt", "Analysis View");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->disabled);
  EXPECT_TRUE(addon.ui().Find("SliderFloat", "UI Brightness")->disabled);
  addon.ui().MoveSlider("Analysis View", 0.0f);
  addon.Frame();
  EXPECT_TRUE(addon.ui().unmatched_actions().empty());
  ExpectView(0);
}

// Each choice: its name on the slider, its own tooltip after the row's, the
// calibration hint only with Peak Calibration, the legend only with Nits Map.
TEST(AnalysisView, EachChoiceShowsItsTooltipAndOnlyItsOwnHelp) {
  GameStateGuard guard;
  LoadedAddon addon;
  const Setting& row = Row(game::kAnalysisViewKey);
  ASSERT_EQ(row.choice_tooltips.size(), row.labels.size());
  for (int choice = 3; choice >= 0; --choice) {
    SCOPED_TRACE(choice);
    addon.ui().MoveSlider("Analysis View", static_cast<float>(choice));
    addon.Frame();
    addon.Frame();
    const auto slider = addon.ui().Find("SliderInt", "Analysis View");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->text,
              "SliderInt(Analysis View, " + std::to_string(choice) + ", 0, 3, " + row.labels[choice] + ", 0x80)");
    const auto& calls = addon.ui().calls();
    std::string tooltip;
    bool after_slider = false;
    for (const auto& call : calls) {
      if (call.name == "SliderInt") after_slider = call.label == "Analysis View";
      if (after_slider && call.name == "SetItemTooltip") tooltip = call.label;
    }
    EXPECT_EQ(tooltip, row.tooltip + "\n\n" + row.choice_tooltips[choice]);
    EXPECT_EQ(tooltip.rfind(row.labels[choice] + ":", row.tooltip.size() + 2), row.tooltip.size() + 2);

    EXPECT_EQ(Drawn(addon.ui(), game::kPeakCalibrationHint), choice == 1);
    EXPECT_EQ(Drawn(addon.ui(), "Nits Map colours (nits, log scale):"), choice == 2);
    // Two rectangles per swatch (frame and colour): the eight decades and the
    // colour of pixels above Peak Brightness.
    EXPECT_EQ(addon.ui().Calls("DrawListAddRectFilled").size(), choice == 2 ? 18u : 0u);
    if (choice == 2) {
      for (const auto& swatch : game::kNitsMapLegend) {
        EXPECT_TRUE(Drawn(addon.ui(), std::string(swatch.text))) << swatch.text;
      }
    }
  }
}

TEST(StatusLine, SaysWhatTheDisplayGetsAndPointsAtTheResetButtonWhenThePeaksDiffer) {
  using host::color_space;
  const game::DisplayStatus none;
  const game::DisplayStatus hdr10_800{true, color_space::hdr10_st2084, true, 799.6f};
  const game::DisplayStatus sdr_unreported{true, color_space::srgb_nonlinear, false, 0.0f};
  const game::DisplayStatus scrgb_10000{true, color_space::extended_srgb_linear, true, 10000.0f};
  const float target_800 = 800.0f, target_4000 = 4000.0f;
  struct Case {
    const game::DisplayStatus& status;
    float peak_brightness;
    const float* reset_target;
    const char* line;
    const char* notice;
  };
  const Case cases[] = {
      {none, 1000.0f, nullptr, "Output: no swap chain yet  |  Display peak: not reported  |  Vantor 1.2.3", ""},
      {hdr10_800, 800.0f, &target_800, "Output: HDR10  |  Display peak: 800 nits  |  Vantor 1.2.3", ""},
      {hdr10_800, 1000.0f, &target_800, "Output: HDR10  |  Display peak: 800 nits  |  Vantor 1.2.3",
       "Peak Brightness is 1000 nits, the display reports 800 nits: the round reset button beside Peak Brightness "
       "sets 800 nits."},
      {hdr10_800, 800.4f, &target_800, "Output: HDR10  |  Display peak: 800 nits  |  Vantor 1.2.3", ""},
      // No reset button yet: nothing to point at.
      {hdr10_800, 1000.0f, nullptr, "Output: HDR10  |  Display peak: 800 nits  |  Vantor 1.2.3", ""},
      {sdr_unreported, 1000.0f, &target_800,
       "Output: SDR, not HDR10 (turn on HDR in Windows and in the game)  |  Display peak: not reported  |  Vantor "
       "1.2.3",
       ""},
      {scrgb_10000, 1000.0f, &target_4000, "Output: scRGB, not HDR10  |  Display peak: 10000 nits  |  Vantor 1.2.3",
       "Peak Brightness is 1000 nits, the display reports 10000 nits: the round reset button beside Peak Brightness "
       "sets 4000 nits."},
      {{true, color_space::hdr10_hlg, false, 0.0f},
       1000.0f,
       nullptr,
       "Output: HLG, not HDR10  |  Display peak: not reported  |  Vantor 1.2.3",
       ""},
      {{true, color_space::unknown, false, 0.0f},
       1000.0f,
       nullptr,
       "Output: colour space unknown, not HDR10  |  Display peak: not reported  |  Vantor 1.2.3",
       ""},
  };
  for (const Case& c : cases) {
    const game::StatusText text = game::DescribeStatus(c.status, c.peak_brightness, c.reset_target, "1.2.3");
    EXPECT_EQ(text.line, c.line);
    EXPECT_EQ(text.peak_notice, c.notice) << c.line;
  }
}

// The status line is drawn above the preset selector, from the recorded
// display and the peak row as they are now, and "Off" does not grey it.
TEST(StatusLine, IsDrawnAboveThePresetSelectorFromThePeakRowAsItIsNow) {
  GameStateGuard guard;
  LoadedAddon addon;
  game::ForgetDisplayStatus();
  Setting& peak = GameStateGuard::PeakRow();
  game::RecordColourSpace(host::color_space::hdr10_st2084);
  game::RecordDisplayPeak(true, 600.0f);
  peak.can_reset = true;
  peak.default_value = 600.0f;
  addon.ui().MoveSlider("Peak Brightness", 1000.0f);
  addon.Frame();

  const auto& calls = addon.ui().calls();
  size_t line = calls.size(), notice = calls.size(), preset = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].label.rfind("Output: HDR10  |  Display peak: 600 nits  |  Vantor ", 0) == 0) line = i;
    if (calls[i].label.rfind("Peak Brightness is 1000 nits, the display reports 600 nits", 0) == 0) notice = i;
    if (calls[i].name == "SliderInt" && calls[i].label == "Preset") preset = i;
  }
  ASSERT_LT(line, calls.size());
  EXPECT_LT(line, notice);
  EXPECT_LT(notice, preset);
  EXPECT_EQ(calls[notice - 1].name, "PushStyleColor");  // the notice in its own colour

  // The reset button brings the peak to the display's: the notice goes.
  addon.ui().PressButton("##ResetToneMapPeakNits/" + std::string(settings::kResetIcon));
  addon.Frame();
  addon.Frame();
  EXPECT_EQ(peak.value, 600.0f);
  for (const auto& text : addon.ui().Texts()) EXPECT_EQ(text.find("Peak Brightness is"), std::string::npos) << text;

  addon.ui().MoveSlider("Preset", 0.0f);
  addon.Frame();
  addon.Frame();
  bool drawn = false;
  for (const auto& call : addon.ui().calls()) {
    if (call.label.rfind("Output: HDR10", 0) != 0) continue;
    drawn = true;
    EXPECT_FALSE(call.disabled);
  }
  EXPECT_TRUE(drawn);
  game::ForgetDisplayStatus();
}

}  // namespace
