// Settings kept in the host's configuration: loading with defaults and bounds,
// saving after an edit, presets and "Off", setting values by key, and restarts
// of the host against its INI file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "game/paper_white.hpp"
#include "game/preset_off.hpp"
#include "game/replacement_shaders.hpp"
#include "game/settings_table.hpp"
#include "utils/settings/config_text.hpp"
#include "settings_test_support.hpp"

namespace {

using namespace vantor::settings_test;
namespace settings = vantor::utils::settings;

const std::vector<std::string> kPreset1Keys = {"ToneMapTypeV2", "ToneMapPeakNits", "ToneMapUINits",
                                               "ColorGradeShadows", "ColorGradeSaturation", "PaperWhiteV2",
                                               "GammaFix",      "NightLiftFix"};

TEST(SettingsPersistence, FirstStartUsesDefaultsFillsTheBlockAndWritesNothing) {
  GameStateGuard guard;
  LoadedAddon addon;
  ASSERT_TRUE(addon.loaded());
  EXPECT_TRUE(settings::IsAttached());
  EXPECT_EQ(settings::PresetIndex(), 1);

  const float expected[19] = {1000, 0, 203, 4, 0 /*paper white, below*/, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 2.4f, 0, 0,
                              0.5f};
  for (int i = 0; i < 19; ++i) {
    if (i == 4) continue;
    EXPECT_FLOAT_EQ(Field(i), expected[i]) << "field " << i;
  }
  EXPECT_NEAR(Field(4), 1.0006f, 0.00005f);  // 196 nits at peak 1000, Gamma Fix 2.4, Night Black Fix 50
  EXPECT_EQ(Row("PaperWhiteV2").value, 196.0f);
  EXPECT_EQ(RowLabelled("Game Paper White").value, 196.0f);

  // Every stored row was asked for, in its section; nothing was written.
  const auto& calls = addon.host().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ReShadeGetConfigValue(vantor, SettingsMode)"), calls.end());
  for (const auto& key : kPreset1Keys) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ReShadeGetConfigValue(vantor-preset1, " + key + ")"),
              calls.end())
        << key;
  }
  EXPECT_TRUE(ConfigWrites(calls).empty());
  EXPECT_TRUE(addon.host().config().empty());

  // Drawing without an edit saves nothing either.
  EXPECT_TRUE(ConfigWrites(addon.CallsDuring([&] { addon.Frame(); })).empty());
}

TEST(SettingsPersistence, StoredValuesLoadWithinTheRowsBounds) {
  struct Case {
    const char* section;
    const char* key;
    std::string stored;
    float expected;  // the row's value (value_as_int for the integer kinds)
  };
  const Case cases[] = {
      {"vantor-preset1", "ToneMapTypeV2", "7", 1},                 // clamped to the last choice
      {"vantor-preset1", "ToneMapTypeV2", "-3", 0},                // clamped to min
      {"vantor-preset1", "ToneMapTypeV2", "12345678901", 1},       // out of 32 bits: default
      {"vantor-preset1", "ToneMapTypeV2", "Vanilla", 1},           // no digits: default
      {"vantor-preset1", "ToneMapTypeV2", "0", 0},
      {"vantor-preset1", "GammaFix", "abc", 2.4f},                 // letters only: default
      {"vantor-preset1", "GammaFix", "1.5abc", 1.5f},              // number then letters
      {"vantor-preset1", "GammaFix", "nan", 2.4f},                 // not a number: default
      {"vantor-preset1", "GammaFix", "inf", 2.4f},                 // infinities are no number: default
      {"vantor-preset1", "GammaFix", "-inf", 2.4f},
      {"vantor-preset1", "GammaFix", "-1e39", 0.0f},               // finite beyond float: clamped to min
      {"vantor-preset1", "GammaFix", " 2", 2.4f},                  // no leading blanks
      {"vantor-preset1", "ToneMapPeakNits", "10", 48},
      {"vantor-preset1", "ToneMapPeakNits", "1e39", 4000},         // finite beyond float: clamped to max
      {"vantor-preset1", "ToneMapPeakNits", "1e999", 4000},
      {"vantor-preset1", "ToneMapUINits", std::string(200, '9'), 500},  // over-long: host truncates, clamped
      {"vantor-preset1", "NightLiftFix", "", 50},                  // empty: default
      {"vantor", "SettingsMode", "5", 2},
      {"vantor-preset2", "GammaFix", "1.0", 2.4f},                 // another preset's value is not loaded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key + "=" + c.stored.substr(0, 20));
    GameStateGuard guard;
    TestHost host;
    host.SetConfig(c.section, c.key, c.stored);
    vantor::testhost::NativeAddon addon;
    ASSERT_TRUE(addon.Load());
    const Setting& row = Row(c.key);
    const float loaded = row.value_type == SettingValueType::floating ? row.value : static_cast<float>(row.value_as_int);
    EXPECT_FLOAT_EQ(loaded, c.expected);
    EXPECT_GE(row.GetValue(), row.min);
    EXPECT_LE(row.GetValue(), row.GetMax());
  }
}

TEST(SettingsPersistence, HostWithoutConfigurationUsesDefaultsAndWritesNothing) {
  GameStateGuard guard;
  Options options;
  options.missing_exports = {"ReShadeGetConfigValue", "ReShadeSetConfigValue"};
  LoadedAddon addon(options);
  ASSERT_TRUE(addon.loaded());
  EXPECT_EQ(Row("ToneMapUINits").value, 203.0f);
  EXPECT_FLOAT_EQ(Field(3), 4.0f);
  addon.ui().MoveSlider("UI Brightness", 300.0f);
  addon.Frame();
  EXPECT_FLOAT_EQ(Field(2), 300.0f);  // the edit still reaches the shaders
  EXPECT_TRUE(addon.host().config().empty());
}

TEST(SettingsPersistence, EditSavesTheWholePresetSectionAndTheGlobalRows) {
  GameStateGuard guard;
  LoadedAddon addon;
  addon.ui().MoveSlider("Preset", 2.0f);
  addon.Frame();
  ASSERT_EQ(settings::PresetIndex(), 2);

  addon.ui().MoveSlider("Paper White", 250.0f);
  const auto writes = ConfigWrites(addon.CallsDuring([&] { addon.Frame(); }));
  std::vector<std::string> expected;
  for (const auto& key : kPreset1Keys) {
    const Setting& row = Row(key);
    const std::string text = row.value_type == SettingValueType::floating ? settings::FloatToText(row.value)
                                                                       : std::to_string(row.value_as_int);
    expected.push_back("ReShadeSetConfigValue(vantor-preset2, " + key + ", " + text + ")");
  }
  expected.push_back("ReShadeSetConfigValue(vantor, SettingsMode, 0)");
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(addon.host().GetConfig("vantor-preset2", "PaperWhiteV2"), "250");
  EXPECT_EQ(addon.host().GetConfig("vantor-preset2", "ToneMapPeakNits"), "1000");
  EXPECT_FALSE(addon.host().config().count("vantor-preset1"));
}

TEST(SettingsPersistence, OffSetsVanillaWithoutSavingAndThePresetBringsTheStoredChoiceBack) {
  GameStateGuard guard;
  LoadedAddon addon;
  addon.host().SetConfig("vantor-preset1", "ToneMapTypeV2", "1");
  addon.host().SetConfig("vantor-preset2", "ToneMapTypeV2", "0");
  addon.ui().MoveSlider("Preset", 0.0f);
  auto writes = ConfigWrites(addon.CallsDuring([&] { addon.Frame(); }));
  EXPECT_EQ(settings::PresetIndex(), 0);
  EXPECT_EQ(Field(3), 0.0f);
  EXPECT_EQ(Row("ToneMapTypeV2").value_as_int, 0);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(addon.host().GetConfig("vantor-preset1", "ToneMapTypeV2"), "1");

  addon.ui().MoveSlider("Preset", 1.0f);
  writes = ConfigWrites(addon.CallsDuring([&] { addon.Frame(); }));
  EXPECT_EQ(Field(3), 4.0f);
  EXPECT_TRUE(writes.empty());

  addon.ui().MoveSlider("Preset", 2.0f);
  addon.Frame();
  EXPECT_EQ(Field(3), 0.0f);  // preset 2 stores Vanilla
}

TEST(SettingsPersistence, EditLandsInTheIniFileAndARestartStartsOnPreset1) {
  GameStateGuard guard;
  TempIni ini;
  {
    LoadedAddon addon(WithConfig(ini.path()));
    addon.ui().MoveSlider("UI Brightness", 250.0f);
    addon.Frame();
    addon.ui().MoveSlider("Preset", 3.0f);
    addon.Frame();
    addon.ui().MoveSlider("Gamma Fix", 2.2f);
    addon.Frame();
    EXPECT_FLOAT_EQ(Field(15), 2.2f);
  }
  const std::string file = ini.Contents();
  EXPECT_NE(file.find("[vantor-preset1]"), std::string::npos);
  EXPECT_NE(file.find("ToneMapUINits=250\n"), std::string::npos);
  EXPECT_NE(file.find("[vantor-preset3]"), std::string::npos);
  EXPECT_NE(file.find("GammaFix=2.2\n"), std::string::npos);

  // Scramble what the process still holds (the rows outlive the detach, and so
  // does the block), so only the file can restore it.
  for (Setting* row : vantor::game::Settings()) {
    if (row->key == "ToneMapUINits") row->value = 77.0f;
    if (row->key == "GammaFix") row->value = 0.5f;
    if (row->key == "ToneMapUINits" || row->key == "GammaFix") row->Write();
  }
  ASSERT_FLOAT_EQ(Field(2), 77.0f);
  LoadedAddon restarted(WithConfig(ini.path()));
  EXPECT_EQ(settings::PresetIndex(), 1);
  EXPECT_EQ(Row("ToneMapUINits").value, 250.0f);
  EXPECT_FLOAT_EQ(Field(2), 250.0f);
  EXPECT_FLOAT_EQ(Row("GammaFix").value, 2.4f);  // preset 1 has no Gamma Fix stored
  restarted.ui().MoveSlider("Preset", 3.0f);
  restarted.Frame();
  EXPECT_FLOAT_EQ(Row("GammaFix").value, 2.2f);
}

TEST(SettingsPersistence, TypedValuesAreHeldToTheRowInTheProgramsThePageAndAfterARestart) {
  struct Case {
    const char* label;
    const char* key;
    float typed;
    int field;
    float expected;  // in the row, the block (after the row's parse) and after a restart
  };
  const Case cases[] = {
      {"Gamma Fix", "GammaFix", -3.0f, 15, 0.0f},
      {"Gamma Fix", "GammaFix", 9.0f, 15, 2.8f},
      {"Gamma Fix", "GammaFix", std::numeric_limits<float>::quiet_NaN(), 15, 2.4f},  // "nan": nothing changes
      {"Gamma Fix", "GammaFix", std::numeric_limits<float>::infinity(), 15, 2.4f},
      {"Peak Brightness", "ToneMapPeakNits", 6000.0f, 0, 4000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.typed));
    GameStateGuard guard;
    TempIni ini;
    {
      LoadedAddon addon(WithConfig(ini.path()));
      addon.ui().MoveSlider(c.label, c.typed);
      addon.Frame();
      EXPECT_EQ(Row(c.key).value, c.expected);
      EXPECT_FLOAT_EQ(Field(c.field), c.expected);
    }
    if (std::isnan(c.typed) || std::isinf(c.typed)) {
      EXPECT_EQ(ini.Contents().find(c.key), std::string::npos);  // nothing was saved
    }
    LoadedAddon restarted(WithConfig(ini.path()));
    EXPECT_EQ(Row(c.key).value, c.expected);
  }
}

TEST(SettingsPersistence, AnEditOnTheFrameThatChangesThePresetIsSaved) {
  GameStateGuard guard;
  LoadedAddon addon;
  addon.ui().MoveSlider("Preset", 2.0f);
  addon.ui().MoveSlider("Gamma Fix", 2.2f);
  addon.Frame();
  ASSERT_EQ(settings::PresetIndex(), 2);
  EXPECT_FLOAT_EQ(Row("GammaFix").value, 2.2f);
  EXPECT_EQ(addon.host().GetConfig("vantor-preset2", "GammaFix"), "2.2");
}

// The game's paper white at every peak of the slider (and with Gamma Fix at its
// top, where it is lowest), held to the row's range where it leaves it: the row
// shows it, the programs get its scale, and a restart brings back the same row
// and the same pushed value.
TEST(SettingsPersistence, PaperWhiteFollowsTheGameAndSurvivesARestartAtEveryPeak) {
  struct Case {
    float peak, gamma_fix;
  };
  for (const Case c : {Case{48, 2.4f}, Case{48, 2.8f}, Case{100, 2.4f}, Case{400, 2.4f}, Case{1000, 2.4f},
                       Case{4000, 2.4f}, Case{4000, 0.0f}}) {
    SCOPED_TRACE(std::to_string(c.peak) + " / " + std::to_string(c.gamma_fix));
    GameStateGuard guard;
    TempIni ini;
    float shown = 0.0f;
    float pushed = 0.0f;
    {
      LoadedAddon addon(WithConfig(ini.path()));
      addon.ui().MoveSlider("Gamma Fix", c.gamma_fix);
      addon.Frame();
      addon.ui().MoveSlider("Peak Brightness", c.peak);
      addon.Frame();
      const Setting& row = Row("PaperWhiteV2");
      shown = row.value;
      pushed = Field(4);
      const vantor::game::OutputConditions conditions = vantor::game::ConditionsFor(c.peak, c.gamma_fix, 0.5);
      // The game's curve, no adjustment, held to the row where the curve leaves it.
      EXPECT_EQ(shown, std::clamp(vantor::game::GamePaperWhite(conditions), row.min, row.GetMax()));
      EXPECT_EQ(RowLabelled("Game Paper White").value, shown);
      EXPECT_GE(shown, row.min);
      EXPECT_LE(shown, row.GetMax());
      EXPECT_FLOAT_EQ(pushed, vantor::game::SolvePaperWhiteScale(shown, conditions));
    }
    LoadedAddon restarted(WithConfig(ini.path()));
    EXPECT_EQ(Row("PaperWhiteV2").value, shown);
    EXPECT_FLOAT_EQ(Field(4), pushed);
  }
}

// Paper White is the one row whose default follows other rows (Peak
// Brightness, Gamma Fix and Night Black Fix). A preset that never stored it
// takes the game's paper white under that preset's own values, whatever the
// preset shown before held: the row, Game Paper White, the field, the block
// the programs get, and what the first edit on that preset saves agree. The
// same holds at start-up and after Reset All.
TEST(SettingsPersistence, AFreshPresetTakesItsOwnGamePaperWhite) {
  enum class Step { kPreset2, kPreset3, kOff, kResetAll };
  struct Expected {
    float peak, gamma_fix, night_fix;  // the values of the preset shown at the end
  };
  struct Case {
    const char* name;
    std::string ini;      // the configuration as a previous session left it
    float display_peak;   // 0: no swap chain seen yet (Peak Brightness keeps 1000)
    std::vector<Step> steps;
    Expected expected;
  };
  const Case cases[] = {
      {"Gamma Fix 2.8 and Night Black Fix 100, to a fresh preset 2",
       "[vantor-preset1]\nToneMapPeakNits=1000\nPaperWhiteV2=162\nGammaFix=2.8\nNightLiftFix=100\n", 0,
       {Step::kPreset2}, {1000, 2.4f, 50}},
      {"Gamma Fix 0 and Night Black Fix 0, to a fresh preset 2",
       "[vantor-preset1]\nToneMapPeakNits=1000\nPaperWhiteV2=217\nGammaFix=0\nNightLiftFix=0\n", 0,
       {Step::kPreset2}, {1000, 2.4f, 50}},
      {"Peak 2000 with Gamma Fix 2.8, to a fresh preset 3 on a 600-nit display",
       "[vantor-preset1]\nToneMapPeakNits=2000\nPaperWhiteV2=300\nGammaFix=2.8\nNightLiftFix=50\n", 600,
       {Step::kPreset3}, {600, 2.4f, 50}},
      {"Peak 400 and Night Black Fix 0 with an adjustment, through Off, to a fresh preset 2",
       "[vantor-preset1]\nToneMapPeakNits=400\nPaperWhiteV2=160\nGammaFix=2.4\nNightLiftFix=0\n", 0,
       {Step::kOff, Step::kPreset2}, {1000, 2.4f, 50}},
      {"a fresh preset 2, then a fresh preset 3",
       "[vantor-preset1]\nToneMapPeakNits=4000\nPaperWhiteV2=500\nGammaFix=0\nNightLiftFix=100\n", 800,
       {Step::kPreset2, Step::kPreset3}, {800, 2.4f, 50}},
      {"Peak 48 and Gamma Fix 2.8 (game paper white below the row), to a fresh preset 2",
       "[vantor-preset1]\nToneMapPeakNits=48\nPaperWhiteV2=50\nGammaFix=2.8\nNightLiftFix=100\n", 0,
       {Step::kPreset2}, {1000, 2.4f, 50}},
      {"start-up: preset 1 stores Gamma Fix 2.8 and Night Black Fix 100 but no Paper White",
       "[vantor-preset1]\nGammaFix=2.8\nNightLiftFix=100\n", 0, {}, {1000, 2.8f, 100}},
      {"start-up: preset 1 stores Peak 2000 and Gamma Fix 0 but no Paper White",
       "[vantor-preset1]\nToneMapPeakNits=2000\nGammaFix=0\n", 0, {}, {2000, 0.0f, 50}},
      {"Gamma Fix 0 and Night Black Fix 0, to a fresh preset 2, then Reset All on an 800-nit display",
       "[vantor-preset1]\nToneMapPeakNits=2000\nPaperWhiteV2=260\nGammaFix=0\nNightLiftFix=0\n", 800,
       {Step::kPreset2, Step::kResetAll}, {800, 2.4f, 50}},
      {"Reset All on preset 1 at Peak 2000 before any swap chain (the peak stays)",
       "[vantor-preset1]\nToneMapPeakNits=2000\nPaperWhiteV2=260\nGammaFix=0\nNightLiftFix=0\n", 0,
       {Step::kResetAll}, {2000, 2.4f, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameStateGuard guard;
    TempIni ini;
    ini.Write(c.ini);
    LoadedAddon addon(WithConfig(ini.path()));
    ASSERT_TRUE(addon.loaded());
    if (c.display_peak > 0) {
      GameStateGuard::PeakRow().default_value = c.display_peak;
      GameStateGuard::PeakRow().can_reset = true;
    }
    const Expected& e = c.expected;
    const vantor::game::OutputConditions conditions =
        vantor::game::ConditionsFor(e.peak, e.gamma_fix, e.night_fix * 0.01);
    const Setting& paper_white = Row("PaperWhiteV2");
    const float game_white = std::clamp(vantor::game::GamePaperWhite(conditions), paper_white.min, paper_white.max);
    const float scale = vantor::game::SolvePaperWhiteScale(game_white, conditions);
    auto expect_game_paper_white = [&](const std::string& when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(Row("ToneMapPeakNits").value, e.peak);
      ASSERT_EQ(Row("GammaFix").value, e.gamma_fix);
      ASSERT_EQ(Row("NightLiftFix").value, e.night_fix);
      EXPECT_EQ(RowLabelled("Game Paper White").value, game_white);
      EXPECT_EQ(paper_white.value, game_white);
      EXPECT_EQ(paper_white.default_value, game_white);
      EXPECT_FLOAT_EQ(Field(4), scale);
      EXPECT_EQ(vantor::game::PushedInjection().paperWhiteV2, Field(4));  // what the programs get
    };
    if (c.steps.empty()) expect_game_paper_white("at start-up");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case Step::kPreset2: addon.ui().MoveSlider("Preset", 2.0f); break;
        case Step::kPreset3: addon.ui().MoveSlider("Preset", 3.0f); break;
        case Step::kOff: addon.ui().MoveSlider("Preset", 0.0f); break;
        case Step::kResetAll: addon.ui().PressButton("Reset All"); break;
      }
      addon.Frame();
      if (c.steps[i] != Step::kOff) expect_game_paper_white("after step " + std::to_string(i + 1));
    }

    // The first edit on the preset saves the whole section, Paper White with it.
    addon.ui().MoveSlider("UI Brightness", 250.0f);
    addon.Frame();
    const std::string section = settings::PresetSection(settings::PresetIndex());
    EXPECT_EQ(addon.host().GetConfig(section, "PaperWhiteV2"), settings::FloatToText(game_white)) << section;
    EXPECT_EQ(paper_white.value, game_white);
    EXPECT_FLOAT_EQ(Field(4), scale);
  }
}

// Every unload frees the settings table and its rows, and the next load builds
// a fresh one from the stored values. Under the sanitize preset LeakSanitizer
// checks at the end of the process that nothing of the hundred tables is left.
TEST(SettingsPersistence, AHundredLoadsAndUnloadsLeaveNoTableBehind) {
  TempIni ini;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("load " + std::to_string(i));
    LoadedAddon addon(WithConfig(ini.path()));
    ASSERT_TRUE(addon.loaded());
    ASSERT_NE(vantor::game::BuiltSettings(), nullptr);
    if (i == 0) addon.ui().MoveSlider("Gamma Fix", 2.2f);
    addon.Frame();
    EXPECT_FLOAT_EQ(Row("GammaFix").value, 2.2f);
    addon.Unload();
    ASSERT_EQ(vantor::game::BuiltSettings(), nullptr);
  }
}

TEST(SettingsPersistence, SetValuesByKeyAppliesTheKnownKeysAndReportsMissingOnes) {
  GameStateGuard guard;
  LoadedAddon addon;
  EXPECT_FALSE(settings::SetValuesByKey({{"ToneMapUINits", 300.0f}, {"NoSuchKey", 1.0f}, {"NightLiftFix", 100.0f}}));
  EXPECT_FLOAT_EQ(Field(2), 300.0f);
  EXPECT_FLOAT_EQ(Field(18), 1.0f);
  EXPECT_TRUE(settings::SetValuesByKey({{"NightLiftFix", 0.0f}}));
  EXPECT_FLOAT_EQ(Field(18), 0.0f);
  EXPECT_TRUE(settings::SetValueByKey("ToneMapTypeV2", 0.0f));
  EXPECT_EQ(Field(3), 0.0f);
  EXPECT_TRUE(settings::SetValueByKey("ToneMapTypeV2", 1.9f));  // truncated to choice 1
  EXPECT_EQ(Field(3), 4.0f);
  EXPECT_FALSE(settings::SetValueByKey("", 1.0f));
  EXPECT_FALSE(settings::SetValueByKey("NoSuchKey", 1.0f));
  EXPECT_TRUE(ConfigWrites(addon.host().calls()).empty());  // set by key never saves

  vantor::game::OnPresetOff();
  EXPECT_EQ(Field(3), 0.0f);
  EXPECT_TRUE(ConfigWrites(addon.host().calls()).empty());
}

// A table of our own attached in place of the game's, for the kinds and rules
// the game's rows do not exercise.
class CustomTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(addon_.loaded());
    settings::Attach(0, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void Attach() { settings::Attach(1, &table_, nullptr, nullptr, NAME, vantor::addon::ImGuiTable()); }
  Setting* Add(SettingValueType type, const std::string& key) {
    rows_.push_back(std::make_unique<Setting>(key));
    rows_.back()->value_type = type;
    table_.push_back(rows_.back().get());
    return rows_.back().get();
  }
  GameStateGuard guard_;
  LoadedAddon addon_;
  settings::SettingsTable table_;
  std::vector<std::unique_ptr<Setting>> rows_;
};

TEST_F(CustomTable, StringsAreReadByLengthAndWrittenWhole) {
  char bound[6] = {};
  Setting* name = Add(SettingValueType::string, "Name");
  name->default_string = "nobody";
  name->string_binding = bound;
  name->string_binding_size = sizeof(bound);
  Setting* empty = Add(SettingValueType::string, "Empty");
  empty->default_string = "fallback";
  Setting* missing = Add(SettingValueType::string, "Missing");
  missing->default_string = "fallback";
  Add(SettingValueType::button, "Button");
  const std::string long_text(5000, 'x');
  addon_.host().SetConfig("vantor-preset1", "Name", long_text);
  addon_.host().SetConfig("vantor-preset1", "Empty", "");
  addon_.host().SetConfig("vantor-preset1", "Button", "1");
  Attach();

  EXPECT_EQ(name->string_value, long_text);  // the whole stored text, whatever its length
  EXPECT_STREQ(bound, "xxxxx");              // the binding takes what fits
  EXPECT_EQ(empty->string_value, "fallback");
  EXPECT_EQ(missing->string_value, "fallback");

  EXPECT_FALSE(settings::SetValueByKey("Button", 1.0f));  // not a value kind
  EXPECT_FALSE(settings::SetValueByKey("Name", 1.0f));

  settings::SaveSettings(settings::Scope::preset, "vantor-preset1");
  EXPECT_EQ(addon_.host().GetConfig("vantor-preset1", "Name"), "xxxxx");  // a bound row saves its buffer
  EXPECT_EQ(addon_.host().GetConfig("vantor-preset1", "Missing"), "fallback");
  EXPECT_EQ(addon_.host().GetConfig("vantor-preset1", "Button"), "1");  // untouched: never written
}

TEST_F(CustomTable, GlobalRowsLiveInTheBaseSectionAndKeylessRowsAreNeverStored) {
  float global_slot = 0.0f;
  float keyless_slot = -1.0f;
  Setting* global = Add(SettingValueType::integer, "Mode");
  global->is_global = true;
  global->binding = &global_slot;
  global->max = 5.0f;
  Setting* keyless = Add(SettingValueType::floating, "");
  keyless->default_value = 7.0f;
  keyless->binding = &keyless_slot;
  addon_.host().SetConfig("vantor", "Mode", "3");
  addon_.host().SetConfig("vantor-preset1", "Mode", "4");
  Attach();
  EXPECT_EQ(global->value_as_int, 3);
  EXPECT_EQ(global_slot, 3.0f);
  EXPECT_EQ(keyless->value, 7.0f);  // takes its default
  EXPECT_EQ(keyless_slot, 7.0f);

  const auto writes = ConfigWrites(addon_.CallsDuring([] { settings::SaveAfterEdit(); }));
  EXPECT_EQ(writes, (std::vector<std::string>{"ReShadeSetConfigValue(vantor, Mode, 3)"}));
}

}  // namespace
