#pragma once
// Per-thread objects for the add-on's event handlers, without thread-exit
// destructors. A `thread_local` object with a destructor makes the C++ runtime
// of the Windows build pin the DLL (it takes a module reference until the
// thread ends, so that the destructor can still run), and FreeLibrary would
// then never unload the add-on: its DllMain would not see the process detach
// and its host handlers would stay registered.
//
// Here each thread's object is made on first use and kept in a list of the
// module; FreePerThreadObjects frees them all when the add-on unloads (no
// handler of this module runs any more then). A thread that asks again after
// that gets a new object.
//
//   PendingList& pending = utils::PerThread<PendingList>();
#include <atomic>
#include <cstdint>

namespace vantor::utils {

namespace per_thread_detail {
// Changes at every FreePerThreadObjects; starts at 1.
uint64_t Generation() noexcept;
// Remembers an object for FreePerThreadObjects.
void Adopt(void* object, void (*destroy)(void*));
}  // namespace per_thread_detail

// Frees every per-thread object of this module. Call only when no handler of
// the module can run (process detach) or from tests between cases.
void FreePerThreadObjects();

// The calling thread's T (one per T and Tag), value-initialised on first use.
template <class T, class Tag = T>
T& PerThread() {
  struct Slot {
    T* object;
    uint64_t generation;
  };
  thread_local Slot slot{nullptr, 0};  // trivially destructible: nothing runs at thread exit
  const uint64_t generation = per_thread_detail::Generation();
  if (slot.object == nullptr || slot.generation != generation) {
    slot.object = new T();
    slot.generation = generation;
    per_thread_detail::Adopt(slot.object, [](void* object) { delete static_cast<T*>(object); });
  }
  return *slot.object;
}

}  // namespace vantor::utils
