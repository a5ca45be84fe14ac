// The Windows entry point of vantor-halcyon2.addon64.
#include <windows.h>

#include "addon/entry.hpp"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  return vantor::addon::Entry(module, reason) ? TRUE : FALSE;
}
