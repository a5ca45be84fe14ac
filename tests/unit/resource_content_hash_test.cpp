// Content hashes of 2-D texture data and the row pitches they fall back on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "host/format.hpp"
#include "utils/resource/resource.hpp"
#include "utils/shader/shader_hash.hpp"

namespace {

namespace host = vantor::host;
using host::format;
using vantor::utils::resource::ComputeContentHash;
using vantor::utils::resource::ContentHash;
using vantor::utils::shader::ComputeHash;
using vantor::utils::resource::HashSource;

// Checks the content hash of 2-D texture data, and the row pitch and row count helpers behind it,
// against tables of literal expected values. The tests build a description with Texture2d, pass
// bytes and pitches in a subresource_data and read the result from a ContentHash the caller owns.
// The cases go from the pitch a format implies, to the level size and byte count that follow from
// it, to where reading stops, to the input that is refused.
host::resource_desc Texture2d(uint32_t width, uint32_t height, format f, uint16_t levels = 1) {
  return host::resource_desc(host::resource_type::texture_2d, width, height, 1, levels, f, 1,
                             host::memory_heap::gpu_only, host::resource_usage::shader_resource);
}

TEST(ResourceContentHash, RowPitchTableCountsBlockCompressedFormatsInBlocks) {
  struct Case {
    format f;
    uint32_t width;
    uint32_t pitch;
  };
  // Widths that do not divide evenly show the rounding: 9 pixels at 1 bit take 2 bytes, 3 pixels
  // of r8g8_b8g8 take two 4-byte pairs, and 17 pixels of bc7 take 5 blocks of 16 bytes, so 80. A
  // format without a known layout gives 0.
  const Case cases[] = {
      {format::r32g32b32a32_float, 3, 48}, {format::r32g32b32_float, 3, 36},  {format::r16g16b16a16_float, 5, 40},
      {format::r10g10b10a2_unorm, 7, 28},  {format::r8g8b8a8_unorm, 5, 20},    {format::b8g8r8a8_unorm_srgb, 2, 8},
      {format::r8g8_unorm, 3, 6},          {format::r16_float, 9, 18},        {format::r8_unorm, 13, 13},
      {format::r1_unorm, 9, 2},            {format::r8g8_b8g8_unorm, 3, 8},   {format::b5g6r5_unorm, 4, 8},
      {format::bc1_unorm, 1, 8},           {format::bc1_unorm, 5, 16},        {format::bc3_unorm_srgb, 8, 32},
      {format::bc4_snorm, 9, 24},          {format::bc5_unorm, 4, 16},        {format::bc6h_ufloat, 6, 32},
      {format::bc7_unorm, 17, 80},         {format::unknown, 16, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::format_row_pitch(c.f, c.width), c.pitch) << "format " << static_cast<uint32_t>(c.f);
  }
  // Block formats count rows of 4x4 blocks: 5 pixel rows need 2 of them and 4 need 1, while rgba8
  // keeps its 5 rows.
  EXPECT_EQ(host::format_row_count(format::bc7_unorm, 5), 2u);
  EXPECT_EQ(host::format_row_count(format::bc1_unorm, 4), 1u);
  EXPECT_EQ(host::format_row_count(format::r8g8b8a8_unorm, 5), 5u);
}

TEST(ResourceContentHash, LengthFollowsTheLevelThePitchesAndTheFormat) {
  std::vector<uint8_t> bytes(4096);
  // The values wrap after 255 and so repeat every 256 bytes; the longest case reads 784 of the
  // 4096.
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  struct Case {
    const char* name;
    host::resource_desc desc;
    uint32_t subresource;
    // 0 leaves the pitch to be derived from the format and the level's width.
    uint32_t row_pitch;    // given with the data
    uint32_t slice_pitch;  // given with the data
    uint32_t width, height, pitch;
    uint64_t length;
  };
  // The length is pitch * (rows - 1) plus one tight row: 256 * 3 + 16 = 784 for padded rgba8, and
  // 64 + 16 = 80 for the two block rows of bc1. A subresource index counts levels first, then
  // layers, so with 5 levels index 6 is layer 1, level 1, which is 8x4. Level 4 of 16x8 would have
  // height 0 and is held at 1.
  const Case cases[] = {
      {"rgba8 4x4", Texture2d(4, 4, format::r8g8b8a8_unorm), 0, 0, 0, 4, 4, 16, 64},
      {"padded rows end with the last row", Texture2d(4, 4, format::r8g8b8a8_unorm), 0, 256, 0, 4, 4, 256, 784},
      {"slice pitch of 2-D data is ignored", Texture2d(4, 4, format::r8g8b8a8_unorm), 0, 0, 100, 4, 4, 16, 64},
      {"bc1 padded block rows", Texture2d(8, 8, format::bc1_unorm), 0, 64, 0, 8, 8, 64, 80},
      {"mip level 2 of 16x8", Texture2d(16, 8, format::r16_float, 5), 2, 0, 0, 4, 2, 8, 16},
      {"level clamps at 1 pixel", Texture2d(16, 8, format::r16_float, 5), 4, 0, 0, 1, 1, 2, 2},
      {"array layer 1, level 1", Texture2d(16, 8, format::r16_float, 5), 6, 0, 0, 8, 4, 16, 64},
      {"bc1 8x8 in blocks", Texture2d(8, 8, format::bc1_unorm), 0, 0, 0, 8, 8, 16, 32},
      {"bc7 5x5 rounds up to blocks", Texture2d(5, 5, format::bc7_unorm), 0, 0, 0, 5, 5, 32, 64},
      {"levels 0 counts as 1", Texture2d(4, 2, format::r8_unorm, 0), 3, 0, 0, 4, 2, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::subresource_data data{bytes.data(), c.row_pitch, c.slice_pitch};
    ContentHash hash;
    // Stops the test on failure, since the fields checked below are only filled in on success.
    ASSERT_TRUE(ComputeContentHash(c.desc, &data, c.subresource, HashSource::update, true, &hash));
    EXPECT_EQ(hash.width, c.width);
    EXPECT_EQ(hash.height, c.height);
    EXPECT_EQ(hash.depth, 1u);
    EXPECT_EQ(hash.row_pitch, c.pitch);
    EXPECT_EQ(hash.byte_length, c.length);
    EXPECT_EQ(hash.hashed_length, c.length);
    // The bytes are hashed as one run, so the padding between rows counts too; only what follows
    // the last row is left out.
    EXPECT_EQ(hash.crc32, ComputeHash(bytes.data(), static_cast<size_t>(c.length)));
    EXPECT_EQ(hash.subresource, c.subresource);
    EXPECT_EQ(hash.source, HashSource::update);
    EXPECT_EQ(hash.format, c.desc.texture.format);
    EXPECT_EQ(hash.full_update, 1);
  }
}

// The game's buffer holds exactly the rows it describes: a garbage slice pitch
// or the padding a row pitch implies after the last row is never read (the
// sanitize build reports a heap-buffer-overflow otherwise).
TEST(ResourceContentHash, ReadsNoByteAfterTheLastRow) {
  struct Case {
    const char* name;
    uint32_t row_pitch, slice_pitch;
    size_t size;  // bytes the game allocated
  };
  // Padded rows need 256 * 3 + 16 = 784 bytes, not 256 * 4 = 1024, and no slice pitch may raise
  // that number.
  const Case cases[] = {
      {"tight rows, garbage slice pitch", 16, 4096, 64},
      {"padded rows, no slice pitch", 256, 0, 256 * 3 + 16},
      {"padded rows, garbage slice pitch", 256, 1u << 20, 256 * 3 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = std::make_unique<uint8_t[]>(c.size);  // exact heap block
    std::memset(bytes.get(), 7, c.size);
    const host::subresource_data data{bytes.get(), c.row_pitch, c.slice_pitch};
    ContentHash hash;
    ASSERT_TRUE(ComputeContentHash(Texture2d(4, 4, format::r8g8b8a8_unorm), &data, 0, HashSource::initial_data, true,
                                   &hash));
    // Equality with the allocated size means that the length reaches the last byte of the block
    // and goes no further.
    EXPECT_EQ(hash.byte_length, c.size);
    EXPECT_EQ(hash.crc32, ComputeHash(bytes.get(), c.size));
  }
}

TEST(ResourceContentHash, OnlyFullDataOfSized2dTexturesWithAKnownLayoutIsHashed) {
  // More than the 64 bytes a 4x4 rgba8 level takes, so a refusal comes from what the case changes
  // and not from short data.
  std::vector<uint8_t> bytes(256, 1);
  const host::subresource_data data{bytes.data(), 0, 0};
  // The pitches fit a 4x4 rgba8 level; only the pointer is missing.
  const host::subresource_data no_bytes{nullptr, 16, 64};
  const host::resource_desc buffer(256, 0, host::memory_heap::gpu_only, host::resource_usage::shader_resource);
  // Starts from a description that would be hashed and changes nothing but the type.
  auto texture_3d = Texture2d(4, 4, format::r8g8b8a8_unorm);
  texture_3d.type = host::resource_type::texture_3d;
  struct Case {
    const char* name;
    host::resource_desc desc;
    const host::subresource_data* data;
    bool full;
  };
  const Case cases[] = {
      {"partial update", Texture2d(4, 4, format::r8g8b8a8_unorm), &data, false},
      {"no data", Texture2d(4, 4, format::r8g8b8a8_unorm), nullptr, true},
      {"data without bytes", Texture2d(4, 4, format::r8g8b8a8_unorm), &no_bytes, true},
      {"zero width", Texture2d(0, 4, format::r8g8b8a8_unorm), &data, true},
      {"zero height", Texture2d(4, 0, format::r8g8b8a8_unorm), &data, true},
      {"unknown format", Texture2d(4, 4, format::unknown), &data, true},
      {"format without a row layout", Texture2d(4, 4, format::d16_unorm_s8_uint), &data, true},
      {"buffer", buffer, &data, true},
      {"3D texture", texture_3d, &data, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentHash hash;
    // A marker value that shows whether a refused call wrote to the output.
    hash.crc32 = 0x12345678;
    EXPECT_FALSE(ComputeContentHash(c.desc, c.data, 0, HashSource::initial_data, c.full, &hash));
    EXPECT_EQ(hash.crc32, 0x12345678u);  // untouched
  }
}

}  // namespace
