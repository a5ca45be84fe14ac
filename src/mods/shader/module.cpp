// The module's process-wide options and state.
#include "mods/shader/descriptor_tables.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::mods::shader {

namespace {

Options& OptionsStorage() {
  static Options options;
  return options;
}

}  // namespace

namespace detail {

ModuleState& State() {
  static ModuleState state;
  return state;
}

}  // namespace detail

Options& GetOptions() { return OptionsStorage(); }

bool IsAttached() { return detail::State().attached; }

ReplacementShader* FindAttachedShader(uint32_t shader_hash) {
  auto& shaders = detail::State().attached_shaders;
  const auto it = shaders.find(shader_hash);
  return it == shaders.end() ? nullptr : &it->second;
}

size_t AttachedShaderCount() { return detail::State().attached_shaders.size(); }

uint32_t InjectionCount() { return detail::State().injection_count; }

void ResetForTesting() {
  OptionsStorage() = Options{};
  detail::State() = detail::ModuleState{};
  detail::ResetLayoutInjectionForTesting();
  detail::ForgetDevicesForTesting();
  descriptor_tables::SetMirrorDescriptorWrites(false);
}

}  // namespace vantor::mods::shader
