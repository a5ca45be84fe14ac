/*
 * Builds, frees and edits heap-owned copies of pipeline descriptions. CopySubobjects goes through
 * the source array and picks a copy routine by subobject type. Each routine publishes its block in
 * the vector only when the pointers inside are null or owned. FreeSubobjects relies on this: it
 * can unwind a half-built copy after a failed allocation as well as release a finished one.
 * ReplaceShaderCode swaps buffers inside a finished copy and keeps the same ownership, so
 * FreeSubobjects still fits afterwards.
 */
#include "utils/pipeline/subobject_copy.hpp"

#include <cstring>
#include <new>

#include "platform/platform.hpp"

namespace vantor::utils::pipeline {

using host::pipeline_subobject;
using host::pipeline_subobject_type;

namespace {

// Turns a null result into an exception, so the copy routines need no checks and failures reach
// the catch blocks below.
void* Allocate(size_t bytes) {
  void* p = platform::HeapAllocate(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* CopyBytes(const void* source, size_t bytes) {
  void* p = Allocate(bytes);
  std::memcpy(p, source, bytes);
  return p;
}

const char* CopyString(const char* text) {
  // The extra byte holds the terminator: "main" takes 5 bytes.
  return static_cast<const char*>(CopyBytes(text, std::strlen(text) + 1));
}

// Size of one element of a subobject type whose elements are plain bytes;
// 0 for the types handled separately or not copied.
size_t PlainElementSize(pipeline_subobject_type type) {
  const auto t = static_cast<uint32_t>(type);
  // Elements of these types take 4 bytes, so type 13 with a count of 3 is copied as 12 bytes.
  if (t == 8 || (t >= 12 && t <= 19) || (t >= 30 && t <= 33)) return 4;
  switch (type) {
    case pipeline_subobject_type::blend_state:
      return sizeof(host::blend_desc);
    case pipeline_subobject_type::rasterizer_state:
      return sizeof(host::rasterizer_desc);
    case pipeline_subobject_type::depth_stencil_state:
      return sizeof(host::depth_stencil_desc);
    case pipeline_subobject_type::libraries:
      return sizeof(host::pipeline);
    case pipeline_subobject_type::shader_groups:
      return sizeof(host::shader_group);
    default:
      return 0;
  }
}

// Expects a non-null source array and a count above zero; CopySubobjects skips the rest.
void CopyShaders(pipeline_subobject& target, const pipeline_subobject& source) {
  auto* descs = static_cast<host::shader_desc*>(Allocate(sizeof(host::shader_desc) * source.count));
  const auto* from = static_cast<const host::shader_desc*>(source.data);
  // Publish the array with empty descriptions first, so that a failure part
  // way leaves only owned pointers behind for FreeSubobjects.
  for (uint32_t i = 0; i < source.count; ++i) descs[i] = host::shader_desc{};
  target.data = descs;
  for (uint32_t i = 0; i < source.count; ++i) {
    // Edited in a local first, so the published array never holds a pointer that belongs to the
    // caller.
    host::shader_desc copy = from[i];
    copy.code = nullptr;
    copy.entry_point = nullptr;
    // The specialisation constants are not copied.
    copy.spec_constants = 0;
    copy.spec_constant_ids = nullptr;
    copy.spec_constant_values = nullptr;
    descs[i] = copy;
    if (from[i].code_size > 0 && from[i].code != nullptr) descs[i].code = CopyBytes(from[i].code, from[i].code_size);
    // Keeps size and pointer in step: null code with a stated size of 512 is stored with size 0.
    // ReplaceShaderCode depends on a nonzero size meaning owned code.
    if (from[i].code == nullptr) descs[i].code_size = 0;
    // An empty entry point is stored as null, the same as a missing one.
    if (from[i].entry_point != nullptr && from[i].entry_point[0] != '\0') {
      descs[i].entry_point = CopyString(from[i].entry_point);
    }
  }
}

void CopyInputLayout(pipeline_subobject& target, const pipeline_subobject& source) {
  auto* elements = static_cast<host::input_element*>(Allocate(sizeof(host::input_element) * source.count));
  const auto* from = static_cast<const host::input_element*>(source.data);
  // The borrowed semantic pointers are cleared in the whole array before it is published. If a
  // later string copy throws, FreeSubobjects then meets only null or owned names.
  for (uint32_t i = 0; i < source.count; ++i) {
    elements[i] = from[i];
    elements[i].semantic = nullptr;
  }
  target.data = elements;
  for (uint32_t i = 0; i < source.count; ++i) {
    if (from[i].semantic != nullptr) elements[i].semantic = CopyString(from[i].semantic);
  }
}

}  // namespace

// The nonzero results are the same eight stages as in kSlotStages, so StageSlotOf finds a slot for
// each.
uint32_t StageOfSubobject(pipeline_subobject_type type) {
  switch (type) {
    case pipeline_subobject_type::vertex_shader:
      return host::to_bits(host::pipeline_stage::vertex_shader);
    case pipeline_subobject_type::hull_shader:
      return host::to_bits(host::pipeline_stage::hull_shader);
    case pipeline_subobject_type::domain_shader:
      return host::to_bits(host::pipeline_stage::domain_shader);
    case pipeline_subobject_type::geometry_shader:
      return host::to_bits(host::pipeline_stage::geometry_shader);
    case pipeline_subobject_type::pixel_shader:
      return host::to_bits(host::pipeline_stage::pixel_shader);
    case pipeline_subobject_type::compute_shader:
      return host::to_bits(host::pipeline_stage::compute_shader);
    case pipeline_subobject_type::amplification_shader:
      return host::to_bits(host::pipeline_stage::amplification_shader);
    case pipeline_subobject_type::mesh_shader:
      return host::to_bits(host::pipeline_stage::mesh_shader);
    default:
      return 0;
  }
}

SubobjectCopy CopySubobjects(uint32_t count, const pipeline_subobject* subobjects) {
  SubobjectCopy copy;
  if (subobjects == nullptr || count == 0) return copy;
  copy.reserve(count);
  try {
    for (uint32_t i = 0; i < count; ++i) {
      const pipeline_subobject& source = subobjects[i];
      // Added with null data before anything is copied, so the catch block can reach whatever the
      // copy routine has published. Where no data is copied the count still keeps its source
      // value, so readers must test data before indexing.
      copy.push_back({source.type, source.count, nullptr});
      pipeline_subobject& target = copy.back();
      if (source.data == nullptr || source.count == 0) continue;
      if (host::is_shader_subobject(source.type)) {
        CopyShaders(target, source);
      } else if (source.type == pipeline_subobject_type::input_layout) {
        CopyInputLayout(target, source);
      } else if (const size_t element = PlainElementSize(source.type); element != 0) {
        target.data = CopyBytes(source.data, element * source.count);
      }
    }
  } catch (...) {
    FreeSubobjects(copy);
    throw;
  }
  return copy;
}

// Vectors that share these pointers are not updated, so call this for just one of them.
void FreeSubobjects(SubobjectCopy& copy) {
  for (pipeline_subobject& s : copy) {
    if (s.data == nullptr) continue;
    if (host::is_shader_subobject(s.type)) {
      auto* descs = static_cast<host::shader_desc*>(s.data);
      for (uint32_t i = 0; i < s.count; ++i) {
        platform::HeapRelease(const_cast<char*>(descs[i].entry_point));
        platform::HeapRelease(const_cast<void*>(descs[i].code));
      }
    } else if (s.type == pipeline_subobject_type::input_layout) {
      auto* elements = static_cast<host::input_element*>(s.data);
      for (uint32_t i = 0; i < s.count; ++i) platform::HeapRelease(const_cast<char*>(elements[i].semantic));
    }
    // The array goes last, since the pointers released above are read from it.
    platform::HeapRelease(s.data);
    s.data = nullptr;
  }
  copy.clear();
  copy.shrink_to_fit();
}

bool ReplaceShaderCode(SubobjectCopy& copy, uint32_t index, const void* code, size_t code_size,
                       bool vulkan_entry_point) {
  if (index >= copy.size() || !host::is_shader_subobject(copy[index].type) || copy[index].data == nullptr) {
    return false;
  }
  // Only the first description of the subobject is changed, whatever its count.
  auto& desc = *static_cast<host::shader_desc*>(copy[index].data);
  // Both new buffers are allocated before the old ones are released. A throw therefore leaves the
  // description as it was, and `code` may even point into the code being replaced.
  const char* entry_point = vulkan_entry_point ? CopyString("main") : nullptr;
  void* new_code = nullptr;
  try {
    if (code_size > 0) new_code = CopyBytes(code, code_size);
  } catch (...) {
    platform::HeapRelease(const_cast<char*>(entry_point));
    throw;
  }
  platform::HeapRelease(const_cast<char*>(desc.entry_point));
  desc.entry_point = entry_point;
  if (desc.code_size != 0) platform::HeapRelease(const_cast<void*>(desc.code));
  desc.code = new_code;
  desc.code_size = code_size;
  return true;
}

}  // namespace vantor::utils::pipeline
