// The module's process-wide options and state.
#include <algorithm>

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

host::Guid ModuleOwnId(host::Guid fixed) {
  // Only the address matters. It stays fixed while the module is loaded, so repeated calls with
  // the same input give the same identifier.
  static const char anchor = 0;
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anchor));
  // Mixes in one address byte per step, lowest first: for 0x1234, data4[0] is XORed with 0x34,
  // data4[1] with 0x12, and the rest stay unchanged.
  for (int i = 0; i < 8; ++i) fixed.data4[i] ^= static_cast<uint8_t>(address >> (8 * i));
  return fixed;
}

ModuleState& State() {
  static ModuleState state;
  return state;
}

utils::PublishedBlock& PublishedInjection() {
  static utils::PublishedBlock published;
  return published;
}

}  // namespace detail

Options& GetOptions() { return OptionsStorage(); }

bool IsAttached() { return detail::State().attached; }

// The pointer refers to the record inside the map, so it must not be used after that record is
// erased or the state is reset. An unknown hash gives null.
ReplacementShader* FindAttachedShader(uint32_t shader_hash) {
  auto& shaders = detail::State().attached_shaders;
  const auto it = shaders.find(shader_hash);
  return it == shaders.end() ? nullptr : &it->second;
}

size_t AttachedShaderCount() { return detail::State().attached_shaders.size(); }

uint32_t InjectionCount() { return detail::State().injection_count; }

void PublishBlock() noexcept {
  const detail::ModuleState& state = detail::State();
  // With no block or a zero count, the last publication is left as it was.
  if (state.injection_data == nullptr || state.injection_count == 0) return;
  detail::PublishedInjection().Publish(state.injection_data, state.injection_count);
}

uint32_t ReadPublishedBlock(float* out, uint32_t count) noexcept {
  const uint32_t available = std::min(detail::State().injection_count, utils::PublishedBlock::kCapacity);
  // The result may be smaller than the caller asked for: a request for 32 with 20 available
  // returns 20. At zero, `out` is not touched.
  count = std::min(count, available);
  if (count != 0) detail::PublishedInjection().Read(out, count);
  return count;
}

void ResetForTesting() {
  OptionsStorage() = Options{};
  detail::State() = detail::ModuleState{};
  detail::PublishedInjection().Clear();
  detail::ResetLayoutInjectionForTesting();
  detail::ResetDrawInjectionForTesting();
  detail::ForgetDevicesForTesting();
  descriptor_tables::SetMirrorDescriptorWrites(false);
}

}  // namespace vantor::mods::shader
