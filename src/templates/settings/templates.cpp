/*
 * Builds a fixed table of setting descriptions once and answers lookups by name from it. Two
 * helpers fill in the common shapes, a scaled slider and a list of choices, and each entry then
 * adjusts what differs. Numeric conversion and visibility are stored as small function objects, so
 * they run when a row is used and not when the table is built. Visibility depends on one shared
 * float, which the mode entry binds and the rules read. Callers get pointers into the table, which
 * stays unchanged after its construction.
 */
#include "templates/settings/templates.hpp"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantor::templates::settings {

namespace {

using vantor::utils::settings::SettingValueType;

// Kept by hand in step with BuildCatalogue: a name listed here without an entry there makes
// FindTemplate return null. Raise the count with each new name; a count too high leaves empty
// names at the end.
constexpr std::array<std::string_view, 27> kTemplateNames = {
    "ToneMapType",
    "ToneMapPeakNits",
    "ToneMapGameNits",
    "ToneMapUINits",
    "ToneMapGammaCorrection",
    "ToneMapScaling",
    "ToneMapWorkingColorSpace",
    "ToneMapHueProcessor",
    "ToneMapWhiteClip",
    "ToneMapHueCorrection",
    "ToneMapHueShift",
    "ToneMapClampColorSpace",
    "ToneMapClampPeak",
    "SceneGradeStrength",
    "SceneGradeHueCorrection",
    "SceneGradeSaturationCorrection",
    "SceneGradeBlowoutRestoration",
    "SceneGradeHueShift",
    "ColorGradeExposure",
    "ColorGradeHighlights",
    "ColorGradeShadows",
    "ColorGradeContrast",
    "ColorGradeSaturation",
    "ColorGradeHighlightSaturation",
    "ColorGradeBlowout",
    "ColorGradeFlare",
    "FxBloom",
};

// Makes the parse step from the row's value to the number used: with factor 0.02, 50 becomes 1 and
// 100 becomes 2. The factor is captured by value, so the function outlives this call.
std::function<float(float)> Scale(float factor) {
  return [factor](float value) { return value * factor; };
}

// Visible from the given settings mode on (1 Intermediate, 2 Advanced).
std::function<bool()> FromMode(float mode) {
  // Reads settingsModeValue at each call, so a mode change takes effect without rebuilding the
  // table. At mode 1, FromMode(1) is true and FromMode(2) is false.
  return [mode] { return settingsModeValue >= mode; };
}

// default_value and max are in slider units, before `parse` is applied. min, format and is_visible
// stay at SettingConfig's defaults, so an entry that needs others sets them afterwards.
SettingConfig Slider(const char* key, const char* label, const char* section, float default_value, float max,
                     std::function<float(float)> parse, const char* tooltip) {
  SettingConfig c;
  c.key = key;
  c.label = label;
  c.section = section;
  c.default_value = default_value;
  c.max = max;
  c.parse = std::move(parse);
  c.tooltip = tooltip;
  return c;
}

// The value is a position in `labels`, counted from 0, so reordering the labels changes the
// meaning of stored values and defaults. No parse is set here.
SettingConfig Choice(const char* key, const char* label, const char* section, float default_value,
                     std::vector<std::string> labels, const char* tooltip) {
  SettingConfig c;
  c.key = key;
  c.value_type = SettingValueType::integer;
  c.label = label;
  c.section = section;
  c.default_value = default_value;
  c.labels = std::move(labels);
  c.tooltip = tooltip;
  return c;
}

// std::less<> lets FindTemplate search with a string_view without building a string. Each name is
// written twice, as map key and as c.key, and the two must match; a repeated map key would replace
// the earlier entry.
std::map<std::string, SettingConfig, std::less<>> BuildCatalogue() {
  std::map<std::string, SettingConfig, std::less<>> t;

  {
    SettingConfig c;
    c.key = "SettingsMode";
    // settingsModeValue is an inline variable, one object for the whole program, so this row
    // writes the very float that FromMode reads.
    c.binding = &settingsModeValue;
    c.value_type = SettingValueType::integer;
    c.default_value = 0.0f;
    c.can_reset = false;
    c.label = "Settings Mode";
    c.labels = {"Simple", "Intermediate", "Advanced"};
    c.is_global = true;
    t["SettingsMode"] = std::move(c);
  }
  {
    SettingConfig c = Choice("ToneMapType", "Tone Mapper", "Tone Mapping", 1.0f, {"Vanilla", "VantorDRT"},
                             "Sets the tone mapper type");
    c.can_reset = true;
    // Spreads the two choices to 0 and 3: Vanilla gives 0 and VantorDRT, the default at 1, gives
    // 3. Code that takes the parsed value must not expect 1.
    c.parse = Scale(3.0f);
    c.is_visible = FromMode(1.0f);
    t["ToneMapType"] = std::move(c);
  }
  {
    SettingConfig c;
    c.key = "ToneMapPeakNits";
    c.default_value = 1000.0f;
    c.can_reset = false;
    c.label = "Peak Brightness";
    c.section = "Tone Mapping";
    c.tooltip = "Sets the value of peak white in nits";
    // The limits are in nits and no parse is set, so the row's value is already the brightness
    // itself.
    c.min = 48.0f;
    c.max = 4000.0f;
    t["ToneMapPeakNits"] = std::move(c);
  }
  {
    SettingConfig c;
    c.key = "ToneMapGameNits";
    c.default_value = 203.0f;
    c.label = "Game Brightness";
    c.section = "Tone Mapping";
    c.tooltip = "Sets the value of 100% white in nits";
    c.min = 48.0f;
    c.max = 500.0f;
    t["ToneMapGameNits"] = std::move(c);
  }
  {
    SettingConfig c;
    c.key = "ToneMapUINits";
    c.default_value = 203.0f;
    c.label = "UI Brightness";
    c.section = "Tone Mapping";
    c.tooltip = "Sets the brightness of UI and HUD elements in nits";
    c.min = 48.0f;
    c.max = 500.0f;
    t["ToneMapUINits"] = std::move(c);
  }
  {
    SettingConfig c = Choice("ToneMapGammaCorrection", "Gamma Correction", "Tone Mapping", 0.0f,
                             {"Off", "2.2", "BT.1886"}, "Emulates a display gamma on the sRGB encoding");
    // Hidden in Simple mode; the finer tone mapping rows below wait for Advanced.
    c.is_visible = FromMode(1.0f);
    t["ToneMapGammaCorrection"] = std::move(c);
  }
  {
    SettingConfig c = Choice("ToneMapScaling", "Scaling", "Tone Mapping", 0.0f, {"Luminance", "Per Channel"},
                             "Tone maps by luminance or per colour channel");
    c.is_visible = FromMode(2.0f);
    t["ToneMapScaling"] = std::move(c);
  }
  {
    SettingConfig c = Choice("ToneMapWorkingColorSpace", "Working Color Space", "Tone Mapping", 0.0f,
                             {"BT709", "BT2020", "AP1"}, "The colour space in which the tone mapper works");
    c.is_visible = FromMode(2.0f);
    t["ToneMapWorkingColorSpace"] = std::move(c);
  }
  {
    SettingConfig c = Choice("ToneMapHueProcessor", "Hue Processor", "Tone Mapping", 0.0f,
                             {"OKLab", "ICtCp", "darkTable UCS"}, "The colour model used to keep hues");
    c.is_visible = FromMode(2.0f);
    t["ToneMapHueProcessor"] = std::move(c);
  }
  {
    SettingConfig c = Slider("ToneMapWhiteClip", "White Clip", "Tone Mapping", 100.0f, 100.0f, Scale(1.0f),
                             "The scene value that maps to peak white");
    // A lower limit of 1 keeps the white clip from reaching zero. Scale(1) passes the value on
    // unchanged, so the default 100 stays 100.
    c.min = 1.0f;
    c.is_visible = FromMode(2.0f);
    t["ToneMapWhiteClip"] = std::move(c);
  }
  {
    // Percent to fraction: the default 100 gives 1, the full correction.
    SettingConfig c = Slider("ToneMapHueCorrection", "Hue Correction", "Tone Mapping", 100.0f, 100.0f, Scale(0.01f),
                             "Restores the hues that tone mapping shifts");
    c.is_visible = FromMode(2.0f);
    t["ToneMapHueCorrection"] = std::move(c);
  }
  {
    SettingConfig c = Slider("ToneMapHueShift", "Hue Shift", "Tone Mapping", 50.0f, 100.0f, Scale(0.01f),
                             "Lets bright colours shift towards white");
    c.is_visible = FromMode(2.0f);
    t["ToneMapHueShift"] = std::move(c);
  }
  {
    // "None" takes position 0, so the colour spaces sit one higher than in
    // ToneMapWorkingColorSpace: BT709 is 1 here and 0 there. The two values can't be compared
    // directly.
    SettingConfig c = Choice("ToneMapClampColorSpace", "Clamp Color Space", "Tone Mapping", 0.0f,
                             {"None", "BT709", "BT2020", "AP1"}, "Clamps the output to a colour space");
    c.is_visible = FromMode(2.0f);
    t["ToneMapClampColorSpace"] = std::move(c);
  }
  {
    // Same labels in the same order as ToneMapClampColorSpace, so both clamp rows share one
    // numbering.
    SettingConfig c = Choice("ToneMapClampPeak", "Clamp Peak", "Tone Mapping", 0.0f, {"None", "BT709", "BT2020", "AP1"},
                             "Clamps the output to the peak in a colour space");
    c.is_visible = FromMode(2.0f);
    t["ToneMapClampPeak"] = std::move(c);
  }
  // The scene grading rows set no visibility rule, so they don't depend on the settings mode. Each
  // is a percentage: 100 gives 1, 50 gives 0.5.
  t["SceneGradeStrength"] = Slider("SceneGradeStrength", "Scene Grading", "Scene Grading", 100.0f, 100.0f,
                                   Scale(0.01f), "How much of the game's grade is kept");
  t["SceneGradeHueCorrection"] = Slider("SceneGradeHueCorrection", "Hue", "Scene Grading", 100.0f, 100.0f,
                                        Scale(0.01f), "Keeps the hues of the game's grade");
  t["SceneGradeSaturationCorrection"] =
      Slider("SceneGradeSaturationCorrection", "Saturation", "Scene Grading", 100.0f, 100.0f, Scale(0.01f),
             "Keeps the saturation of the game's grade");
  t["SceneGradeBlowoutRestoration"] =
      Slider("SceneGradeBlowoutRestoration", "Blowout Restoration", "Scene Grading", 50.0f, 100.0f, Scale(0.01f),
             "Restores colour in highlights the game's grade clipped");
  t["SceneGradeHueShift"] = Slider("SceneGradeHueShift", "Hue Shift", "Scene Grading", 50.0f, 100.0f, Scale(0.01f),
                                   "Keeps the hue shifts of the game's grade");
  {
    SettingConfig c = Slider("ColorGradeExposure", "Exposure", "Color Grading", 1.0f, 2.0f, Scale(1.0f),
                             "Scales the scene's brightness");
    // The slider ends at 2, so whole numbers would be too coarse; two decimals make small steps
    // visible.
    c.format = "%.2f";
    t["ColorGradeExposure"] = std::move(c);
  }
  // With 0.02 the middle of the slider is the neutral point for a multiplier: 50 gives 1, 0 gives
  // 0 and 100 gives 2.
  t["ColorGradeHighlights"] = Slider("ColorGradeHighlights", "Highlights", "Color Grading", 50.0f, 100.0f,
                                     Scale(0.02f), "Raises or lowers the highlights");
  {
    // Filled in field by field because Slider takes a tooltip and this row has none.
    SettingConfig c;
    c.key = "ColorGradeShadows";
    c.default_value = 50.0f;
    c.label = "Shadows";
    c.section = "Color Grading";
    c.max = 100.0f;
    c.parse = Scale(0.02f);
    c.is_visible = FromMode(1.0f);
    t["ColorGradeShadows"] = std::move(c);
  }
  t["ColorGradeContrast"] =
      Slider("ColorGradeContrast", "Contrast", "Color Grading", 50.0f, 100.0f, Scale(0.02f), "Raises or lowers contrast");
  {
    SettingConfig c;
    c.key = "ColorGradeSaturation";
    c.default_value = 50.0f;
    c.label = "Saturation";
    c.section = "Color Grading";
    c.max = 100.0f;
    c.parse = Scale(0.02f);
    t["ColorGradeSaturation"] = std::move(c);
  }
  t["ColorGradeHighlightSaturation"] =
      Slider("ColorGradeHighlightSaturation", "Highlight Saturation", "Color Grading", 50.0f, 100.0f, Scale(0.02f),
             "Raises or lowers the saturation of highlights");
  // Starts at 0, so the effect is off by default. The factor is 0.01, not the 0.02 of its
  // neighbours, and the full slider gives 1.
  t["ColorGradeBlowout"] = Slider("ColorGradeBlowout", "Blowout", "Color Grading", 0.0f, 100.0f, Scale(0.01f),
                                  "Lets the brightest colours blow out to white");
  // Also off by default, but with 0.02 the top of the slider gives 2.
  t["ColorGradeFlare"] =
      Slider("ColorGradeFlare", "Flare", "Color Grading", 0.0f, 100.0f, Scale(0.02f), "Adds a lens flare to shadows");
  t["FxBloom"] = Slider("FxBloom", "Bloom", "Effects", 50.0f, 100.0f, Scale(0.02f), "Strength of the bloom");
  return t;
}

const std::map<std::string, SettingConfig, std::less<>>& Catalogue() {
  // Built on the first call; C++ guarantees that concurrent first callers wait for a single
  // construction. The map is const from then on, so lookups need no lock.
  static const auto catalogue = BuildCatalogue();
  return catalogue;
}

}  // namespace

const SettingConfig* FindTemplate(std::string_view name) {
  const auto& catalogue = Catalogue();
  auto found = catalogue.find(name);
  // The pointer refers to the map's own entry and stays valid until static destruction at exit.
  // The caller must not free it, and copies the entry to change it.
  return found != catalogue.end() ? &found->second : nullptr;
}

// The span views a constant array of string literals, so it can be kept without copying.
std::span<const std::string_view> TemplateNames() { return kTemplateNames; }

}  // namespace vantor::templates::settings
