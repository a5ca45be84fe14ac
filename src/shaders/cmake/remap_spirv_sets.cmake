# Moves the injected constants from register space 50 (descriptor set 50) to
# descriptor set 1 in a SPIR-V module, so that a Vulkan device with a few
# descriptor sets (lavapipe has 8) can run the programs. The HLSL, and what it
# means for DXIL, stay unchanged.
#   cmake -DINPUT=<spv> -DOUTPUT=<spv> -DSPIRV_DIS=<exe> -DSPIRV_AS=<exe> -DSPIRV_VAL=<exe>
#         [-DALLOW_NO_INJECTION=ON] -P remap_spirv_sets.cmake
# Every replacement program reads the injected block; a probe program may not.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${SPIRV_DIS}" --raw-id "${INPUT}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "spirv-dis failed on ${INPUT}")
endif()
string(REGEX MATCHALL "DescriptorSet 50\n" matches "${text}")
list(LENGTH matches match_count)
if(match_count GREATER 1 OR (match_count EQUAL 0 AND NOT ALLOW_NO_INJECTION))
  message(FATAL_ERROR "${INPUT}: expected exactly one resource in space 50, found ${match_count}")
endif()
string(REPLACE "DescriptorSet 50\n" "DescriptorSet 1\n" text "${text}")
file(WRITE "${OUTPUT}.s" "${text}")
execute_process(COMMAND "${SPIRV_AS}" --target-env vulkan1.1 -o "${OUTPUT}" "${OUTPUT}.s" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "spirv-as failed on ${OUTPUT}.s")
endif()
execute_process(COMMAND "${SPIRV_VAL}" --target-env vulkan1.1 "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "spirv-val rejected ${OUTPUT}")
endif()
file(REMOVE "${OUTPUT}.s")
