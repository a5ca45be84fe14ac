#pragma once
// Shader code with a chosen CRC-32, so that tests can play the game's shaders:
// the add-on recognises a shader only by the CRC-32 (zlib/IEEE: reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, result inverted) of its
// code bytes. Four bytes computed from the prefix are appended so that the
// whole code hashes to the target.
//
//   std::vector<uint8_t> code = ShaderCodeWithCrc(0x2adf1b15);
//   // Crc32(code) == 0x2adf1b15
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantor::testhost {

// CRC-32 of `bytes` as defined above.
uint32_t Crc32(std::span<const uint8_t> bytes);

// `prefix` followed by the four bytes that make the CRC-32 of the whole
// equal `target`. Any prefix (also an empty one) and any target work.
std::vector<uint8_t> ShaderCodeWithCrc(uint32_t target, std::span<const uint8_t> prefix);
// The same with a text prefix; the default tells dumps of fake shaders apart.
std::vector<uint8_t> ShaderCodeWithCrc(uint32_t target, std::string_view prefix = "vantor test shader code");

}  // namespace vantor::testhost
