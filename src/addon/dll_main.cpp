// The Windows entry point of vantor-halcyon2.addon64.
#include <windows.h>

#include "addon/entry.hpp"

// The thread-detach callback of the statically linked POSIX thread runtime. A
// thread that reaches `thread_local` data gets the runtime's record with a
// duplicated thread handle and an event; the runtime frees them only when the
// thread ends, never when the DLL unloads, so the thread that unloads the
// add-on would keep two handles per load.
extern "C" PIMAGE_TLS_CALLBACK __xl_f;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  const bool ok = vantor::addon::Entry(module, reason);
  // Unloaded by FreeLibrary (not at process end): the unloading thread's
  // record goes now, as at its end.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && __xl_f != nullptr) {
    __xl_f(module, DLL_THREAD_DETACH, nullptr);
  }
  return ok ? TRUE : FALSE;
}
