#pragma once
// The module (DLL or executable) whose image holds an address, such as a
// handler the host was given; null when none does.
#include <windows.h>

namespace vantor::wine_tests {

inline HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
  return module;
}

}  // namespace vantor::wine_tests
