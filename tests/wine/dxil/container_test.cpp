// The seven DXIL containers the build compiled and embedded, read with our own
// container reader: the format, the program they declare (compute, shader
// model 6.6, 8x8x1 threads), the resources they bind (exactly those of the
// replacement table, plus the injected constants at b13 space 50), the
// validator's digest, and the bytes the add-on embeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container.hpp"
#include "container_digest.hpp"
#include "game/replacement_shaders.hpp"
#include "tests/wine/dxil/dxil_files.hpp"

namespace {

using namespace vantor::dxil;
using vantor::dxil_tests::DxilPath;
using vantor::dxil_tests::Environment;
using vantor::dxil_tests::kProgramNames;
using vantor::dxil_tests::ReadBytes;

// Passes the register as both the lower and the upper bound, so each expected binding covers
// exactly one register. An array of resources in a program would therefore not match.
ResourceBinding Bind(ResourceType type, uint32_t reg, ResourceKind kind, uint32_t space = 0) {
  return ResourceBinding{type, space, reg, reg, kind};
}
ResourceBinding Cbv(uint32_t reg, uint32_t space = 0) {
  return Bind(ResourceType::kConstantBuffer, reg, ResourceKind::kConstantBuffer, space);
}
ResourceBinding Sampler(uint32_t reg) { return Bind(ResourceType::kSampler, reg, ResourceKind::kSampler); }
// The type defaults to a typed view. A structured buffer must pass its own type as well as its
// kind, since the two are separate fields of the binding.
ResourceBinding Srv(uint32_t reg, ResourceKind kind, ResourceType type = ResourceType::kTypedSrv) {
  return Bind(type, reg, kind);
}
ResourceBinding Uav(uint32_t reg, ResourceKind kind) { return Bind(ResourceType::kTypedUav, reg, kind); }

// The replacement table's bindings of each program, plus the injected block.
std::vector<ResourceBinding> ExpectedBindings(const std::string& name) {
  const ResourceBinding injected = Cbv(13, 50);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (name.rfind("LookupBuild", 0) == 0) {
    // The last character is the number of input tables, which works for a single digit only.
    // "LookupBuild2" gives 2 and so expects textures t0 and t1.
    const int tables = name.back() - '0';
    std::vector<ResourceBinding> bindings = {injected, Cbv(2), Uav(0, ResourceKind::kTexture3D)};
    // With no input table there is nothing to sample, so LookupBuild0 expects three bindings (b13
    // in space 50, b2 and u0), while LookupBuild1 expects five, adding s2 and t0.
    if (tables > 0) bindings.push_back(Sampler(2));
    for (int t = 0; t < tables; ++t) bindings.push_back(Srv(t, ResourceKind::kTexture3D));
    return bindings;
  }
  if (name == "CompositeBlur") {
    return {injected,
            Cbv(0),
            Cbv(2),
            Sampler(2),
            Srv(0, ResourceKind::kTexture3D),
            Srv(6, ResourceKind::kTexture2D),
            Srv(7, ResourceKind::kTexture2D),
            Srv(8, ResourceKind::kTypedBuffer),
            Srv(9, ResourceKind::kTexture2D),
            Uav(0, ResourceKind::kTexture2D),
            Uav(1, ResourceKind::kTexture2D)};
  }
  // Every name not matched above ends here, so a new program needs its own branch or it is held to
  // this list of 17 bindings.
  std::vector<ResourceBinding> lens = {injected, Cbv(2), Sampler(0), Sampler(2), Sampler(3),
                                       Srv(0, ResourceKind::kTexture3D)};
  for (uint32_t t = 1; t <= 7; ++t) lens.push_back(Srv(t, ResourceKind::kTexture2D));
  // The same register t8 is a typed buffer in CompositeBlur but a structured one here, so the two
  // lists can't share this entry.
  lens.push_back(Srv(8, ResourceKind::kStructuredBuffer, ResourceType::kStructuredSrv));
  lens.push_back(Srv(9, ResourceKind::kTexture2D));
  lens.push_back(Uav(0, ResourceKind::kTexture2D));
  lens.push_back(Uav(1, ResourceKind::kTexture2D));
  return lens;
}

// Turns bindings into sorted text, so the order in which a container lists them doesn't matter and
// a mismatch prints readably. Duplicates are kept, so a binding listed twice still fails the
// comparison.
std::vector<std::string> Described(std::vector<ResourceBinding> bindings) {
  std::vector<std::string> text;
  for (const auto& binding : bindings) text.push_back(DescribeBinding(binding));
  std::sort(text.begin(), text.end());
  return text;
}

// Runs each TEST_P below once per program name, with that program's container read from disk and
// parsed beforehand.
class ProgramContainer : public testing::TestWithParam<const char*> {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use bytes_ and
  // container_ without checking that the file was found and parsed.
  void SetUp() override {
    bytes_ = ReadBytes(DxilPath(GetParam()));
    ASSERT_FALSE(bytes_.empty()) << DxilPath(GetParam());
    std::string error;
    auto container = ReadContainer(bytes_, error);
    ASSERT_TRUE(container) << error;
    container_ = *container;
  }

  std::vector<uint8_t> bytes_;
  Container container_{};
};

// The vectors are compared in order, so an extra part, such as debug data, a missing part or a
// changed order each fails.
TEST_P(ProgramContainer, HoldsExactlyTheStrippedComputeParts) {
  std::vector<std::string> codes;
  for (const Part& part : container_.parts) codes.push_back(FourCCText(part.code));
  EXPECT_EQ(codes, (std::vector<std::string>{"SFI0", "ISG1", "OSG1", "PSV0", "HASH", "DXIL"}));
  EXPECT_EQ(container_.major_version, 1);
  EXPECT_EQ(container_.minor_version, 0);
  // Feature flags 0; empty signatures (no elements, the table right after the header).
  EXPECT_EQ(container_.Find(FourCC("SFI0"))->data.size(), 8u);
  EXPECT_TRUE(std::all_of(container_.Find(FourCC("SFI0"))->data.begin(), container_.Find(FourCC("SFI0"))->data.end(),
                          [](uint8_t b) { return b == 0; }));
  for (uint32_t signature : {FourCC("ISG1"), FourCC("OSG1")}) {
    const auto data = container_.Find(signature)->data;
    ASSERT_EQ(data.size(), 8u) << FourCCText(signature);
    // Joins the first four bytes as a little-endian number, the element count. The size assertion
    // above keeps these indices in range.
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24, 0) << FourCCText(signature);
  }
}

// The program kind is stored twice, in the DXIL part's program header and in the PSV0 part's
// runtime information. Both must say compute; the shader model is checked in the first and the
// thread group in the second.
TEST_P(ProgramContainer, DeclaresAComputeProgramOfModel66With8x8x1Threads) {
  std::string error;
  const auto program = ReadProgramHeader(container_.Find(FourCC("DXIL"))->data, error);
  ASSERT_TRUE(program) << error;
  EXPECT_EQ(program->kind, ShaderKind::kCompute);
  EXPECT_EQ(program->major_model, 6u);
  EXPECT_EQ(program->minor_model, 6u);
  EXPECT_FALSE(program->bitcode.empty());

  const auto state = ReadPipelineState(container_.Find(FourCC("PSV0"))->data, error);
  ASSERT_TRUE(state) << error;
  // Stage and thread group are optional in the result, so each is asserted present before it is
  // dereferenced.
  ASSERT_TRUE(state->stage.has_value());
  EXPECT_EQ(*state->stage, ShaderKind::kCompute);
  ASSERT_TRUE(state->thread_group.has_value());
  EXPECT_EQ(*state->thread_group, (std::array<uint32_t, 3>{8, 8, 1}));
}

TEST_P(ProgramContainer, BindsExactlyTheTablesResourcesAndTheInjectedBlock) {
  std::string error;
  const auto state = ReadPipelineState(container_.Find(FourCC("PSV0"))->data, error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(Described(state->resources), Described(ExpectedBindings(GetParam())));
}

TEST_P(ProgramContainer, CarriesTheValidatorsDigest) {
  EXPECT_NE(container_.digest, Digest{}) << "unsigned container";
  // Recomputes the digest from the file's bytes and compares it with the stored one, so any later
  // change to the hashed bytes shows up here.
  EXPECT_EQ(container_.digest, ContainerDigest(bytes_));
}

TEST_P(ProgramContainer, IsTheProgramTheAddonEmbeds) {
  const auto programs = vantor::game::ReplacementPrograms();
  const auto it = std::find_if(programs.begin(), programs.end(),
                               [](const auto& program) { return std::string(program.name) == GetParam(); });
  ASSERT_NE(it, programs.end());
  // The form of std::equal with four iterators also compares lengths, so a table that is merely a
  // prefix of the built file doesn't pass.
  EXPECT_TRUE(std::equal(it->dxil.begin(), it->dxil.end(), bytes_.begin(), bytes_.end()))
      << "the embedded table is stale: " << it->dxil.size() << " bytes embedded, " << bytes_.size() << " built";

  // And the add-on file itself carries these bytes.
  const auto addon = ReadBytes(Environment("VANTOR_ADDON"));
  ASSERT_FALSE(addon.empty());
  // Looks for the container as one unbroken run of bytes, so it must be stored in the add-on
  // uncompressed and in one piece.
  EXPECT_NE(std::search(addon.begin(), addon.end(), bytes_.begin(), bytes_.end()), addon.end());
}

// The program name becomes the test's suffix. gtest requires suffixes to be unique and free of
// characters such as spaces or dashes, which applies to new entries in kProgramNames too.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramContainer, testing::ValuesIn(kProgramNames),
                         [](const auto& info) { return std::string(info.param); });

// The reader refuses malformed containers, made from a real one.
TEST(ContainerReader, RefusesMalformedContainers) {
  const auto good = ReadBytes(DxilPath("LookupBuild0"));
  ASSERT_FALSE(good.empty());
  auto word = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  // The header takes 32 bytes, so the word at 32 is the first entry of the part offset table. It
  // is read from the undamaged bytes, whatever a case has done to its copy.
  auto first_part_offset = [&] {
    uint32_t offset;
    std::memcpy(&offset, &good[32], 4);
    return offset;
  };
  // Each case spoils one field and names a fragment of the error it must cause. The offsets used
  // are 20 for the version, 24 for the file size, 28 for the part count and 32 for the first
  // part's offset. Some values target 32-bit overflow: 0x40000000 parts times 4 bytes per offset
  // is 2^32, which would wrap to 0 and look harmless.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  } cases[] = {
      {"cut inside the header", [](auto& b) { b.resize(20); }, "shorter than a container header"},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }, "no DXBC magic"},
      {"version 2", [](auto& b) { b[20] = 2; }, "container version is not 1"},
      {"size field too large", [&](auto& b) { word(b, 24, uint32_t(b.size() + 4)); }, "differs from the"},
      {"cut at the end", [](auto& b) { b.resize(b.size() - 4); }, "differs from the"},
      {"part count past the end", [&](auto& b) { word(b, 28, 0x40000000); }, "part table past the end"},
      {"part offset past the end", [&](auto& b) { word(b, 32, uint32_t(b.size())); }, "header past the end"},
      {"part offset unaligned", [&](auto& b) { word(b, 32, first_part_offset() + 2); }, "not aligned"},
      {"part over the table", [&](auto& b) { word(b, 32, 32); }, "overlaps"},
      {"part size past the end", [&](auto& b) { word(b, first_part_offset() + 4, 0xfffffff0); }, "data past the end"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage doesn't add up and each error comes from one
    // change.
    auto bytes = good;
    c.damage(bytes);
    std::string error;
    EXPECT_FALSE(ReadContainer(bytes, error)) << c.what;
    // Matching the message proves that the intended check refused the container, not another one
    // that happened to fail earlier.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  // The undamaged container must still be accepted; otherwise a reader that refuses everything
  // could seem right.
  EXPECT_TRUE(ReadContainer(good, error)) << error;
}

// Calls the two part readers directly on damaged copies of PSV0 and DXIL, so their own bounds
// checks are tested without the container reader in front.
TEST(ContainerReader, RefusesMalformedProgramParts) {
  const auto good = ReadBytes(DxilPath("CompositeLens"));
  std::string error;
  const auto container = ReadContainer(good, error);
  ASSERT_TRUE(container) << error;
  const auto psv = container->Find(FourCC("PSV0"))->data;
  const auto dxil = container->Find(FourCC("DXIL"))->data;
  auto copy = [](std::span<const uint8_t> part) { return std::vector<uint8_t>(part.begin(), part.end()); };
  auto word = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  // PSV0 starts with the size of its runtime information. The resource count follows at 4 +
  // info_size and the record size at 8 + info_size, so the cases below need this value to hit the
  // right words.
  uint32_t info_size;
  std::memcpy(&info_size, psv.data(), 4);

  // The flag program_header chooses both the part to damage and the reader to call. In the first
  // case the information size equals the whole part, which is 4 bytes too many because the size
  // word itself comes first. A count of 0xffffffff checks that count times record size isn't
  // computed in 32 bits.
  struct Case {
    const char* what;
    bool program_header;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  } cases[] = {
      {"runtime information larger than the part", false, [&](auto& b) { word(b, 0, uint32_t(b.size())); },
       "runtime information past the end"},
      {"runtime information too small", false, [&](auto& b) { word(b, 0, 8); }, "too small"},
      {"resource count past the end", false, [&](auto& b) { word(b, 4 + info_size, 0x10000000); },
       "resource records past the end"},
      {"resource count overflowing", false, [&](auto& b) { word(b, 4 + info_size, 0xffffffff); },
       "resource records past the end"},
      {"resource record too small", false, [&](auto& b) { word(b, 8 + info_size, 4); }, "record too small"},
      {"program header cut", true, [](auto& b) { b.resize(16); }, "shorter than a program header"},
      {"program size wrong", true, [&](auto& b) { word(b, 4, 3); }, "program size"},
      {"no DXIL magic", true, [&](auto& b) { b[8] = 'X'; }, "no DXIL magic"},
      {"bitcode past the end", true, [&](auto& b) { word(b, 20, uint32_t(b.size())); }, "bitcode past the end"},
  };
  for (const Case& c : cases) {
    auto bytes = copy(c.program_header ? dxil : psv);
    c.damage(bytes);
    std::string message;
    // The readers return different types, so each result is reduced to whether it holds a value.
    const bool read = c.program_header ? ReadProgramHeader(bytes, message).has_value()
                                       : ReadPipelineState(bytes, message).has_value();
    EXPECT_FALSE(read) << c.what;
    EXPECT_NE(message.find(c.error), std::string::npos) << c.what << ": " << message;
  }
}

// Any change of the hashed bytes changes the digest; the magic and the digest
// field itself are outside it.
TEST(ContainerDigest, CoversEveryByteAfterTheDigestField) {
  const auto good = ReadBytes(DxilPath("LookupBuild1"));
  // Guarantees that every position tried below is inside the file and past the digest field: half
  // of more than 64 is at least 32, and the hashed bytes start at 20.
  ASSERT_GT(good.size(), 64u);
  const Digest digest = ContainerDigest(good);
  // Byte 20 is the first one after the 4-byte magic and the 16-byte digest. Together with the size
  // field, the middle and the last byte, it samples both ends of the hashed range.
  for (size_t at : {size_t{20}, size_t{24}, good.size() / 2, good.size() - 1}) {
    auto bytes = good;
    bytes[at] ^= 0x01;
    EXPECT_NE(ContainerDigest(bytes), digest) << at;
  }
  auto bytes = good;
  bytes[0] = 'X';
  // Changes the stored digest itself. The result must stay the same, since otherwise a digest
  // could not be checked against a file that already contains it.
  bytes[4] ^= 0xff;
  EXPECT_EQ(ContainerDigest(bytes), digest);
}

}  // namespace
