#pragma once
// Paths handed to the Wine tests by CTest are Unix paths; Windows calls reach
// them through Wine's Z: drive.
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantor::wine_tests {

inline std::wstring WindowsPath(const char* unix_path) {
  std::wstring wide(unix_path, unix_path + std::strlen(unix_path));
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (!wide.empty() && wide[0] == L'\\') wide = L"Z:" + wide;
  return wide;
}

// The add-on DLL under test: $VANTOR_ADDON, or the file name in the working folder.
inline std::wstring AddonPath() {
  const char* path = std::getenv("VANTOR_ADDON");
  return path == nullptr ? std::wstring(L"vantor-halcyon2.addon64") : WindowsPath(path);
}

}  // namespace vantor::wine_tests
