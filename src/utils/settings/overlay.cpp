#include "utils/settings/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "utils/settings/settings.hpp"

namespace vantor::utils::settings {

namespace {

using vantor::host::ImGui;
using vantor::host::ImGuiFunctionTable;
using vantor::host::ImGuiInputTextCallbackData;
using vantor::host::ImVec2;
using vantor::host::ImVec4;
namespace ig = vantor::host::imgui;

// Style options of the panel.
constexpr bool kShowPresetSelector = true;
constexpr bool kPresetSelectorSegmented = false;

// Widget colours that a tinted row recolours, in the order they are pushed.
constexpr int32_t kTintedWidgetColors[] = {
    ig::kColFrameBg,    ig::kColFrameBgHovered, ig::kColFrameBgActive, ig::kColSliderGrab,
    ig::kColSliderGrabActive, ig::kColButton,   ig::kColButtonActive,  ig::kColButtonHovered,
    ig::kColTextSelectedBg,         ig::kColHeader,         ig::kColHeaderHovered, ig::kColHeaderActive,
};
constexpr int32_t kTintedTextColors[] = {ig::kColText, ig::kColTextDisabled};

struct Frame {
  const ImGui ui;
  bool preset_drawn = !kShowPresetSelector;
  bool preset_changed = false;
  bool any_changed = false;
  std::string last_section{};
  std::string last_group{};
  bool section_open = true;
  bool in_tree_node = false;
};

bool IsText(SettingValueType type) {
  return type == SettingValueType::text || type == SettingValueType::text_nowrap;
}

bool IsDecoration(SettingValueType type) {
  return type == SettingValueType::label || type == SettingValueType::bullet || IsText(type);
}

bool IsNumeric(SettingValueType type) {
  return type == SettingValueType::floating || type == SettingValueType::integer || type == SettingValueType::boolean;
}

// A choice name used as a slider's format string: a '%' in it must show as is.
std::string AsFormat(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

const std::string& IdText(const Setting& setting) { return setting.key.empty() ? setting.label : setting.key; }

// Segment buttons: one invisible button spans the item width, split into one
// segment per label; a click on a segment other than the selected one selects it.
bool DrawSegments(const ImGui& ui, const std::string& label, std::span<const std::string> choices,
                  int32_t& selected, bool wrap) {
  if (choices.empty()) return false;
  ui.BeginGroup();
  const float width = ui.CalcItemWidth();
  const float segment_width = width / static_cast<float>(choices.size());
  const float font_size = ui.GetFontSize();
  const float padding = std::max(0.0f, (ui.GetFrameHeight() - font_size) * 0.5f);
  const float wrap_width = wrap ? std::max(1.0f, segment_width - 2.0f * padding) : -1.0f;
  std::vector<ImVec2> sizes;
  float text_height = 0.0f;
  for (const auto& choice : choices) {
    sizes.push_back(ui.CalcTextSize(choice.c_str(), nullptr, false, wrap_width));
    text_height = std::max(text_height, sizes.back().y);
  }
  const float height = std::max(ui.GetFrameHeight(), text_height + 2.0f * padding);
  const ImVec2 origin = ui.GetCursorScreenPos();
  const bool pressed = ui.InvisibleButton("##Segments", ImVec2{width, height}, 0);
  int32_t hovered = -1;
  if (ui.IsItemHovered(0)) {
    const float offset = ui.GetMousePos().x - origin.x;
    const auto index = static_cast<int64_t>(std::floor(offset / segment_width));
    if (index >= 0 && index < static_cast<int64_t>(choices.size())) hovered = static_cast<int32_t>(index);
  }
  bool changed = false;
  if (pressed && hovered >= 0 && hovered != selected) {
    selected = hovered;
    changed = true;
  }
  auto* draw_list = ui.GetWindowDrawList();
  auto* font = ui.GetFont();
  for (size_t i = 0; i < choices.size(); ++i) {
    const float x0 = origin.x + segment_width * static_cast<float>(i);
    const int32_t index = static_cast<int32_t>(i);
    const int32_t colour = index == selected  ? ig::kColButtonActive
                           : index == hovered ? ig::kColButtonHovered
                                              : ig::kColFrameBg;
    ui.DrawListAddRectFilled(draw_list, ImVec2{x0, origin.y}, ImVec2{x0 + segment_width, origin.y + height},
                             ui.GetColorU32(colour, 1.0f), 0.0f, 0);
    const ImVec2 text_pos{x0 + (segment_width - sizes[i].x) * 0.5f, origin.y + (height - sizes[i].y) * 0.5f};
    ui.DrawListAddText(draw_list, font, font_size, text_pos, ui.GetColorU32(ig::kColText, 1.0f), choices[i].c_str(),
                       nullptr, wrap ? wrap_width : 0.0f, nullptr);
  }
  const std::string visible = label.substr(0, label.find("##"));
  if (!visible.empty()) {
    ui.SameLine(0.0f, -1.0f);
    ui.TextUnformatted(visible.c_str(), nullptr);
  }
  ui.EndGroup();
  return changed;
}

// Hands ImGui a bigger buffer when the text outgrows the string's storage.
int ResizeStringCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ig::kInputTextCallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = text->data();
    data->BufSize = static_cast<int32_t>(text->size() + 1);
  }
  return 0;
}

bool DrawString(const ImGui& ui, Setting& s) {
  const auto flags = static_cast<int32_t>(s.input_flags);
  if (s.string_binding != nullptr && s.string_binding_size != 0) {
    const bool changed = ui.InputTextWithHint(s.label.c_str(), s.hint.c_str(), s.string_binding,
                                              s.string_binding_size, flags, nullptr, nullptr);
    if (changed) s.string_value = s.CurrentText();
    return changed;
  }
  // The string's own storage is the buffer. It is padded to its capacity so that
  // everything ImGui may write lies inside the string, then cut at the NUL.
  std::string& text = s.string_value;
  text.resize(text.capacity(), '\0');
  const bool changed =
      ui.InputTextWithHint(s.label.c_str(), s.hint.c_str(), text.data(), text.size() + 1,
                           flags | ig::kInputTextCallbackResize, &ResizeStringCallback, &text);
  text.resize(std::strlen(text.c_str()));
  return changed;
}

bool IsChoice(const std::vector<std::string>& choices, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < choices.size();
}

// A value typed or dragged into a widget is held to the row: text that is not a
// finite number leaves the previous value, others clamp to [min, max]. Returns
// whether the value still differs from the previous one.
bool KeepInsideTheRow(Setting& s, float previous_value) {
  switch (s.value_type) {
    case SettingValueType::floating:
      if (!std::isfinite(s.value)) s.value = previous_value;
      s.value = std::clamp(s.value, s.min, std::max(s.min, s.GetMax()));
      return s.value != previous_value;
    case SettingValueType::integer:
    case SettingValueType::boolean: {
      const int32_t low = TruncateToInt(s.min);
      s.value_as_int = std::clamp(s.value_as_int, low, std::max(low, TruncateToInt(s.GetMax())));
      return true;
    }
    default:
      return true;
  }
}

bool DrawWidget(const ImGui& ui, Setting& s) {
  static const std::vector<std::string> kOffOn = {"Off", "On"};
  const int32_t log_flag = s.logarithmic ? ig::kSliderLogarithmic : 0;
  const bool segmented = (s.display_flags & kDisplaySegmented) != 0;
  const bool wrap = (s.display_flags & kDisplayWrapLabels) != 0;
  switch (s.value_type) {
    case SettingValueType::floating:
      return ui.SliderFloat(s.label.c_str(), &s.value, s.min, s.max, s.format.c_str(), log_flag);
    case SettingValueType::integer: {
      if (segmented && !s.labels.empty()) return DrawSegments(ui, s.label, s.labels, s.value_as_int, wrap);
      // A value outside the labels (a row breaking its limits) shows as a number.
      const bool labelled = IsChoice(s.labels, s.value_as_int);
      const std::string text = labelled ? AsFormat(s.labels[static_cast<size_t>(s.value_as_int)]) : s.format;
      return ui.SliderInt(s.label.c_str(), &s.value_as_int, TruncateToInt(s.min), TruncateToInt(s.GetMax()),
                          text.c_str(), ig::kSliderNoInput | log_flag);
    }
    case SettingValueType::boolean: {
      if (segmented) {
        const std::span<const std::string> choices =
            s.labels.size() >= 2 ? std::span<const std::string>(s.labels.data(), 2) : std::span(kOffOn);
        return DrawSegments(ui, s.label, choices, s.value_as_int, wrap);
      }
      std::string shown;
      if (s.labels.empty()) {
        shown = s.value_as_int != 0 ? "On" : "Off";
      } else if (IsChoice(s.labels, s.value_as_int)) {
        shown = s.labels[static_cast<size_t>(s.value_as_int)];
      } else {
        shown = s.labels[s.value_as_int != 0 && s.labels.size() > 1 ? 1 : 0];
      }
      const std::string text = AsFormat(shown);
      return ui.SliderInt(s.label.c_str(), &s.value_as_int, 0, 1, text.c_str(), ig::kSliderNoInput | log_flag);
    }
    case SettingValueType::button:
      return ui.Button(s.label.c_str(), ImVec2{}) && s.on_click();
    case SettingValueType::label:
      ui.LabelText(s.label.c_str(), "%s", s.labels.empty() ? "" : s.labels.front().c_str());
      return false;
    case SettingValueType::bullet:
      ui.BulletText("%s", s.label.c_str());
      return false;
    case SettingValueType::text:
      ui.TextWrapped("%s", s.label.c_str());
      return false;
    case SettingValueType::text_nowrap:
      ui.TextUnformatted(s.label.c_str(), nullptr);
      return false;
    case SettingValueType::custom:
      return s.on_draw();
    case SettingValueType::string:
      return DrawString(ui, s);
  }
  return false;
}

// Pushes the row's tint colours; returns how many were pushed.
int32_t PushTint(const ImGui& ui, const Setting& s) {
  if (!s.tint.has_value()) return 0;
  const float r = static_cast<float>((*s.tint >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((*s.tint >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(*s.tint & 0xFF) / 255.0f;
  if (IsText(s.value_type)) {
    for (int32_t index : kTintedTextColors) {
      ui.PushStyleColor(index, ImVec4{r, g, b, ui.GetStyleColorVec4(index)->w});
    }
    return static_cast<int32_t>(std::size(kTintedTextColors));
  }
  float hue = 0.0f, saturation = 0.0f, brightness = 0.0f;
  ui.ColorConvertRGBtoHSV(r, g, b, hue, saturation, brightness);
  for (int32_t index : kTintedWidgetColors) {
    const ImVec4 style = *ui.GetStyleColorVec4(index);
    float style_h = 0.0f, style_s = 0.0f, style_v = 0.0f;
    ui.ColorConvertRGBtoHSV(style.x, style.y, style.z, style_h, style_s, style_v);
    ImVec4 tinted{0.0f, 0.0f, 0.0f, style.w};
    ui.ColorConvertHSVtoRGB(hue, style_s, style_v, tinted.x, tinted.y, tinted.z);
    ui.PushStyleColor(index, tinted);
  }
  return static_cast<int32_t>(std::size(kTintedWidgetColors));
}

// The small round button beside a row that returns it to its default.
bool DrawResetButton(const ImGui& ui, Setting& s) {
  ui.SameLine(0.0f, -1.0f);
  const bool at_default = s.value_type == SettingValueType::string ? s.CurrentText() == s.default_string
                                                                   : s.GetValue() == s.default_value;
  ui.BeginDisabled(at_default);
  if (at_default) {
    const std::pair<int32_t, float> greys[] = {
        {ig::kColButton, 0.6f}, {ig::kColButtonHovered, 0.7f}, {ig::kColButtonActive, 0.8f}};
    for (const auto& [index, value] : greys) {
      ImVec4 grey{0.0f, 0.0f, 0.0f, 1.0f};
      ui.ColorConvertHSVtoRGB(0.0f, 0.0f, value, grey.x, grey.y, grey.z);
      ui.PushStyleColor(index, grey);
    }
  }
  const float row_font = ui.GetFontSize();
  ui.PushFont(ui.GetFont(), 0.75f * ui.GetStyle().FontSizeBase);
  const float button_font = ui.GetFontSize();
  ui.PushStyleVar(ig::kStyleVarFrameRounding, 2.0f * button_font);
  const ImVec2 cursor = ui.GetCursorPos();
  ui.SetCursorPos(ImVec2{cursor.x, cursor.y + (row_font - button_font) * 0.5f});
  ui.PushID(("##Reset" + IdText(s)).c_str());
  const bool pressed = ui.Button(kResetIcon, ImVec2{});
  if (pressed) s.Reset();
  ui.PopID();
  if (at_default) ui.PopStyleColor(3);
  ui.PopStyleVar(1);
  ui.PopFont();
  ui.EndDisabled();
  return pressed;
}

void DrawPresetSelector(Frame& f) {
  const auto& names = PresetNames();
  int32_t index = std::clamp(PresetIndex(), 0, kPresetCount - 1);
  bool changed;
  if (kPresetSelectorSegmented) {
    changed = DrawSegments(f.ui, "Preset", names, index, false);
  } else {
    const std::string text = AsFormat(names[static_cast<size_t>(index)]);
    changed = f.ui.SliderInt("Preset", &index, 0, kPresetCount - 1, text.c_str(), ig::kSliderNoInput);
  }
  if (changed) {
    // Edits drawn earlier in this frame belong to the preset being left: save
    // them there before the new preset's values load over them.
    if (f.any_changed) SaveAfterEdit();
    f.any_changed = false;
    f.preset_changed = true;
    SelectPreset(index);
  }
  f.preset_drawn = true;
}

// The row's tooltip, followed (after an empty line) by the one of the choice
// it holds when it has one.
std::string Tooltip(const Setting& s) {
  if (s.value_type != SettingValueType::integer || !IsChoice(s.choice_tooltips, s.value_as_int)) return s.tooltip;
  const std::string& choice = s.choice_tooltips[static_cast<size_t>(s.value_as_int)];
  if (choice.empty() || s.tooltip.empty()) return s.tooltip + choice;
  return s.tooltip + "\n\n" + choice;
}

// Opens the row's section when it starts a new one; false when the row's
// section is collapsed.
bool EnterSection(Frame& f, const Setting& s) {
  if (s.section == f.last_section) return f.section_open;
  f.last_section = s.section;
  if (f.in_tree_node) {
    f.ui.Indent(0.0f);
    f.ui.TreePop();
  }
  if (s.section.empty()) {
    // Back at the top level: no tree node for rows without a section.
    f.in_tree_node = false;
    f.section_open = true;
    return true;
  }
  const bool open = f.ui.TreeNodeEx(s.section.c_str(), ig::kTreeNodeDefaultOpen | ig::kTreeNodeSpanFullWidth);
  f.in_tree_node = open;
  f.section_open = open;
  if (open) f.ui.Unindent(0.0f);  // rows sit at the section's own indentation
  return open;
}

void DrawRow(Frame& f, Setting& s) {
  const ImGui& ui = f.ui;
  if (!s.is_visible()) return;
  if (!s.before_presets && !f.preset_drawn) DrawPresetSelector(f);
  // The section header is drawn before the row's tint: the tint is the row's own.
  if (!EnterSection(f, s)) return;
  const int32_t tint_count = PushTint(ui, s);
  if (!f.last_group.empty() && !s.group.empty() && f.last_group == s.group) ui.SameLine(0.0f, -1.0f);
  f.last_group = s.group;

  // "Off" disables the preset's rows; a row that no preset stores stays usable.
  const bool off = PresetIndex() == kPresetOff;
  const bool disabled = (off && s.is_stored) || !s.is_enabled();
  if (disabled) ui.BeginDisabled(true);

  const float previous_value = s.GetValue();
  const std::string previous_text = s.value_type == SettingValueType::string ? s.CurrentText() : std::string();

  ui.PushID(("##Key" + IdText(s)).c_str());
  bool changed = DrawWidget(ui, s);
  ui.PopID();
  if (changed) changed = KeepInsideTheRow(s, previous_value);
  const bool decoration = IsDecoration(s.value_type);
  if (changed && !decoration) s.on_change();
  const std::string tooltip = Tooltip(s);
  if (!tooltip.empty()) ui.SetItemTooltip("%s", tooltip.c_str());
  if (!decoration && !off && s.can_reset && CarriesValue(s.value_type)) {
    // A reset does not run on_change; it commits below like an edit.
    if (DrawResetButton(ui, s)) changed = true;
  }
  if (changed && !decoration) {
    SettingsGuard guard(SettingsLock());
    s.Write();
    // A row that no preset stores gives the presets nothing to save.
    if (s.is_stored) f.any_changed = true;
    if (IsNumeric(s.value_type)) {
      s.on_change_value(previous_value, s.GetValue());
    } else if (s.value_type == SettingValueType::string) {
      const std::string current = s.CurrentText();
      s.on_change_string(previous_text, current);
    }
  }

  if (disabled) ui.EndDisabled();
  if (tint_count != 0) ui.PopStyleColor(tint_count);
}

}  // namespace

void OnDrawOverlay(vantor::host::EffectRuntime* /*runtime*/) {
  std::shared_lock<platform::SharedMutex> in_use(TableInUseLock());
  const ImGuiFunctionTable* ui = AttachedImGui();
  SettingsTable* table = AttachedTable();
  if (ui == nullptr || table == nullptr) return;
  Frame f{ImGui(*ui)};
  for (Setting* setting : *table) DrawRow(f, *setting);
  if (f.in_tree_node) {
    f.ui.Indent(0.0f);
    f.ui.TreePop();
  }
  if (!f.preset_drawn) DrawPresetSelector(f);
  if (f.any_changed) SaveAfterEdit();
}

}  // namespace vantor::utils::settings
