/*
 * Points the shader subsystem at one pipeline layout and one register for the injected block.
 * SetShaderOptions stores the layout test as a function pointer, so it judges no layout itself.
 */
#include "game/shader_options.hpp"

#include "game/shader_inject_data.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::game {

namespace {

// The game's tone-map layout: six parameters, the first of them 24 root
// constants at b15 in space 0.
constexpr uint32_t kToneMapLayoutParams = 6;
constexpr uint32_t kToneMapConstantsRegister = 15;
constexpr uint32_t kToneMapConstantsSpace = 0;
constexpr uint32_t kToneMapConstantsCount = 24;

}  // namespace

bool IsGameToneMapLayout(host::Device* /*device*/, uint32_t param_count, const host::pipeline_layout_param* params) {
  // Both checks must precede params[0], which a null array could not supply.
  if (param_count != kToneMapLayoutParams || params == nullptr) return false;
  const host::pipeline_layout_param& first = params[0];
  // The type is tested first because the push_constants fields describe only that kind; 24
  // constants at b14 fail.
  return first.type == host::pipeline_layout_param_type::push_constants &&
         first.push_constants.dx_register_index == kToneMapConstantsRegister &&
         first.push_constants.dx_register_space == kToneMapConstantsSpace &&
         first.push_constants.count == kToneMapConstantsCount;
}

void SetShaderOptions() {
  mods::shader::Options& options = mods::shader::GetOptions();
  options.layout_filter = &IsGameToneMapLayout;
  options.injection_register_space = kShaderInjectSpace;
  options.injection_register_index = kShaderInjectRegister;
  // Needed because every layout the filter accepts already has root constants.
  options.allow_existing_push_constants = true;
}

}  // namespace vantor::game
