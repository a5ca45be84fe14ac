#pragma once
// Draw-time injection inside mods::shader: the action callbacks that
// utils::command_action calls at each draw or dispatch of a replaced shader.
#include "host/host.hpp"
#include "mods/shader/replacement_shader.hpp"

namespace vantor::mods::shader {

// Registers the record (its stable address in the attached map) for all five
// action kinds of draws and dispatches of pipelines containing its shader.
void RegisterCommandActions(ReplacementShader& record);
// Removes every command-action registration of this module.
void UnregisterCommandActions();

// Clone mode: a command list's kept root arguments go with its destruction
// and its reset (host events destroy_command_list and reset_command_list).
void OnForgetCommandList(host::CommandList* cmd_list);

}  // namespace vantor::mods::shader
