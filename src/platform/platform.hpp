#pragma once
// The few operating-system services the add-on uses, behind one interface with
// two backends: win32 (the product) and posix (native tests, where "modules"
// are simulated by a registry that the test host fills in).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// The DXGI output query (GetDxgiOutputDesc1) lives in its own header.
#include "platform/dxgi.hpp"

#if defined(_WIN32)
#include <intrin.h>
#else
#include <shared_mutex>
#endif

namespace vantor::platform {

using ModuleHandle = void*;

// Reader-writer lock: exclusive for changes, shared for lookups. On Windows a
// slim reader-writer lock (one pointer, zero-initialised, no destruction needed).
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();
  void lock_shared();
  void unlock_shared();
  bool try_lock_shared();

 private:
#if defined(_WIN32)
  void* srw_ = nullptr;
#else
  std::shared_mutex mutex_;
#endif
};

// One 64-bit value per thread for the draw and dispatch handlers. mingw's
// thread_local is emulated through the thread library (a lookup behind a lock
// on every access); a Windows TLS index is one read of the thread's block.
// For the first 64 indexes that read is done in place, as TlsGetValue and
// TlsSetValue do it (the slots sit in the thread environment block at gs:0x1480),
// which saves the two calls into kernel32 of every draw; later indexes call them.
// Meant for static objects of the module: the index is taken when the module
// loads and given back when it unloads. Every thread starts at 0.
class ThreadWord {
 public:
  ThreadWord();
  ~ThreadWord();
  ThreadWord(const ThreadWord&) = delete;
  ThreadWord& operator=(const ThreadWord&) = delete;

  uint64_t Get() const noexcept;
  void Set(uint64_t value) noexcept;

  // The TLS index on Windows (TLS_OUT_OF_INDEXES when none was free); the
  // word's position elsewhere.
  uint32_t index() const noexcept { return index_; }

 private:
  uint32_t index_;
};

#if defined(_WIN32) && defined(__x86_64__)
namespace thread_word_detail {
inline constexpr uint32_t kTebSlots = 64;
inline constexpr uint32_t kTebSlotsOffset = 0x1480;  // TEB.TlsSlots on x64
uint64_t CallGet(uint32_t index) noexcept;
void CallSet(uint32_t index, uint64_t value) noexcept;
}  // namespace thread_word_detail
inline uint64_t ThreadWord::Get() const noexcept {
  if (index_ >= thread_word_detail::kTebSlots) return thread_word_detail::CallGet(index_);
  return __readgsqword(thread_word_detail::kTebSlotsOffset + index_ * 8);
}
inline void ThreadWord::Set(uint64_t value) noexcept {
  if (index_ >= thread_word_detail::kTebSlots) return thread_word_detail::CallSet(index_, value);
  __writegsqword(thread_word_detail::kTebSlotsOffset + index_ * 8, value);
}
#endif

#if !defined(_WIN32)
namespace thread_word_detail {
inline constexpr uint32_t kWords = 16;
// Words handed out in order; objects past the last share the last word.
// Initial-exec: the native builds link this into executables only, and the
// access is then one instruction instead of a call to the TLS resolver.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local uint64_t words[kWords];
}  // namespace thread_word_detail
inline uint64_t ThreadWord::Get() const noexcept { return thread_word_detail::words[index_]; }
inline void ThreadWord::Set(uint64_t value) noexcept { thread_word_detail::words[index_] = value; }
#endif

// Process heap: memory that any module of the process may free.
void* HeapAllocate(size_t bytes);
void HeapRelease(void* pointer);

template <class T>
struct ProcessHeapAllocator {
  using value_type = T;
  ProcessHeapAllocator() noexcept = default;
  template <class U>
  ProcessHeapAllocator(const ProcessHeapAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = HeapAllocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { HeapRelease(p); }
  template <class U>
  bool operator==(const ProcessHeapAllocator<U>&) const noexcept { return true; }
};

// Constructs a T on the process heap; destroy with HeapDelete.
template <class T, class... A>
T* HeapNew(A&&... args) {
  void* p = HeapAllocate(sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return new (p) T(static_cast<A&&>(args)...);
}
template <class T>
void HeapDelete(T* p) {
  if (p == nullptr) return;
  p->~T();
  HeapRelease(p);
}

// Named kernel objects shared by the modules of one process.
struct NamedMapping {
  void* handle = nullptr;
  void* view = nullptr;
  bool created = false;  // true when this call created the object
  explicit operator bool() const { return view != nullptr; }
};
// Creates or opens a named mapping of `bytes` bytes (zero-filled on creation).
NamedMapping OpenNamedMapping(const std::wstring& name, size_t bytes);
void CloseNamedMapping(NamedMapping& mapping);

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  NamedMutex(NamedMutex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  NamedMutex& operator=(NamedMutex&& other) noexcept;

  static NamedMutex Open(const std::wstring& name);  // creates or opens
  explicit operator bool() const { return handle_ != nullptr; }
  void lock();
  void unlock();
  // Waits without time-out; true when the mutex is now owned (an abandoned
  // mutex counts as owned), false when the wait failed.
  bool Acquire();

 private:
  void* handle_ = nullptr;
};

uint32_t CurrentProcessId();

// Module enumeration. Fills `out` with at most bytes / sizeof(ModuleHandle)
// handles in load order; returns false on failure. `needed` gets the byte size
// the full list would take.
bool EnumerateProcessModules(ModuleHandle* out, uint32_t bytes, uint32_t* needed);
void* FindExport(ModuleHandle module, const char* name);
std::wstring ModuleFileName(ModuleHandle module);

// Opens a document or address with the shell's "open" verb.
bool ShellOpen(const char* target);

#if !defined(_WIN32)
// Simulated modules of the native backend, in load order.
ModuleHandle RegisterSimulatedModule(std::wstring file_name, std::map<std::string, void*> exports);
void UnregisterSimulatedModule(ModuleHandle module);
// Receives every ShellOpen call; without a hook ShellOpen fails.
void SetShellOpenHook(std::function<bool(const char*)> hook);
#endif

}  // namespace vantor::platform
