#pragma once
// The settings page inside the host's overlay. Every ImGui call goes through
// the host's function table (version 19250) fetched at start-up.
#include <string>

#include "host/imgui_table.hpp"

namespace vantor::host {
class EffectRuntime;
}

namespace vantor::utils::settings {

// The overlay callback: draws every visible row of the attached table, commits
// edits to the rows and their shader fields, and saves after an edit.
void OnDrawOverlay(vantor::host::EffectRuntime* runtime);

// The glyph of the reset buttons: U+F0E2 of the host's icon font, in UTF-8.
inline constexpr const char* kResetIcon = "\xEF\x83\xA2";

}  // namespace vantor::utils::settings
