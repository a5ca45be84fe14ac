#pragma once
// Draw-time injection inside mods::shader: the action callbacks that
// utils::command_action calls at each draw or dispatch of a replaced shader.
#include "mods/shader/replacement_shader.hpp"

namespace vantor::mods::shader {

// Registers the record (its stable address in the attached map) for all five
// action kinds of draws and dispatches of pipelines containing its shader.
void RegisterCommandActions(ReplacementShader& record);
// Removes every command-action registration of this module.
void UnregisterCommandActions();

}  // namespace vantor::mods::shader
