#include "utils/per_thread.hpp"

#include <mutex>
#include <vector>

#include "platform/platform.hpp"

namespace vantor::utils {

namespace {

struct Owned {
  void* object;
  void (*destroy)(void*);
};

// A thread's objects, by type number, valid for one generation.
struct ThreadObjects {
  uint64_t generation = 0;
  std::vector<void*> objects;
};

std::atomic<uint32_t> next_type{0};
std::atomic<uint64_t> generation{1};

// The thread's ThreadObjects. The TLS index is given back when the module
// unloads (the word's destructor), after which no thread reads it.
platform::ThreadWord thread_objects;

// Everything made for the threads. The records live until the module goes
// (the words of threads still point at them); the objects until the next
// FreePerThreadObjects. An SRW lock: the thread runtime's mutex would give the
// thread the very record this file avoids.
struct Registry {
  platform::SharedMutex mutex;
  std::vector<ThreadObjects*> records;
  std::vector<Owned> owned;
  ~Registry() {
    for (const Owned& o : owned) o.destroy(o.object);
    for (ThreadObjects* record : records) delete record;
  }
};
Registry registry;

ThreadObjects* Current() noexcept {
  return reinterpret_cast<ThreadObjects*>(static_cast<uintptr_t>(thread_objects.Get()));
}

}  // namespace

namespace per_thread_detail {

uint32_t NewTypeIndex() noexcept { return next_type.fetch_add(1, std::memory_order_relaxed); }

void* Find(uint32_t type) noexcept {
  const ThreadObjects* record = Current();
  if (record == nullptr || record->generation != generation.load(std::memory_order_acquire)) return nullptr;
  return type < record->objects.size() ? record->objects[type] : nullptr;
}

void Keep(uint32_t type, void* object, void (*destroy)(void*)) {
  ThreadObjects* record = Current();
  std::lock_guard lock(registry.mutex);
  try {
    registry.owned.reserve(registry.owned.size() + 1);
    if (record == nullptr) {
      registry.records.reserve(registry.records.size() + 1);
      record = new ThreadObjects();
      registry.records.push_back(record);
      thread_objects.Set(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)));
    }
    // The generation changes only under the lock: a record of an older one
    // holds objects that are gone.
    const uint64_t now = generation.load(std::memory_order_relaxed);
    if (record->generation != now) {
      record->objects.clear();
      record->generation = now;
    }
    if (record->objects.size() <= type) record->objects.resize(type + 1, nullptr);
  } catch (...) {
    destroy(object);
    throw;
  }
  registry.owned.push_back({object, destroy});
  record->objects[type] = object;
}

}  // namespace per_thread_detail

void FreePerThreadObjects() {
  std::vector<Owned> owned;
  {
    std::lock_guard lock(registry.mutex);
    owned.swap(registry.owned);
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
  for (const Owned& o : owned) o.destroy(o.object);
}

}  // namespace vantor::utils
