#pragma once
// Loads the add-on into the native test host the way the Windows loader does:
// the add-on gets a module of its own, DllMain runs with "process attach", and
// a failed attach is followed by "process detach".
#include "host/addon_api.hpp"

namespace vantor::testhost {

class NativeAddon {
 public:
  NativeAddon();
  ~NativeAddon();  // unloads when loaded
  NativeAddon(const NativeAddon&) = delete;
  NativeAddon& operator=(const NativeAddon&) = delete;

  // True when DllMain accepted the process attach.
  bool Load();
  void Unload();
  bool loaded() const { return loaded_; }
  vantor::host::ModuleHandle module() const { return module_; }

 private:
  vantor::host::ModuleHandle module_ = nullptr;
  bool loaded_ = false;
};

}  // namespace vantor::testhost
