#pragma once
// The display's peak brightness as the reset target of Peak Brightness: the
// first swap chain's display is asked for its peak (through DXGI), and that
// peak, rounded to whole nits, becomes the row's default; the row can be reset
// from then on.
#include "host/host.hpp"

namespace vantor::game {

// Registers OnInitSwapchain with the host (once; run at attach, before the
// subsystems attach).
void WatchDisplayPeak();
// Unregisters it (run at detach, before host unregistration).
void StopWatchingDisplayPeak();

// init_swapchain: the first swap chain's display peak (rounded to whole nits
// and held to the row's range, 1000 when the display reports none) becomes
// Peak Brightness's reset target. Later swap chains change nothing.
void OnInitSwapchain(host::Swapchain* swapchain, bool resize);

// Forgets that a swap chain was seen and that the handler is registered, so
// that native tests start from a fresh process's state.
void ResetDisplayPeakForTesting();

}  // namespace vantor::game
