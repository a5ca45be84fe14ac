#pragma once
// The add-on's log lines: "<module>::<Function>(<details>)", with handles written
// as "0x" + 16 lower-case hex digits, shader hashes as "0x" + 8, and addresses and
// counts in decimal.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/addon_api.hpp"

namespace vantor::binding::log {

using vantor::host::LogLevel;

// A 64-bit handle: "0x" + 16 lower-case hex digits.
struct Handle {
  uint64_t value;
  explicit Handle(uint64_t v) : value(v) {}
  explicit Handle(const void* p) : value(reinterpret_cast<uintptr_t>(p)) {}
};
// A 32-bit shader hash: "0x" + 8 lower-case hex digits.
struct Hash {
  uint32_t value;
  explicit Hash(uint32_t v) : value(v) {}
};

void Append(std::string& out, const Handle& h);
void Append(std::string& out, const Hash& h);
inline void Append(std::string& out, std::string_view text) { out.append(text); }
inline void Append(std::string& out, const char* text) { out.append(text != nullptr ? text : ""); }
inline void Append(std::string& out, char c) { out.push_back(c); }
inline void Append(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void Append(std::string& out, T value) {
  out.append(std::to_string(value));
}
template <class E>
  requires std::is_enum_v<E>
void Append(std::string& out, E value) {
  Append(out, static_cast<std::underlying_type_t<E>>(value));
}
// Floats in the shortest text that reads back to the same value.
void Append(std::string& out, float value);
void Append(std::string& out, double value);

template <class... Parts>
std::string Format(std::string_view where, const Parts&... parts) {
  std::string line(where);
  line.push_back('(');
  (Append(line, parts), ...);
  line.push_back(')');
  return line;
}

// Writes one whole line to the host's logger.
void Line(LogLevel level, const std::string& text);

template <class... Parts>
void Error(std::string_view where, const Parts&... parts) {
  Line(LogLevel::error, Format(where, parts...));
}
template <class... Parts>
void Warn(std::string_view where, const Parts&... parts) {
  Line(LogLevel::warning, Format(where, parts...));
}
template <class... Parts>
void Info(std::string_view where, const Parts&... parts) {
  Line(LogLevel::info, Format(where, parts...));
}
template <class... Parts>
void Debug(std::string_view where, const Parts&... parts) {
  Line(LogLevel::debug, Format(where, parts...));
}

}  // namespace vantor::binding::log
