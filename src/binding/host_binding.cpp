/*
 * Reaches the host's C functions at run time: the host is found among the process's modules by
 * what it exports, and each function's address is looked up on first use and kept. The wrappers
 * share one path, from a static LazyExport through Resolve to FindHostModule, and without a host
 * or the export they do nothing or return false or null. OwnModule has to be given the add-on's
 * handle before logging or configuration calls, which pass it on.
 */
#include "binding/host_binding.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/platform.hpp"

namespace vantor::binding {

namespace {

using namespace vantor::host;

std::atomic<ModuleHandle> own_module{nullptr};
std::atomic<ModuleHandle> host_module{nullptr};

// Every lazily resolved export, so that tests can forget them together.
class LazyExportBase;
std::atomic<LazyExportBase*> lazy_exports{nullptr};

class LazyExportBase {
 public:
  // Pushes the new object onto the shared list without a lock. A failed exchange reloads next_
  // with the current head, so the loop needs no body.
  explicit LazyExportBase(const char* name) : name_(name) {
    next_ = lazy_exports.load();
    while (!lazy_exports.compare_exchange_weak(next_, this)) {
    }
  }
  LazyExportBase* next() const { return next_; }
  void Reset() {
    std::lock_guard guard(mutex_);
    address_.store(nullptr);
    resolved_.store(false);
  }

 protected:
  // Looks the export up once, the first time a host module is present.
  void* Resolve() {
    // The acquire load pairs with the release store below: a thread that sees resolved_ true also
    // sees the address, so a relaxed load is enough for it.
    if (resolved_.load(std::memory_order_acquire)) return address_.load(std::memory_order_relaxed);
    std::lock_guard guard(mutex_);
    // Checked again under the mutex, since another thread may have finished the lookup while this
    // one waited.
    if (!resolved_.load(std::memory_order_relaxed)) {
      ModuleHandle module = FindHostModule();
      // Without a host resolved_ stays false, so a later call tries again. Once a host is found,
      // even a missing export is remembered, as null.
      if (module == nullptr) return nullptr;
      address_.store(platform::FindExport(module, name_), std::memory_order_relaxed);
      resolved_.store(true, std::memory_order_release);
    }
    return address_.load(std::memory_order_relaxed);
  }

 private:
  const char* name_;
  LazyExportBase* next_ = nullptr;
  std::mutex mutex_;
  std::atomic<void*> address_{nullptr};
  std::atomic<bool> resolved_{false};
};

template <class Fn>
class LazyExport : public LazyExportBase {
 public:
  using LazyExportBase::LazyExportBase;
  Fn get() { return reinterpret_cast<Fn>(Resolve()); }
};

// One lazily resolved export per call site.
#define VANTOR_HOST_EXPORT(type, name)        \
  static LazyExport<type> lazy_export{name}; \
  const type fn = lazy_export.get()

constexpr uint32_t kModuleListBytes = 8192;

}  // namespace

// The first non-null handle stays and later ones are ignored; null only reads. The final load
// returns the winner if two threads race.
ModuleHandle OwnModule(ModuleHandle given) {
  ModuleHandle current = own_module.load(std::memory_order_acquire);
  if (current != nullptr || given == nullptr) return current;
  own_module.compare_exchange_strong(current, given, std::memory_order_acq_rel);
  return own_module.load(std::memory_order_acquire);
}

ModuleHandle FindHostModule() {
  if (ModuleHandle cached = host_module.load(std::memory_order_acquire)) return cached;
  ModuleHandle modules[kModuleListBytes / sizeof(ModuleHandle)] = {};
  uint32_t needed = 0;
  if (!platform::EnumerateProcessModules(modules, kModuleListBytes, &needed)) return nullptr;
  // The size reported can exceed the buffer, so it is capped: with 8-byte handles, 800 bytes give
  // 100 entries and 9000 give 1024.
  const uint32_t count = std::min(needed, kModuleListBytes) / static_cast<uint32_t>(sizeof(ModuleHandle));
  for (uint32_t i = 0; i < count; ++i) {
    // A module with just one of the two exports is passed over. Only a match is cached, so a
    // failed search is repeated on the next call.
    if (platform::FindExport(modules[i], exports::kRegisterAddon) != nullptr &&
        platform::FindExport(modules[i], exports::kUnregisterAddon) != nullptr) {
      host_module.store(modules[i], std::memory_order_release);
      return modules[i];
    }
  }
  return nullptr;
}

bool RegisterAddon(ModuleHandle module, uint32_t api_version) {
  VANTOR_HOST_EXPORT(RegisterAddonFn, exports::kRegisterAddon);
  return fn != nullptr && fn(module, api_version);
}

void UnregisterAddon(ModuleHandle module) {
  VANTOR_HOST_EXPORT(UnregisterAddonFn, exports::kUnregisterAddon);
  if (fn != nullptr) fn(module);
}

const ImGuiFunctionTable* GetImGuiFunctionTable(uint32_t version) {
  VANTOR_HOST_EXPORT(GetImGuiFunctionTableFn, exports::kGetImGuiFunctionTable);
  return fn != nullptr ? fn(version) : nullptr;
}

void RegisterEvent(uint32_t event, void* handler) {
  VANTOR_HOST_EXPORT(RegisterEventFn, exports::kRegisterEvent);
  if (fn != nullptr) fn(event, handler);
}

void UnregisterEvent(uint32_t event, void* handler) {
  VANTOR_HOST_EXPORT(UnregisterEventFn, exports::kUnregisterEvent);
  if (fn != nullptr) fn(event, handler);
}

void RegisterOverlay(const char* title, OverlayCallback callback) {
  VANTOR_HOST_EXPORT(RegisterOverlayFn, exports::kRegisterOverlay);
  if (fn != nullptr) fn(title, callback);
}

void UnregisterOverlay(const char* title, OverlayCallback callback) {
  VANTOR_HOST_EXPORT(UnregisterOverlayFn, exports::kUnregisterOverlay);
  if (fn != nullptr) fn(title, callback);
}

void LogMessage(LogLevel level, const char* message) {
  VANTOR_HOST_EXPORT(LogMessageFn, exports::kLogMessage);
  if (fn != nullptr) fn(OwnModule(), static_cast<int32_t>(level), message);
}

bool GetConfigValue(const char* section, const char* key, char* value, size_t* size) {
  VANTOR_HOST_EXPORT(GetConfigValueFn, exports::kGetConfigValue);
  return fn != nullptr && fn(OwnModule(), nullptr, section, key, value, size);
}

void SetConfigValue(const char* section, const char* key, const char* value) {
  VANTOR_HOST_EXPORT(SetConfigValueFn, exports::kSetConfigValue);
  if (fn != nullptr) fn(OwnModule(), nullptr, section, key, value);
}

// The cached host goes first, so that an export reset here cannot resolve against it again. The
// objects stay listed because each static is constructed only once.
void ResetForTesting() {
  own_module.store(nullptr);
  host_module.store(nullptr);
  for (LazyExportBase* e = lazy_exports.load(); e != nullptr; e = e->next()) e->Reset();
}

}  // namespace vantor::binding
