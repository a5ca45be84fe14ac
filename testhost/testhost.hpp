#pragma once
// The test host: the reference implementation of the host contract. It provides
// the host's add-on exports (natively as a simulated module, on Windows as
// exports of the executable), records every call made to it, keeps every log
// line, and stores configuration values in an INI file that survives a restart.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/addon_api.hpp"
#include "host/imgui_table.hpp"
#include "testhost/imgui_recorder.hpp"

namespace vantor::testhost {

using vantor::host::ModuleHandle;

struct Options {
  // API versions that ReShadeRegisterAddon refuses.
  std::set<uint32_t> refused_versions;
  // ReShadeGetImGuiFunctionTable answers null.
  bool null_imgui_table = false;
  // Exports left out of the simulated host module (native only), e.g. to play a
  // host without configuration functions.
  std::set<std::string> missing_exports;
  // INI file of the configuration; empty keeps it in memory only.
  std::string config_path;
};

struct LogEntry {
  ModuleHandle module;
  int32_t level;
  std::string text;
};

struct Registration {
  ModuleHandle module;
  uint32_t api_version;
};

struct EventHandler {
  uint32_t event;
  void* handler;
};

struct Overlay {
  std::string title;
  vantor::host::OverlayCallback callback;
};

class TestHost {
 public:
  explicit TestHost(Options options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The host that the exports serve: the most recently constructed one.
  static TestHost* Current();

  Options& options() { return options_; }

  // Every call made to the host, in order, as "ExportName(arguments)".
  const std::vector<std::string>& calls() const { return calls_; }

  const std::vector<Registration>& registrations() const { return registrations_; }
  bool IsRegistered(ModuleHandle module) const;

  // Handlers of one event in registration order.
  std::vector<void*> Handlers(uint32_t event) const;
  const std::vector<EventHandler>& handlers() const { return handlers_; }

  const std::vector<Overlay>& overlays() const { return overlays_; }
  // Runs every registered overlay callback, as the host does while it draws.
  void DrawOverlays(vantor::host::EffectRuntime* runtime = nullptr);

  const std::vector<LogEntry>& log() const { return log_; }
  std::vector<std::string> LogLines() const;
  bool HasLogLine(const std::string& text) const;
  void ClearLog() { log_.clear(); }

  // Configuration store: section -> key -> text.
  std::optional<std::string> GetConfig(const std::string& section, const std::string& key) const;
  void SetConfig(const std::string& section, const std::string& key, const std::string& value);
  const std::map<std::string, std::map<std::string, std::string>>& config() const { return config_; }
  // Writes and re-reads the INI file (done on every change and at construction).
  bool SaveConfig() const;
  bool LoadConfig();

  vantor::host::ImGuiFunctionTable& imgui_table() { return imgui_table_; }
  // Records the ImGui calls made through imgui_table() and plays scripted user actions.
  ImGuiRecorder& imgui_recorder() { return imgui_recorder_; }

  // Export implementations (public so that the exported functions can forward).
  bool OnRegisterAddon(ModuleHandle module, uint32_t version);
  void OnUnregisterAddon(ModuleHandle module);
  const vantor::host::ImGuiFunctionTable* OnGetImGuiFunctionTable(uint32_t version);
  void OnRegisterEvent(uint32_t event, void* handler);
  void OnUnregisterEvent(uint32_t event, void* handler);
  void OnRegisterOverlay(const char* title, vantor::host::OverlayCallback callback);
  void OnUnregisterOverlay(const char* title, vantor::host::OverlayCallback callback);
  void OnLogMessage(ModuleHandle module, int32_t level, const char* message);
  bool OnGetConfigValue(ModuleHandle module, const char* section, const char* key, char* value, size_t* size);
  void OnSetConfigValue(ModuleHandle module, const char* section, const char* key, const char* value);

 private:
  Options options_;
  TestHost* previous_ = nullptr;
  ModuleHandle simulated_module_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<Registration> registrations_;
  std::vector<EventHandler> handlers_;
  std::vector<Overlay> overlays_;
  std::vector<LogEntry> log_;
  std::map<std::string, std::map<std::string, std::string>> config_;
  vantor::host::ImGuiFunctionTable imgui_table_{};
  ImGuiRecorder imgui_recorder_{imgui_table_};  // fills imgui_table_
};

// The exports' names and addresses, as the host module offers them.
std::map<std::string, void*> HostExports();

}  // namespace vantor::testhost
