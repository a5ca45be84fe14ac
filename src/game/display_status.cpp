/*
 * Keeps the latest colour space and display peak in two atomics and turns them into the status
 * text at the top of the page. The recorders store the values, CurrentDisplayStatus reads them
 * back into a plain struct, and DescribeStatus words that struct without touching shared state or
 * ImGui. DrawStatusLine joins these on each draw and adds the peak row's current value and reset
 * target.
 */
#include "game/display_status.hpp"

#include <atomic>
#include <cmath>

#include "game/settings_table.hpp"
#include "game/version.hpp"
#include "host/imgui_table.hpp"

namespace vantor::game {

namespace {

using vantor::utils::settings::Setting;
using vantor::utils::settings::SettingValueType;

// The colour space as host::color_space's value; kNoSwapchain before the first.
constexpr uint32_t kNoSwapchain = 0xFFFFFFFFu;
// One atomic carries both the colour space and whether there is one, so a reader can never see
// "seen" without the value that belongs to it.
std::atomic<uint32_t> recorded_colour_space{kNoSwapchain};
// The reported peak in nits; NaN while none has been reported.
std::atomic<float> recorded_peak{NAN};

std::string Nits(float nits) { return std::to_string(std::lround(nits)) + " nits"; }

std::string OutputText(const DisplayStatus& status) {
  if (!status.swapchain_seen) return "Output: no swap chain yet";
  switch (status.colour_space) {
    case host::color_space::hdr10_st2084: return "Output: HDR10";
    case host::color_space::srgb_nonlinear: return "Output: SDR, not HDR10 (turn on HDR in Windows and in the game)";
    case host::color_space::extended_srgb_linear: return "Output: scRGB, not HDR10";
    case host::color_space::hdr10_hlg: return "Output: HLG, not HDR10";
    default: return "Output: colour space unknown, not HDR10";
  }
}

// Orange, for the notice.
constexpr vantor::host::ImVec4 kNoticeColour{1.0f, 0.6f, 0.2f, 1.0f};

}  // namespace

bool DrawStatusLine(std::string_view version) {
  const vantor::host::ImGuiFunctionTable* table = utils::settings::AttachedImGui();
  if (table == nullptr) return false;
  const vantor::host::ImGui ui(*table);
  float peak_brightness = 0.0f;
  float reset_target = 0.0f;
  bool has_reset = false;
  // Without a peak row has_reset stays false, so the status line is still drawn but no notice can
  // appear.
  if (const Setting* peak = utils::settings::FindSetting(kPeakBrightnessKey)) {
    peak_brightness = peak->GetValue();
    reset_target = peak->default_value;
    has_reset = peak->can_reset;
  }
  const StatusText text =
      DescribeStatus(CurrentDisplayStatus(), peak_brightness, has_reset ? &reset_target : nullptr, version);
  // The text is passed as an argument, not as the format, so a percent sign in it is printed as it
  // is.
  ui.TextWrapped("%s", text.line.c_str());
  if (!text.peak_notice.empty()) {
    ui.PushStyleColor(vantor::host::imgui::kColText, kNoticeColour);
    ui.TextWrapped("%s", text.peak_notice.c_str());
    // Undoes the one colour pushed above; an unmatched push would tint whatever is drawn
    // afterwards.
    ui.PopStyleColor(1);
  }
  return false;
}

void RecordColourSpace(host::color_space colour_space) {
  // Relaxed order is enough because neither recorded value depends on the other; a reader may pair
  // a new colour space with an older peak.
  recorded_colour_space.store(static_cast<uint32_t>(colour_space), std::memory_order_relaxed);
}

void RecordDisplayPeak(bool reported, float nits) {
  // A peak of 0, a negative one or an infinite one counts as no answer and replaces any earlier
  // peak with NaN, so the line reads "not reported".
  const bool usable = reported && std::isfinite(nits) && nits > 0.0f;
  recorded_peak.store(usable ? nits : NAN, std::memory_order_relaxed);
}

DisplayStatus CurrentDisplayStatus() {
  DisplayStatus status;
  const uint32_t colour_space = recorded_colour_space.load(std::memory_order_relaxed);
  status.swapchain_seen = colour_space != kNoSwapchain;
  if (status.swapchain_seen) status.colour_space = static_cast<host::color_space>(colour_space);
  const float peak = recorded_peak.load(std::memory_order_relaxed);
  status.peak_reported = !std::isnan(peak);
  if (status.peak_reported) status.peak_nits = peak;
  return status;
}

void ForgetDisplayStatus() {
  recorded_colour_space.store(kNoSwapchain, std::memory_order_relaxed);
  recorded_peak.store(NAN, std::memory_order_relaxed);
}

StatusText DescribeStatus(const DisplayStatus& status, float peak_brightness, const float* reset_target,
                          std::string_view version) {
  StatusText text;
  text.line = OutputText(status) +
              "  |  Display peak: " + (status.peak_reported ? Nits(status.peak_nits) : std::string("not reported")) +
              "  |  Vantor " + std::string(version);
  // Compared in whole nits, as the line shows them.
  if (status.peak_reported && reset_target != nullptr && std::lround(peak_brightness) != std::lround(*reset_target)) {
    // A value of 799.6 against a target of 800 gets no notice, since both round to 800. The
    // reported peak and the target are named separately because the target is held to the slider's
    // range and can differ from the peak.
    text.peak_notice = "Peak Brightness is " + Nits(peak_brightness) + ", the display reports " +
                       Nits(status.peak_nits) + ": the round reset button beside Peak Brightness sets " +
                       Nits(*reset_target) + ".";
  }
  return text;
}

Setting* StatusRow() {
  auto* row = new Setting();
  row->value_type = SettingValueType::custom;
  row->label = "Status";
  row->before_presets = true;
  row->is_stored = false;
  row->on_draw = [] { return DrawStatusLine(Version()); };
  return row;
}

}  // namespace vantor::game
