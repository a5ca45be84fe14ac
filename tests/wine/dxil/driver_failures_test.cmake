# The DXIL step's failures, through the same runner the build uses:
# - a compile error in an included file stops the step with DXC's message
#   naming that file and line, and leaves no output behind (neither the
#   programs that compiled, nor an earlier build's file, nor a temporary);
# - a compiler that returns an empty program, or one the validator did not
#   sign, is refused by name, and nothing is written;
# - a Wine that cannot start is named as such.
cmake_minimum_required(VERSION 3.25)

function(run_step out_dir programs result_var output_var)
  string(REPLACE ";" "^" programs "${programs}")
  if(NOT compiler)
    set(compiler ${DXCOMPILER})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DEMULATOR=${EMULATOR} -DDRIVER=${DRIVER} -DDXCOMPILER=${compiler}
            -DOUT_DIR=${out_dir} "-DPROGRAMS=${programs}"
            "-DDXC_ARGS=-T^cs_6_6^-E^main^-Qstrip_debug^-Qstrip_reflect^-I^${SOURCE_DIR}^-I^${WORK_DIR}/shaders"
            -P ${RUNNER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(expect condition message)
  cmake_language(EVAL CODE "if(NOT (${condition}))\n  message(FATAL_ERROR [[${message}]])\nendif()")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SHADER_DIR}/ DESTINATION ${WORK_DIR}/shaders FILES_MATCHING PATTERN "*.hlsl*")

# One line of nonsense appended to an include of the builders.
file(STRINGS ${WORK_DIR}/shaders/color.hlsli lines)
list(LENGTH lines line_count)
math(EXPR broken_line "${line_count} + 1")
file(APPEND ${WORK_DIR}/shaders/color.hlsli "float3 BrokenOnPurpose() { return undeclared_value; }\n")

set(out ${WORK_DIR}/out)
file(MAKE_DIRECTORY ${out})
file(WRITE ${out}/LookupBuild1.dxil "an earlier build's program")
run_step(${out} "CompositeLens|${WORK_DIR}/shaders/composite_lens.hlsl|-;LookupBuild1|${WORK_DIR}/shaders/lookup_build.hlsl|LOOKUP_TABLE_COUNT=1"
         result output)
message(STATUS "step output:\n${output}")
expect("NOT result EQUAL 0" "the step succeeded on a broken program")
string(FIND "${output}" "${WORK_DIR}/shaders/color.hlsli:${broken_line}:" at)
expect("at GREATER -1" "DXC's message does not name color.hlsli line ${broken_line}")
string(FIND "${output}" "undeclared_value" at)
expect("at GREATER -1" "DXC's message does not show the error")
string(FIND "${output}" "a replacement program failed to compile" at)
expect("at GREATER -1" "the step does not say a program failed")
file(GLOB left ${out}/*)
expect("\"${left}\" STREQUAL \"\"" "outputs left behind: ${left}")

# A compiler that answers with nothing, or with an unsigned container.
set(compiler ${FAKE_DXCOMPILER})
foreach(mode_and_message "empty|the compiler returned an empty blob" "unsigned|the container is not signed (digest zero)")
  string(REPLACE "|" ";" mode_and_message "${mode_and_message}")
  list(GET mode_and_message 0 mode)
  list(GET mode_and_message 1 wanted)
  set(ENV{FAKE_DXC_MODE} ${mode})
  file(REMOVE_RECURSE ${WORK_DIR}/out-${mode})
  run_step(${WORK_DIR}/out-${mode} "LookupBuild0|${SHADER_DIR}/lookup_build.hlsl|LOOKUP_TABLE_COUNT=0" result output)
  message(STATUS "step output (${mode}):\n${output}")
  expect("NOT result EQUAL 0" "the step accepted an ${mode} program")
  string(FIND "${output}" "${wanted}" at)
  expect("at GREATER -1" "the step does not say: ${wanted}")
  file(GLOB left ${WORK_DIR}/out-${mode}/*)
  expect("\"${left}\" STREQUAL \"\"" "outputs left behind: ${left}")
endforeach()
unset(ENV{FAKE_DXC_MODE})
unset(compiler)

# A Wine that cannot start: the runner says so, not "compile error".
set(ENV{VANTOR_WINE} ${WORK_DIR}/no-such-wine)
run_step(${WORK_DIR}/out-nowine "LookupBuild0|${SHADER_DIR}/lookup_build.hlsl|LOOKUP_TABLE_COUNT=0" result output)
unset(ENV{VANTOR_WINE})
message(STATUS "step output:\n${output}")
expect("NOT result EQUAL 0" "the step succeeded without Wine")
string(FIND "${output}" "Wine could not start the compiler driver" at)
expect("at GREATER -1" "the step does not say that Wine could not start")
