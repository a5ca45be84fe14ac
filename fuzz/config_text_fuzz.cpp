// The configuration-text number parser: whatever the host hands back, a float
// read is a number (never NaN), a saved float reads back bit for bit, and the
// integer reader agrees with a plain reading of "optional '-', digits".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "utils/settings/config_text.hpp"
#include "require.hpp"

namespace {

using vantor::utils::settings::FloatToText;
using vantor::utils::settings::TextToFloat;
using vantor::utils::settings::TextToInt;

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// What a saved value must read back as: the same float, bit for bit.
void RequireRoundTrip(float value) {
  if (!std::isfinite(value)) return;  // never stored: the reader refuses NaN and infinities
  const std::string text = FloatToText(value);
  const std::optional<float> back = TextToFloat(text);
  Require(back.has_value() && Bits(*back) == Bits(value));
}

std::optional<int32_t> ReferenceInt(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // past the range either way
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<float> read = TextToFloat(text);
  if (read) {
    Require(!std::isnan(*read));
    // No leading blanks or plus sign.
    Require(text[0] != ' ' && text[0] != '\t' && text[0] != '+');
    RequireRoundTrip(*read);
  }

  Require(TextToInt(text) == ReferenceInt(text));

  if (size >= sizeof(float)) {
    float value;
    std::memcpy(&value, data, sizeof(value));
    RequireRoundTrip(value);
  }
  return 0;
}
