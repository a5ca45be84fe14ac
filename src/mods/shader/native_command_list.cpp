/*
 * Forwards one root unordered-access view binding to the native Direct3D 12 command list on
 * Windows, and on other platforms to a replaceable hook that is process-wide. Both variants ignore
 * a zero command list.
 */
#include "mods/shader/native_command_list.hpp"

#if defined(_WIN32)
#include <d3d12.h>
#endif

namespace vantor::mods::shader {

#if defined(_WIN32)

void SetGraphicsRootUnorderedAccessView(uint64_t native_command_list, uint32_t root_index, uint64_t gpu_address) {
  if (native_command_list == 0) return;
  auto* list = reinterpret_cast<ID3D12GraphicsCommandList*>(static_cast<uintptr_t>(native_command_list));
  list->SetGraphicsRootUnorderedAccessView(root_index, static_cast<D3D12_GPU_VIRTUAL_ADDRESS>(gpu_address));
}

#else

namespace {
// The function-local static is constructed on first use, so the hook can be set or read at any
// point of start-up.
std::function<void(uint64_t, uint32_t, uint64_t)>& Hook() {
  static std::function<void(uint64_t, uint32_t, uint64_t)> hook;
  return hook;
}
}  // namespace

void SetGraphicsRootUnorderedAccessView(uint64_t native_command_list, uint32_t root_index, uint64_t gpu_address) {
  // An empty hook is skipped, since calling an empty std::function throws.
  if (native_command_list != 0 && Hook()) Hook()(native_command_list, root_index, gpu_address);
}

void SetRootViewHookForTesting(std::function<void(uint64_t, uint32_t, uint64_t)> hook) { Hook() = std::move(hook); }

#endif

}  // namespace vantor::mods::shader
