// The DXIL container reader: any bytes give a container or an error message,
// never a read outside the bytes; every part it returns lies inside them, and
// the part readers take any part (and any bytes) the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "container.hpp"
#include "require.hpp"

namespace {

bool Inside(std::span<const uint8_t> outer, std::span<const uint8_t> inner) {
  return inner.empty() || (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

void ReadParts(std::span<const uint8_t> part) {
  std::string error;
  if (auto state = vantor::dxil::ReadPipelineState(part, error)) {
    for (const auto& binding : state->resources) Require(!vantor::dxil::DescribeBinding(binding).empty());
  } else {
    Require(!error.empty());
  }
  error.clear();
  if (auto header = vantor::dxil::ReadProgramHeader(part, error)) {
    Require(Inside(part, header->bitcode));
  } else {
    Require(!error.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::string error;
  const auto container = vantor::dxil::ReadContainer(bytes, error);
  if (!container) {
    Require(!error.empty());
  } else {
    for (const auto& part : container->parts) {
      Require(Inside(bytes, part.data));
      Require(part.data.empty() || part.data.data() == data + part.offset);
      Require(container->Find(part.code) != nullptr);
      Require(vantor::dxil::FourCCText(part.code).size() >= 4);
      ReadParts(part.data);
    }
  }
  ReadParts(bytes);
  return 0;
}
