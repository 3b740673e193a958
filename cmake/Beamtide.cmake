# Shared build settings and helpers for every module.

# One warning list for the whole tree.
set(BEAMTIDE_WARNINGS
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wsuggest-override
  -Wimplicit-fallthrough)
# GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string
# concatenation (a known false positive that no code of ours can avoid).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BEAMTIDE_WARNINGS -Wno-restrict)
endif()
if(BEAMTIDE_WERROR)
  list(APPEND BEAMTIDE_WARNINGS -Werror)
endif()

if(BEAMTIDE_SANITIZE)
  add_compile_options(-fsanitize=${BEAMTIDE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BEAMTIDE_SANITIZE})
  # Thread-affinity checks (weak pointers) that debug builds have too;
  # release builds stay free of them.
  add_compile_definitions(BEAMTIDE_THREAD_CHECKS)
endif()

if(BEAMTIDE_FUZZ)
  # Coverage for libFuzzer in every library the fuzzers link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# bt_library(NAME name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library for one folder, with the house warnings.
function(bt_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS})
  if(A_PUBLIC_DEPS)
    target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_DEPS})
  endif()
  if(A_DEPS)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  endif()
endfunction()

# bt_tests(NAME name LABELS area [tsan] SOURCES ... DEPS ... [ENV K=V ...])
# A gtest executable whose cases become CTest tests carrying LABELS, so
# `ctest -L kit` runs one area. The label `tsan` also puts the executable into
# the `tsan_tests` target that CI builds and runs under ThreadSanitizer.
function(bt_tests)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "LABELS;SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # Labels and environment are lists, which the discovery script would split
  # into separate property names; set them on the discovered tests instead,
  # from the list of names the discovery leaves behind.
  set(_props "LABELS [==[${A_LABELS}]==]")
  if(A_ENV)
    string(APPEND _props " ENVIRONMENT [==[${A_ENV}]==]")
  endif()
  set(_props_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_properties.cmake)
  file(WRITE ${_props_file}
    "if(${A_NAME}_TESTS)\n"
    "  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES ${_props})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props_file})
  if("tsan" IN_LIST A_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${A_NAME})
  endif()
endfunction()

# bt_benchmark(NAME name SOURCES ... DEPS ...): a libbenchmark program in bench/.
function(bt_benchmark)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BEAMTIDE_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# bt_fuzzer(NAME name SOURCES ... DEPS ...): a libFuzzer target (clang only,
# with -DBEAMTIDE_FUZZ=ON). Its corpus seeds live in fuzz/corpus/<name>/.
function(bt_fuzzer)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BEAMTIDE_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${A_NAME})
endfunction()

# Debian's interpreter, which has the python3-* packages the tests use (a
# python3 earlier on PATH may be another installation without them).
set(BEAMTIDE_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with Debian's python3-* packages")
