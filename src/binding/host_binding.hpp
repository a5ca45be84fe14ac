#pragma once
// The thin layer through which every host service is called. The host module is
// found at run time among the process's modules; each export is looked up once,
// on first use, and a missing export turns its call into a no-op or "not found".
#include <cstddef>
#include <cstdint>

#include "host/addon_api.hpp"
#include "host/events.hpp"

namespace vantor::binding {

using vantor::host::ModuleHandle;

// The add-on's own module: the first non-null handle passed is remembered and
// returned ever after (the entry point passes the DllMain handle first).
ModuleHandle OwnModule(ModuleHandle given = nullptr);

// The first module, in enumeration order, that exports both registration
// functions. A found module is cached; "not found" is not.
ModuleHandle FindHostModule();

bool RegisterAddon(ModuleHandle module, uint32_t api_version);
void UnregisterAddon(ModuleHandle module);
const vantor::host::ImGuiFunctionTable* GetImGuiFunctionTable(uint32_t version);
// By number: for code that holds events as numbers (the family's shared
// registrations). Handlers of this module's own use the typed route below.
void RegisterEvent(uint32_t event, void* handler);
void UnregisterEvent(uint32_t event, void* handler);
void RegisterOverlay(const char* title, vantor::host::OverlayCallback callback);
void UnregisterOverlay(const char* title, vantor::host::OverlayCallback callback);
void LogMessage(vantor::host::LogLevel level, const char* message);
// With a null `value`, `size` receives the length the value needs. False when
// the key does not exist or the host has no configuration.
bool GetConfigValue(const char* section, const char* key, char* value, size_t* size);
void SetConfigValue(const char* section, const char* key, const char* value);

// A handler of this module's alone (not shared with the add-ons of the family,
// which go through cross_addon::Want<E>), registered with the host for event E:
//   RegisterEvent<host::Event::present>(&OnPresent);
// The handler's type must be the event's (host::EventHandler<E>).
template <host::Event E>
void RegisterEvent(host::EventHandler<E> handler) {
  RegisterEvent(static_cast<uint32_t>(E), reinterpret_cast<void*>(handler));
}
template <host::Event E>
void UnregisterEvent(host::EventHandler<E> handler) {
  UnregisterEvent(static_cast<uint32_t>(E), reinterpret_cast<void*>(handler));
}

// Forgets the own module, the cached host module and every resolved export, so
// that native tests can load the add-on into several simulated hosts in turn.
void ResetForTesting();

}  // namespace vantor::binding
