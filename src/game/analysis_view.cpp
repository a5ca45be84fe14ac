/*
 * Builds the three settings rows of the analysis section and draws the colour legend through the
 * attached ImGui table. The first row is bound to the shader data and holds the chosen view; the
 * other two capture a pointer to it and are visible only while its value names their view. The
 * rows therefore have to be kept and freed together, because the visibility tests read the first
 * row each time they run.
 */
#include "game/analysis_view.hpp"

#include <string>

#include "game/shader_inject_data.hpp"
#include "host/imgui_table.hpp"

namespace vantor::game {

namespace {

using vantor::host::ImGui;
using vantor::host::ImVec2;
using vantor::utils::settings::Setting;
using vantor::utils::settings::SettingValueType;

// 0xRRGGBB as Dear ImGui's 32-bit colour (IM_COL32: alpha high, red low).
uint32_t Packed(uint32_t srgb) { return 0xFF000000u | (srgb & 0xFFu) << 16 | (srgb & 0xFF00u) | (srgb >> 16 & 0xFFu); }

// One swatch with its text on the current line: a grey frame (so that black
// shows on a dark page) around the colour, the size of a line of text.
void DrawSwatch(const ImGui& ui, const LegendSwatch& swatch, int index) {
  const float size = ui.GetFontSize();
  const ImVec2 at = ui.GetCursorScreenPos();
  // Every swatch's button has the same "##Colour" label, so the index in the pushed ID is what
  // keeps their ImGui IDs apart.
  ui.PushID(("##Swatch" + std::to_string(index)).c_str());
  // Takes up the swatch's square in the layout and moves the cursor on, which is why the position
  // is read beforehand. The draw-list calls below only paint and reserve no space.
  ui.InvisibleButton("##Colour", ImVec2{size, size}, 0);
  ui.PopID();
  auto* draw_list = ui.GetWindowDrawList();
  // Painted first: the colour drawn over it is inset by one pixel on each side, which leaves a
  // one-pixel grey border.
  ui.DrawListAddRectFilled(draw_list, at, ImVec2{at.x + size, at.y + size}, 0xFF808080u, 0.0f, 0);
  ui.DrawListAddRectFilled(draw_list, ImVec2{at.x + 1.0f, at.y + 1.0f}, ImVec2{at.x + size - 1.0f, at.y + size - 1.0f},
                           Packed(swatch.srgb), 0.0f, 0);
  ui.SameLine(0.0f, 4.0f);
  // A string_view need not end in a null character, but with a null end pointer ImGui reads up to
  // one, hence the copy.
  const std::string text(swatch.text);
  ui.TextUnformatted(text.c_str(), nullptr);
}

// The legend: a title line, then the swatches in two lines (the five lowest
// decades, then the rest and the above-peak colour). Reports no change.
bool DrawLegend() {
  const vantor::host::ImGuiFunctionTable* table = utils::settings::AttachedImGui();
  if (table == nullptr) return false;
  const ImGui ui(*table);
  ui.TextUnformatted("Nits Map colours (nits, log scale):", nullptr);
  constexpr size_t kFirstLine = 5;
  for (size_t i = 0; i < kNitsMapLegend.size(); ++i) {
    // Entries 0 and 5 begin a line and the others continue the current one, so the nine entries
    // fall into lines of five and four.
    if (i != 0 && i != kFirstLine) ui.SameLine(0.0f, 14.0f);
    DrawSwatch(ui, kNitsMapLegend[i], static_cast<int>(i));
  }
  return false;
}

}  // namespace

utils::settings::SettingsTable AnalysisViewRows() {
  auto* view = new Setting(kAnalysisViewKey);
  view->value_type = SettingValueType::integer;
  view->label = "Analysis View";
  view->section = kAnalysisSection;
  view->binding = &shader_injection.analysisView;
  view->labels = {"Off", "Peak Calibration", "Nits Map", "Split Compare"};
  view->default_value = kAnalysisViewOff;
  view->can_reset = false;
  view->is_stored = false;
  view->tooltip =
      "Shows the game's final picture in a way that checks your settings. Never saved: every start of "
      "the game is Off.";
  // One text per entry of labels, in the same order; a view added, removed or moved there needs
  // the same change here.
  view->choice_tooltips = {
      "Off: the normal picture.",
      "Peak Calibration: a field at 10,000 nits with squares at your Peak Brightness. Raise Peak Brightness until "
      "the squares just disappear; the display clips there. Turn off the display's own dynamic tone mapping first.",
      "Nits Map: the picture's brightness in false colour, one colour per decade of nits (legend below). Pixels "
      "above Peak Brightness, which the display clips, are striped magenta. Use it to see where Paper White, "
      "Shadows and Night Black Fix put the scene.",
      "Split Compare: left half Vanilla (the game's own HDR), right half your current settings, with a thin "
      "divider. In Vanilla both halves are Vanilla.",
  };
  view->Reset();

  auto* hint = new Setting();
  hint->value_type = SettingValueType::text;
  hint->label = kPeakCalibrationHint;
  hint->section = kAnalysisSection;
  hint->is_stored = false;
  hint->is_visible = [view] { return view->value_as_int == static_cast<int32_t>(kAnalysisViewPeakCalibration); };

  auto* legend = new Setting();
  legend->value_type = SettingValueType::custom;
  legend->label = "Nits Map legend";
  legend->section = kAnalysisSection;
  legend->is_stored = false;
  legend->is_visible = [view] { return view->value_as_int == static_cast<int32_t>(kAnalysisViewNitsMap); };
  legend->on_draw = &DrawLegend;

  return {view, hint, legend};
}

}  // namespace vantor::game
