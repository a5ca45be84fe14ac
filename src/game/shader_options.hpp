#pragma once
// How the shader subsystem treats Halcyon 2: which of the game's layouts get
// the injected block (the layout filter) and where in them it goes.
#include <cstdint>

#include "host/host.hpp"

namespace vantor::game {

// The layout filter: only the game's tone-map compute layout (6 parameters,
// the first 24 root constants at b15, space 0) gets the block.
bool IsGameToneMapLayout(host::Device* device, uint32_t param_count, const host::pipeline_layout_param* params);

// Sets the shader subsystem's options for this game (before it attaches): the
// layout filter, the block at kShaderInjectRegister in kShaderInjectSpace, and
// the game's own root constants allowed beside it.
void SetShaderOptions();

}  // namespace vantor::game
