#pragma once
// Data formats of resources and views. The host numbers them as DXGI does
// (R16_UINT is 57, R32_UINT 42, the block-compressed formats 70-84 and 94-99)
// and gives the formats DXGI lacks four-character codes; both are declared,
// together with the properties the add-on needs: whether a format is
// block-compressed and how many bytes one row of a given width takes.
#include <cstdint>

namespace vantor::host {

enum class format : uint32_t {
  unknown = 0,
  r32g32b32a32_typeless = 1,
  r32g32b32a32_float = 2,
  r32g32b32a32_uint = 3,
  r32g32b32a32_sint = 4,
  r32g32b32_typeless = 5,
  r32g32b32_float = 6,
  r32g32b32_uint = 7,
  r32g32b32_sint = 8,
  r16g16b16a16_typeless = 9,
  r16g16b16a16_float = 10,
  r16g16b16a16_unorm = 11,
  r16g16b16a16_uint = 12,
  r16g16b16a16_snorm = 13,
  r16g16b16a16_sint = 14,
  r32g32_typeless = 15,
  r32g32_float = 16,
  r32g32_uint = 17,
  r32g32_sint = 18,
  r32g8x24_typeless = 19,
  d32_float_s8x24_uint = 20,
  r32_float_x8x24_typeless = 21,
  x32_typeless_g8x24_uint = 22,
  r10g10b10a2_typeless = 23,
  r10g10b10a2_unorm = 24,
  r10g10b10a2_uint = 25,
  r11g11b10_float = 26,
  r8g8b8a8_typeless = 27,
  r8g8b8a8_unorm = 28,
  r8g8b8a8_unorm_srgb = 29,
  r8g8b8a8_uint = 30,
  r8g8b8a8_snorm = 31,
  r8g8b8a8_sint = 32,
  r16g16_typeless = 33,
  r16g16_float = 34,
  r16g16_unorm = 35,
  r16g16_uint = 36,
  r16g16_snorm = 37,
  r16g16_sint = 38,
  r32_typeless = 39,
  d32_float = 40,
  r32_float = 41,
  r32_uint = 42,
  r32_sint = 43,
  r24g8_typeless = 44,
  d24_unorm_s8_uint = 45,
  r24_unorm_x8_typeless = 46,
  x24_typeless_g8_uint = 47,
  r8g8_typeless = 48,
  r8g8_unorm = 49,
  r8g8_uint = 50,
  r8g8_snorm = 51,
  r8g8_sint = 52,
  r16_typeless = 53,
  r16_float = 54,
  d16_unorm = 55,
  r16_unorm = 56,
  r16_uint = 57,
  r16_snorm = 58,
  r16_sint = 59,
  r8_typeless = 60,
  r8_unorm = 61,
  r8_uint = 62,
  r8_snorm = 63,
  r8_sint = 64,
  a8_unorm = 65,
  r1_unorm = 66,
  r9g9b9e5_sharedexp = 67,
  r8g8_b8g8_unorm = 68,
  g8r8_g8b8_unorm = 69,
  bc1_typeless = 70,
  bc1_unorm = 71,
  bc1_unorm_srgb = 72,
  bc2_typeless = 73,
  bc2_unorm = 74,
  bc2_unorm_srgb = 75,
  bc3_typeless = 76,
  bc3_unorm = 77,
  bc3_unorm_srgb = 78,
  bc4_typeless = 79,
  bc4_unorm = 80,
  bc4_snorm = 81,
  bc5_typeless = 82,
  bc5_unorm = 83,
  bc5_snorm = 84,
  b5g6r5_unorm = 85,
  b5g5r5a1_unorm = 86,
  b8g8r8a8_unorm = 87,
  b8g8r8x8_unorm = 88,
  r10g10b10_xr_bias_a2_unorm = 89,
  b8g8r8a8_typeless = 90,
  b8g8r8a8_unorm_srgb = 91,
  b8g8r8x8_typeless = 92,
  b8g8r8x8_unorm_srgb = 93,
  bc6h_typeless = 94,
  bc6h_ufloat = 95,
  bc6h_sfloat = 96,
  bc7_typeless = 97,
  bc7_unorm = 98,
  bc7_unorm_srgb = 99,
  b4g4r4a4_unorm = 115,
  a4b4g4r4_unorm = 191,

  // Formats without a DXGI number (OpenGL, Vulkan, Direct3D 9), numbered by the
  // host with four-character codes.
  l8_unorm = 0x3030384C,
  l8a8_unorm = 0x3038414C,
  l16_unorm = 0x3036314C,
  l16a16_unorm = 0x3631414C,
  r8g8b8_typeless = 0x42475230,
  r8g8b8_unorm = 0x42475231,
  r8g8b8_uint = 0x42475232,
  r8g8b8_snorm = 0x42475233,
  r8g8b8_sint = 0x42475234,
  r8g8b8_unorm_srgb = 0x42475235,
  b8g8r8_typeless = 0x52474230,
  b8g8r8_unorm = 0x52474231,
  b8g8r8_unorm_srgb = 0x52474235,
  r8g8b8x8_unorm = 0x424757B9,
  r8g8b8x8_unorm_srgb = 0x424757BA,
  b10g10r10a2_typeless = 0x42475330,
  b10g10r10a2_unorm = 0x42475331,
  b10g10r10a2_uint = 0x42475332,
  r16g16b16_typeless = 0x42475430,
  r16g16b16_unorm = 0x42475431,
  r16g16b16_uint = 0x42475432,
  r16g16b16_snorm = 0x42475433,
  r16g16b16_sint = 0x42475434,
  r16g16b16_float = 0x42475435,
  b5g5r5x1_unorm = 0x424757B5,
  s8_uint = 0x30303853,
  d16_unorm_s8_uint = 0x38363144,
  d24_unorm_x8_uint = 0x38343244,
  intz = 0x5A544E49,
};

// BC1 to BC5 (70-84) and BC6H, BC7 (94-99): data in 4x4 blocks.
constexpr bool is_block_compressed(format f) noexcept {
  const auto v = static_cast<uint32_t>(f);
  return (v >= 70 && v <= 84) || (v >= 94 && v <= 99);
}

namespace detail {
// Bytes per element and pixels per element across a row, for formats whose
// rows are whole elements. {0, 0} for unknown and planar-opaque formats.
struct row_element {
  uint32_t bytes;
  uint32_t pixels;
};
constexpr row_element row_element_of(format f) noexcept {
  const auto v = static_cast<uint32_t>(f);
  if (v >= 1 && v <= 4) return {16, 1};
  if (v >= 5 && v <= 8) return {12, 1};
  if (v >= 9 && v <= 22) return {8, 1};
  if (v >= 23 && v <= 47) return {4, 1};
  if (v >= 48 && v <= 59) return {2, 1};
  if (v >= 60 && v <= 65) return {1, 1};
  if (v == 66) return {1, 8};  // one bit per pixel
  if (v == 67) return {4, 1};
  if (v == 68 || v == 69) return {4, 2};  // two pixels share one 4-byte element
  if (v >= 70 && v <= 72) return {8, 4};  // BC1: 8 bytes per 4x4 block
  if (v >= 73 && v <= 78) return {16, 4};
  if (v >= 79 && v <= 81) return {8, 4};  // BC4
  if (v >= 82 && v <= 84) return {16, 4};
  if (v == 85 || v == 86) return {2, 1};
  if (v >= 87 && v <= 93) return {4, 1};
  if (v >= 94 && v <= 99) return {16, 4};
  if (v == 115) return {2, 1};              // B4G4R4A4
  if (v == 191) return {2, 1};
  switch (f) {
    case format::l8_unorm:
    case format::s8_uint:
      return {1, 1};
    case format::l8a8_unorm:
    case format::l16_unorm:
    case format::b5g5r5x1_unorm:
      return {2, 1};
    case format::r8g8b8_typeless:
    case format::r8g8b8_unorm:
    case format::r8g8b8_uint:
    case format::r8g8b8_snorm:
    case format::r8g8b8_sint:
    case format::r8g8b8_unorm_srgb:
    case format::b8g8r8_typeless:
    case format::b8g8r8_unorm:
    case format::b8g8r8_unorm_srgb:
      return {3, 1};
    case format::l16a16_unorm:
    case format::r8g8b8x8_unorm:
    case format::r8g8b8x8_unorm_srgb:
    case format::b10g10r10a2_typeless:
    case format::b10g10r10a2_unorm:
    case format::b10g10r10a2_uint:
    case format::d24_unorm_x8_uint:
    case format::intz:
      return {4, 1};
    case format::r16g16b16_typeless:
    case format::r16g16b16_unorm:
    case format::r16g16b16_uint:
    case format::r16g16b16_snorm:
    case format::r16g16b16_sint:
    case format::r16g16b16_float:
      return {6, 1};
    default:
      return {0, 0};
  }
}
}  // namespace detail

// Bytes of one row of `width` pixels (for block-compressed formats: one row of
// blocks). 0 for formats without a defined row layout.
constexpr uint32_t format_row_pitch(format f, uint32_t width) noexcept {
  const detail::row_element e = detail::row_element_of(f);
  if (e.bytes == 0) return 0;
  return (width + e.pixels - 1) / e.pixels * e.bytes;
}

// Rows of data of a subresource `height` pixels high.
constexpr uint32_t format_row_count(format f, uint32_t height) noexcept {
  return is_block_compressed(f) ? (height + 3) / 4 : height;
}

static_assert(static_cast<uint32_t>(format::r32_uint) == 42 && static_cast<uint32_t>(format::r16_uint) == 57);
static_assert(!is_block_compressed(format::g8r8_g8b8_unorm) && is_block_compressed(format::bc1_typeless) &&
              is_block_compressed(format::bc5_snorm) && !is_block_compressed(format::b5g6r5_unorm) &&
              is_block_compressed(format::bc6h_typeless) && is_block_compressed(format::bc7_unorm_srgb) &&
              !is_block_compressed(format::b4g4r4a4_unorm));
static_assert(format_row_pitch(format::r16g16b16_float, 10) == 60 && format_row_pitch(format::l8_unorm, 7) == 7 &&
              format_row_pitch(format::intz, 2) == 8);

}  // namespace vantor::host
