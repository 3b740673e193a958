# Fails when a program loads any of the named libraries, directly or
# through another (the dynamic loader's own list, as ldd prints it).
#   cmake -DPROGRAM=<file> -DFORBIDDEN=EGL,vulkan -P loaded_libraries_test.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ldd ${PROGRAM} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${err}")
endif()
string(REPLACE "," ";" FORBIDDEN "${FORBIDDEN}")
set(found "")
foreach(name IN LISTS FORBIDDEN)
  if(out MATCHES "(^|[ \t/])lib${name}\\.so")
    list(APPEND found lib${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} loads ${found}:\n${out}")
endif()
message(STATUS "${PROGRAM} loads none of: ${FORBIDDEN}")
