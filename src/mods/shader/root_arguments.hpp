#pragma once
// Clone mode on Direct3D 12: the root arguments the game set, per command list
// and bind point, so that a draw run with a clone gets them on the clone and
// the game's layout gets them back afterwards.
//
// A root-signature change drops every root argument on Direct3D 12, so the
// game's arguments cannot be mirrored onto the clone as they are set: the two
// layouts would take turns, each dropping what the other was given, and the
// game's next draw would run with the clone or without its arguments. The
// mirrors keep the arguments here instead (the game's layout stays current),
// and the draw-time path sets them around the draws that use the clone.
//
// A command list is recorded from one thread at a time; its arguments live in
// its private data (created on first use) and go with it, with its reset, or
// with the module's detach.
#include <cstdint>

#include "host/host.hpp"

namespace vantor::mods::shader::detail {

// The game's commands, seen by the mirrors. Arguments kept for one layout are
// dropped when the bind point's layout changes, as the device does.
void KeepPushConstants(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                       uint32_t param, uint32_t first, uint32_t count, const void* values);
void KeepPushDescriptors(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                         uint32_t param, const host::descriptor_table_update& update);
void KeepDescriptorTables(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                          uint32_t first, uint32_t count, const host::descriptor_table* tables);

// The game's layout current on a bind point (compute, or graphics), as the
// mirrors saw it; 0 when none.
host::pipeline_layout KeptLayout(const host::CommandList* cmd_list, bool compute);

// Sets the kept arguments of the bind point again, on `target` (the game's
// layout, or its clone). The clone may have `added` parameters inserted at
// `first_added` (-1: none), before some of the game's: a game parameter at or
// after it is set at its index + `added`. False, and nothing set, when the
// bind point has nothing kept for `game_layout`.
bool ApplyKeptArguments(host::CommandList* cmd_list, bool compute, host::pipeline_layout game_layout,
                        host::pipeline_layout target, int32_t first_added, uint32_t added);

// Drops what a command list keeps (destroy and reset of the list).
void ForgetKeptArguments(host::CommandList* cmd_list);
// Drops what every command list keeps (detach: the lists outlive the module).
void ReleaseAllKeptArguments();

}  // namespace vantor::mods::shader::detail
