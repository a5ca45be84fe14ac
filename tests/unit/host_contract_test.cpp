// Run-time checks of the host contract's helpers; sizes, offsets and values
// are checked at compile time in the headers.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/host.hpp"
#include "testhost/fake_device.hpp"

namespace vantor::host {
namespace {

// Follows one object through a private data slot: creation constructs it and stores its address,
// and destruction deletes it and empties the slot. The identifier and the device together select
// the slot.
TEST(HostContract, TypedPrivateDataHelpersOwnTheirObject) {
  struct Counted {
    // The counter goes up here and down in the destructor, so it shows whether the helpers really
    // construct and delete the object.
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() { --*alive_; }
    int* alive_;
  };
  const Guid id{0x69CC992C, 0x1DE8, 0x424C, {0x82, 0xA6, 0x72, 0x3F, 0x25, 0x16, 0x5A, 0x7B}};
  Guid other = id;
  // Flips the lowest bit of the last byte, 0x7B to 0x7A, so a comparison that stopped before the
  // end of the identifier would confuse the two.
  other.data4[7] ^= 1;
  testhost::FakeDevice first(device_api::d3d12), second(device_api::d3d12);
  Device* device = &first;

  int alive = 0;
  Counted& object = device->create_private_data<Counted>(id, &alive);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(device->get_private_data<Counted>(id), &object);
  uint64_t raw = 0;
  device->get_private_data(id, &raw);
  EXPECT_EQ(raw, reinterpret_cast<uintptr_t>(&object)) << "the slot holds the object's address";
  EXPECT_EQ(device->get_private_data<Counted>(other), nullptr) << "slots are per identifier";
  EXPECT_EQ(static_cast<Device*>(&second)->get_private_data<Counted>(id), nullptr) << "slots are per object";

  device->destroy_private_data<Counted>(id);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(device->get_private_data<Counted>(id), nullptr);
  device->destroy_private_data<Counted>(id);  // an empty slot: nothing to delete
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(first.PrivateDataCount(), 0u);
}

TEST(HostContract, FormatRowPitch) {
  struct Case {
    format f;
    uint32_t width, row_pitch, height, rows;
  };
  // Block-compressed formats round up to whole 4x4 blocks: bc3 at 13 by 13 takes 4 blocks of 16
  // bytes, a pitch of 64, and 4 rows. r1 rounds 9 pixels up to 2 bytes, and g8r8_g8b8 stores
  // pixels in pairs of 4 bytes, so width 3 needs 8. An unknown format has pitch 0 but keeps its
  // row count.
  const Case cases[] = {
      {format::r8g8b8a8_unorm, 1920, 7680, 1080, 1080},
      {format::r32g32b32a32_float, 3, 48, 5, 5},
      {format::r32g32b32_float, 3, 36, 1, 1},
      {format::r16g16b16a16_float, 64, 512, 64, 64},
      {format::r10g10b10a2_unorm, 7, 28, 7, 7},
      {format::b5g6r5_unorm, 5, 10, 5, 5},
      {format::r8_unorm, 13, 13, 13, 13},
      {format::r1_unorm, 9, 2, 9, 9},
      {format::g8r8_g8b8_unorm, 3, 8, 3, 3},
      {format::r16g16b16_float, 5, 30, 5, 5},
      {format::b8g8r8_unorm_srgb, 3, 9, 3, 3},
      {format::l8a8_unorm, 3, 6, 3, 3},
      {format::intz, 3, 12, 3, 3},
      {format::bc1_unorm, 1920, 3840, 1080, 270},
      {format::bc1_unorm, 1, 8, 1, 1},
      {format::bc3_unorm, 13, 64, 13, 4},
      {format::bc4_snorm, 8, 16, 8, 2},
      {format::bc7_unorm_srgb, 5, 32, 6, 2},
      {format::bc6h_ufloat, 4, 16, 4, 1},
      {format::unknown, 16, 0, 16, 16},
  };
  for (const Case& c : cases) {
    // Names the format in a failure message, since every row runs through the same two checks.
    SCOPED_TRACE(testing::Message() << "format " << static_cast<uint32_t>(c.f));
    EXPECT_EQ(format_row_pitch(c.f, c.width), c.row_pitch);
    EXPECT_EQ(format_row_count(c.f, c.height), c.rows);
  }
}

TEST(HostContract, DescriptorElementSizeFollowsType) {
  uint32_t count = 0;
  // Runs past the last valid type on purpose, so that values outside the enumeration are seen to
  // give 0.
  for (uint32_t t = 0; t <= 12; ++t) {
    const size_t size = descriptor_element_size(static_cast<descriptor_type>(t));
    if (size != 0) ++count;
    if (t == 8 || t == 9 || t > 10) {
      EXPECT_EQ(size, 0u) << "type " << t << " does not exist";
    }
  }
  // Of the 13 values tried, 8, 9, 11 and 12 must give 0. A count of 9 therefore means that each
  // remaining type has a size.
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(descriptor_element_size(descriptor_type::constant_buffer), sizeof(buffer_range));
  EXPECT_EQ(descriptor_element_size(descriptor_type::sampler_with_resource_view), 16u);
  EXPECT_EQ(descriptor_element_size(descriptor_type::acceleration_structure), sizeof(resource_view));
}

}  // namespace
}  // namespace vantor::host
