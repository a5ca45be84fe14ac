// Native backend: the same behaviour as the Windows one, with the process's
// modules and named objects simulated inside the process.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/platform.hpp"
#include "platform/posix/simulated_lookups.hpp"

namespace vantor::platform {

// These six forward to std::shared_mutex, whose rules apply: it is not recursive, and an unlock
// must match the mode in which the lock was taken.
void SharedMutex::lock() { mutex_.lock(); }
void SharedMutex::unlock() { mutex_.unlock(); }
bool SharedMutex::try_lock() { return mutex_.try_lock(); }
void SharedMutex::lock_shared() { mutex_.lock_shared(); }
void SharedMutex::unlock_shared() { mutex_.unlock_shared(); }
bool SharedMutex::try_lock_shared() { return mutex_.try_lock_shared(); }

namespace thread_word_detail {
[[gnu::tls_model("initial-exec")]] constinit thread_local uint64_t words[kWords] = {};
}  // namespace thread_word_detail

namespace {
// Next position to hand out in words. It only grows, since destroying a ThreadWord does not give
// its position back.
std::atomic<uint32_t> next_thread_word{0};
}  // namespace

// Caps the position at the last word: with kWords at 16, the first 16 objects get 0 to 15, and the
// 17th gets 15 again and shares its value with the 16th. Relaxed order is enough because only the
// number itself matters.
ThreadWord::ThreadWord()
    : index_(std::min(next_thread_word.fetch_add(1, std::memory_order_relaxed), thread_word_detail::kWords - 1)) {}
ThreadWord::~ThreadWord() = default;

// malloc(0) may return null, which ProcessHeapAllocator would report as out of memory, so an empty
// request takes one byte.
void* HeapAllocate(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void HeapRelease(void* pointer) { std::free(pointer); }

namespace {

// Plays the part of the system's table of named objects. One mutex guards both maps, and each
// entry counts its opens so that the last close can remove it.
struct NamedObjects {
  std::mutex mutex;
  struct Mapping {
    void* memory;
    size_t bytes;
    size_t opens;
  };
  std::map<std::wstring, Mapping> mappings;
  // The mutex, whose address is the handle a NamedMutex keeps, and its number of opens.
  std::map<std::wstring, std::pair<std::recursive_mutex*, size_t>> mutexes;
};

// Never deleted, so a static NamedMutex destroyed at process exit can still reach the table.
NamedObjects& Named() {
  static NamedObjects* objects = new NamedObjects();  // lives until the process ends
  return *objects;
}

struct SimulatedModule {
  std::wstring file_name;
  std::map<std::string, void*> exports;
};

struct Modules {
  std::mutex mutex;
  // A module's address is its handle. Holding the modules by pointer keeps that address fixed when
  // the vector grows or an earlier module is erased.
  std::vector<std::unique_ptr<SimulatedModule>> loaded;
  std::map<std::string, uint64_t> lookups;  // FindExport calls by export name
  std::function<bool(const char*)> shell_hook;
};

Modules& ModuleList() {
  static Modules* modules = new Modules();
  return *modules;
}

}  // namespace

// The first open of a name allocates a zeroed block; later opens return the same address with
// created false and do not look at bytes. If the allocation fails, the result tests false and no
// entry is added.
NamedMapping OpenNamedMapping(const std::wstring& name, size_t bytes) {
  auto& named = Named();
  std::lock_guard guard(named.mutex);
  NamedMapping result;
  auto it = named.mappings.find(name);
  if (it == named.mappings.end()) {
    void* memory = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (memory == nullptr) return result;
    it = named.mappings.emplace(name, NamedObjects::Mapping{memory, bytes, 0}).first;
    result.created = true;
  }
  // A fresh entry starts at 0, so its first open brings the count to 1.
  ++it->second.opens;
  result.handle = it->second.memory;
  result.view = it->second.memory;
  return result;
}

// Finds the entry by address because the handle does not carry the name. The block is freed with
// the last open, and the struct is reset, so closing it a second time does nothing.
void CloseNamedMapping(NamedMapping& mapping) {
  if (mapping.handle == nullptr) return;
  auto& named = Named();
  std::lock_guard guard(named.mutex);
  for (auto it = named.mappings.begin(); it != named.mappings.end(); ++it) {
    if (it->second.memory != mapping.handle) continue;
    if (--it->second.opens == 0) {
      std::free(it->second.memory);
      named.mappings.erase(it);
    }
    break;
  }
  mapping = NamedMapping{};
}

NamedMutex NamedMutex::Open(const std::wstring& name) {
  auto& named = Named();
  std::lock_guard guard(named.mutex);
  // A new name gets a null pointer and a count of 0 from operator[], which the next two lines turn
  // into a mutex with one open.
  auto& entry = named.mutexes[name];
  if (entry.first == nullptr) entry.first = new std::recursive_mutex();
  ++entry.second;
  NamedMutex result;
  result.handle_ = entry.first;
  return result;
}

// Gives back one open; an empty or moved-from object has none. The last one deletes the mutex, so
// it must be unlocked by then.
NamedMutex::~NamedMutex() {
  if (handle_ == nullptr) return;
  auto& named = Named();
  std::lock_guard guard(named.mutex);
  for (auto it = named.mutexes.begin(); it != named.mutexes.end(); ++it) {
    if (it->second.first != handle_) continue;
    if (--it->second.second == 0) {
      delete it->second.first;
      named.mutexes.erase(it);
    }
    break;
  }
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  // Moving an object onto itself must not give up its own open.
  if (this != &other) {
    this->~NamedMutex();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void NamedMutex::lock() { static_cast<std::recursive_mutex*>(handle_)->lock(); }
void NamedMutex::unlock() { static_cast<std::recursive_mutex*>(handle_)->unlock(); }
bool NamedMutex::Acquire() {
  if (handle_ == nullptr) return false;
  lock();
  return true;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// Copies only as many handles as fit, but needed reports the full size: with three modules, 8-byte
// handles and 16 bytes of room, two are written and needed is 24.
bool EnumerateProcessModules(ModuleHandle* out, uint32_t bytes, uint32_t* needed) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  const size_t capacity = bytes / sizeof(ModuleHandle);
  for (size_t i = 0; i < modules.loaded.size() && i < capacity; ++i) out[i] = modules.loaded[i].get();
  if (needed != nullptr) *needed = static_cast<uint32_t>(modules.loaded.size() * sizeof(ModuleHandle));
  return true;
}

void* FindExport(ModuleHandle module, const char* name) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  // Counted before the module is searched, so failed lookups count too. The name becomes a
  // std::string key and must not be null.
  ++modules.lookups[name];
  for (auto& m : modules.loaded) {
    if (m.get() != module) continue;
    auto it = m->exports.find(name);
    return it == m->exports.end() ? nullptr : it->second;
  }
  return nullptr;
}

std::wstring ModuleFileName(ModuleHandle module) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  for (auto& m : modules.loaded) {
    if (m.get() == module) return m->file_name;
  }
  return {};
}

bool ShellOpen(const char* target) {
  // The hook is copied under the lock and run after it is released, so it may itself call
  // functions that take the same non-recursive mutex.
  std::function<bool(const char*)> hook;
  {
    auto& modules = ModuleList();
    std::lock_guard guard(modules.mutex);
    hook = modules.shell_hook;
  }
  return hook ? hook(target) : false;
}

ModuleHandle RegisterSimulatedModule(std::wstring file_name, std::map<std::string, void*> exports) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  modules.loaded.push_back(std::make_unique<SimulatedModule>(SimulatedModule{std::move(file_name), std::move(exports)}));
  return modules.loaded.back().get();
}

uint64_t SimulatedExportLookups(const std::string& name) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  // Uses find rather than operator[], so asking for a count does not add an entry.
  auto it = modules.lookups.find(name);
  return it == modules.lookups.end() ? 0 : it->second;
}

// Destroys the module, after which its handle must not be used; an unknown handle changes nothing.
void UnregisterSimulatedModule(ModuleHandle module) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  std::erase_if(modules.loaded, [&](const auto& m) { return m.get() == module; });
}

void SetShellOpenHook(std::function<bool(const char*)> hook) {
  auto& modules = ModuleList();
  std::lock_guard guard(modules.mutex);
  modules.shell_hook = std::move(hook);
}

}  // namespace vantor::platform
