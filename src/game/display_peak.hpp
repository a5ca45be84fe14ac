#pragma once
// The display's peak brightness as the reset target of Peak Brightness: the
// first swap chain's display is asked for its peak (through DXGI), and that
// peak, rounded to whole nits, becomes the row's default; the row can be reset
// from then on. The same events feed the page's status line.
#include <cstdint>

#include "host/host.hpp"

namespace vantor::game {

// Registers OnInitSwapchain and OnPresent with the host (once; run at attach,
// before the subsystems attach).
void WatchDisplayPeak();
// Unregisters them (run at detach, before host unregistration).
void StopWatchingDisplayPeak();

// init_swapchain: the first swap chain's display peak (rounded to whole nits
// and held to the row's range, 1000 when the display reports none) becomes
// Peak Brightness's reset target and the status line's reported peak. Later
// swap chains change neither; every swap chain's colour space goes to the
// status line (display_status.hpp).
void OnInitSwapchain(host::Swapchain* swapchain, bool resize);
// present: the colour space of the swap chain presented goes to the status
// line (the game may switch it to HDR10 after creating the swap chain).
void OnPresent(host::CommandQueue* queue, host::Swapchain* swapchain, const host::rect* source_rect,
               const host::rect* dest_rect, uint32_t dirty_rect_count, const host::rect* dirty_rects);

// Forgets that a swap chain was seen (and the status line's record of it) and
// that the handlers are registered, so that native tests start from a fresh
// process's state.
void ResetDisplayPeakForTesting();

}  // namespace vantor::game
