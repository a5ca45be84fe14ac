#pragma once
// The settings subsystem: attaches a settings table to the host, keeps its
// values in the host's configuration (section "vantor" for global rows,
// "vantor-preset1" to "vantor-preset3" for the others), switches between the
// three presets and "Off", and sets values by key. One process-wide settings
// lock, always taken exclusively, guards every change of a row together with
// the write to its shader field; at the end of every hold the publisher (when
// one is set) makes the fields' new values visible to the render threads as
// one whole.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/imgui_table.hpp"
#include "platform/platform.hpp"
#include "utils/settings/setting.hpp"

namespace vantor::utils::settings {

using SettingsTable = std::vector<Setting*>;
using PresetCallback = void (*)();

inline constexpr const char* kBaseSection = "vantor";
inline constexpr int32_t kPresetOff = 0;
inline constexpr int32_t kPresetCount = 4;  // "Off" and three presets

// Which rows a load or save covers.
enum class Scope : uint8_t {
  global,  // rows with is_global
  preset,  // all other rows
};

// Attach on kProcessAttach (once), detach on kProcessDetach, nothing for other
// reasons. Attaching loads the global values and those of preset 1 into the
// table and its bindings, writes the rows that are not stored (is_stored
// false) to theirs, and registers the overlay under `overlay_title`, drawn through
// `imgui` (the host's ImGui table; without one the overlay draws nothing);
// detaching unregisters it and returns once no draw of the overlay uses the
// table any more (the owner may then free it). A detach reads only the reason.
void Attach(uint32_t reason, SettingsTable* table, PresetCallback on_preset_off, PresetCallback on_preset_changed,
            const char* overlay_title, const vantor::host::ImGuiFunctionTable* imgui);
bool IsAttached();
// The attached table, null while detached.
SettingsTable* AttachedTable();
// The host's ImGui table given at attach, null while detached.
const vantor::host::ImGuiFunctionTable* AttachedImGui();

// Loads the rows of `scope` from `section` under one hold of the settings
// lock: every stored value (or the row's default), each written to its
// binding in table order; then every row that took its default takes it again
// as the loaded rows left it (a default that follows other rows, as Paper
// White's follows Peak Brightness, Gamma Fix and Night Black Fix).
void LoadSettings(Scope scope, const std::string& section);
void SaveSettings(Scope scope, const std::string& section);
// The section of a preset: "vantor" followed by "-preset1" to "-preset3".
std::string PresetSection(int32_t index);

// 0 = "Off", 1 to 3 = "Preset #1" to "Preset #3"; 1 at every attach.
int32_t PresetIndex();
const std::vector<std::string>& PresetNames();
// The panel moved the preset slider to `index`: runs the "Off" callbacks, or
// loads the preset's section, then runs the preset-changed callbacks.
void SelectPreset(int32_t index);
// After an edit: the current preset's section (when not "Off"), then the base section.
void SaveAfterEdit();

using KeyValue = std::pair<std::string_view, float>;
// Sets each row found by key to the value and writes its binding, all under one
// hold of the settings lock; true when every key was found. No callbacks, no saving.
bool SetValuesByKey(std::span<const KeyValue> values);
bool SetValuesByKey(std::initializer_list<KeyValue> values);
// Sets one floating, integer or boolean row; false when it is missing or of another kind.
bool SetValueByKey(std::string_view key, float value);
// The first row of the attached table with exactly this key; null when there is
// none, the key is empty or nothing is attached. Takes no lock.
Setting* FindSetting(std::string_view key);
// The same in a given table (null rows are skipped).
Setting* FindSetting(const SettingsTable& table, std::string_view key);

// The one process-wide settings lock. Never taken recursively: parse and change
// callbacks run with it held and must not take it again.
platform::SharedMutex& SettingsLock();

// Runs at the end of every hold of the settings lock, with the lock still
// held: where the fields written under the lock are published (one hold, one
// whole version). Must not throw or take the settings lock. Null: none.
using Publisher = void (*)() noexcept;
void SetPublisher(Publisher publisher);

// Holds the settings lock (`lock` is SettingsLock()); runs the publisher
// before letting go.
class SettingsGuard {
 public:
  explicit SettingsGuard(platform::SharedMutex& lock);
  ~SettingsGuard();
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  platform::SharedMutex& lock_;
};

// Held shared by the overlay for a whole draw (it reaches the rows outside the
// settings lock), exclusively by the detach before it lets go of the table.
platform::SharedMutex& TableInUseLock();

}  // namespace vantor::utils::settings
