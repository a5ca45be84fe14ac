#include "addon/game_wiring.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "game/replacement_shaders.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "mods/shader/shader.hpp"
#include "utils/settings/settings.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace vantor::addon {

namespace {

namespace log = binding::log;

// The settings that only Vanilla+ uses: always shown, editable in Vanilla+.
constexpr std::string_view kVanillaPlusKeys[] = {"ToneMapPeakNits",      "ToneMapUINits", "PaperWhiteV2",
                                                 "ColorGradeShadows",    "ColorGradeSaturation", "GammaFix",
                                                 "NightLiftFix"};

// Position of Peak Brightness in the table (the template catalogue puts it third).
constexpr size_t kPeakRow = 2;
constexpr float kPeakWithoutDisplay = 1000.0f;

// A reported peak that is not finite or not above 0 is no answer; others are
// rounded to whole nits and kept inside the slider's range [min, max].
float PeakResetTarget(bool valid, float nits, float min, float max) {
  if (!valid || !std::isfinite(nits) || !(nits > 0.0f)) return kPeakWithoutDisplay;
  return std::clamp(static_cast<float>(std::lround(std::clamp(nits, min, max))), min, max);
}

bool handler_registered = false;
std::atomic<bool> peak_detected{false};  // the display peak is taken from the first swap chain only

void CompleteSettingsTable() {
  utils::settings::SettingsTable& table = game::Settings();
  if (!table.empty() && table.front() != nullptr) table.front()->is_visible = [] { return false; };
  for (utils::settings::Setting* row : table) {
    if (row == nullptr) continue;
    for (std::string_view key : kVanillaPlusKeys) {
      if (row->key != key) continue;
      row->is_visible = [] { return true; };
      row->is_enabled = &IsVanillaPlus;
    }
  }
}

void CompleteReplacementTable() {
  for (uint32_t hash : game::kColourTableBuilderHashes) {
    mods::shader::ReplacementShader* entry = game::replacement_shaders.find(hash);
    if (entry == nullptr) continue;
    entry->should_replace = &game::AlwaysReplace;
    entry->after_action = &game::RecordAppliedNightLift;
  }
}

void SetShaderOptions() {
  mods::shader::Options& options = mods::shader::GetOptions();
  options.layout_filter = &IsGameToneMapLayout;
  options.injection_register_space = game::kShaderInjectSpace;
  options.injection_register_index = game::kShaderInjectRegister;
  options.allow_existing_push_constants = true;
}

}  // namespace

void AttachGameWiring() {
  if (!handler_registered) {
    binding::RegisterEvent<vantor::host::Event::init_swapchain>(&OnInitSwapchain);
    handler_registered = true;
  }
  CompleteSettingsTable();
  CompleteReplacementTable();
  SetShaderOptions();
  if (!game::HasReplacementPrograms()) {
    log::Warn("addon::AttachGameWiring",
              "built without replacement programs (VANTOR_DXIL_PROGRAMS=OFF): the game's shaders stay unchanged");
  }
}

void DetachGameWiring() {
  binding::UnregisterEvent<vantor::host::Event::init_swapchain>(&OnInitSwapchain);
  handler_registered = false;
}

void OnInitSwapchain(vantor::host::Swapchain* swapchain, bool /*resize*/) {
  if (peak_detected) return;
  const utils::swapchain::PeakNits peak = utils::swapchain::GetPeakNits(swapchain);
  {
    // The overlay reads these on its own thread; the table is freed at detach
    // under this lock, so an event still running finds it whole or not at all.
    utils::settings::SettingsGuard lock(utils::settings::SettingsLock());
    utils::settings::SettingsTable* table = game::BuiltSettings();
    if (table == nullptr || kPeakRow >= table->size() || (*table)[kPeakRow] == nullptr) return;
    utils::settings::Setting& row = *(*table)[kPeakRow];
    row.can_reset = true;
    row.default_value = PeakResetTarget(peak.valid, peak.nits, row.min, row.GetMax());
  }
  peak_detected = true;
}

bool IsVanillaPlus() { return game::PushedInjection().toneMapTypeV2 == game::kToneMapVanillaPlus; }

bool IsGameToneMapLayout(vantor::host::Device* /*device*/, uint32_t param_count,
                         const vantor::host::pipeline_layout_param* params) {
  if (param_count != 6 || params == nullptr) return false;
  const vantor::host::pipeline_layout_param& first = params[0];
  return first.type == vantor::host::pipeline_layout_param_type::push_constants &&
         first.push_constants.dx_register_index == 15 && first.push_constants.dx_register_space == 0 &&
         first.push_constants.count == 24;
}

void ResetGameWiringForTesting() {
  handler_registered = false;
  peak_detected = false;
}

}  // namespace vantor::addon
