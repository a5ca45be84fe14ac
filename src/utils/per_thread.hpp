#pragma once
// Per-thread objects for the add-on's event handlers, without `thread_local`.
//
// A `thread_local` object with a destructor makes the C++ runtime of the
// Windows build pin the DLL (it takes a module reference until the thread
// ends, so that the destructor can still run), and FreeLibrary would then
// never unload the add-on: its DllMain would not see the process detach and
// its host handlers would stay registered. Even a trivially destructible
// `thread_local` costs there: it is emulated through the statically linked
// thread runtime, which gives every thread that reaches one a record holding a
// duplicated thread handle and an event, freed only when the thread ends. A
// game's threads outlive the add-on, so each load and unload would leave two
// handles behind per thread that ran a handler.
//
// So each thread finds its objects through one TLS index of the module (see
// platform::ThreadWord), taken when the module loads and given back when it
// unloads. Each thread's objects are made on first use and kept in a list of
// the module; FreePerThreadObjects frees them all when the add-on unloads (no
// handler of this module runs any more then). A thread that asks again after
// that gets a new object.
//
//   PendingList& pending = utils::PerThread<PendingList>();
#include <atomic>
#include <cstdint>

namespace vantor::utils {

namespace per_thread_detail {
// A number for each PerThread type, from 0.
uint32_t NewTypeIndex() noexcept;
// The calling thread's object of the type, or null when it has none since
// the last FreePerThreadObjects.
void* Find(uint32_t type) noexcept;
// Makes `object` the calling thread's object of the type and remembers it for
// FreePerThreadObjects.
void Keep(uint32_t type, void* object, void (*destroy)(void*));
}  // namespace per_thread_detail

// Frees every per-thread object of this module. Call only when no handler of
// the module can run (process detach) or from tests between cases.
void FreePerThreadObjects();

// The calling thread's T (one per T and Tag), value-initialised on first use.
template <class T, class Tag = T>
T& PerThread() {
  // Constant-initialised (no guard, which would take a lock of the thread
  // runtime); a race for the first number only wastes one.
  static constinit std::atomic<uint32_t> type{0};
  uint32_t index = type.load(std::memory_order_acquire);
  if (index == 0) {
    uint32_t expected = 0;
    const uint32_t made = per_thread_detail::NewTypeIndex() + 1;
    index = type.compare_exchange_strong(expected, made, std::memory_order_acq_rel) ? made : expected;
  }
  if (void* object = per_thread_detail::Find(index - 1)) return *static_cast<T*>(object);
  T* object = new T();
  per_thread_detail::Keep(index - 1, object, [](void* o) { delete static_cast<T*>(o); });
  return *object;
}

}  // namespace vantor::utils
