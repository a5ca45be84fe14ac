#pragma once
// The catalogue of shared setting templates: one SettingConfig per template
// name. A game builds its rows from a template and an override of its own,
// the override winning field by field.
#include <span>
#include <string_view>

#include "utils/settings/setting.hpp"

namespace vantor::templates::settings {

using vantor::utils::settings::SettingConfig;

// The value of the "SettingsMode" row (0 Simple, 1 Intermediate, 2 Advanced):
// bound by the "SettingsMode" template and read by the templates' visibility
// rules. A float of its own, outside the shader block.
inline float settingsModeValue = 0.0f;

// The template that every game's table starts with.
inline constexpr std::string_view kSettingsMode = "SettingsMode";

// The template of this name, or null when the catalogue has none. Knows
// "SettingsMode" and the 27 names of TemplateNames().
const SettingConfig* FindTemplate(std::string_view name);

// The catalogue's template names, "SettingsMode" aside.
std::span<const std::string_view> TemplateNames();

}  // namespace vantor::templates::settings
