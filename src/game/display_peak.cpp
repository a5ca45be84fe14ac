#include "game/display_peak.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "binding/host_binding.hpp"
#include "game/display_status.hpp"
#include "game/settings_table.hpp"
#include "utils/settings/settings.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace vantor::game {

namespace {

constexpr float kPeakWithoutDisplay = 1000.0f;

// A reported peak that is not finite or not above 0 is no answer; others are
// rounded to whole nits and kept inside the slider's range [min, max].
float PeakResetTarget(bool valid, float nits, float min, float max) {
  if (!valid || !std::isfinite(nits) || !(nits > 0.0f)) return kPeakWithoutDisplay;
  return std::clamp(static_cast<float>(std::lround(std::clamp(nits, min, max))), min, max);
}

bool handler_registered = false;
std::atomic<bool> peak_detected{false};  // the display peak is taken from the first swap chain only

}  // namespace

void WatchDisplayPeak() {
  if (handler_registered) return;
  binding::RegisterEvent<host::Event::init_swapchain>(&OnInitSwapchain);
  binding::RegisterEvent<host::Event::present>(&OnPresent);
  handler_registered = true;
}

void StopWatchingDisplayPeak() {
  binding::UnregisterEvent<host::Event::init_swapchain>(&OnInitSwapchain);
  binding::UnregisterEvent<host::Event::present>(&OnPresent);
  handler_registered = false;
}

void OnInitSwapchain(host::Swapchain* swapchain, bool /*resize*/) {
  if (swapchain != nullptr) RecordColourSpace(swapchain->get_color_space());
  if (peak_detected) return;
  const utils::swapchain::PeakNits peak = utils::swapchain::GetPeakNits(swapchain);
  {
    // The overlay reads these on its own thread; the table is freed at detach
    // under this lock, so an event still running finds it whole or not at all.
    utils::settings::SettingsGuard lock(utils::settings::SettingsLock());
    utils::settings::SettingsTable* table = BuiltSettings();
    if (table == nullptr) return;
    utils::settings::Setting* row = utils::settings::FindSetting(*table, kPeakBrightnessKey);
    if (row == nullptr) return;
    row->can_reset = true;
    row->default_value = PeakResetTarget(peak.valid, peak.nits, row->min, row->GetMax());
    RecordDisplayPeak(peak.valid, peak.nits);
  }
  peak_detected = true;
}

void OnPresent(host::CommandQueue* /*queue*/, host::Swapchain* swapchain, const host::rect* /*source_rect*/,
               const host::rect* /*dest_rect*/, uint32_t /*dirty_rect_count*/, const host::rect* /*dirty_rects*/) {
  if (swapchain != nullptr) RecordColourSpace(swapchain->get_color_space());
}

void ResetDisplayPeakForTesting() {
  handler_registered = false;
  peak_detected = false;
  ForgetDisplayStatus();
}

}  // namespace vantor::game
