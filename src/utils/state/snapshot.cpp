// State snapshots: a copy of a command list's record, completed on D3D9,
// D3D10 and D3D11 from the native device (the command list's native object).
#include "platform/d3d_state.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {

// Copies the record first, then has the native device fill the `native` alternative matching the
// record's API; `valid` is set last, so every early return yields an invalid snapshot.
StateSnapshot TakeStateSnapshot(host::CommandList* cmd_list) {
  StateSnapshot snapshot;
  const StateSharedData* shared = SharedData();
  // A null block skips the flag test, leaving the record to decide.
  if ((shared != nullptr && shared->requests[static_cast<uint32_t>(Request::full_capture)] == 0) ||
      cmd_list == nullptr)
    return snapshot;
  CommandListState* state = GetCommandListState(cmd_list);
  if (state == nullptr) return snapshot;

  try {
    VisitRecord(*state, [&](const auto& record) {
      using R = std::remove_cvref_t<decltype(record)>;
      // emplace selects the alternative by exact type, hence R without const and reference.
      snapshot.state.template emplace<R>(record);
    });
    switch (state->api) {
      case host::device_api::d3d9:
        platform::QueryD3D9State(cmd_list->get_native(), &snapshot.native.emplace<platform::D3D9NativeState>());
        break;
      case host::device_api::d3d10:
        platform::QueryD3D10State(cmd_list->get_native(), &snapshot.native.emplace<platform::D3D10NativeState>());
        break;
      case host::device_api::d3d11:
        platform::QueryD3D11State(cmd_list->get_native(), &snapshot.native.emplace<platform::D3D11NativeState>());
        break;
      // D3D12, OpenGL and Vulkan keep `native` at monostate, yet the snapshot still becomes valid.
      default: break;
    }
  } catch (const std::bad_alloc&) {
    // Returning a fresh object drops whatever was copied before memory ran out.
    return StateSnapshot{};
  }
  snapshot.valid = true;
  return snapshot;
}

}  // namespace vantor::utils::state
