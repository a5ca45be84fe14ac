#pragma once
// Halcyon 2's settings table, built at first use (the add-on's attach): the
// status line, six rows from the template catalogue with this game's
// overrides, eleven built directly, a button for each link configured at build
// time (links.hpp, none by default) and the three rows of the analysis view;
// and the callbacks that tie them together (the paper white that follows the
// peak brightness, the rows only Vanilla+ uses, "Reset All", the night-black
// notice, the links).
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "game/paper_white.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::game {

using vantor::utils::settings::Setting;
using vantor::utils::settings::SettingConfig;
using vantor::utils::settings::SettingsTable;

// One row of an override list: the template to start from and the fields the
// game sets on top of it.
struct TemplateOverride {
  std::string_view template_name;
  SettingConfig config;
};

// A "SettingsMode" row followed by one row per override, each assembled from
// [template, override]. Throws std::logic_error("Unknown setting key: <name>")
// for a template the catalogue lacks, before anything is allocated.
SettingsTable CreateSettings(std::span<const TemplateOverride> overrides);
// The rows of the lists in order, dropping a row whose non-empty key an earlier
// row already has.
SettingsTable JoinSettings(std::span<const SettingsTable> lists);
SettingsTable JoinSettings(std::initializer_list<SettingsTable> lists);

// The key of Peak Brightness (whose reset target the display sets).
inline constexpr std::string_view kPeakBrightnessKey = "ToneMapPeakNits";

// True when the Tone Mapper is on Vanilla+ in the block the render threads
// push (field 3 is kToneMapVanillaPlus).
bool IsVanillaPlus();

// The game's table: built at the first call, kept until FreeSettings. Called
// on the loader's thread (attach) and by tests, never from two threads at once.
// Throws std::logic_error when an override names a template the catalogue lacks.
SettingsTable& Settings();
// The table when built, null otherwise; never builds.
SettingsTable* BuiltSettings();
// Frees the table and its rows (process detach, after the settings detached) and
// puts the paper-white conditions back to their start; the next Settings() builds
// a new table. Takes the settings lock.
void FreeSettings();

// The peak brightness the last PeakParse saw (1000 until then).
float CurrentPeak();

// The panel's paper white is what the programs output for scene white: it
// depends on the peak, the output gamma (Gamma Fix) and the night lift left in
// the colour table (Night Black Fix).
//
// parse of "ToneMapPeakNits": remembers the peak and moves the paper-white
// defaults (and Game Paper White's value) to the game's paper white at it.
float PeakParse(float peak);
// parse of "GammaFix" and of "NightLiftFix" (value x 0.01): remember the value,
// move the paper-white defaults and solve Paper White's scale again.
float GammaFixParse(float gamma_fix);
float NightBlackFixParse(float value);
// on_change_value of "ToneMapPeakNits" (and, through KeepAdjustmentFrom, of
// "GammaFix" and "NightLiftFix"): keeps the user's offset from the game's paper
// white when what it depends on changes.
void KeepPaperWhiteAdjustment(float previous_peak, float current_peak);
void KeepAdjustmentFrom(const OutputConditions& before);
// parse of "PaperWhiteV2": the scene brightness scale that gives the chosen
// paper white under the current conditions.
float PaperWhiteParse(float target_nits);
// on_change of "Reset All": every resettable keyed row back to its default, and
// Paper White to the game's paper white at the resulting peak.
void ResetAll();
// is_visible of the night-black notice: a colour table has been built, and the
// strength baked into it differs from the one a build would use now.
bool NightBlackPending();

}  // namespace vantor::game
