#pragma once
// Bit operators for the host's flag enums (stages, usages, resource flags).
// An enum opts in by specialising enable_bit_ops; the operators are found by
// argument-dependent lookup, so `shader_stage::vertex | shader_stage::pixel`
// works anywhere.
#include <type_traits>

namespace vantor::host {

template <class E>
struct enable_bit_ops : std::false_type {};

template <class E>
concept bit_flags = std::is_enum_v<E> && enable_bit_ops<E>::value;

template <bit_flags E>
constexpr E operator|(E a, E b) noexcept {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}
template <bit_flags E>
constexpr E operator&(E a, E b) noexcept {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}
template <bit_flags E>
constexpr E operator^(E a, E b) noexcept {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));
}
template <bit_flags E>
constexpr E operator~(E a) noexcept {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(~static_cast<U>(a));
}
template <bit_flags E>
constexpr E& operator|=(E& a, E b) noexcept {
  return a = a | b;
}
template <bit_flags E>
constexpr E& operator&=(E& a, E b) noexcept {
  return a = a & b;
}
template <bit_flags E>
constexpr E& operator^=(E& a, E b) noexcept {
  return a = a ^ b;
}

// True when `value` shares at least one bit with `bits`.
template <bit_flags E>
constexpr bool has_any(E value, E bits) noexcept {
  using U = std::underlying_type_t<E>;
  return (static_cast<U>(value) & static_cast<U>(bits)) != 0;
}
// True when every bit of `bits` is set in `value`.
template <bit_flags E>
constexpr bool has_all(E value, E bits) noexcept {
  using U = std::underlying_type_t<E>;
  return (static_cast<U>(value) & static_cast<U>(bits)) == static_cast<U>(bits);
}
template <bit_flags E>
constexpr std::underlying_type_t<E> to_bits(E value) noexcept {
  return static_cast<std::underlying_type_t<E>>(value);
}

}  // namespace vantor::host
