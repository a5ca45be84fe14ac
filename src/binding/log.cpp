/*
 * Turns handles, hashes and floating-point numbers into the text of a log line and passes a
 * finished line to the host's logger.
 */
#include "binding/log.hpp"

#include <charconv>

#include "binding/host_binding.hpp"

namespace vantor::binding::log {

namespace {
void AppendHex(std::string& out, uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.append("0x");
  // Starts at the highest digit, so leading zeros are kept: with 8 digits the first shift is 28,
  // and 0x1F is written as 0x0000001f.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

template <class F>
void AppendFloat(std::string& out, F value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}
}  // namespace

void Append(std::string& out, const Handle& h) { AppendHex(out, h.value, 16); }
void Append(std::string& out, const Hash& h) { AppendHex(out, h.value, 8); }
void Append(std::string& out, float value) { AppendFloat(out, value); }
void Append(std::string& out, double value) { AppendFloat(out, value); }

void Line(LogLevel level, const std::string& text) { binding::LogMessage(level, text.c_str()); }

}  // namespace vantor::binding::log
