#include "utils/settings/config_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vantor::utils::settings {

std::string FloatToText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::optional<float> TextToFloat(std::string_view text) {
  float value = 0.0f;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec != std::errc()) return std::nullopt;
  // A stored "nan" would pass every bound check unchanged; it counts as no number.
  if (std::isnan(value)) return std::nullopt;
  return value;
}

std::optional<int32_t> TextToInt(std::string_view text) {
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace vantor::utils::settings
