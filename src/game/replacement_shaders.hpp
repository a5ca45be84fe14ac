#pragma once
// The replacement table of this game: the seven game shaders (five colour-table
// builders, two tone-map composites) and the embedded programs that replace
// them, plus the builders' callbacks.
#include <cstdint>
#include <span>

#include "game/shader_inject_data.hpp"
#include "mods/shader/replacement_shader.hpp"

namespace vantor::host {
class CommandList;
}

namespace vantor::game {

// One program of the set: the game shader's hash, the embedded DXIL (empty
// when the build found no DXC) and whether the game shader builds the colour
// table (a builder) or composites the picture.
struct ReplacementProgram {
  uint32_t shader_hash;
  const char* name;
  mods::shader::ProgramCode dxil;
  bool colour_table_builder = false;
};

// The seven programs in table order.
std::span<const ReplacementProgram> ReplacementPrograms();

// False when the build embedded no DXIL: the table then holds no entry and
// nothing is replaced (the entry point logs a warning).
bool HasReplacementPrograms();

// Fills a table from the programs, in order: hash, code, index -1, no per-API
// code, no view bindings. A colour-table builder's entry gets AlwaysReplace and
// RecordAppliedNightLift; the others get no callbacks. A program without code
// gets no entry.
mods::shader::ReplacementTable BuildReplacementTable(std::span<const ReplacementProgram> programs);

// The process-wide table, built during static initialisation.
extern mods::shader::ReplacementTable replacement_shaders;

// The builders' should_replace: always yes. Its presence (not its answer)
// makes the shader subsystem replace the builders at draw time only.
bool AlwaysReplace(host::CommandList* command_list);

// The block as the render threads push it: the last whole version that the
// settings published (zeros before the shader subsystem attached). What code
// off the settings lock reads instead of shader_injection.
ShaderInjectData PushedInjection();

// The builders' after_action: records the night-lift strength the build just
// baked into the colour table (field 18 in Vanilla+, else 0) in appliedNightLift.
void RecordAppliedNightLift(host::CommandList* command_list);

}  // namespace vantor::game
