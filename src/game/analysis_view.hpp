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

#include "utils/settings/settings.hpp"

namespace vantor::game {

inline constexpr const char* kAnalysisViewKey = "AnalysisView";
inline constexpr const char* kAnalysisSection = "Analysis";
inline constexpr const char* kPeakCalibrationHint =
    "Raise Peak Brightness until the squares just disappear into the field around them: that is your display's "
    "real peak. Turn off the display's own dynamic tone mapping first (or choose its HGIG mode), or it moves the "
    "point where they disappear.";

// One colour of the Nits Map: luminance at or above `nits` (log scale between
// anchors) is drawn in it; `text` names it in the legend. The colours are the
// 8-bit sRGB values the page's swatches use.
struct NitsMapColour {
  float nits;
  uint8_t red, green, blue;
  std::string_view text;
};

// Black below 0.001 nits, then one colour per decade up to white at 10,000.
inline constexpr std::array<NitsMapColour, 8> kNitsMapColours = {{
    {0.0f, 0x00, 0x00, 0x00, "< 0.001"},
    {0.01f, 0x1A, 0x23, 0x7E, "0.01"},
    {0.1f, 0x02, 0x88, 0xD1, "0.1"},
    {1.0f, 0x26, 0xC6, 0xDA, "1"},
    {10.0f, 0x43, 0xA0, 0x47, "10"},
    {100.0f, 0xFD, 0xD8, 0x35, "100"},
    {1000.0f, 0xFB, 0x8C, 0x00, "1,000"},
    {10000.0f, 0xFF, 0xFF, 0xFF, "10,000"},
}};
// Pixels above Peak Brightness (clipped by the display) stand out in this.
inline constexpr NitsMapColour kNitsMapAbovePeak = {0.0f, 0xFF, 0x00, 0xFF, "above Peak Brightness"};

// The section's rows, in page order: the "Analysis View" row (key
// kAnalysisViewKey, bound to ShaderInjectData::analysisView), the calibration
// hint and the legend. The caller owns them.
utils::settings::SettingsTable AnalysisViewRows();

}  // namespace vantor::game
