/*
 * Checks the test host's CRC-32 and its generator of shader code with a chosen CRC-32. zlib
 * recomputes the hash of the generated code, so an error shared by Crc32 and ShaderCodeWithCrc
 * cannot hide itself.
 */
#include "testhost/shader_code.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::testhost {
namespace {

uint32_t ZlibCrc(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(ShaderCode, Crc32MatchesZlib) {
  const std::string check = "123456789";
  const std::vector<uint8_t> check_bytes(check.begin(), check.end());
  EXPECT_EQ(Crc32(check_bytes), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(Crc32({}), 0u);

  std::vector<uint8_t> bytes;
  // The shifted term varies the pattern, since i * 131 alone would repeat every 256 bytes.
  for (uint32_t i = 0; i < 4099; ++i) bytes.push_back(static_cast<uint8_t>(i * 131 + (i >> 5)));
  EXPECT_EQ(Crc32(bytes), ZlibCrc(bytes));
}

TEST(ShaderCode, AppendsFourBytesThatGiveTheTargetHash) {
  // The game's seven shaders, and targets at the edges of the value range.
  const uint32_t targets[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8, 0x4227b675,
                              0xd7e6418a, 0x00000000, 0xFFFFFFFF, 0x00000001, 0x80000000, 0xDEADBEEF};
  std::vector<uint8_t> long_prefix;
  for (uint32_t i = 0; i < 30352; ++i) long_prefix.push_back(static_cast<uint8_t>(i ^ (i >> 8)));
  const std::vector<std::vector<uint8_t>> prefixes = {{}, {0x00}, {0x44, 0x58, 0x42, 0x43}, long_prefix};

  // Four bytes suffice for any target: after a fixed prefix, the 2^32 possible endings map one to
  // one onto the 2^32 CRC values.
  for (const auto& prefix : prefixes) {
    for (uint32_t target : targets) {
      SCOPED_TRACE(testing::Message() << "target 0x" << std::hex << target << ", prefix of " << std::dec
                                      << prefix.size() << " bytes");
      const std::vector<uint8_t> code = ShaderCodeWithCrc(target, prefix);
      // This has to stop the test on failure, because std::equal would read past the end of a
      // shorter result.
      ASSERT_EQ(code.size(), prefix.size() + 4);
      EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), code.begin()));
      EXPECT_EQ(ZlibCrc(code), target);
    }
  }
}

// Different bytes under one hash let a test tell which of two shaders is in use.
TEST(ShaderCode, TextPrefixesGiveDistinctCodeForOneHash) {
  const std::vector<uint8_t> a = ShaderCodeWithCrc(0x2adf1b15, "game builder");
  const std::vector<uint8_t> b = ShaderCodeWithCrc(0x2adf1b15, "replacement builder");
  EXPECT_NE(a, b);
  EXPECT_EQ(ZlibCrc(a), 0x2adf1b15u);
  EXPECT_EQ(ZlibCrc(b), 0x2adf1b15u);
  EXPECT_EQ(ZlibCrc(ShaderCodeWithCrc(0x4227b675)), 0x4227b675u);
}

}  // namespace
}  // namespace vantor::testhost
