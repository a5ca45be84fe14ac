// Windows backend: kernel32, psapi and shell32, nothing of our own.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include "platform/platform.hpp"

namespace vantor::platform {

// SharedMutex keeps its lock in the pointer-sized srw_, which Srw views as an SRWLOCK, so the two
// sizes must agree.
static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
SRWLOCK* Srw(void** slot) { return reinterpret_cast<SRWLOCK*>(slot); }
}  // namespace

// SRW locks are not recursive: a thread that locks again while holding one deadlocks. Release must
// match the mode of the acquire.
void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&srw_)) != 0; }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(&srw_)); }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(&srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(&srw_)) != 0; }

namespace {
// Without a TLS index (all taken) the words fall back to one emulated
// thread_local shared by such objects.
thread_local uint64_t fallback_word = 0;
}  // namespace

ThreadWord::ThreadWord() : index_(::TlsAlloc()) {}
ThreadWord::~ThreadWord() {
  if (index_ != TLS_OUT_OF_INDEXES) ::TlsFree(index_);
}
namespace thread_word_detail {
// A thread that has never stored a value reads 0, since Windows starts TLS slots at null. A
// successful TlsGetValue also clears the thread's last error.
uint64_t CallGet(uint32_t index) noexcept {
  if (index == TLS_OUT_OF_INDEXES) return fallback_word;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(::TlsGetValue(index)));
}
void CallSet(uint32_t index, uint64_t value) noexcept {
  if (index == TLS_OUT_OF_INDEXES) {
    fallback_word = value;
    return;
  }
  ::TlsSetValue(index, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}
}  // namespace thread_word_detail
#if !defined(__x86_64__)
uint64_t ThreadWord::Get() const noexcept { return thread_word_detail::CallGet(index_); }
void ThreadWord::Set(uint64_t value) noexcept { thread_word_detail::CallSet(index_, value); }
#endif

// A request for 0 bytes takes 1, so null means only that allocation failed. The memory is not
// zeroed.
void* HeapAllocate(size_t bytes) { return ::HeapAlloc(::GetProcessHeap(), 0, bytes == 0 ? 1 : bytes); }
void HeapRelease(void* pointer) {
  if (pointer != nullptr) ::HeapFree(::GetProcessHeap(), 0, pointer);
}

NamedMapping OpenNamedMapping(const std::wstring& name, size_t bytes) {
  NamedMapping result;
  const auto size = static_cast<unsigned long long>(bytes);
  // INVALID_HANDLE_VALUE backs the mapping with the page file. The size goes in as two halves:
  // 0x140000000 bytes become high 1 and low 0x40000000.
  HANDLE handle = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                       static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                       name.c_str());
  if (handle == nullptr) return result;
  // Opening an existing name also succeeds, and only the last error tells the cases apart; read it
  // before another API call can overwrite it.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (view == nullptr) {
    ::CloseHandle(handle);
    return result;
  }
  result.handle = handle;
  result.view = view;
  result.created = !existed;
  return result;
}

void CloseNamedMapping(NamedMapping& mapping) {
  if (mapping.view != nullptr) ::UnmapViewOfFile(mapping.view);
  if (mapping.handle != nullptr) ::CloseHandle(mapping.handle);
  // Clearing both fields makes a second close of the same mapping do nothing.
  mapping = NamedMapping{};
}

NamedMutex NamedMutex::Open(const std::wstring& name) {
  NamedMutex result;
  // FALSE leaves the new mutex unowned, so the creator must acquire it like everyone else. On
  // failure the handle is null and Acquire returns false.
  result.handle_ = ::CreateMutexW(nullptr, FALSE, name.c_str());
  return result;
}

NamedMutex::~NamedMutex() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = other.handle_;
    // Ownership moves with the handle; clearing the source keeps its destructor from closing it
    // too.
    other.handle_ = nullptr;
  }
  return *this;
}

void NamedMutex::lock() { ::WaitForSingleObject(handle_, INFINITE); }
void NamedMutex::unlock() { ::ReleaseMutex(handle_); }
bool NamedMutex::Acquire() {
  if (handle_ == nullptr) return false;
  const DWORD result = ::WaitForSingleObject(handle_, INFINITE);
  // WAIT_ABANDONED means the last owner thread ended without releasing. The caller owns the mutex
  // all the same, but the data it guards may be half written.
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool EnumerateProcessModules(ModuleHandle* out, uint32_t bytes, uint32_t* needed) {
  DWORD needed_bytes = 0;
  // Sizes are in bytes, not entries. The call succeeds even when the buffer is too small, so a
  // caller must compare `needed` with `bytes` to notice a cut list.
  if (!::K32EnumProcessModules(::GetCurrentProcess(), reinterpret_cast<HMODULE*>(out), bytes, &needed_bytes)) {
    return false;
  }
  if (needed != nullptr) *needed = needed_bytes;
  return true;
}

void* FindExport(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

std::wstring ModuleFileName(ModuleHandle module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(module), name.data(),
                                              static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller length proves the name
    // complete. Otherwise the buffer doubles, 260 to 520 to 1040, and the call is repeated.
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

// 112 bytes is the 64-bit layout; a 32-bit build stops here.
static_assert(sizeof(SHELLEXECUTEINFOA) == 112);

bool ShellOpen(const char* target) {
  // No mask flags, no window, no parameters or directory.
  SHELLEXECUTEINFOA info{};
  // The shell checks cbSize to recognise the structure, so it must be set before the call.
  info.cbSize = sizeof(info);
  info.lpVerb = "open";
  info.lpFile = target;
  info.nShow = SW_SHOWNORMAL;
  return ::ShellExecuteExA(&info) != FALSE;
}

}  // namespace vantor::platform
