#include "utils/settings/settings.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "binding/host_binding.hpp"
#include "utils/settings/config_text.hpp"
#include "utils/settings/overlay.hpp"

namespace vantor::utils::settings {

namespace {

// Numbers are read through a buffer of this size; the host truncates longer text.
constexpr size_t kNumberBufferSize = 31;

struct State {
  SettingsTable* table = nullptr;
  // Both given at attach; the overlay draws through `imgui`.
  std::string overlay_title;
  const vantor::host::ImGuiFunctionTable* imgui = nullptr;
  bool attached = false;
  std::vector<PresetCallback> preset_off_callbacks;
  std::vector<PresetCallback> preset_changed_callbacks;
  int32_t preset_index = 1;
};

State& GetState() {
  static State state;
  return state;
}

// A row that is not stored belongs to no scope: no load or save reaches it.
bool InScope(const Setting& setting, Scope scope) {
  return setting.is_stored && setting.is_global == (scope == Scope::global);
}

// The rows that live for the session only start each attach from their value
// in the table, written to their bindings (a binding outlives a detach).
void WriteSessionRows(SettingsTable& table) {
  SettingsGuard guard(SettingsLock());
  for (Setting* setting : table) {
    if (!setting->is_stored) setting->Write();
  }
}

std::optional<std::string> ReadNumberText(const std::string& section, const std::string& key) {
  char buffer[kNumberBufferSize] = {};
  size_t size = sizeof(buffer);
  if (!binding::GetConfigValue(section.c_str(), key.c_str(), buffer, &size)) return std::nullopt;
  buffer[sizeof(buffer) - 1] = '\0';
  return std::string(buffer);
}

std::optional<std::string> ReadStringText(const std::string& section, const std::string& key) {
  size_t length = 0;
  if (!binding::GetConfigValue(section.c_str(), key.c_str(), nullptr, &length) || length == 0) {
    return std::nullopt;
  }
  std::vector<char> buffer(length + 1, '\0');
  size_t size = buffer.size();
  if (!binding::GetConfigValue(section.c_str(), key.c_str(), buffer.data(), &size)) return std::nullopt;
  buffer.back() = '\0';
  return std::string(buffer.data());
}

// A floating row's value held to its bounds: above GetMax -> GetMax, else below min -> min.
float HeldToRow(const Setting& setting, float value) {
  const float max = setting.GetMax();
  if (value > max) return max;
  if (value < setting.min) return setting.min;
  return value;
}

// The same for integer and boolean rows.
int32_t HeldToRow(const Setting& setting, int32_t value) {
  const int32_t max = TruncateToInt(setting.GetMax());
  const int32_t min = TruncateToInt(setting.min);
  if (value > max) return max;
  if (value < min) return min;
  return value;
}

// Sets a row to its default (held to its bounds, as a stored value is); true
// when that changed the row's value.
bool TakeDefault(Setting& setting) {
  switch (setting.value_type) {
    case SettingValueType::floating: {
      const float value = HeldToRow(setting, setting.default_value);
      const bool changed = std::memcmp(&value, &setting.value, sizeof(value)) != 0;
      setting.value = value;
      return changed;
    }
    case SettingValueType::integer:
    case SettingValueType::boolean: {
      const int32_t value = HeldToRow(setting, TruncateToInt(setting.default_value));
      const bool changed = value != setting.value_as_int;
      setting.value_as_int = value;
      return changed;
    }
    case SettingValueType::string: {
      const bool changed = setting.string_value != setting.default_string;
      setting.string_value = setting.default_string;
      return changed;
    }
    default:
      return false;
  }
}

// Reads one row's stored value into the row, or its default when nothing
// usable is stored (then false).
bool LoadRow(Setting& setting, const std::string& section) {
  if (setting.key.empty()) {
    TakeDefault(setting);
    return false;
  }
  switch (setting.value_type) {
    case SettingValueType::floating: {
      std::optional<float> stored;
      if (auto text = ReadNumberText(section, setting.key)) stored = TextToFloat(*text);
      if (!stored) break;
      setting.value = HeldToRow(setting, *stored);
      return true;
    }
    case SettingValueType::integer:
    case SettingValueType::boolean: {
      std::optional<int32_t> stored;
      if (auto text = ReadNumberText(section, setting.key)) stored = TextToInt(*text);
      if (!stored) break;
      setting.value_as_int = HeldToRow(setting, *stored);
      return true;
    }
    case SettingValueType::string: {
      std::optional<std::string> stored = ReadStringText(section, setting.key);
      if (!stored) break;
      setting.string_value = std::move(*stored);
      return true;
    }
    default:
      break;
  }
  TakeDefault(setting);
  return false;
}

std::string StoredText(const Setting& setting) {
  switch (setting.value_type) {
    case SettingValueType::floating:
      return FloatToText(setting.value);
    case SettingValueType::integer:
    case SettingValueType::boolean:
      return std::to_string(setting.value_as_int);
    default:  // string
      return setting.CurrentText();
  }
}

void RunCallbacks(const std::vector<PresetCallback>& callbacks) {
  // A copy: a callback may not change the list under our feet.
  const std::vector<PresetCallback> copy = callbacks;
  for (PresetCallback callback : copy) callback();
}

}  // namespace

platform::SharedMutex& SettingsLock() {
  static platform::SharedMutex lock;
  return lock;
}

namespace {
std::atomic<Publisher> publisher{nullptr};
}  // namespace

void SetPublisher(Publisher function) { publisher.store(function, std::memory_order_release); }

SettingsGuard::SettingsGuard(platform::SharedMutex& lock) : lock_(lock) { lock_.lock(); }

SettingsGuard::~SettingsGuard() {
  if (const Publisher publish = publisher.load(std::memory_order_acquire)) publish();
  lock_.unlock();
}

platform::SharedMutex& TableInUseLock() {
  static platform::SharedMutex lock;
  return lock;
}

const std::vector<std::string>& PresetNames() {
  static const std::vector<std::string> names = {"Off", "Preset #1", "Preset #2", "Preset #3"};
  return names;
}

std::string PresetSection(int32_t index) { return std::string(kBaseSection) + "-preset" + std::to_string(index); }

int32_t PresetIndex() { return GetState().preset_index; }

bool IsAttached() { return GetState().attached; }

SettingsTable* AttachedTable() { return GetState().table; }

const vantor::host::ImGuiFunctionTable* AttachedImGui() { return GetState().imgui; }

void Attach(uint32_t reason, SettingsTable* table, PresetCallback on_preset_off, PresetCallback on_preset_changed,
            const char* overlay_title, const vantor::host::ImGuiFunctionTable* imgui) {
  State& state = GetState();
  if (reason == host::kProcessAttach) {
    if (state.attached || table == nullptr) return;
    state.attached = true;
    state.table = table;
    state.overlay_title = overlay_title != nullptr ? overlay_title : "";
    state.imgui = imgui;
    // Preset 1's values are the ones loaded below, whichever preset was last shown.
    state.preset_index = 1;
    if (on_preset_off != nullptr) state.preset_off_callbacks.push_back(on_preset_off);
    if (on_preset_changed != nullptr) state.preset_changed_callbacks.push_back(on_preset_changed);
    LoadSettings(Scope::global, kBaseSection);
    LoadSettings(Scope::preset, PresetSection(1));
    WriteSessionRows(*table);
    binding::RegisterOverlay(state.overlay_title.c_str(), &OnDrawOverlay);
  } else if (reason == host::kProcessDetach) {
    if (!state.attached) return;
    state.attached = false;
    binding::UnregisterOverlay(state.overlay_title.c_str(), &OnDrawOverlay);
    // A draw that started before the overlay left holds the table in use: wait
    // for it, so that the owner may free the rows once this returns.
    std::lock_guard<platform::SharedMutex> no_draw(TableInUseLock());
    state.preset_off_callbacks.clear();
    state.preset_changed_callbacks.clear();
    state.table = nullptr;
    state.imgui = nullptr;
  }
}

void LoadSettings(Scope scope, const std::string& section) {
  SettingsTable* table = GetState().table;
  if (table == nullptr) return;
  // One hold for the whole section: it is published as one version.
  SettingsGuard guard(SettingsLock());
  // Every row of the section first, each written as it loads: a row's parse
  // may move the defaults of rows that follow it (Paper White's default is the
  // game's paper white under Peak Brightness, Gamma Fix and Night Black Fix,
  // which come both before and after it).
  std::vector<Setting*> defaulted;
  for (Setting* setting : *table) {
    if (!InScope(*setting, scope)) continue;
    if (!LoadRow(*setting, section)) defaulted.push_back(setting);
    setting->Write();
  }
  // Then a row that took its default takes it again as the loaded section
  // leaves it, not as the section shown before left it.
  for (Setting* setting : defaulted) {
    if (TakeDefault(*setting)) setting->Write();
  }
}

void SaveSettings(Scope scope, const std::string& section) {
  SettingsTable* table = GetState().table;
  if (table == nullptr) return;
  for (const Setting* setting : *table) {
    if (setting->key.empty() || !InScope(*setting, scope) || !CarriesValue(setting->value_type)) continue;
    binding::SetConfigValue(section.c_str(), setting->key.c_str(), StoredText(*setting).c_str());
  }
}

void SelectPreset(int32_t index) {
  State& state = GetState();
  state.preset_index = std::clamp(index, 0, kPresetCount - 1);
  if (state.preset_index == kPresetOff) {
    RunCallbacks(state.preset_off_callbacks);
  } else {
    LoadSettings(Scope::preset, PresetSection(state.preset_index));
  }
  RunCallbacks(state.preset_changed_callbacks);
}

void SaveAfterEdit() {
  const int32_t index = GetState().preset_index;
  if (index >= 1 && index < kPresetCount) SaveSettings(Scope::preset, PresetSection(index));
  SaveSettings(Scope::global, kBaseSection);
}

Setting* FindSetting(std::string_view key) {
  const SettingsTable* table = GetState().table;
  return table != nullptr ? FindSetting(*table, key) : nullptr;
}

Setting* FindSetting(const SettingsTable& table, std::string_view key) {
  if (key.empty()) return nullptr;
  auto found = std::find_if(table.begin(), table.end(), [&](const Setting* s) { return s != nullptr && s->key == key; });
  return found != table.end() ? *found : nullptr;
}

bool SetValuesByKey(std::span<const KeyValue> values) {
  bool all_found = true;
  SettingsGuard guard(SettingsLock());
  for (const auto& [key, value] : values) {
    Setting* setting = FindSetting(key);
    if (setting == nullptr) {
      all_found = false;
      continue;
    }
    setting->SetValue(value);
    setting->Write();
  }
  return all_found;
}

bool SetValuesByKey(std::initializer_list<KeyValue> values) {
  return SetValuesByKey(std::span<const KeyValue>(values.begin(), values.size()));
}

bool SetValueByKey(std::string_view key, float value) {
  Setting* setting = FindSetting(key);
  if (setting == nullptr) return false;
  switch (setting->value_type) {
    case SettingValueType::floating:
    case SettingValueType::integer:
    case SettingValueType::boolean:
      break;
    default:
      return false;
  }
  SettingsGuard guard(SettingsLock());
  setting->SetValue(value);
  setting->Write();
  return true;
}

}  // namespace vantor::utils::settings
