#pragma once
// The compiled replacement programs as the build wrote them, and the table
// order the add-on embeds them in; paths come from CTest's environment.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantor::dxil_tests {

inline constexpr const char* kProgramNames[] = {"LookupBuild0", "LookupBuild1", "LookupBuild2", "LookupBuild3",
                                                "LookupBuild4", "CompositeBlur", "CompositeLens"};

inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Reads a file given by a Unix path (Wine's C runtime resolves "/..." on the
// current drive, Z: for the build tree); empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

inline std::string DxilPath(const std::string& name) { return Environment("VANTOR_DXIL_DIR") + "/" + name + ".dxil"; }

}  // namespace vantor::dxil_tests
