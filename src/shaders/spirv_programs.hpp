#pragma once
// The replacement programs compiled to SPIR-V, for the native GPU bench and the
// preview renderer (src/shaders/CMakeLists.txt builds them into vantor_spirv).
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantor::shaders {

// In the build's order of programs.
enum class Program : uint32_t {
  LookupBuild0,
  LookupBuild1,
  LookupBuild2,
  LookupBuild3,
  LookupBuild4,
  CompositeBlur,
  CompositeLens,
};
inline constexpr uint32_t kProgramCount = 7;

inline constexpr const char* ProgramName(Program program) {
  constexpr const char* kNames[kProgramCount] = {"LookupBuild0", "LookupBuild1", "LookupBuild2", "LookupBuild3",
                                                 "LookupBuild4", "CompositeBlur", "CompositeLens"};
  return kNames[static_cast<uint32_t>(program)];
}

// Builder variant blending `tables` grading tables (0 to 4).
inline constexpr Program LookupBuildProgram(uint32_t tables) { return static_cast<Program>(tables); }

// Where the HLSL registers land in Vulkan (glslang's binding shifts, set in
// src/shaders/CMakeLists.txt): registers of space 0 stay in set 0 with these
// binding offsets per register kind; the injected constants (b13, space 50)
// move to set 1, binding 13.
namespace vulkan {
inline constexpr uint32_t kSpace0Set = 0;
inline constexpr uint32_t kInjectionSet = 1;
inline constexpr uint32_t kInjectionBinding = 13;
inline constexpr uint32_t kConstantBufferBinding = 0;  // b<n> -> n
inline constexpr uint32_t kTextureBinding = 16;        // t<n> -> 16 + n
inline constexpr uint32_t kSamplerBinding = 32;        // s<n> -> 32 + n
inline constexpr uint32_t kUavBinding = 48;            // u<n> -> 48 + n (typed UAVs)
// glslang shifts structured buffers by one amount whether they are read-only
// (t<n>) or read-write (u<n>): both land at 16 + n. The seven programs read one
// structured buffer (t8) and write none.
inline constexpr uint32_t kStructuredBufferBinding = 16;
}  // namespace vulkan

namespace detail {
std::span<const unsigned char> EmbeddedSpirv(std::size_t index);
}

// The program's SPIR-V words (valid for the life of the process).
inline std::span<const uint32_t> SpirvCode(Program program) {
  std::span<const unsigned char> bytes = detail::EmbeddedSpirv(static_cast<std::size_t>(program));
  return {reinterpret_cast<const uint32_t*>(bytes.data()), bytes.size() / sizeof(uint32_t)};
}

}  // namespace vantor::shaders
