# Runs the DXIL compiler driver (tools/dxil/compile_driver.cpp) for the whole
# set of programs, through the emulator that starts Windows programs (Wine)
# when there is one, and says which of these stopped the build: Wine could not
# start the driver, the compiler could not be loaded, or a program failed.
#   cmake -DEMULATOR=<wine-run.sh or ""> -DDRIVER=<exe> -DDXCOMPILER=<dll> -DOUT_DIR=<dir>
#         -DPROGRAMS=<name|source|definition^...> -DDXC_ARGS=<argument^...>
#         -P run_dxil_compiler.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "^" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "^" ";" DXC_ARGS "${DXC_ARGS}")
set(command)
if(EMULATOR)
  list(APPEND command ${EMULATOR})
endif()
list(APPEND command ${DRIVER} --dxcompiler ${DXCOMPILER} --out-dir ${OUT_DIR})
foreach(entry IN LISTS PROGRAMS)
  string(REPLACE "|" ";" fields "${entry}")
  list(APPEND command --program ${fields})
endforeach()
list(APPEND command -- ${DXC_ARGS})

file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(result STREQUAL "0")
  return()
endif()
if(result STREQUAL "70")
  message(FATAL_ERROR "DXIL: a replacement program failed to compile or validate (DXC's messages above); "
                      "nothing was embedded")
elseif(result STREQUAL "71")
  message(FATAL_ERROR "DXIL: the compiler driver could not read a source or write an output (above)")
elseif(result STREQUAL "72")
  message(FATAL_ERROR "DXIL: the compiler ${DXCOMPILER} could not be loaded (above)")
else()
  message(FATAL_ERROR "DXIL: Wine could not start the compiler driver ${DRIVER} (${result}); "
                      "check that 'wine' runs (Debian wine64)")
endif()
