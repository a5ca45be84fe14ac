#pragma once
// Deep copies of pipeline descriptions. A copy has the same subobjects as the
// original; the data they point to is copied per type (shader descriptions
// with their code and entry point, input elements with their semantic names,
// and the fixed-size state records), all on the process heap so that any
// module of the family can free it. Types whose data is not understood are
// copied without data.
#include <cstdint>

#include "host/host.hpp"
#include "utils/pipeline/pipeline_record.hpp"

namespace vantor::utils::pipeline {

// Throws std::bad_alloc when the process heap is exhausted (nothing leaks).
SubobjectCopy CopySubobjects(uint32_t count, const host::pipeline_subobject* subobjects);

// Frees exactly what CopySubobjects allocated and empties the vector.
void FreeSubobjects(SubobjectCopy& copy);

// Replaces the code (and entry point) of the shader description at `index`
// of a copy: the old code and entry point are freed, the code becomes a fresh
// copy of `code`, and the entry point a fresh "main" when `vulkan_entry_point`
// is set, else null. False when `index` is not a shader subobject with data.
bool ReplaceShaderCode(SubobjectCopy& copy, uint32_t index, const void* code, size_t code_size,
                       bool vulkan_entry_point);

// The pipeline stage of a shader subobject type that is hashed, or 0.
uint32_t StageOfSubobject(host::pipeline_subobject_type type);

}  // namespace vantor::utils::pipeline
