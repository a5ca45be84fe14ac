#include "addon/entry.hpp"

#include <atomic>
#include <exception>

#include "addon/game_wiring.hpp"
#include "addon/host_binding.hpp"
#include "addon/log.hpp"
#include "game/preset_off.hpp"
#include "game/replacement_shaders.hpp"
#include "game/shader_inject_data.hpp"
#include "game/version.hpp"
#include "game/settings_table.hpp"
#include "mods/shader/shader.hpp"
#include "utils/per_thread.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::addon {

namespace {

std::atomic<const vantor::host::ImGuiFunctionTable*> imgui_table{nullptr};

bool AttachToHost(vantor::host::ModuleHandle module) {
  // The own handle comes first: logging and configuration pass it to the host.
  host::OwnModule(module);
  if (host::FindHostModule() == nullptr) return false;
  if (!host::RegisterAddon(host::OwnModule(), vantor::host::kAddonApiVersion)) return false;
  const auto* table = host::GetImGuiFunctionTable(vantor::host::kImGuiVersion);
  if (table == nullptr) return false;
  imgui_table.store(table, std::memory_order_release);
  return true;
}

void DetachFromHost() {
  // Also runs after a failed attach, when the host may never have been found.
  if (host::FindHostModule() != nullptr) host::UnregisterAddon(host::OwnModule());
}

// The subsystems' Attach calls, in order, for every reason.
void AttachSubsystems(uint32_t reason) {
  // The table is built on attach only: a detach must not build one.
  utils::settings::SettingsTable* table = reason == kProcessAttach ? &game::Settings() : nullptr;
  utils::settings::Attach(reason, table, &game::OnPresetOff, nullptr);
  mods::shader::Attach(reason, game::replacement_shaders, &game::shader_injection);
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
