// Halcyon 2's settings table: the 27 rows (21 without link buttons), how they
// are assembled from the template catalogue, and the paper-white model that
// ties them to the peak.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <stdexcept>

#include "game/analysis_view.hpp"
#include "game/paper_white.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "settings_test_support.hpp"
#include "templates/settings/templates.hpp"

namespace {

using namespace vantor::game;
using vantor::utils::settings::SettingValueType;
namespace templates = vantor::templates::settings;

// The result is the distance in floats from the start of shader_injection, so a row bound to the
// third float gives 2. Null gives -1. The pointer must lie inside that struct, because subtracting
// pointers into different objects has no defined result.
int FieldOf(const float* binding) {
  if (binding == nullptr) return -1;
  return static_cast<int>(binding - reinterpret_cast<const float*>(&shader_injection));
}

// The expected rows are matched by position, so inserting, removing or moving a row in the table
// shifts the numbers used in the checks after the loop as well.
TEST(GameSettingsTable, HasTheTwentySevenRowsInOrderWithEveryLinkConfigured) {
  // Set up before Settings() is called, because the links in use decide which rows the table has.
  const vantor::settings_test::LinksInUse links(vantor::settings_test::AllLinks());
  // Scene white's nits at the default peak, Gamma Fix and Night Black Fix.
  const float game_paper_white = GamePaperWhite(ConditionsFor(1000.0, 2.4, 0.5));
  struct Row {
    const char* key;
    SettingValueType type;
    const char* label;
    const char* section;
    // Counted as FieldOf counts. The value -2 marks the Settings Mode row, whose variable lies
    // outside the shader struct.
    int field;  // -1: no shader field
    float default_value;
    float min, max;
    const char* format;
    bool can_reset;
  };
  using T = SettingValueType;
  // "Tone Mapping" occurs in two separate blocks, rows 2 to 4 and rows 7 to 8, with "Color
  // Grading" between them. The order is part of what is tested, since the panel starts a new
  // header where the section changes.
  const Row expected[] = {
      {"", T::custom, "Status", "", -1, 0, 0, 100, "%.0f", true},
      {"SettingsMode", T::integer, "Settings Mode", "", -2, 0, 0, 100, "%.0f", false},
      {"ToneMapTypeV2", T::integer, "Tone Mapper", "Tone Mapping", 3, 1, 0, 100, "%.0f", true},
      {"ToneMapPeakNits", T::floating, "Peak Brightness", "Tone Mapping", 0, 1000, 48, 4000, "%.0f", false},
      {"ToneMapUINits", T::floating, "UI Brightness", "Tone Mapping", 2, 203, 48, 500, "%.0f", true},
      {"ColorGradeShadows", T::floating, "Shadows", "Color Grading", 6, 50, 0, 100, "%.0f", true},
      {"ColorGradeSaturation", T::floating, "Saturation", "Color Grading", 8, 50, 0, 100, "%.0f", true},
      {"", T::floating, "Game Paper White", "Tone Mapping", -1, game_paper_white, 50, 500, "%.0f nits", false},
      {"PaperWhiteV2", T::floating, "Paper White", "Tone Mapping", 4, game_paper_white, 50, 500, "%.0f nits", true},
      {"GammaFix", T::floating, "Gamma Fix", "Scene Grading", 15, 2.4f, 0, 2.8f, "%.2f", true},
      {"NightLiftFix", T::floating, "Night Black Fix", "Scene Grading", 18, 50, 0, 100, "%.0f", true},
      {"", T::text,
       "Night black not updated yet: change the time of day in the game menu or reload a save to apply.",
       "Scene Grading", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Reset All", "Options", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Vantor Discord", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Nitlab Discord", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "More Mods", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Github", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Corwen's Ko-Fi", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::button, "Brightwick's Ko-Fi", "Links", -1, 0, 0, 100, "%.0f", true},
      {"", T::text, "Halcyon 2 Vantor HDR mod by Lumenfold", "About", -1, 0, 0, 100, "%.0f", true},
      {"", T::text, "Based on the original Halcyon 2 Vantor fix by Corwen", "About", -1, 0, 0, 100, "%.0f", true},
      {"", T::text, "Vantor framework by Brightwick", "About", -1, 0, 0, 100, "%.0f", true},
      {"", T::text,
       "Requires HDR enabled in the game. Vanilla = the game's own HDR, unchanged.\nVanilla+ = the game's own tone "
       "mapper without the peak cap, with Gamma Fix and Night Black Fix.",
       "About", -1, 0, 0, 100, "%.0f", true},
      {"", T::text, nullptr /* build stamp, below */, "About", -1, 0, 0, 100, "%.0f", true},
      {"AnalysisView", T::integer, "Analysis View", "Analysis", 16, 0, 0, 100, "%.0f", false},
      {"", T::text, kPeakCalibrationHint, "Analysis", -1, 0, 0, 100, "%.0f", true},
      {"", T::custom, "Nits Map legend", "Analysis", -1, 0, 0, 100, "%.0f", true},
  };
  const auto& table = Settings();
  // This stops the test on a different size, because the loop below indexes expected[] with the
  // table's own index.
  ASSERT_EQ(table.size(), 27u);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const auto& row = *table[i];
    const Row& e = expected[i];
    EXPECT_EQ(row.key, e.key);
    EXPECT_EQ(row.value_type, e.type);
    // A null label marks the build stamp in row 23, whose text differs between builds. Its form is
    // checked by the pattern after the loop.
    if (e.label != nullptr) {
      EXPECT_EQ(row.label, e.label);
    }
    EXPECT_EQ(row.section, e.section);
    // This variable is compared by address, since FieldOf would subtract pointers of unrelated
    // objects.
    if (e.field == -2) {
      EXPECT_EQ(row.binding, &templates::settingsModeValue);
    } else {
      EXPECT_EQ(FieldOf(row.binding), e.field);
    }
    if (i != 3) {  // the peak's default and reset rule follow the display
      EXPECT_FLOAT_EQ(row.default_value, e.default_value);
      EXPECT_EQ(row.can_reset, e.can_reset);
    }
    EXPECT_FLOAT_EQ(row.min, e.min);
    EXPECT_FLOAT_EQ(row.max, e.max);
    EXPECT_EQ(row.format, e.format);
    // Settings Mode, row 1, is the one row stored outside the presets.
    EXPECT_EQ(row.is_global, i == 1);
  }
  EXPECT_TRUE(std::regex_match(table[23]->label, std::regex("Build: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")))
      << table[23]->label;

  // The rows' own rules.
  EXPECT_EQ(table[2]->labels, (std::vector<std::string>{"Vanilla", "Vanilla+"}));
  // The stored value is the choice's index, and parse turns it into what the shader reads: index
  // 1, Vanilla+, becomes 4.
  EXPECT_EQ(table[2]->parse(1.0f), 4.0f);
  EXPECT_TRUE(table[2]->is_visible());  // the template's mode rule is overridden
  EXPECT_EQ(table[1]->labels, (std::vector<std::string>{"Simple", "Intermediate", "Advanced"}));
  // The middle of the 0 to 100 slider maps to a factor of 1.
  EXPECT_FLOAT_EQ(table[5]->parse(50.0f), 1.0f);
  EXPECT_FLOAT_EQ(table[6]->parse(50.0f), 1.0f);
  // Night Black Fix is a percentage and reaches the shader as a fraction, so 100 gives 1.
  EXPECT_FLOAT_EQ(table[10]->parse(100.0f), 1.0f);
  table[10]->Write();  // the parse also set the conditions: back to the row's own value
  EXPECT_FALSE(table[7]->is_enabled());
  EXPECT_EQ(table[11]->tint, 0xFF0000u);
  EXPECT_EQ(table[13]->group, "button-line-1");
  EXPECT_EQ(table[16]->group, "button-line-1");
  EXPECT_EQ(table[17]->group, "button-line-2");
  EXPECT_EQ(table[13]->tint, 0x5865F2u);
  EXPECT_EQ(table[15]->tint, 0x2B3137u);
  EXPECT_EQ(table[18]->tint, 0xFF5A16u);
  EXPECT_EQ(table[4]->tooltip, "Sets the brightness of the HUD and menus in nits (game default: 203).");
  EXPECT_TRUE(table[5]->tooltip.empty() && table[6]->tooltip.empty());
}

// The links not configured leave no row: none, and the About rows follow Reset All.
TEST(GameSettingsTable, LeavesOutTheLinksNotConfigured) {
  {
    // The inner scope ends these links before the second set below is put in use, so the two never
    // overlap.
    const vantor::settings_test::LinksInUse no_links;
    const auto& table = Settings();
    // 27 rows less the six link buttons.
    ASSERT_EQ(table.size(), 21u);
    for (const Setting* row : table) EXPECT_NE(row->section, "Links") << row->label;
    EXPECT_EQ(table[12]->label, "Reset All");
    EXPECT_EQ(table[13]->label, "Halcyon 2 Vantor HDR mod by Lumenfold");
  }
  // A single address adds a single row, 21 + 1 = 22. The Github button takes position 13, right
  // after Reset All, and the About rows move down by one.
  vantor::game::links::Addresses source_only;
  source_only.source = "https://source.example/";
  const vantor::settings_test::LinksInUse links(source_only);
  const auto& table = Settings();
  ASSERT_EQ(table.size(), 22u);
  EXPECT_EQ(table[13]->label, "Github");
  EXPECT_EQ(table[13]->section, "Links");
  EXPECT_EQ(table[14]->section, "About");
}

// This 27 is not the table's 27 rows: many of those have no key, whereas the names here are
// distinct and each leads to a template.
TEST(GameSettingsTable, CatalogueKnowsItsTwentySevenTemplatesAndSettingsMode) {
  const auto names = templates::TemplateNames();
  EXPECT_EQ(names.size(), 27u);
  // The set drops repeated names, so an equal size proves that no name is listed twice.
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 27u);
  for (auto name : names) {
    const auto* config = templates::FindTemplate(name);
    ASSERT_NE(config, nullptr) << name;
    EXPECT_EQ(config->key, std::string(name));  // each template stores under its own name
  }
  EXPECT_NE(templates::FindTemplate("SettingsMode"), nullptr);
  // The lookup is case sensitive, and an empty name finds nothing, so a keyless row cannot pick up
  // a template by accident.
  EXPECT_EQ(templates::FindTemplate("settingsmode"), nullptr);
  EXPECT_EQ(templates::FindTemplate(""), nullptr);
}

// The override sets two fields, key and max. The label must come from the template, which shows
// that fields left unset in an override do not blank the template's values.
TEST(GameSettingsTable, CreateSettingsAssemblesTemplateAndOverrideOrRefusesAnUnknownName) {
  SettingConfig over;
  over.key = "Renamed";
  over.max = 7.0f;
  std::vector<TemplateOverride> list;
  list.push_back({"ColorGradeContrast", over});
  SettingsTable rows = CreateSettings(list);
  // One entry gives two rows, because CreateSettings puts SettingsMode in front without being
  // asked.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->key, "SettingsMode");
  EXPECT_EQ(rows[1]->key, "Renamed");
  EXPECT_EQ(rows[1]->label, "Contrast");  // from the template
  EXPECT_EQ(rows[1]->max, 7.0f);          // from the override
  // The table holds plain pointers to rows created for this call, and the test deletes them
  // itself.
  for (auto* row : rows) delete row;

  // The valid entry stays in front, so the unknown name is met after a row that can be assembled.
  list.push_back({"NoSuchTemplate", {}});
  // Caught by hand in order to compare the message, which has to name the offending template.
  try {
    CreateSettings(list);
    ADD_FAILURE() << "an unknown template was accepted";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Unknown setting key: NoSuchTemplate");
  }
}

// The comparison is by pointer: the result must hold a itself and not a_again, though both have
// the key "A". The two keyless rows both stay, so an empty key does not count as a duplicate, and
// the order of the inputs is kept.
TEST(GameSettingsTable, JoinKeepsTheFirstRowOfEachKeyAndEveryKeylessRow) {
  Setting a("A"), b("B"), a_again("A"), keyless1, keyless2;
  const SettingsTable joined = JoinSettings({{&a, &keyless1}, {&a_again, &b, &keyless2}});
  EXPECT_EQ(joined, (SettingsTable{&a, &keyless1, &b, &keyless2}));
}

// The one-argument form uses the model's default conditions. At peak 1000 it gives 192, the same
// as Gamma Fix 2.4 with Night Black Fix 100, while the panel's default of 50 gives 196.
TEST(PaperWhiteModel, GamePaperWhiteAtTheListedPeaks) {
  const std::pair<float, float> cases[] = {{48, 19},  {100, 37},   {400, 114}, {800, 172},
                                           {1000, 192}, {2000, 248}, {4000, 290}};
  for (const auto& [peak, nits] : cases) EXPECT_EQ(GamePaperWhite(peak), nits) << "peak " << peak;
}

// At this peak the game's own paper white is 192 nits, so the scale for 192 comes out close to 1.
// Lower requests need less and higher ones more, far from linearly: 500 nits takes 5.1764.
TEST(PaperWhiteModel, SolvedScaleAtPeak1000ToFourSignificantDigits) {
  const std::pair<float, float> cases[] = {
      {50, 0.3026f}, {100, 0.5223f}, {192, 1.0013f}, {203, 1.0692f}, {500, 5.1764f}};
  for (const auto& [nits, scale] : cases) {
    const float solved = SolvePaperWhiteScale(nits, 1000.0f);
    // The tolerance is half a unit of the fourth significant digit. For 0.3026 the power of ten is
    // 0.1, which allows 0.00005; for 1.0013 it is 1, which allows 0.0005.
    EXPECT_NEAR(solved, scale, 0.5e-3f * std::pow(10.0f, std::floor(std::log10(scale)))) << nits << " nits";
    // The solved scale puts the game's curve on the requested paper white.
    EXPECT_NEAR(GameCurveNits(solved, GameCurveWhite(1000.0)), nits, nits * 1e-4) << nits << " nits";
  }
}

TEST(PaperWhiteModel, AcesToneScaleSegmentsAndLimits) {
  EXPECT_EQ(AcesToneScale(0.0), AcesToneScale(std::exp2(-15.0)));  // inputs below 2^-15 are clamped
  EXPECT_EQ(AcesToneScale(1e9), 10000.0);      // above the high end
  EXPECT_NEAR(AcesToneScale(0.18), 4.8, 0.1);  // mid grey lands near 4.8 nits
  double previous = 0.0;
  // The inputs grow by half each time, about 45 samples over eight decades. Equal neighbours are
  // accepted, because the curve is flat where it is clamped.
  for (double x = 1e-4; x < 1e4; x *= 1.5) {  // monotonic across both segments
    const double y = AcesToneScale(x);
    EXPECT_GE(y, previous) << x;
    previous = y;
  }
}

// The table's paper-white rows with the rows they depend on (Peak Brightness,
// Gamma Fix, Night Black Fix) written at their defaults first: the table is
// process-wide, and other tests leave their conditions behind.
class PaperWhiteRows : public testing::Test {
 protected:
  // The row pointers are looked up again for each test. Game Paper White has no key, so it is
  // found by its label.
  void SetUp() override {
    for (Setting* row : Settings()) {
      if (row->label == "Game Paper White") game_white = row;
      if (row->key == "PaperWhiteV2") paper_white = row;
      if (row->key == "GammaFix") gamma_fix = row;
      if (row->key == "NightLiftFix") night_fix = row;
      if (row->key == "ToneMapPeakNits") peak = row;
    }
    // The rows are dereferenced right below and in the tests, so a missing one has to end the test
    // here.
    ASSERT_TRUE(game_white && paper_white && gamma_fix && night_fix && peak);
    for (Setting* row : {peak, gamma_fix, night_fix}) {
      // The peak gets a literal 1000 because its default follows the display. Write() pushes the
      // value through the row's parse, which also updates the conditions the paper white is
      // computed from.
      row->value = row == peak ? 1000.0f : row->default_value;
      row->Write();
    }
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the pointer may still be null.
    if (paper_white == nullptr) return;
    paper_white->value = paper_white->default_value;
    paper_white->Write();
  }
  Setting* game_white = nullptr;
  Setting* paper_white = nullptr;
  Setting* gamma_fix = nullptr;
  Setting* night_fix = nullptr;
  Setting* peak = nullptr;
};

// Parsing has side effects: PeakParse returns its argument unchanged, but also records the current
// peak and moves Game Paper White and the default of Paper White.
TEST_F(PaperWhiteRows, PeakParseMovesThePaperWhiteDefaults) {
  const float before_value = paper_white->value;
  EXPECT_EQ(PeakParse(400.0f), 400.0f);
  EXPECT_EQ(CurrentPeak(), 400.0f);
  // 116 and not the 114 of the model test, because Gamma Fix 2.4 and Night Black Fix 50 are in
  // force here.
  EXPECT_EQ(game_white->value, 116.0f);
  EXPECT_EQ(paper_white->default_value, 116.0f);
  EXPECT_EQ(paper_white->value, before_value);  // the user's value is untouched
  // The scale pushed for 116 nits gives 116 nits on the game's curve at peak 400.
  const OutputConditions at_400 = ConditionsFor(400.0, 2.4, 0.5);
  EXPECT_NEAR(GameCurveNits(PaperWhiteParse(116.0f), GameCurveWhite(at_400), at_400), 116.0, 116.0 * 1e-4);
  // Going back to 1000 must restore 196, so the result depends on the current peak and not on the
  // path taken to it.
  PeakParse(1000.0f);
  EXPECT_EQ(game_white->value, 196.0f);
}

// The panel's paper white is scene white's output: it follows the output gamma
// (Gamma Fix, 0 = the game's 2.2) and the night lift left by the Night Black Fix.
TEST_F(PaperWhiteRows, GammaFixAndNightBlackFixMoveThePaperWhite) {
  struct Case {
    float gamma_fix, night_fix, game_white;
  };
  // At Night Black Fix 50 a higher gamma lowers the nits: 212 at 0, 200 at 2.35, 196 at 2.4. At
  // gamma 2.4 a stronger fix lowers them too: 200, 196, 192 for 0, 50, 100. The last case is the
  // defaults, so both rows end on them; TearDown puts back Paper White alone.
  for (const Case c : {Case{0.0f, 50, 212}, Case{2.35f, 50, 200}, Case{2.4f, 0, 200}, Case{2.4f, 100, 192},
                       Case{0.0f, 100, 208}, Case{2.4f, 50, 196}}) {
    SCOPED_TRACE(std::to_string(c.gamma_fix) + " / " + std::to_string(c.night_fix));
    gamma_fix->value = c.gamma_fix;
    gamma_fix->Write();
    night_fix->value = c.night_fix;
    night_fix->Write();
    // The slider's percentage is stored as a fraction, and the same fraction goes into
    // ConditionsFor below.
    EXPECT_FLOAT_EQ(shader_injection.nightLiftFix, c.night_fix * 0.01f);
    EXPECT_EQ(game_white->value, c.game_white);
    EXPECT_EQ(paper_white->default_value, c.game_white);
    // The chosen nits stay; their scale is solved again under the new conditions.
    EXPECT_EQ(shader_injection.paperWhiteV2,
              SolvePaperWhiteScale(paper_white->value, ConditionsFor(CurrentPeak(), c.gamma_fix, c.night_fix * 0.01)));
  }
}

}  // namespace
