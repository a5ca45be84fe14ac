/*
 * Decodes the bytes of a DXIL container, and of two kinds of part inside it, into structs.
 * ReadContainer checks the header and part table and yields one Part per entry; the data span of
 * such a part is what ReadPipelineState and ReadProgramHeader take. The three readers test a range
 * with Cursor's Has before loading from it and leave through Fail at the first broken rule. Part
 * data and bitcode are views into the caller's bytes, which must outlive the results.
 */
#include "container.hpp"

#include <cstring>

namespace vantor::dxil {
namespace {

constexpr uint32_t kHeaderSize = 32;  // magic, digest, version, size, part count

// Reads little-endian words at checked offsets.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Subtracts rather than adding offset and size, so a huge size from the file cannot wrap round
  // and pass. With 20 bytes given, offset 16 and size 8 fail, as only 4 remain.
  bool Has(size_t offset, size_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }

  // Does no check of its own: a Has covering these 4 bytes must come first. Working byte by byte
  // avoids any dependence on alignment or host byte order.
  uint32_t Word(size_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }

  uint16_t Half(size_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }

 private:
  std::span<const uint8_t> bytes_;
};

template <typename T>
std::optional<T> Fail(std::string& error, std::string message) {
  error = std::move(message);
  return std::nullopt;
}

}  // namespace

// Takes the lowest byte first, as FourCC packs them, so 0x43425844 gives "DXBC". Bytes outside
// printable ASCII become '?'.
std::string FourCCText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xff);
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return text;
}

const Part* Container::Find(uint32_t code) const {
  for (const Part& part : parts) {
    if (part.code == code) return &part;
  }
  return nullptr;
}

std::optional<Container> ReadContainer(std::span<const uint8_t> bytes, std::string& error) {
  const Cursor in(bytes);
  if (!in.Has(0, kHeaderSize)) return Fail<Container>(error, "shorter than a container header");
  if (in.Word(0) != FourCC("DXBC")) return Fail<Container>(error, "no DXBC magic");
  Container container{};
  std::memcpy(container.digest.data(), bytes.data() + 4, container.digest.size());
  container.major_version = in.Half(20);
  container.minor_version = in.Half(22);
  if (container.major_version != 1) return Fail<Container>(error, "container version is not 1");
  // Equality with a 32-bit field also keeps the whole input below 4 GiB, which is why the 32-bit
  // offset sums in the loop cannot wrap once Has has passed.
  if (in.Word(24) != bytes.size()) {
    return Fail<Container>(error, "size field " + std::to_string(in.Word(24)) + " differs from the " +
                                      std::to_string(bytes.size()) + " bytes given");
  }
  const uint32_t part_count = in.Word(28);
  if (!in.Has(kHeaderSize, size_t{part_count} * 4)) return Fail<Container>(error, "part table past the end");
  // The lowest offset at which the next part may start. With 3 parts the table ends at 32 + 12 =
  // 44; a part there with 10 data bytes moves this to 62, and alignment puts the next part at 64
  // or later. Parts must be in ascending order, but gaps are accepted.
  size_t next_free = kHeaderSize + size_t{part_count} * 4;
  for (uint32_t i = 0; i < part_count; ++i) {
    const uint32_t offset = in.Word(kHeaderSize + 4 * i);
    const std::string which = "part " + std::to_string(i);
    if (offset % 4 != 0) return Fail<Container>(error, which + " is not aligned to 4 bytes");
    if (offset < next_free) return Fail<Container>(error, which + " overlaps the table or the part before it");
    if (!in.Has(offset, 8)) return Fail<Container>(error, which + " header past the end");
    const uint32_t size = in.Word(offset + 4);
    if (!in.Has(offset + 8, size)) return Fail<Container>(error, which + " data past the end");
    container.parts.push_back(Part{in.Word(offset), offset + 8, bytes.subspan(offset + 8, size)});
    next_free = size_t{offset} + 8 + size;
  }
  return container;
}

std::optional<PipelineState> ReadPipelineState(std::span<const uint8_t> part, std::string& error) {
  const Cursor in(part);
  if (!in.Has(0, 4)) return Fail<PipelineState>(error, "no runtime information size");
  PipelineState state{};
  state.runtime_info_size = in.Word(0);
  // The stated size alone tells the version: 24 gives neither stage nor thread group, 36 adds the
  // stage and 48 the thread group. Larger sizes are accepted and their extra bytes skipped.
  constexpr uint32_t kFirstVersionSize = 24, kStageOffset = 24, kSecondVersionSize = 36, kThreadsOffset = 36,
                     kThirdVersionSize = 48;
  if (state.runtime_info_size < kFirstVersionSize) return Fail<PipelineState>(error, "runtime information too small");
  if (!in.Has(4, state.runtime_info_size)) return Fail<PipelineState>(error, "runtime information past the end");
  const size_t info = 4;
  if (state.runtime_info_size >= kSecondVersionSize) {
    // The stage is a single byte; Word would mix in the three after it.
    state.stage = static_cast<ShaderKind>(part[info + kStageOffset]);
  }
  if (state.runtime_info_size >= kThirdVersionSize) {
    state.thread_group = {in.Word(info + kThreadsOffset), in.Word(info + kThreadsOffset + 4),
                          in.Word(info + kThreadsOffset + 8)};
  }
  // With 48 bytes of runtime information, the resource count is at 52, the record size at 56 and
  // the first record at 60.
  size_t at = info + state.runtime_info_size;
  if (!in.Has(at, 4)) return Fail<PipelineState>(error, "no resource count");
  const uint32_t count = in.Word(at);
  at += 4;
  if (count == 0) return state;
  if (!in.Has(at, 4)) return Fail<PipelineState>(error, "no resource record size");
  const uint32_t record_size = in.Word(at);
  at += 4;
  constexpr uint32_t kFirstRecordSize = 16, kSecondRecordSize = 24;
  if (record_size < kFirstRecordSize) return Fail<PipelineState>(error, "resource record too small");
  // The division detects a product that wrapped where size_t has 32 bits. It cannot divide by
  // zero, because record sizes below 16 were refused above.
  if (size_t{count} * record_size / record_size != count || !in.Has(at, size_t{count} * record_size)) {
    return Fail<PipelineState>(error, "resource records past the end");
  }
  for (uint32_t i = 0; i < count; ++i, at += record_size) {
    ResourceBinding binding{static_cast<ResourceType>(in.Word(at)), in.Word(at + 4), in.Word(at + 8),
                            in.Word(at + 12), std::nullopt};
    if (record_size >= kSecondRecordSize) binding.kind = static_cast<ResourceKind>(in.Word(at + 16));
    state.resources.push_back(binding);
  }
  return state;
}

std::optional<ProgramHeader> ReadProgramHeader(std::span<const uint8_t> part, std::string& error) {
  const Cursor in(part);
  constexpr size_t kBitcodeHeader = 8, kSize = 24;
  if (!in.Has(0, kSize)) return Fail<ProgramHeader>(error, "shorter than a program header");
  const uint32_t version = in.Word(0);
  if (size_t{in.Word(4)} * 4 != part.size()) return Fail<ProgramHeader>(error, "program size differs from the part's");
  if (in.Word(kBitcodeHeader) != FourCC("DXIL")) return Fail<ProgramHeader>(error, "no DXIL magic");
  const uint32_t bitcode_offset = in.Word(kBitcodeHeader + 8);
  const uint32_t bitcode_size = in.Word(kBitcodeHeader + 12);
  // The bitcode offset counts from the DXIL magic at byte 8, not from the start of the part: an
  // offset of 16 means byte 24.
  if (!in.Has(kBitcodeHeader + size_t{bitcode_offset}, bitcode_size)) {
    return Fail<ProgramHeader>(error, "bitcode past the end");
  }
  // The version word holds the kind in its upper half and the model in its low byte: 0x00050066 is
  // a compute shader of model 6.6.
  return ProgramHeader{static_cast<ShaderKind>(version >> 16), (version >> 4) & 0xf, version & 0xf,
                       in.Word(kBitcodeHeader + 4), part.subspan(kBitcodeHeader + bitcode_offset, bitcode_size)};
}

std::string DescribeBinding(const ResourceBinding& binding) {
  const char* letter = "?";
  const char* what = "invalid";
  // ReadPipelineState casts the raw word unchecked, so a type outside the enum can arrive here; it
  // keeps the "?" and "invalid" set above.
  switch (binding.type) {
    case ResourceType::kSampler: letter = "s"; what = "sampler"; break;
    case ResourceType::kConstantBuffer: letter = "b"; what = "constant buffer"; break;
    case ResourceType::kTypedSrv: letter = "t"; what = "typed"; break;
    case ResourceType::kRawSrv: letter = "t"; what = "raw"; break;
    case ResourceType::kStructuredSrv: letter = "t"; what = "structured"; break;
    case ResourceType::kTypedUav: letter = "u"; what = "typed"; break;
    case ResourceType::kRawUav: letter = "u"; what = "raw"; break;
    case ResourceType::kStructuredUav:
    case ResourceType::kStructuredUavWithCounter: letter = "u"; what = "structured"; break;
    case ResourceType::kInvalid: break;
  }
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
  // "literal" + std::string once inlined.
  std::string text = letter;
  text += std::to_string(binding.lower_bound);
  // A single register shows one number. A typed SRV over registers 0 to 3 in space 0 with kind 2
  // reads "t0-3 space 0 (typed, kind 2)".
  if (binding.upper_bound != binding.lower_bound) {
    text += '-';
    text += std::to_string(binding.upper_bound);
  }
  text += " space ";
  text += std::to_string(binding.space);
  text += " (";
  text += what;
  if (binding.kind) {
    text += ", kind ";
    text += std::to_string(static_cast<uint32_t>(*binding.kind));
  }
  text += ')';
  return text;
}

}  // namespace vantor::dxil
