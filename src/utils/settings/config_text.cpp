#include "utils/settings/config_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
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
  if (result.ec == std::errc::result_out_of_range) {
    // A finite number beyond float's range ("1e39") stands for the largest float
    // of its sign, so the row clamps it to its bound; one too small ("1e-50") is 0.
    const bool negative = !text.empty() && text.front() == '-';
    bool tiny = false;
    for (const char* c = text.data(); c < result.ptr; ++c) {
      if ((*c == 'e' || *c == 'E') && c + 1 < result.ptr && c[1] == '-') tiny = true;
    }
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::max();
    return negative ? -magnitude : magnitude;
  }
  if (result.ec != std::errc()) return std::nullopt;
  // A stored "nan" or "inf" would pass every bound check or clamp to a bound no
  // one chose; neither counts as a number.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int32_t> TextToInt(std::string_view text) {
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace vantor::utils::settings
