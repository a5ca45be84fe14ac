#pragma once
// The "Analysis View" section of the page: one row that sets what the two
// composites write in place of the picture (ShaderInjectData::analysisView),
// the calibration hint shown under it with Peak Calibration, and the Nits
// Map's legend shown under it with Nits Map.
//
// The row lives for the session only (Setting::is_stored false): every start
// of the game is Off, no stored or typed configuration value reaches it, and
// preset switches, "Off" and "Reset All" leave it as it is.
#include <array>
#include <cstdint>
#include <string_view>

#include "game/nits_scale.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::game {

inline constexpr const char* kAnalysisViewKey = "AnalysisView";
inline constexpr const char* kAnalysisSection = "Analysis";
inline constexpr const char* kPeakCalibrationHint =
    "Raise Peak Brightness until the squares just disappear into the field around them: that is your display's "
    "real peak. Turn off the display's own dynamic tone mapping first (or choose its HGIG mode), or it moves the "
    "point where they disappear.";

// One swatch of the Nits Map's legend: a colour as 8-bit sRGB (0xRRGGBB)
// and the text beside it.
struct LegendSwatch {
  uint32_t srgb;
  std::string_view text;
};

// The legend: the scale's colours (game/nits_scale.hpp), one per decade from
// black at 0.001 nits and below to white at 10,000, then the colour whose
// stripes mark the pixels above Peak Brightness.
inline constexpr std::array<LegendSwatch, VANTOR_NITS_SCALE_ANCHOR_COUNT + 1> kNitsMapLegend = {{
    {kNitsScale[0].srgb, "< 0.001"},
    {kNitsScale[1].srgb, "0.01"},
    {kNitsScale[2].srgb, "0.1"},
    {kNitsScale[3].srgb, "1"},
    {kNitsScale[4].srgb, "10"},
    {kNitsScale[5].srgb, "100"},
    {kNitsScale[6].srgb, "1,000"},
    {kNitsScale[7].srgb, "10,000"},
    {kNitsScaleAbovePeak, "above Peak Brightness (striped)"},
}};
static_assert(VANTOR_NITS_SCALE_LOWEST_DECADE == -3 && VANTOR_NITS_SCALE_ANCHOR_COUNT == 8,
              "the legend's texts name the decades 0.001 to 10,000");

// The section's rows, in page order: the "Analysis View" row (key
// kAnalysisViewKey, bound to ShaderInjectData::analysisView), the calibration
// hint and the legend. The caller owns them.
utils::settings::SettingsTable AnalysisViewRows();

}  // namespace vantor::game
