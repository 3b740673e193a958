# Installs the build into PREFIX (emptied first), then checks that every
# installed program finds its libraries outside the build tree and that the
# broadcast host starts (--help).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(program tidelink vantaro)
  execute_process(COMMAND ldd "${PREFIX}/bin/${program}" OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
  string(REGEX MATCHALL "[^\n]*not found" missing "${libraries}")
  if(NOT result EQUAL 0 OR missing)
    message(FATAL_ERROR "installed ${program} misses libraries: ${missing}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/tidelink" --help
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installed tidelink --help failed (${result}): ${err}")
endif()
