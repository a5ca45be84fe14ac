#pragma once
// The status line at the top of the page: whether the game's output reaches
// the display as HDR10 (the swap chain's colour space), the peak the display
// reports, and the add-on's version; when the reported peak differs from Peak
// Brightness, a second line says so and points at the row's reset button.
// Drawn every frame from what the start-up wiring recorded; never stored.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/enums.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::game {

// What the wiring has seen of the display, as the status line reads it.
struct DisplayStatus {
  bool swapchain_seen = false;
  host::color_space colour_space = host::color_space::unknown;
  bool peak_reported = false;  // the display answered a usable peak
  float peak_nits = 0.0f;
};

// Recorders, called by the wiring on the game's threads (lock-free, each
// value a 32-bit atomic).
// The colour space of the swap chain just created or presented.
void RecordColourSpace(host::color_space colour_space);
// The display's answer for its peak brightness (`reported` false: none).
void RecordDisplayPeak(bool reported, float nits);
// What was recorded so far (the values are read one by one).
DisplayStatus CurrentDisplayStatus();
// Back to "nothing seen yet" (the wiring's test reset).
void ForgetDisplayStatus();

struct StatusText {
  std::string line;         // output, display peak, version
  std::string peak_notice;  // empty unless the display's peak and Peak Brightness differ
};

// The status as text. `peak_brightness` is the row's value; `reset_target` is
// what its reset button sets (the reported peak held to the slider), or null
// while the row has no reset button.
StatusText DescribeStatus(const DisplayStatus& status, float peak_brightness, const float* reset_target,
                          std::string_view version);

// Draws the status line (and the notice) with the recorded status, the peak
// row as it is now and `version`, through the attached ImGui table; reports no
// change. The status row's on_draw calls it with Version().
bool DrawStatusLine(std::string_view version);

// The page's status row (label "Status"): a custom row drawn before the preset
// selector, that no preset stores and "Off" does not grey. The caller owns it.
utils::settings::Setting* StatusRow();

}  // namespace vantor::game
