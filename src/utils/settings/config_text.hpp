#pragma once
// How a row's value is written to and read from the host's configuration text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::utils::settings {

// The shortest decimal text that reads back to the same float ("1000", "2.4").
std::string FloatToText(float value);
// A general-format float from the start of the text (no blanks, no plus sign);
// text after the number is ignored. None when the text starts with no number,
// the number is out of the float range, or it is not a number.
std::optional<float> TextToFloat(std::string_view text);
// An optional "-" followed by decimal digits up to the first non-digit. None
// when there are no digits or the number does not fit 32 signed bits.
std::optional<int32_t> TextToInt(std::string_view text);

}  // namespace vantor::utils::settings
