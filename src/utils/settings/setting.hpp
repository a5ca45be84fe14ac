#pragma once
// One row of the user's settings: a value with its bounds and texts, the shader
// field it feeds, how the overlay draws it, and the callbacks that give it
// behaviour. Rows are assembled from optional configuration records (templates
// and per-game overrides), built once and never freed while the add-on is loaded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::utils::settings {

enum class SettingValueType : uint8_t {
  floating = 0,  // a number, drawn as a float slider
  integer = 1,
  boolean = 2,
  button = 3,
  label = 4,
  bullet = 5,
  text = 6,
  text_nowrap = 7,
  custom = 8,
  string = 9,
};

// display_flags bits.
inline constexpr uint8_t kDisplaySegmented = 0x1;  // integer/boolean rows drawn as segment buttons
inline constexpr uint8_t kDisplayWrapLabels = 0x2;  // segment labels word-wrapped

// True for the kinds that carry a value (and are stored).
bool CarriesValue(SettingValueType type);

// Optional fields from which a Setting is assembled; a present field overrides
// the same field of the records before it.
struct SettingConfig {
  std::optional<std::string> key;
  std::optional<float*> binding;
  std::optional<char*> string_binding;
  std::optional<size_t> string_binding_size;
  std::optional<SettingValueType> value_type;
  std::optional<float> default_value;
  std::optional<std::string> default_string;
  std::optional<bool> can_reset;
  std::optional<std::string> label;
  std::optional<std::string> section;
  std::optional<std::string> group;
  std::optional<std::string> tooltip;
  std::optional<std::string> hint;
  std::optional<uint8_t> display_flags;
  std::optional<uint32_t> tint;
  std::optional<float> min;
  std::optional<float> max;
  std::optional<std::string> format;
  std::optional<uint32_t> input_flags;
  std::optional<std::function<bool()>> is_enabled;
  std::optional<std::function<float(float)>> parse;
  std::optional<std::function<void()>> on_change;
  std::optional<std::function<void(float, float)>> on_change_value;
  std::optional<std::function<bool()>> on_click;
  std::optional<std::function<bool()>> on_draw;
  std::optional<bool> is_global;
  std::optional<std::function<bool()>> is_visible;
  // An empty list counts as absent.
  std::vector<std::string> labels;
};

class Setting {
 public:
  Setting() = default;
  // A row with a key; its label starts as a copy of the key.
  explicit Setting(std::string key_text) : key(std::move(key_text)) {}

  std::string key;
  float* binding = nullptr;
  char* string_binding = nullptr;
  size_t string_binding_size = 0;
  SettingValueType value_type = SettingValueType::floating;
  float default_value = 0.0f;
  std::string default_string;
  std::vector<uint32_t> choice_masks;
  bool can_reset = true;
  std::string label = key;
  std::string section;
  std::string group;
  std::string tooltip;
  std::string hint;
  std::vector<std::string> labels;
  // For a labelled integer row: one text per choice, shown after `tooltip`
  // for the choice the row holds (none when the list has no entry for it).
  std::vector<std::string> choice_tooltips;
  uint8_t display_flags = 0;
  std::optional<uint32_t> tint;
  float min = 0.0f;
  float max = 100.0f;
  std::string format = "%.0f";
  uint32_t input_flags = 0;
  std::function<bool()> is_enabled = [] { return true; };
  std::function<float(float)> parse = [](float value) { return value; };
  std::function<void()> on_change = [] {};
  std::function<void(float, float)> on_change_value = [](float, float) {};
  std::function<void(std::string_view, std::string_view)> on_change_string = [](std::string_view, std::string_view) {};
  std::function<bool()> on_click = [] { return true; };
  std::function<bool()> on_draw = [] { return false; };
  bool is_global = false;
  // False for a row that lives for the session only: no configuration value is
  // loaded into it or saved from it, a preset switch and "Reset All" leave it
  // as it is, the "Off" preset does not disable it, and each attach writes its
  // current value (the default of a freshly built table) to its binding.
  bool is_stored = true;
  std::function<bool()> is_visible = [] { return true; };
  bool before_presets = false;
  bool logarithmic = false;
  // The current value: `value` for floating rows, `value_as_int` for integer
  // and boolean rows. Code that sets a number sets both through SetValue; the
  // overlay's widgets edit the one their kind reads.
  float value = default_value;
  int32_t value_as_int = static_cast<int32_t>(default_value);
  std::string string_value;

  // The current value as the shaders see it before parse: the integer kinds
  // as floats, 0 for kinds without a value.
  float GetValue() const;
  // Upper bound: the last choice of a labelled integer row, 1 for boolean.
  float GetMax() const;
  // Sets the current value of any value kind: `value` to `number` and
  // `value_as_int` to it truncated (TruncateToInt). Writes nothing.
  void SetValue(float number);
  // Pushes the current value to `binding` (through parse or the choice masks)
  // or the current text to `string_binding`.
  void Write();
  // Back to the default value or text; the caller writes the binding.
  void Reset();
  // The current text of a string row: the bound buffer when there is one.
  std::string CurrentText() const;
};

// A new Setting assembled from the records in order; the caller owns it.
Setting* AssembleSetting(std::span<const SettingConfig* const> configs);
Setting* AssembleSetting(std::initializer_list<const SettingConfig*> configs);

// Truncates toward zero; a value outside the signed 32-bit range (or NaN)
// gives the most negative 32-bit integer, as the processor's conversion does.
int32_t TruncateToInt(float value);

}  // namespace vantor::utils::settings
