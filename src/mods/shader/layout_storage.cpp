// Layout injection, storage: the per-thread pending arrays, the arrays and
// made layouts kept with each layout in its device's data, and the registry
// of truncated slots.
#include "mods/shader/layout_storage.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "mods/shader/module_state.hpp"
#include "utils/per_thread.hpp"

namespace vantor::mods::shader::detail {

namespace {

// Slots that the root budget cut short, by injection layout (rare: most
// processes never have one, and the draw path then skips the lookup).
std::atomic<bool> any_truncated{false};
platform::SharedMutex truncated_mutex;
// The map is allocated once and not deleted, so a call during static destruction still finds it
// alive. Hold truncated_mutex around each use.
std::unordered_map<uint64_t, uint32_t>& TruncatedSlots() {
  static auto* slots = new std::unordered_map<uint64_t, uint32_t>();
  return *slots;
}

}  // namespace

PendingLayoutParams& Pending() { return utils::PerThread<PendingLayoutParams>(); }

host::pipeline_layout Retain(InjectionDeviceData& data, host::pipeline_layout layout, LayoutStorage storage) {
  std::lock_guard lock(data.layouts_lock);
  // A handle not seen before gets a fresh entry here. The previous own_layout has to be copied out
  // before the move overwrites it.
  LayoutStorage& slot = data.layouts[layout.handle];
  const host::pipeline_layout old = slot.own_layout;
  slot = std::move(storage);
  // Storing the same own_layout again yields null, or the caller would destroy a layout that is
  // still kept: B over A returns A, A over A returns null.
  return old != slot.own_layout ? old : host::pipeline_layout{};
}

void RetainAndReplace(host::Device* device, InjectionDeviceData& data, host::pipeline_layout layout,
                      LayoutStorage storage) {
  // Retain has dropped layouts_lock by the time it returns, so the destroy call does not run under
  // it.
  if (const host::pipeline_layout old = Retain(data, layout, std::move(storage))) device->destroy_pipeline_layout(old);
}

bool TakePendingFor(const host::pipeline_layout_param* params, LayoutStorage& storage) {
  auto& layouts = Pending().layouts;
  // The match is by the array's address, not its contents, and only the newest entry is looked at.
  if (layouts.empty() || params == nullptr || layouts.back().params.data() != params) return false;
  storage.params = std::move(layouts.back().params);
  storage.ranges = std::move(layouts.back().ranges);
  layouts.pop_back();
  return true;
}

uint32_t InjectionSlotSize(host::pipeline_layout injection_layout, uint32_t injection_count) {
  // Pairs with the release store in SetTruncatedSlot. While the flag is false, no lock is taken.
  if (!any_truncated.load(std::memory_order_acquire)) return injection_count;
  std::shared_lock lock(truncated_mutex);
  const auto it = TruncatedSlots().find(injection_layout.handle);
  // The recorded size is only an upper limit: with 12 recorded, a count of 20 gives 12 and a count
  // of 8 stays 8.
  return it == TruncatedSlots().end() ? injection_count : std::min(it->second, injection_count);
}

void SetTruncatedSlot(host::pipeline_layout layout, uint32_t values) {
  std::lock_guard lock(truncated_mutex);
  TruncatedSlots()[layout.handle] = values;
  any_truncated.store(true, std::memory_order_release);
}

void ForgetTruncatedSlot(host::pipeline_layout layout) {
  if (!any_truncated.load(std::memory_order_acquire)) return;
  std::lock_guard lock(truncated_mutex);
  // The flag stays true even if the map is now empty, so later lookups still take the lock.
  TruncatedSlots().erase(layout.handle);
}

void ResetLayoutStorageForTesting() {
  Pending() = {};
  std::lock_guard lock(truncated_mutex);
  TruncatedSlots().clear();
  any_truncated.store(false);
}

size_t PendingLayoutCountForTesting() { return Pending().layouts.size(); }
size_t RetainedLayoutCountForTesting(const host::Device* device) {
  InjectionDeviceData* data = GetInjectionDeviceData(device);
  if (data == nullptr) return 0;
  std::shared_lock lock(data->layouts_lock);
  return data->layouts.size();
}

}  // namespace vantor::mods::shader::detail
