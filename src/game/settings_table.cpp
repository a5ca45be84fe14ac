#include "game/settings_table.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "game/analysis_view.hpp"
#include "game/build_stamp.hpp"
#include "game/display_status.hpp"
#include "game/links.hpp"
#include "game/paper_white.hpp"
#include "game/replacement_shaders.hpp"
#include "game/shader_inject_data.hpp"
#include "templates/settings/templates.hpp"

namespace vantor::game {

namespace {

namespace templates = vantor::templates::settings;
using vantor::utils::settings::FindSetting;
using vantor::utils::settings::SettingsGuard;
using vantor::utils::settings::SettingsLock;
using vantor::utils::settings::SettingValueType;

// The conditions the rows start from, before any value is written.
constexpr float kStartPeak = 1000.0f;
constexpr float kStartGammaFix = 2.4f;
constexpr float kStartNightFix = 0.5f;  // a fraction

// Written only under the settings lock (by the parse callbacks, through Write).
float current_peak = kStartPeak;
float current_gamma_fix = kStartGammaFix;
float current_night_fix = kStartNightFix;

// The built table: null before the first Settings() and after FreeSettings().
SettingsTable* built_table = nullptr;

// What the programs' output for scene white depends on, as the panel knows it.
OutputConditions Conditions(float peak, float gamma_fix, float night_fix) {
  return ConditionsFor(peak, gamma_fix, night_fix);
}
OutputConditions CurrentConditions() { return Conditions(current_peak, current_gamma_fix, current_night_fix); }

// The settings that only Vanilla+ uses: always shown, editable in Vanilla+.
constexpr std::string_view kVanillaPlusKeys[] = {kPeakBrightnessKey,  "ToneMapUINits",        "PaperWhiteV2",
                                                 "ColorGradeShadows", "ColorGradeSaturation", "GammaFix",
                                                 "NightLiftFix"};

constexpr const char* kGamePaperWhiteLabel = "Game Paper White";
constexpr const char* kPaperWhiteKey = "PaperWhiteV2";

std::function<float(float)> Scale(float factor) {
  return [factor](float value) { return value * factor; };
}

std::function<bool()> Always(bool answer) {
  return [answer] { return answer; };
}

std::vector<TemplateOverride> OverrideList() {
  std::vector<TemplateOverride> list;
  {
    SettingConfig c;
    c.key = "ToneMapTypeV2";
    c.binding = &shader_injection.toneMapTypeV2;
    c.default_value = 1.0f;
    c.tooltip =
        "Vanilla: the game's own HDR, unchanged.\nVanilla+: the game's own tone mapper and colour grade without the "
        "cap, with Gamma Fix and Night Black Fix.";
    c.labels = {"Vanilla", "Vanilla+"};
    c.parse = Scale(kToneMapVanillaPlus);  // Vanilla (0) stays 0, Vanilla+ (1) is kToneMapVanillaPlus
    c.is_visible = Always(true);
    list.push_back({"ToneMapType", std::move(c)});
  }
  {
    SettingConfig c;
    c.binding = &shader_injection.toneMapPeakNits;
    c.tooltip =
        "Sets the brightest highlights in nits (measured output).\nWorks like the PS5's HDR peak setting: the game's "
        "highlights and mid-tones rise with it.";
    c.parse = &PeakParse;
    c.on_change_value = &KeepPaperWhiteAdjustment;
    list.push_back({"ToneMapPeakNits", std::move(c)});
  }
  {
    SettingConfig c;
    c.binding = &shader_injection.toneMapUINits;
    c.default_value = 203.0f;
    c.tooltip = "Sets the brightness of the HUD and menus in nits (game default: 203).";
    list.push_back({"ToneMapUINits", std::move(c)});
  }
  {
    SettingConfig c;
    c.binding = &shader_injection.colorGradeShadows;
    list.push_back({"ColorGradeShadows", std::move(c)});
  }
  {
    SettingConfig c;
    c.binding = &shader_injection.colorGradeSaturation;
    list.push_back({"ColorGradeSaturation", std::move(c)});
  }
  return list;
}

// A row built directly; its current value is its default.
Setting* Row(SettingValueType type, const char* key, std::string label, const char* section) {
  auto* row = new Setting(key);
  row->value_type = type;
  row->label = std::move(label);
  row->section = section;
  return row;
}

Setting* Slider(const char* key, std::string label, const char* section, float* binding, float default_value,
                float min, float max, const char* format, const char* tooltip) {
  Setting* row = Row(SettingValueType::floating, key, std::move(label), section);
  row->binding = binding;
  row->default_value = default_value;
  row->min = min;
  row->max = max;
  row->format = format;
  row->tooltip = tooltip;
  row->Reset();
  return row;
}

Setting* LinkButton(const char* label, const char* group, uint32_t tint, std::string address) {
  Setting* row = Row(SettingValueType::button, "", std::move(label), "Links");
  row->group = group;
  row->tint = tint;
  row->on_change = [address = std::move(address)] { links::OpenLink(address); };
  return row;
}

Setting* Text(std::string text, const char* section) {
  return Row(SettingValueType::text, "", std::move(text), section);
}

// The paper-white rows' range. The game's own paper white falls below it at low
// peaks (16 nits at a peak of 48 with Gamma Fix 2.8, 37 at 100); there the rows
// hold the minimum, so that what they show, what the programs get and what a
// restart brings back agree.
constexpr float kPaperWhiteMin = 50.0f;
constexpr float kPaperWhiteMax = 500.0f;

// The game's paper white as the rows hold it: inside their range.
float GamePaperWhiteInRow(const OutputConditions& conditions) {
  return std::clamp(GamePaperWhite(conditions), kPaperWhiteMin, kPaperWhiteMax);
}

SettingsTable DirectRows() {
  const float game_paper_white = GamePaperWhiteInRow(CurrentConditions());
  SettingsTable rows;

  Setting* game_white = Slider("", kGamePaperWhiteLabel, "Tone Mapping", nullptr, game_paper_white, kPaperWhiteMin,
                               kPaperWhiteMax,
                               "%.0f nits",
                               "The game's own paper white (diffuse white, scene 100%) at the current Peak "
                               "Brightness.\nDisplay only: the game raises it when the peak is raised.");
  game_white->can_reset = false;
  game_white->is_enabled = Always(false);
  rows.push_back(game_white);

  Setting* paper_white = Slider(kPaperWhiteKey, "Paper White", "Tone Mapping", &shader_injection.paperWhiteV2,
                                game_paper_white, kPaperWhiteMin, kPaperWhiteMax, "%.0f nits",
                                "Paper white you get, in nits: Game Paper White plus your adjustment.\nYour "
                                "adjustment is kept when Peak Brightness changes.\nReset = Game Paper White.");
  paper_white->parse = &PaperWhiteParse;
  rows.push_back(paper_white);

  Setting* gamma_fix = Slider("GammaFix", "Gamma Fix", "Scene Grading", &shader_injection.gammaFix, 2.4f, 0.0f,
                              2.8f, "%.2f",
                              "HDR gamma fix. Default 2.40 = matches the PS5 Pro (measured). 2.35 = Corwen's "
                              "original fix. 0 = the game's own gamma.\nVanilla+ only (Vanilla uses the game's own "
                              "gamma).");
  gamma_fix->parse = &GammaFixParse;
  gamma_fix->on_change_value = [](float previous, float) {
    KeepAdjustmentFrom(Conditions(current_peak, previous, current_night_fix));
  };
  rows.push_back(gamma_fix);

  Setting* night = Slider(
      "NightLiftFix", "Night Black Fix", "Scene Grading", &shader_injection.nightLiftFix, 50.0f, 0.0f, 100.0f, "%.0f",
      "Removes the night black level raise (the grade's Lift in the game's colour table), fully or partly.\n100 = "
      "removes all of it. Default 50 = about 0.01 nits at night, shadow detail kept. 0 = the game / PS5.\nVanilla+ "
      "only (Vanilla shows the game's own night black).\nTakes effect when the game rebuilds its colour table: "
      "change the time of day in the game menu, or reload.");
  night->parse = &NightBlackFixParse;
  night->on_change_value = [](float previous, float) {
    KeepAdjustmentFrom(Conditions(current_peak, current_gamma_fix, previous * 0.01f));
  };
  rows.push_back(night);

  Setting* notice = Text(
      "Night black not updated yet: change the time of day in the game menu or reload a save to apply.",
      "Scene Grading");
  notice->tint = 0xFF0000;
  notice->is_visible = &NightBlackPending;
  rows.push_back(notice);

  Setting* reset_all = Row(SettingValueType::button, "", "Reset All", "Options");
  reset_all->on_change = &ResetAll;
  rows.push_back(reset_all);

  // Only the links configured at build time; none, and there is no "Links" section.
  for (links::Button& button : links::Buttons(links::InUse())) {
    rows.push_back(LinkButton(button.label, button.group, button.tint, std::move(button.address)));
  }

  rows.push_back(Text("Halcyon 2 Vantor HDR mod by Lumenfold", "About"));
  rows.push_back(Text("Based on the original Halcyon 2 Vantor fix by Corwen", "About"));
  rows.push_back(Text("Vantor framework by Brightwick", "About"));
  rows.push_back(Text("Requires HDR enabled in the game. Vanilla = the game's own HDR, unchanged.\nVanilla+ = the "
                      "game's own tone mapper without the peak cap, with Gamma Fix and Night Black Fix.",
                      "About"));
  rows.push_back(Text("Build: " + BuildTimeStamp(), "About"));
  return rows;
}

// The rules of the Tone Mapper's modes: the Settings Mode selector is hidden,
// the Vanilla+ rows are shown always and editable in Vanilla+.
void ApplyModeRules(SettingsTable& table) {
  if (Setting* selector = FindSetting(table, templates::kSettingsMode)) selector->is_visible = Always(false);
  for (std::string_view key : kVanillaPlusKeys) {
    Setting* row = FindSetting(table, key);
    if (row == nullptr) continue;
    row->is_visible = Always(true);
    row->is_enabled = &IsVanillaPlus;
  }
}

SettingsTable BuildTable() {
  const auto overrides = OverrideList();
  SettingsTable table = JoinSettings({{StatusRow()}, CreateSettings(overrides), DirectRows(), AnalysisViewRows()});
  ApplyModeRules(table);
  return table;
}

}  // namespace

SettingsTable CreateSettings(std::span<const TemplateOverride> overrides) {
  // Every name is checked first, so that a bad list allocates nothing.
  for (const auto& entry : overrides) {
    if (templates::FindTemplate(entry.template_name) == nullptr) {
      throw std::logic_error("Unknown setting key: " + std::string(entry.template_name));
    }
  }
  SettingsTable result;
  result.reserve(overrides.size() + 1);
  result.push_back(utils::settings::AssembleSetting({templates::FindTemplate(templates::kSettingsMode)}));
  for (const auto& entry : overrides) {
    result.push_back(utils::settings::AssembleSetting({templates::FindTemplate(entry.template_name), &entry.config}));
  }
  return result;
}

SettingsTable JoinSettings(std::span<const SettingsTable> lists) {
  SettingsTable joined;
  std::unordered_set<std::string> seen;
  for (const auto& list : lists) {
    for (Setting* row : list) {
      // Keyless rows are always kept; of two rows with one key the first wins.
      if (!row->key.empty() && !seen.insert(row->key).second) continue;
      joined.push_back(row);
    }
  }
  return joined;
}

SettingsTable JoinSettings(std::initializer_list<SettingsTable> lists) {
  return JoinSettings(std::span<const SettingsTable>(lists.begin(), lists.size()));
}

SettingsTable& Settings() {
  if (built_table == nullptr) built_table = new SettingsTable(BuildTable());
  return *built_table;
}

SettingsTable* BuiltSettings() { return built_table; }

void FreeSettings() {
  SettingsTable* table = nullptr;
  {
    // A swap-chain event still running takes the table under this lock: it
    // either finishes first or finds none.
    SettingsGuard guard(SettingsLock());
    table = std::exchange(built_table, nullptr);
    current_peak = kStartPeak;
    current_gamma_fix = kStartGammaFix;
    current_night_fix = kStartNightFix;
  }
  if (table == nullptr) return;
  for (Setting* row : *table) delete row;
  delete table;
}

float CurrentPeak() { return current_peak; }

namespace {

// Game Paper White's value and both paper-white defaults follow the conditions;
// Paper White's scale is solved again for the nits it shows.
void RefreshPaperWhite(bool solve_again) {
  // While the table is being built (or after it is freed) there is nothing to refresh.
  if (built_table == nullptr) return;
  const float game_paper_white = GamePaperWhiteInRow(CurrentConditions());
  for (Setting* row : *built_table) {
    if (row->label == kGamePaperWhiteLabel) {
      row->default_value = game_paper_white;
      row->SetValue(game_paper_white);
    }
    if (row->key == kPaperWhiteKey) {
      row->default_value = game_paper_white;
      if (solve_again) row->Write();
    }
  }
}

}  // namespace

float PeakParse(float peak) {
  current_peak = peak;
  RefreshPaperWhite(false);
  return peak;
}

float GammaFixParse(float gamma_fix) {
  current_gamma_fix = gamma_fix;
  RefreshPaperWhite(true);
  return gamma_fix;
}

float NightBlackFixParse(float value) {
  current_night_fix = value * 0.01f;
  RefreshPaperWhite(true);
  return current_night_fix;
}

void KeepAdjustmentFrom(const OutputConditions& before) {
  Setting* paper_white = FindSetting(kPaperWhiteKey);
  if (paper_white == nullptr) return;
  const float adjustment = paper_white->value - GamePaperWhiteInRow(before);
  const float game_paper_white = GamePaperWhiteInRow(CurrentConditions());
  paper_white->default_value = game_paper_white;
  float value = game_paper_white + adjustment;
  if (value > paper_white->max) {
    value = paper_white->max;
  } else if (value < paper_white->min) {
    value = paper_white->min;
  }
  paper_white->SetValue(value);
  paper_white->Write();
}

void KeepPaperWhiteAdjustment(float previous_peak, float) {
  KeepAdjustmentFrom(Conditions(previous_peak, current_gamma_fix, current_night_fix));
}

float PaperWhiteParse(float target_nits) { return SolvePaperWhiteScale(target_nits, CurrentConditions()); }

void ResetAll() {
  SettingsTable* table = utils::settings::AttachedTable();
  if (table == nullptr) return;
  // One hold of the lock for the reads and the writes: the swap-chain thread
  // moves Peak Brightness's reset target under it.
  SettingsGuard guard(SettingsLock());
  for (Setting* row : *table) {
    // Rows of the session (the analysis view) are no part of what is reset.
    if (row->key.empty() || !row->can_reset || !row->is_stored) continue;
    // Only the value kinds take a reset; the others stay as they are.
    const auto type = row->value_type;
    if (type != SettingValueType::floating && type != SettingValueType::integer && type != SettingValueType::boolean) {
      continue;
    }
    row->SetValue(row->default_value);
    row->Write();
  }
  Setting* paper_white = FindSetting(kPaperWhiteKey);
  if (paper_white == nullptr || !utils::settings::CarriesValue(paper_white->value_type)) return;
  const float game_paper_white = GamePaperWhiteInRow(CurrentConditions());
  paper_white->SetValue(game_paper_white);
  paper_white->Write();
}

bool IsVanillaPlus() { return PushedInjection().toneMapTypeV2 == kToneMapVanillaPlus; }

bool NightBlackPending() {
  const float applied = appliedNightLift.load(std::memory_order_relaxed);
  if (std::isnan(applied) || applied < 0.0f) return false;
  const ShaderInjectData pushed = PushedInjection();
  const float wanted = pushed.toneMapTypeV2 == kToneMapVanillaPlus ? pushed.nightLiftFix : 0.0f;
  return applied != wanted;
}

}  // namespace vantor::game
