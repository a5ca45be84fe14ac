#pragma once
// Pictures of the add-on's settings page: the add-on loaded into the test
// host, its page drawn by real Dear ImGui (Debian's 1.86) and rendered on the
// CPU, in the states a player meets first.
#include <filesystem>
#include <string>
#include <vector>

namespace vantor::preview {

// Writes into `dir`, each at Peak Brightness `peak` and Paper White
// `paper_white` (0: the game's at that peak):
//   settings-page.png          the default preset, Vanilla+, the tooltip of
//                              UI Brightness under the mouse
//   settings-page-vanilla.png  Vanilla: the rows only Vanilla+ uses greyed
//   settings-page-notice.png   the night-black notice shown
//   settings-page-nits-map.png the Analysis View on Nits Map, its legend shown
// each with the status line of an HDR10 display that reports `peak`; and
// appends their names to `written`. The About section's build time is
// SOURCE_DATE_EPOCH when that is set (in UTC), and the status line's version
// then the version number without the git description; this build's otherwise.
// Returns false and sets `error` (the font that cannot be loaded, an ImGui
// check that failed, a file that cannot be written, a SOURCE_DATE_EPOCH that
// is not a number); pictures written before the failure stay listed.
bool WriteSettingsPages(const std::filesystem::path& dir, const std::string& font_file, float peak,
                        float paper_white, std::vector<std::string>& written, std::string& error);

}  // namespace vantor::preview
