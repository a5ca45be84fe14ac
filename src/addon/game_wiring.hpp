#pragma once
// What ties the generic subsystems to Halcyon 2 at start-up: the game's
// callbacks in the settings table and the replacement table, the shader
// subsystem's options for this game, and the display's peak brightness as the
// reset target of Peak Brightness.
#include <cstdint>

#include "host/host.hpp"

namespace vantor::addon {

// Attach half, run by the entry point after host registration and before the
// subsystems attach: registers OnInitSwapchain (once), completes both tables
// and sets the shader subsystem's options.
void AttachGameWiring();
// Detach half, run before host unregistration: unregisters OnInitSwapchain.
void DetachGameWiring();

// init_swapchain: the first swap chain's display peak (rounded to whole nits,
// 1000 when the display reports none) becomes Peak Brightness's reset target.
void OnInitSwapchain(vantor::host::Swapchain* swapchain, bool resize);

// True when the Tone Mapper is on Vanilla+ (field 3 of the block is 4).
bool IsVanillaPlus();

// The shader subsystem's layout filter: only the game's tone-map compute
// layout (6 parameters, the first 24 root constants at b15, space 0).
bool IsGameToneMapLayout(vantor::host::Device* device, uint32_t param_count,
                         const vantor::host::pipeline_layout_param* params);

// Forgets that a swap chain was seen and that the handler is registered, so
// that native tests start from a fresh process's state.
void ResetGameWiringForTesting();

}  // namespace vantor::addon
