#pragma once
// The one native call of the draw-time path: binding a buffer view directly as
// a graphics root unordered-access view on a D3D12 command list.
#include <cstdint>
#include <functional>

namespace vantor::mods::shader {

// `native_command_list` is the ID3D12GraphicsCommandList* the host's command
// list wraps (get_native()); 0 does nothing.
void SetGraphicsRootUnorderedAccessView(uint64_t native_command_list, uint32_t root_index, uint64_t gpu_address);

#if !defined(_WIN32)
// Natively there is no D3D12: tests see the calls through this hook.
void SetRootViewHookForTesting(std::function<void(uint64_t, uint32_t, uint64_t)> hook);
#endif

}  // namespace vantor::mods::shader
