# The configure-time layering check (cmake/Layering.cmake) on a small tree of
# ranked layers, extra/lib <- low <- side <- mid <- top, written afresh for
# each case with one change. Each case names what the check must say, or
# that it must pass, and what it must not say.
#   cmake -DLAYERING=<cmake/Layering.cmake> -DWORK=<scratch folder> -P layering_check_test.cmake
cmake_minimum_required(VERSION 3.25)

# The tree every case starts from: it passes. top reaches low only through
# mid; side uses low and is used by nothing; low has a testing library
# beside it; top's test program uses it.
function(write_base_tree src)
  file(REMOVE_RECURSE ${src})
  file(WRITE ${src}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(LayeringFixture LANGUAGES CXX)\n"
    "include(${LAYERING})\n"
    "set(BT_LAYER_RANKS extra low side mid top tests)\n"
    "foreach(d low side mid top extra/lib)\n  add_subdirectory(\${d})\nendforeach()\n"
    "include(\${CMAKE_SOURCE_DIR}/case.cmake OPTIONAL)\n"
    "cmake_language(DEFER DIRECTORY \${CMAKE_SOURCE_DIR} CALL bt_check_layering)\n")
  file(WRITE ${src}/low/CMakeLists.txt
    "add_library(low STATIC low.cc)\n"
    "add_library(low_testing STATIC testing/fake_low.cc)\n"
    "target_link_libraries(low_testing PUBLIC low)\n")
  file(WRITE ${src}/low/low.h "#pragma once\n")
  file(WRITE ${src}/low/low.cc "#include \"low/low.h\"\n")
  file(WRITE ${src}/low/testing/fake_low.h "#pragma once\n#include \"low/low.h\"\n")
  file(WRITE ${src}/low/testing/fake_low.cc "#include \"low/testing/fake_low.h\"\n")
  file(WRITE ${src}/side/CMakeLists.txt
    "add_library(side STATIC side.cc)\ntarget_link_libraries(side PRIVATE low)\n")
  file(WRITE ${src}/side/side.cc "#include \"low/low.h\"\n")
  file(WRITE ${src}/mid/CMakeLists.txt
    "add_library(mid STATIC mid.cc)\ntarget_link_libraries(mid PRIVATE low)\n")
  file(WRITE ${src}/mid/mid.h "#pragma once\n#include \"low/low.h\"\n")
  file(WRITE ${src}/mid/mid.cc "#include \"mid/mid.h\"\n")
  file(WRITE ${src}/top/CMakeLists.txt
    "add_library(top STATIC top.cc)\ntarget_link_libraries(top PUBLIC mid)\n"
    "add_executable(top_test top_test.cc)\ntarget_link_libraries(top_test PRIVATE top low_testing)\n"
    "set_property(TARGET top_test PROPERTY BEAMTIDE_TEST_PROGRAM ON)\n")
  file(WRITE ${src}/top/top.h "#pragma once\n#include \"mid/mid.h\"\n")
  file(WRITE ${src}/top/top.cc "#include \"top/top.h\"\n#include \"low/low.h\"\n")
  file(WRITE ${src}/top/top_test.cc
    "#include \"top/top.h\"\n#include \"low/testing/fake_low.h\"\nint main() {}\n")
  # extra/ holds a library in lib/ and, beside it, headers of no library.
  file(WRITE ${src}/extra/lib/CMakeLists.txt "add_library(extra STATIC extra.cc)\n")
  file(WRITE ${src}/extra/lib/extra.cc "\n")
  file(WRITE ${src}/extra/docs/notes.h "#pragma once\n")
endfunction()

# name ~ file to append to ~ text appended ~ what the check must say (empty:
# passes) ~ what it must not say
set(cycle "library cycle: (low -> top -> mid -> low|top -> mid -> low -> top|mid -> low -> top -> mid)")
set(cases
  "the base tree passes~~~"
  "an include of the layer above~low/low.cc~#include \"mid/mid.h\"~low/low.cc \\(low\\) includes \"mid/mid.h\" and needs a dependency on mid"
  "a header including the layer above~mid/mid.h~#include \"top/top.h\"~mid/mid.h \\(mid\\) includes \"top/top.h\" and needs a dependency on top"
  "a link back down the stack, reported once and alone~case.cmake~target_link_libraries(low PRIVATE top)~${cycle}~includes|${cycle}.*${cycle}"
  "a bottom layer linking and including one in the middle~case.cmake~target_link_libraries(extra PRIVATE mid)\nfile(APPEND \${CMAKE_SOURCE_DIR}/extra/lib/extra.cc \"#include \\\"mid/mid.h\\\"\\n\")~extra \\(extra/lib\\) links mid \\(mid\\), a higher layer~includes"
  "a middle layer linking and including the top~case.cmake~target_link_libraries(side PUBLIC top)\nfile(APPEND \${CMAKE_SOURCE_DIR}/side/side.cc \"#include \\\"top/top.h\\\"\\n\")~side \\(side\\) links top \\(top\\), a higher layer~"
  "a library of the tests' rank used by a layer~case.cmake~target_link_libraries(top PRIVATE low_testing)~top \\(top\\) links low_testing \\(low\\), a higher layer~"
  "a folder with no rank~case.cmake~set(BT_LAYER_RANKS low side mid top tests)~extra/lib \\(extra\\) has no rank~"
  "a testing header without its library~top/top.cc~#include \"low/testing/fake_low.h\"~top/top.cc \\(top\\) includes \"low/testing/fake_low.h\" and needs a dependency on low_testing"
  "a folder that makes no library~mid/mid.cc~#include \"extra/docs/notes.h\"~mid/mid.cc \\(mid\\) includes \"extra/docs/notes.h\" and needs a library of its folder"
  "an include reached through the layers between~top/top_test.cc~#include \"mid/mid.h\"~"
)

set(failures 0)
foreach(row IN LISTS cases)
  string(REPLACE "~" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(GET fields 3 expected)
  set(unwanted "")
  list(LENGTH fields count)
  if(count GREATER 4)
    list(GET fields 4 unwanted)
  endif()
  write_base_tree(${WORK}/src)
  if(file)
    file(APPEND ${WORK}/src/${file} "${text}\n")
  endif()
  # One build folder for every case: the compiler is looked for once.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: the check failed a sound tree:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR NOT flat MATCHES "${expected}")
    message(SEND_ERROR "${name}: wanted a failure saying /${expected}/, got (${result}):\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT unwanted STREQUAL "" AND flat MATCHES "${unwanted}")
    message(SEND_ERROR "${name}: the failure also says /${unwanted}/:\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: refused as it should be")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) went wrong")
endif()
