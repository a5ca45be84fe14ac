/*
 * Receives the add-on's calls through exported C functions, passes each one to the most recently
 * constructed live host, and keeps what arrived so that a test can inspect it. An export looks up
 * the current host under a process-wide lock and calls the matching On... method, which locks
 * again and updates that host's lists. Configuration lives in a nested map that is loaded from an
 * INI file at construction and written back whole on each change. A host has to exist before the
 * add-on registers; without one the exports answer false or null, or do nothing.
 */
#include "testhost/testhost.hpp"

#include "testhost/exposed.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/platform.hpp"

#if defined(_WIN32)
#include <windows.h>
// C linkage keeps the names unmangled, so a lookup by plain name finds them in the executable's
// export table.
#define VANTOR_HOST_API extern "C" __declspec(dllexport)
#else
#define VANTOR_HOST_API extern "C"
#endif

namespace vantor::testhost {

namespace {
// Newest live host. Older ones are reached through previous_, so nested hosts have to be destroyed
// in reverse order of construction.
TestHost* current_host = nullptr;
// Host calls may arrive from any thread; the test host serialises them.
std::recursive_mutex host_mutex;

// Strips both ends and keeps inner blanks: "  a b\t" has begin 2 and end 4, giving "a b". Text of
// blanks alone gives an empty string.
std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}
}  // namespace

}  // namespace vantor::testhost

using vantor::host::EffectRuntime;
using vantor::host::ImGuiFunctionTable;
using vantor::host::ModuleHandle;
using vantor::host::OverlayCallback;
using vantor::testhost::TestHost;

// With no live host the add-on sees the same false as for a refused version.
VANTOR_HOST_API bool ReShadeRegisterAddon(ModuleHandle module, uint32_t api_version) {
  TestHost* host = TestHost::Current();
  return host != nullptr && host->OnRegisterAddon(module, api_version);
}
VANTOR_HOST_API void ReShadeUnregisterAddon(ModuleHandle module) {
  if (TestHost* host = TestHost::Current()) host->OnUnregisterAddon(module);
}
VANTOR_HOST_API const ImGuiFunctionTable* ReShadeGetImGuiFunctionTable(uint32_t version) {
  TestHost* host = TestHost::Current();
  return host != nullptr ? host->OnGetImGuiFunctionTable(version) : nullptr;
}
VANTOR_HOST_API void ReShadeRegisterEvent(uint32_t event, void* handler) {
  if (TestHost* host = TestHost::Current()) host->OnRegisterEvent(event, handler);
}
VANTOR_HOST_API void ReShadeUnregisterEvent(uint32_t event, void* handler) {
  if (TestHost* host = TestHost::Current()) host->OnUnregisterEvent(event, handler);
}
VANTOR_HOST_API void ReShadeRegisterOverlay(const char* title, OverlayCallback callback) {
  if (TestHost* host = TestHost::Current()) host->OnRegisterOverlay(title, callback);
}
VANTOR_HOST_API void ReShadeUnregisterOverlay(const char* title, OverlayCallback callback) {
  if (TestHost* host = TestHost::Current()) host->OnUnregisterOverlay(title, callback);
}
VANTOR_HOST_API void ReShadeLogMessage(ModuleHandle module, int32_t level, const char* message) {
  if (TestHost* host = TestHost::Current()) host->OnLogMessage(module, level, message);
}
// The runtime argument is dropped, so all runtimes share one configuration store.
VANTOR_HOST_API bool ReShadeGetConfigValue(ModuleHandle module, EffectRuntime*, const char* section,
                                           const char* key, char* value, size_t* size) {
  TestHost* host = TestHost::Current();
  return host != nullptr && host->OnGetConfigValue(module, section, key, value, size);
}
VANTOR_HOST_API void ReShadeSetConfigValue(ModuleHandle module, EffectRuntime*, const char* section,
                                           const char* key, const char* value) {
  if (TestHost* host = TestHost::Current()) host->OnSetConfigValue(module, section, key, value);
}

namespace vantor::testhost {

namespace ex = vantor::host::exports;

// Builds a new map on each call, so the constructor can erase entries without affecting another
// host.
std::map<std::string, void*> HostExports() {
  return {
      {ex::kRegisterAddon, reinterpret_cast<void*>(&ReShadeRegisterAddon)},
      {ex::kUnregisterAddon, reinterpret_cast<void*>(&ReShadeUnregisterAddon)},
      {ex::kGetImGuiFunctionTable, reinterpret_cast<void*>(&ReShadeGetImGuiFunctionTable)},
      {ex::kRegisterEvent, reinterpret_cast<void*>(&ReShadeRegisterEvent)},
      {ex::kUnregisterEvent, reinterpret_cast<void*>(&ReShadeUnregisterEvent)},
      {ex::kRegisterOverlay, reinterpret_cast<void*>(&ReShadeRegisterOverlay)},
      {ex::kUnregisterOverlay, reinterpret_cast<void*>(&ReShadeUnregisterOverlay)},
      {ex::kLogMessage, reinterpret_cast<void*>(&ReShadeLogMessage)},
      {ex::kGetConfigValue, reinterpret_cast<void*>(&ReShadeGetConfigValue)},
      {ex::kSetConfigValue, reinterpret_cast<void*>(&ReShadeSetConfigValue)},
  };
}

// A missing or unreadable INI file does not stop construction; the host then starts with an empty
// configuration.
TestHost::TestHost(Options options) : options_(std::move(options)) {
  std::lock_guard guard(host_mutex);
  previous_ = current_host;
  current_host = this;
  LoadConfig();
#if !defined(_WIN32)
  auto exports = HostExports();
  // Names have to be erased before the map is moved into the module. Erasing a name that is not in
  // the map does nothing.
  for (const auto& name : options_.missing_exports) exports.erase(name);
  simulated_module_ = platform::RegisterSimulatedModule(L"reshade-testhost", std::move(exports));
#endif
}

TestHost::~TestHost() {
  std::lock_guard guard(host_mutex);
#if !defined(_WIN32)
  platform::UnregisterSimulatedModule(simulated_module_);
#endif
  // With hosts A then B, destroying B makes A current again. Destroying the last host leaves null.
  if (current_host == this) current_host = previous_;
}

// The lock covers reading the pointer, not its later use, so the host must outlive the caller's
// work with it.
TestHost* TestHost::Current() {
  std::lock_guard guard(host_mutex);
  return current_host;
}

bool TestHost::IsRegistered(ModuleHandle module) const {
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [&](const Registration& r) { return r.module == module; });
}

// Returns a copy, so a test can invoke the handlers while they register or unregister others. A
// handler registered twice appears twice.
std::vector<void*> TestHost::Handlers(uint32_t event) const {
  std::lock_guard guard(host_mutex);
  std::vector<void*> result;
  for (const auto& h : handlers_) {
    if (h.event == event) result.push_back(h.handler);
  }
  return result;
}

// Callbacks run on a snapshot with the lock released, so one may change the overlay list without
// upsetting this loop. An overlay removed midway is still drawn in this pass.
void TestHost::DrawOverlays(EffectRuntime* runtime) {
  std::vector<Overlay> overlays;
  {
    std::lock_guard guard(host_mutex);
    overlays = overlays_;
  }
  for (const auto& overlay : overlays) overlay.callback(Exposed(runtime));
}

std::vector<std::string> TestHost::LogLines() const {
  std::lock_guard guard(host_mutex);
  std::vector<std::string> lines;
  for (const auto& entry : log_) lines.push_back(entry.text);
  return lines;
}

// Matches the whole text of an entry, not a part of it.
bool TestHost::HasLogLine(const std::string& text) const {
  std::lock_guard guard(host_mutex);
  return std::any_of(log_.begin(), log_.end(), [&](const LogEntry& e) { return e.text == text; });
}

bool TestHost::OnRegisterAddon(ModuleHandle module, uint32_t version) {
  std::lock_guard guard(host_mutex);
  // Recorded before the version check, so a refused attempt shows up in calls() but not in
  // registrations().
  calls_.push_back(std::string(ex::kRegisterAddon) + "(" + std::to_string(version) + ")");
  if (options_.refused_versions.count(version) != 0) return false;
  registrations_.push_back({module, version});
  return true;
}

void TestHost::OnUnregisterAddon(ModuleHandle module) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kUnregisterAddon) + "()");
  // Drops every entry of the module, so one call undoes repeated registrations.
  std::erase_if(registrations_, [&](const Registration& r) { return r.module == module; });
}

const ImGuiFunctionTable* TestHost::OnGetImGuiFunctionTable(uint32_t version) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kGetImGuiFunctionTable) + "(" + std::to_string(version) + ")");
  // The version must match exactly; a newer one is turned down just like an older one.
  if (options_.null_imgui_table || version != vantor::host::kImGuiVersion) return nullptr;
  return ExposedImGuiTable(&imgui_table_);
}

void TestHost::OnRegisterEvent(uint32_t event, void* handler) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kRegisterEvent) + "(" + std::to_string(event) + ")");
  handlers_.push_back({event, handler});
}

// Removes the first matching pair only. A handler registered twice for an event stays active until
// it is unregistered twice.
void TestHost::OnUnregisterEvent(uint32_t event, void* handler) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kUnregisterEvent) + "(" + std::to_string(event) + ")");
  auto it = std::find_if(handlers_.begin(), handlers_.end(),
                         [&](const EventHandler& h) { return h.event == event && h.handler == handler; });
  // An unknown pair is ignored; erasing end() would be undefined behaviour.
  if (it != handlers_.end()) handlers_.erase(it);
}

void TestHost::OnRegisterOverlay(const char* title, OverlayCallback callback) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kRegisterOverlay) + "(" + (title ? title : "") + ")");
  overlays_.push_back({title ? title : "", callback});
}

// Title and callback must both match, and duplicates go together. A null title counts as empty
// here and at registration, so such an overlay can be removed again.
void TestHost::OnUnregisterOverlay(const char* title, OverlayCallback callback) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kUnregisterOverlay) + "(" + (title ? title : "") + ")");
  const std::string name = title ? title : "";
  std::erase_if(overlays_, [&](const Overlay& o) { return o.title == name && o.callback == callback; });
}

// Messages go to log_ and not to calls_, so logging does not disturb checks on the call order.
void TestHost::OnLogMessage(ModuleHandle module, int32_t level, const char* message) {
  std::lock_guard guard(host_mutex);
  log_.push_back({module, level, message ? message : ""});
}

// Answers in two modes. For a stored "hello", a null buffer sets size to 5, so the caller needs 6
// bytes; a buffer of 4 receives "hel" plus the NUL and size becomes 4. An unknown key gives false
// and leaves size alone.
bool TestHost::OnGetConfigValue(ModuleHandle, const char* section, const char* key, char* value, size_t* size) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kGetConfigValue) + "(" + (section ? section : "") + ", " + (key ? key : "") + ")");
  if (section == nullptr || key == nullptr || size == nullptr) return false;
  auto stored = GetConfig(section, key);
  if (!stored) return false;
  if (value == nullptr) {
    // Asked for the length: the number of characters, without the NUL.
    *size = stored->size();
    return true;
  }
  // Without this exit, size - 1 would wrap to the largest size_t and the copy would overrun the
  // buffer.
  if (*size == 0) return true;
  // The host truncates a value longer than the buffer; the text is always NUL-terminated.
  const size_t copied = std::min(stored->size(), *size - 1);
  std::memcpy(value, stored->data(), copied);
  value[copied] = '\0';
  *size = copied + 1;
  return true;
}

void TestHost::OnSetConfigValue(ModuleHandle, const char* section, const char* key, const char* value) {
  std::lock_guard guard(host_mutex);
  calls_.push_back(std::string(ex::kSetConfigValue) + "(" + (section ? section : "") + ", " + (key ? key : "") +
                   ", " + (value ? value : "") + ")");
  if (section == nullptr || key == nullptr) return;
  // SetConfig locks the mutex again on this thread, which works because it is recursive. A null
  // value is stored as an empty string; the key is not removed.
  SetConfig(section, key, value ? value : "");
}

// Tells a missing key (nullopt) from one stored with empty text. Using find keeps a lookup from
// creating sections.
std::optional<std::string> TestHost::GetConfig(const std::string& section, const std::string& key) const {
  std::lock_guard guard(host_mutex);
  auto s = config_.find(section);
  if (s == config_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

void TestHost::SetConfig(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard guard(host_mutex);
  config_[section][key] = value;
  SaveConfig();
}

// Writes sections and keys in map order from memory alone, so comments and unparsed lines of a
// loaded file are gone after the first save.
bool TestHost::SaveConfig() const {
  if (options_.config_path.empty()) return true;
  const std::string temporary = options_.config_path + ".tmp";
  {
    // The inner scope closes the stream before the file is moved. Binary mode keeps "\n" from
    // becoming "\r\n" on Windows.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& [section, keys] : config_) {
      out << '[' << section << "]\n";
      for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
      out << '\n';
    }
    // A failed write, such as on a full disk, returns here and leaves the previous file in place.
    if (!out.flush()) return false;
  }
  // Replace the file in one step, never removing the old one first, so that a
  // save interrupted at any point leaves either the old file or the new one.
  // POSIX rename replaces atomically; the C runtime's rename on Windows will
  // not replace an existing file, MoveFileEx does.
#if defined(_WIN32)
  return MoveFileExA(temporary.c_str(), options_.config_path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(temporary.c_str(), options_.config_path.c_str()) == 0;
#endif
}

bool TestHost::LoadConfig() {
  // Cleared before the file is opened, so a failed load leaves an empty store instead of old
  // values.
  config_.clear();
  if (options_.config_path.empty()) return true;
  std::ifstream in(options_.config_path, std::ios::binary);
  if (!in) return false;
  std::string line, section;
  while (std::getline(in, line)) {
    // The value is cut from the untrimmed line, so a CR left here would become part of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      section = trimmed.substr(1, trimmed.size() - 2);
      continue;
    }
    // Splits at the first '=': " k = a=b" gives key "k" and value " a=b". Keys before any header
    // go to the section with the empty name, and a repeated key keeps its last value.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Values are kept byte for byte; only the key is trimmed.
    config_[section][Trim(line.substr(0, equals))] = line.substr(equals + 1);
  }
  return true;
}

}  // namespace vantor::testhost
