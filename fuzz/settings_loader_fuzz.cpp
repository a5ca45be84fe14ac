// The settings loader: whatever text the host's configuration holds for any
// key of any section, loading gives every row a finite value inside its
// bounds and a finite block of 19 fields; what is then saved reads back the
// same after a restart, and switching presets keeps the same guarantees.
//
// Input: records of [key byte][section byte][text up to '\n'].
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "testhost/native_addon.hpp"
#include "testhost/testhost.hpp"
#include "utils/settings/settings.hpp"
#include "require.hpp"

namespace {

namespace settings = vantor::utils::settings;
using settings::Setting;
using settings::SettingValueType;

std::vector<std::string> StoredKeys() {
  std::vector<std::string> keys;
  for (const Setting* row : vantor::game::Settings()) {
    if (!row->key.empty() && settings::CarriesValue(row->value_type)) keys.push_back(row->key);
  }
  return keys;
}

const std::string kSections[] = {"vantor", "vantor-preset1", "vantor-preset2", "vantor-preset3"};

const float* Block() { return reinterpret_cast<const float*>(&vantor::game::shader_injection); }

// Every row, the display-only ones too (Game Paper White follows the loaded peak).
void RequireLoadedValuesSound() {
  for (const Setting* row : vantor::game::Settings()) {
    if (std::getenv("VANTOR_FUZZ_VERBOSE") != nullptr)
      std::fprintf(stderr, "row %s: %g / %d in [%g, %g]\n", row->key.c_str(), row->value, row->value_as_int, row->min,
                   row->GetMax());
    switch (row->value_type) {
      case SettingValueType::floating:
        Require(std::isfinite(row->value));
        Require(row->value >= row->min && row->value <= row->GetMax());
        break;
      case SettingValueType::integer:
      case SettingValueType::boolean:
        Require(row->value_as_int >= settings::TruncateToInt(row->min) &&
                row->value_as_int <= settings::TruncateToInt(row->GetMax()));
        break;
      default:
        break;
    }
  }
  for (uint32_t i = 0; i < vantor::game::kShaderInjectDataCount; ++i) Require(std::isfinite(Block()[i]));
}

struct Snapshot {
  std::vector<float> values;
  std::vector<int32_t> ints;
  std::vector<std::string> strings;
  std::vector<uint8_t> block;

  static Snapshot Take() {
    Snapshot s;
    for (const Setting* row : vantor::game::Settings()) {
      if (row->key.empty() || !settings::CarriesValue(row->value_type)) continue;
      s.values.push_back(row->value_type == SettingValueType::floating ? row->value : 0.0f);
      s.ints.push_back(row->value_type == SettingValueType::floating ? 0 : row->value_as_int);
      s.strings.push_back(row->value_type == SettingValueType::string ? row->CurrentText() : std::string());
    }
    s.block.resize(sizeof(vantor::game::shader_injection));
    std::memcpy(s.block.data(), Block(), s.block.size());
    return s;
  }
  bool operator==(const Snapshot& other) const {
    if (strings != other.strings || ints != other.ints || block != other.block) return false;
    if (values.size() != other.values.size()) return false;
    return std::memcmp(values.data(), other.values.data(), values.size() * sizeof(float)) == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> keys = StoredKeys();
  vantor::testhost::TestHost host;  // configuration in memory

  size_t at = 0;
  while (at + 2 <= size) {
    const std::string& key = keys[data[at] % keys.size()];
    const std::string& section = kSections[data[at + 1] % 4];
    at += 2;
    const size_t end = std::string_view(reinterpret_cast<const char*>(data + at), size - at).find('\n');
    const size_t length = end == std::string_view::npos ? size - at : end;
    host.SetConfig(section, key, std::string(reinterpret_cast<const char*>(data + at), length));
    at += length + 1;
  }

  Snapshot saved;
  {
    vantor::testhost::NativeAddon addon;
    Require(addon.Load());
    RequireLoadedValuesSound();
    // What the panel saves after an edit in preset 1.
    settings::SaveSettings(settings::Scope::preset, settings::PresetSection(1));
    settings::SaveSettings(settings::Scope::global, settings::kBaseSection);
    saved = Snapshot::Take();
    for (int32_t preset : {2, 3, 0, 1}) {
      settings::SelectPreset(preset);
      RequireLoadedValuesSound();
    }
    Require(Snapshot::Take() == saved);
  }
  // A restart reads back what was saved.
  vantor::testhost::NativeAddon again;
  Require(again.Load());
  RequireLoadedValuesSound();
  Require(Snapshot::Take() == saved);
  return 0;
}
