#include "addon/entry.hpp"

#include <atomic>
#include <exception>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "game/display_peak.hpp"
#include "game/preset_off.hpp"
#include "game/replacement_shaders.hpp"
#include "game/shader_inject_data.hpp"
#include "game/shader_options.hpp"
#include "game/version.hpp"
#include "game/settings_table.hpp"
#include "mods/shader/shader.hpp"
#include "utils/per_thread.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::addon {

namespace {

namespace log = binding::log;
using host::kProcessAttach;
using host::kProcessDetach;

std::atomic<const vantor::host::ImGuiFunctionTable*> imgui_table{nullptr};

bool AttachToHost(vantor::host::ModuleHandle module) {
  // The own handle comes first: logging and configuration pass it to the host.
  binding::OwnModule(module);
  if (binding::FindHostModule() == nullptr) return false;
  if (!binding::RegisterAddon(binding::OwnModule(), vantor::host::kAddonApiVersion)) return false;
  const auto* table = binding::GetImGuiFunctionTable(vantor::host::kImGuiVersion);
  if (table == nullptr) return false;
  imgui_table.store(table, std::memory_order_release);
  return true;
}

void DetachFromHost() {
  // Also runs after a failed attach, when the host may never have been found.
  if (binding::FindHostModule() != nullptr) binding::UnregisterAddon(binding::OwnModule());
}

// What ties the subsystems to Halcyon 2 before they attach: the shader
// subsystem's options for this game and the display peak's handler.
void AttachGameWiring() {
  game::WatchDisplayPeak();
  game::SetShaderOptions();
  if (!game::HasReplacementPrograms()) {
    log::Warn("addon::AttachGameWiring",
              "built without replacement programs (VANTOR_DXIL_PROGRAMS=OFF): the game's shaders stay unchanged");
  }
}

void DetachGameWiring() { game::StopWatchingDisplayPeak(); }

// The subsystems' Attach calls, in order, for every reason.
void AttachSubsystems(uint32_t reason) {
  // The table is built on attach only: a detach must not build one.
  utils::settings::SettingsTable* table = reason == kProcessAttach ? &game::Settings() : nullptr;
  // Every hold of the settings lock ends by publishing the block to the render threads.
  if (reason == kProcessAttach) utils::settings::SetPublisher(&mods::shader::PublishBlock);
  utils::settings::Attach(reason, table, &game::OnPresetOff, nullptr, NAME, ImGuiTable());
  mods::shader::Attach(reason, game::replacement_shaders, &game::shader_injection);
  if (reason == kProcessDetach) utils::settings::SetPublisher(nullptr);
}

bool EntryUnguarded(vantor::host::ModuleHandle module, uint32_t reason) {
  switch (reason) {
    case kProcessAttach:
      if (!AttachToHost(module)) return false;
      log::Info("addon::Entry", "Vantor ", game::Version(), " attached");
      AttachGameWiring();
      break;
    case kProcessDetach:
      DetachGameWiring();
      DetachFromHost();
      break;
    default:
      break;
  }
  AttachSubsystems(reason);
  if (reason == kProcessDetach) {
    // The overlay is gone and no draw still runs (the settings detach waited for
    // it): the table goes, as do the handlers' per-thread storage.
    game::FreeSettings();
    utils::FreePerThreadObjects();
  }
  return true;
}

}  // namespace

bool Entry(vantor::host::ModuleHandle module, uint32_t reason) {
  // Nothing throws out of DllMain: building the settings table can (an override
  // naming an unknown template); the attach then fails and is logged.
  try {
    return EntryUnguarded(module, reason);
  } catch (const std::exception& error) {
    log::Error("addon::Entry", "reason ", reason, ": ", error.what());
    return false;
  }
}

const vantor::host::ImGuiFunctionTable* ImGuiTable() { return imgui_table.load(std::memory_order_acquire); }

}  // namespace vantor::addon
