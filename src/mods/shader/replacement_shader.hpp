#pragma once
// One entry of the replacement table (ReplacementShader), the extra descriptors
// a replacement program reads (ViewBinding), and the table itself: the records
// that the shader subsystem copies at attach.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "host/enums.hpp"
#include "host/handles.hpp"
#include "host/resource.hpp"

namespace vantor::host {
class CommandList;
}

namespace vantor::mods::shader {

// Program bytes referenced by pointer and length; never owned.
using ProgramCode = std::span<const uint8_t>;

// One extra descriptor a replacement program reads.
struct ViewBinding {
  host::descriptor_type type = host::descriptor_type::sampler;
  uint32_t slot = 0;
  uint32_t space = 0;
  // Source of the descriptor for every type but constant_buffer.
  std::function<host::resource_view(host::CommandList*)> get_view;
  // Static constant data; the device set-up copies it into a per-device buffer
  // and fills in get_buffer_range.
  std::function<std::span<const uint32_t>()> get_constants;
  // Source of a constant_buffer descriptor.
  std::function<host::buffer_range(host::CommandList*)> get_buffer_range;
};

// One entry of the replacement table. The callables are copyable; an empty one
// means the harmless default (see each field).
struct ReplacementShader {
  // Hash of the game shader this entry replaces; the key of the table.
  uint32_t shader_hash = 0;
  // The replacement program for every graphics API.
  ProgramCode code;
  // -1 for an ordinary entry; any other value makes the entry draw-time only.
  int32_t index = -1;
  // Asked at each draw or dispatch after should_draw; false leaves it untouched.
  std::function<bool(host::CommandList*)> should_replace;
  // Asked after should_replace; false skips only the push of the block.
  std::function<bool(host::CommandList*)> should_inject;
  // Asked first; false cancels the draw or dispatch.
  std::function<bool(host::CommandList*)> should_draw;
  // Run after the draw or dispatch has been recorded.
  std::function<void(host::CommandList*)> after_action;
  // API-specific programs, registered in addition to `code`.
  std::map<host::device_api, ProgramCode> code_per_api;
  std::vector<ViewBinding> view_bindings;
  // When set and non-zero, bound instead of the replacement pipeline.
  std::function<host::pipeline(host::CommandList*)> pipeline_override;
};

// Map from shader hash to record that keeps its insertion order; the first
// record inserted under a hash stays. Records do not move once the table is
// built (no insertion after its users take addresses).
class ReplacementTable {
 public:
  // False (and nothing changes) when the hash is already present.
  bool insert(const ReplacementShader& record) {
    if (find(record.shader_hash) != nullptr) return false;
    entries_.push_back(record);
    return true;
  }
  ReplacementShader* find(uint32_t shader_hash) {
    for (ReplacementShader& r : entries_) {
      if (r.shader_hash == shader_hash) return &r;
    }
    return nullptr;
  }
  const ReplacementShader* find(uint32_t shader_hash) const {
    return const_cast<ReplacementTable*>(this)->find(shader_hash);
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<ReplacementShader> entries_;
};

}  // namespace vantor::mods::shader
