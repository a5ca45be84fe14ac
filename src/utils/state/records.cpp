/*
 * Builds, clears and frees the per-API records on the process heap, using the head's `api` to pick
 * the concrete type to destroy or rebuild.
 */
#include "utils/state/records.hpp"

#include <new>

namespace vantor::utils::state {
namespace {

template <class R>
CommandListState* Create() noexcept {
  void* memory = platform::HeapAllocate(sizeof(R));
  if (memory == nullptr) return nullptr;
  // The head sits at offset 0, so this pointer is also the block address that DestroyRecord
  // releases.
  return &(new (memory) R())->head;
}

}  // namespace

CommandListState* CreateRecord(host::device_api api) noexcept {
  switch (api) {
    case host::device_api::d3d9: return Create<D3D9Record>();
    case host::device_api::d3d10: return Create<D3D10Record>();
    case host::device_api::d3d11: return Create<D3D11Record>();
    case host::device_api::d3d12: return Create<D3D12Record>();
    case host::device_api::opengl: return Create<OpenGLRecord>();
    case host::device_api::vulkan: return Create<VulkanRecord>();
  }
  return nullptr;
}

void DestroyRecord(CommandListState* state) noexcept {
  if (state == nullptr) return;
  VisitRecord(*state, [](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    // Frees the arrays the record owns, which releasing the block alone would leak.
    record.~R();
  });
  platform::HeapRelease(state);
}

void ResetRecord(CommandListState& state) noexcept {
  VisitRecord(state, [](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    record.~R();
    // The constructor sets `api` and `self` again.
    new (&record) R();
  });
}

}  // namespace vantor::utils::state
