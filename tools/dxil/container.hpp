#pragma once
// A reader of DXIL containers, the files DXC writes: a header with the
// validator's digest and a table of parts, each a four-character code, a size
// and its bytes. It reads the parts the build checks: the pipeline state
// validation part (stage, thread-group size, resource bindings) and the DXIL
// part's program header (shader kind and model). Every offset and size is
// checked against the bytes given; malformed input gives an error message,
// never a read out of bounds.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container_digest.hpp"

namespace vantor::dxil {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
         uint32_t(uint8_t(code[3])) << 24;
}

std::string FourCCText(uint32_t code);

struct Part {
  uint32_t code;
  uint32_t offset;  // of the part's data in the container
  std::span<const uint8_t> data;
};

struct Container {
  Digest digest;
  uint16_t major_version;
  uint16_t minor_version;
  std::vector<Part> parts;

  // The first part with this code, if any.
  const Part* Find(uint32_t code) const;
};

// The shader kinds of the program header and of the pipeline state part.
enum class ShaderKind : uint32_t { kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3, kDomain = 4, kCompute = 5 };

// The resource classes recorded in the pipeline state part.
enum class ResourceType : uint32_t {
  kInvalid = 0,
  kSampler = 1,
  kConstantBuffer = 2,
  kTypedSrv = 3,
  kRawSrv = 4,
  kStructuredSrv = 5,
  kTypedUav = 6,
  kRawUav = 7,
  kStructuredUav = 8,
  kStructuredUavWithCounter = 9,
};

// The resource shapes (recorded from the part's second version on).
enum class ResourceKind : uint32_t {
  kInvalid = 0,
  kTexture1D = 1,
  kTexture2D = 2,
  kTexture2DMS = 3,
  kTexture3D = 4,
  kTextureCube = 5,
  kTexture1DArray = 6,
  kTexture2DArray = 7,
  kTexture2DMSArray = 8,
  kTextureCubeArray = 9,
  kTypedBuffer = 10,
  kRawBuffer = 11,
  kStructuredBuffer = 12,
  kConstantBuffer = 13,
  kSampler = 14,
};

struct ResourceBinding {
  ResourceType type;
  uint32_t space;
  uint32_t lower_bound;
  uint32_t upper_bound;
  std::optional<ResourceKind> kind;  // absent in the part's first version

  bool operator==(const ResourceBinding&) const = default;
};

struct PipelineState {
  uint32_t runtime_info_size;
  std::optional<ShaderKind> stage;                    // from the second version on
  std::optional<std::array<uint32_t, 3>> thread_group;  // from the third version on
  std::vector<ResourceBinding> resources;
};

struct ProgramHeader {
  ShaderKind kind;
  uint32_t major_model;
  uint32_t minor_model;
  uint32_t dxil_version;
  std::span<const uint8_t> bitcode;
};

// Each returns nullopt and sets `error` when the bytes are not well formed.
std::optional<Container> ReadContainer(std::span<const uint8_t> bytes, std::string& error);
std::optional<PipelineState> ReadPipelineState(std::span<const uint8_t> part, std::string& error);
std::optional<ProgramHeader> ReadProgramHeader(std::span<const uint8_t> part, std::string& error);

// A line of text for a binding, as "b13 space 50 (constant buffer)".
std::string DescribeBinding(const ResourceBinding& binding);

}  // namespace vantor::dxil
