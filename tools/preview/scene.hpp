#pragma once
// The preview's built-in scene and user-interface layer.
#include <cstdint>

#include "game_inputs.hpp"

namespace vantor::preview {

struct PreviewScene {
  HostImage scene;  // scene-linear BT.709
  HostImage ui;     // user-interface layer, straight colour + alpha
  // Grey ramp: rows [ramp_top, ramp_bottom) go from kRampMin at x = 0 to kRampMax at the last column.
  uint32_t ramp_top = 0, ramp_bottom = 0;
};

inline constexpr double kRampMin = 1e-4;
inline constexpr double kRampMax = 1e3;

// Scene-linear value of the grey ramp at column x of a `width`-wide image.
double RampValue(uint32_t x, uint32_t width);

// Grey ramps from 1e-4 to 1e3, colour patches, a night scene whose dark
// parts sit just above the colour table's floor, and a HUD with white text;
// width a multiple of 8, at least 64.
PreviewScene DefaultScene(uint32_t width = 640, uint32_t height = 360);

// A user-interface layer of the same size as `scene` over which `scene` is shown.
HostImage DefaultUi(uint32_t width, uint32_t height);

}  // namespace vantor::preview
