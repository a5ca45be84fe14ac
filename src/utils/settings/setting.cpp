/*
 * Moves a settings row's number or text between the row and the memory it feeds, and builds rows
 * by layering partial records. SetValue and Reset change the row alone; Write then pushes the
 * result out through parse, as bits merged into the slot, or as terminated text. No lock is taken
 * here, so a caller sharing rows between threads must hold one across both the change and the
 * write.
 */
#include "utils/settings/setting.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantor::utils::settings {

namespace {

// An absent optional leaves the field as it was, while a present but empty string still replaces
// it.
template <class T>
void Override(T& field, const std::optional<T>& given) {
  if (given.has_value()) field = *given;
}

// Copies the bytes, because a plain conversion would change them: a slot holding 1.0f reads as
// 0x3F800000, not 1.
uint32_t LoadBits(const float* slot) {
  uint32_t bits;
  std::memcpy(&bits, slot, sizeof(bits));
  return bits;
}

void StoreBits(float* slot, uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  *slot = value;
}

// The sign is tested before the cast, so -1 is never compared as a huge unsigned number. A count
// of 0 accepts no index.
bool IsChoiceIndex(int64_t index, size_t count) { return index >= 0 && static_cast<uint64_t>(index) < count; }

}  // namespace

bool CarriesValue(SettingValueType type) {
  switch (type) {
    case SettingValueType::floating:
    case SettingValueType::integer:
    case SettingValueType::boolean:
    case SettingValueType::string:
      return true;
    default:
      return false;
  }
}

int32_t TruncateToInt(float value) {
  // Written as a negated range so that NaN, which fails both comparisons, lands here too. The
  // upper bound is exclusive because 2147483647 has no exact float; casting anything outside the
  // range would be undefined.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float Setting::GetValue() const {
  switch (value_type) {
    case SettingValueType::integer:
      return static_cast<float>(value_as_int);
    case SettingValueType::boolean:
      // Any non-zero integer counts as on, so a stored 5 still reaches parse as 1.
      return value_as_int != 0 ? 1.0f : 0.0f;
    case SettingValueType::button:
    case SettingValueType::label:
    case SettingValueType::bullet:
    case SettingValueType::text:
    case SettingValueType::text_nowrap:
    case SettingValueType::custom:
    case SettingValueType::string:
      return 0.0f;
    case SettingValueType::floating:
    default:
      return value;
  }
}

float Setting::GetMax() const {
  // Three labels give 2. The empty test also keeps size() - 1 from wrapping around.
  if (value_type == SettingValueType::integer && !labels.empty()) return static_cast<float>(labels.size() - 1);
  if (value_type == SettingValueType::boolean) return 1.0f;
  return max;
}

void Setting::Write() {
  if (value_type == SettingValueType::string) {
    if (string_binding == nullptr || string_binding_size == 0) return;
    // One byte stays reserved for the terminator: a buffer of 8 takes at most 7 characters. The
    // zero-size return above keeps this subtraction from wrapping.
    const size_t length = std::min(string_binding_size - 1, string_value.size());
    std::memcpy(string_binding, string_value.data(), length);
    string_binding[length] = '\0';
    return;
  }
  if (binding == nullptr) return;
  if (choice_masks.empty()) {
    *binding = parse(GetValue());
    return;
  }
  // The slot is a bit field: set the chosen choice's bits, clear the bits that
  // belong only to the other choices, keep everything else.
  int64_t chosen = value_as_int;
  // With three masks, a value of 5 falls back to the default's index. Only the local copy changes;
  // the row keeps its 5.
  if (!IsChoiceIndex(chosen, choice_masks.size())) chosen = TruncateToInt(default_value);
  if (!IsChoiceIndex(chosen, choice_masks.size())) return;  // nothing sensible to write
  uint32_t others = 0;
  for (size_t i = 0; i < choice_masks.size(); ++i) {
    if (static_cast<int64_t>(i) != chosen) others |= choice_masks[i];
  }
  const uint32_t mask = choice_masks[static_cast<size_t>(chosen)];
  // The chosen mask is merged last so that bits it shares with other choices survive the clearing.
  // With masks 0x3 and 0x6, choice 0 and a slot of 0x16, clearing 0x6 leaves 0x10 and the result
  // is 0x13.
  StoreBits(binding, mask | (LoadBits(binding) & ~others));
}

void Setting::Reset() {
  if (value_type == SettingValueType::string) {
    // A bound row still reports its old text through CurrentText until Write copies this into the
    // buffer.
    string_value = default_string;
    return;
  }
  SetValue(default_value);
}

void Setting::SetValue(float number) {
  value = number;
  // Both forms are kept in step without clamping to min or max: 2.9 stores 2.9 and 2.
  value_as_int = TruncateToInt(number);
}

std::string Setting::CurrentText() const {
  if (string_binding != nullptr && string_binding_size != 0) {
    // The search stops at the buffer's size, so text that fills it without a terminator is taken
    // whole.
    const void* end = std::memchr(string_binding, '\0', string_binding_size);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - string_binding)
                                         : string_binding_size;
    return std::string(string_binding, length);
  }
  return string_value;
}

Setting* AssembleSetting(std::span<const SettingConfig* const> configs) {
  // Held by a unique_ptr so that a copy that throws below does not leak the half-built row.
  auto setting = std::make_unique<Setting>();
  for (const SettingConfig* config : configs) {
    if (config == nullptr) continue;
    const SettingConfig& c = *config;
    Override(setting->key, c.key);
    Override(setting->binding, c.binding);
    Override(setting->string_binding, c.string_binding);
    Override(setting->string_binding_size, c.string_binding_size);
    Override(setting->value_type, c.value_type);
    Override(setting->default_value, c.default_value);
    Override(setting->default_string, c.default_string);
    Override(setting->can_reset, c.can_reset);
    Override(setting->label, c.label);
    Override(setting->section, c.section);
    Override(setting->group, c.group);
    Override(setting->tooltip, c.tooltip);
    Override(setting->hint, c.hint);
    Override(setting->display_flags, c.display_flags);
    // The row's tint is itself optional, so Override could not deduce one type for both arguments.
    if (c.tint.has_value()) setting->tint = c.tint;
    Override(setting->min, c.min);
    Override(setting->max, c.max);
    Override(setting->format, c.format);
    Override(setting->input_flags, c.input_flags);
    Override(setting->is_enabled, c.is_enabled);
    Override(setting->parse, c.parse);
    Override(setting->on_change, c.on_change);
    Override(setting->on_change_value, c.on_change_value);
    Override(setting->on_click, c.on_click);
    Override(setting->on_draw, c.on_draw);
    Override(setting->is_global, c.is_global);
    Override(setting->is_visible, c.is_visible);
    // A later list replaces the earlier one whole; labels are not appended.
    if (!c.labels.empty()) setting->labels = c.labels;
  }
  // The current values keep the constructor's; the first load sets them.
  return setting.release();
}

Setting* AssembleSetting(std::initializer_list<const SettingConfig*> configs) {
  return AssembleSetting(std::span<const SettingConfig* const>(configs.begin(), configs.size()));
}

}  // namespace vantor::utils::settings
