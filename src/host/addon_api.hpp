#pragma once
// Signatures of the host's add-on exports (add-on API version 18). The add-on
// links against no host library: every export is looked up by name in the host
// module and called through these types.
#include <cstddef>
#include <cstdint>

namespace vantor::host {

class EffectRuntime;
struct ImGuiFunctionTable;

inline constexpr uint32_t kAddonApiVersion = 18;
inline constexpr uint32_t kImGuiVersion = 19250;

enum class LogLevel : int32_t { error = 1, warning = 2, info = 3, debug = 4 };

// The reason values of DllMain (DLL_PROCESS_DETACH ... DLL_THREAD_DETACH). The
// entry point passes them on to every subsystem's Attach, which attaches on
// kProcessAttach, detaches on kProcessDetach and ignores the thread values.
enum AttachReason : uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

using ModuleHandle = void*;
using OverlayCallback = void (*)(EffectRuntime* runtime);

using RegisterAddonFn = bool (*)(ModuleHandle module, uint32_t api_version);
using UnregisterAddonFn = void (*)(ModuleHandle module);
using GetImGuiFunctionTableFn = const ImGuiFunctionTable* (*)(uint32_t version);
using RegisterEventFn = void (*)(uint32_t event, void* handler);
using UnregisterEventFn = void (*)(uint32_t event, void* handler);
using RegisterOverlayFn = void (*)(const char* title, OverlayCallback callback);
using UnregisterOverlayFn = void (*)(const char* title, OverlayCallback callback);
using LogMessageFn = void (*)(ModuleHandle module, int32_t level, const char* message);
using GetConfigValueFn = bool (*)(ModuleHandle module, EffectRuntime* runtime, const char* section,
                                  const char* key, char* value, size_t* size);
using SetConfigValueFn = void (*)(ModuleHandle module, EffectRuntime* runtime, const char* section,
                                  const char* key, const char* value);

// Export names, in one place for the add-on and the test host.
namespace exports {
inline constexpr const char* kRegisterAddon = "ReShadeRegisterAddon";
inline constexpr const char* kUnregisterAddon = "ReShadeUnregisterAddon";
inline constexpr const char* kGetImGuiFunctionTable = "ReShadeGetImGuiFunctionTable";
inline constexpr const char* kRegisterEvent = "ReShadeRegisterEvent";
inline constexpr const char* kUnregisterEvent = "ReShadeUnregisterEvent";
inline constexpr const char* kRegisterOverlay = "ReShadeRegisterOverlay";
inline constexpr const char* kUnregisterOverlay = "ReShadeUnregisterOverlay";
inline constexpr const char* kLogMessage = "ReShadeLogMessage";
inline constexpr const char* kGetConfigValue = "ReShadeGetConfigValue";
inline constexpr const char* kSetConfigValue = "ReShadeSetConfigValue";
}  // namespace exports

}  // namespace vantor::host
