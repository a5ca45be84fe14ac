/*
 * Drives the add-on's entry point through attach and detach, with loaded_ recording whether an
 * accepted attach still awaits its detach. Outside Windows the constructor also registers a
 * simulated module that exposes NAME and DESCRIPTION.
 */
#include "testhost/native_addon.hpp"

#include "addon/entry.hpp"
#include "binding/host_binding.hpp"
#include "platform/platform.hpp"

namespace vantor::testhost {

NativeAddon::NativeAddon() {
#if !defined(_WIN32)
  module_ = platform::RegisterSimulatedModule(
      L"vantor-halcyon2.addon64",
      {{"NAME", static_cast<void*>(&NAME)}, {"DESCRIPTION", static_cast<void*>(&DESCRIPTION)}});
#endif
}

NativeAddon::~NativeAddon() {
  // Detach must come first, while the simulated module is still registered.
  Unload();
#if !defined(_WIN32)
  platform::UnregisterSimulatedModule(module_);
#endif
}

bool NativeAddon::Load() {
  // A fresh load starts with nothing cached, as a freshly mapped DLL would.
  binding::ResetForTesting();
  loaded_ = addon::Entry(module_, host::kProcessAttach);
  if (!loaded_) addon::Entry(module_, host::kProcessDetach);
  return loaded_;
}

void NativeAddon::Unload() {
  if (!loaded_) return;
  addon::Entry(module_, host::kProcessDetach);
  loaded_ = false;
}

}  // namespace vantor::testhost
