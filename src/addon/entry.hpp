#pragma once
// The add-on's entry point: registers with the host on process attach, fetches
// the host's ImGui table, then attaches the subsystems; reverses it on detach.
#include <cstdint>

#include "host/addon_api.hpp"
#include "host/imgui_table.hpp"

extern "C" {
// Read by the host when it lists add-ons.
extern const char* NAME;
extern const char* DESCRIPTION;
}

namespace vantor::addon {

// The body of DllMain (reason: host::AttachReason): false only when process
// attach fails.
bool Entry(vantor::host::ModuleHandle module, uint32_t reason);

// The host's ImGui function table, set once on process attach (null before).
const vantor::host::ImGuiFunctionTable* ImGuiTable();

}  // namespace vantor::addon
