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

# Debug information names files relative to the source root, so an object
# does not depend on where the tree was cloned: the compiler cache (base
# directory set to the source root, see tools/test) then serves one clone's
# objects to another.
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

if(BEAMTIDE_SANITIZE)
  add_compile_options(-fsanitize=${BEAMTIDE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BEAMTIDE_SANITIZE})
  # Thread-affinity checks (weak pointers) that debug builds have too;
  # release builds stay free of them.
  add_compile_definitions(BEAMTIDE_THREAD_CHECKS)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # Sanitizer builds compile at -O1 with line tables only: about half the
    # compile time of -O2 -g, and the reports still name file and line.
    # Test programs go further down to -O0 (bt_tests): their code is mostly
    # gtest and gmock machinery, whose optimisation costs more time than
    # the tests spend in it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(BEAMTIDE_DEBUG_INFO -gline-tables-only)
    else()
      set(BEAMTIDE_DEBUG_INFO -g1)
    endif()
    add_compile_options(-O1 ${BEAMTIDE_DEBUG_INFO})
    set(BEAMTIDE_TEST_OPTIMIZE -O0)
  endif()
endif()

# Clang links with lld where it is installed (the sanitizer programs are large).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(BEAMTIDE_LLD ld.lld)
  if(BEAMTIDE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# With BEAMTIDE_FUZZ, one build serves the tests and the fuzzers: every
# library a fuzzer links (directly or not) carries libFuzzer's coverage
# (-fsanitize=fuzzer-no-link), and only the fuzz targets link the fuzzer
# runtime (bt_fuzzer). Libraries no fuzzer links, test programs and
# benchmarks stay without it: its comparison hooks cost every pixel loop a
# call, too slow for the tests that stream real media.
function(_bt_cover_fuzzed_libraries)
  get_property(queue GLOBAL PROPERTY BEAMTIDE_FUZZERS)
  set(seen "")
  while(queue)
    list(POP_FRONT queue t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(NOT TARGET "${t}" OR "${t}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${t}")
    get_target_property(imported ${t} IMPORTED)
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(imported OR aliased)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(hot ${t} BEAMTIDE_HOT_LOOPS)
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$" AND NOT hot)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
      set_property(TARGET ${t} PROPERTY BEAMTIDE_FUZZ_COVERED ON)
    endif()
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${t} ${property})
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endforeach()
  endwhile()
endfunction()
if(BEAMTIDE_FUZZ)
  # After every folder has made its targets.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _bt_cover_fuzzed_libraries)
endif()

# bt_protobuf(OUT_VAR name ...): compiles <name>.proto of the current folder
# with protoc into the build tree, so the record headers are included like
# every other header ("kit/channel/<name>.pb.h"), and sets OUT_VAR to the
# generated sources for the folder's library. Generated code is not ours to
# keep warning-free.
function(bt_protobuf out_var)
  find_package(Protobuf REQUIRED)
  set(sources)
  foreach(proto IN LISTS ARGN)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${proto}.pb)
    add_custom_command(
      OUTPUT ${out}.cc ${out}.h
      COMMAND protobuf::protoc --cpp_out=${CMAKE_BINARY_DIR} --proto_path=${CMAKE_SOURCE_DIR}
              ${CMAKE_CURRENT_SOURCE_DIR}/${proto}.proto
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${proto}.proto protobuf::protoc
      COMMENT "protoc ${proto}.proto")
    list(APPEND sources ${out}.cc)
  endforeach()
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -w)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# bt_hot_loops(target): a library whose pixel loops the mirroring tests run
# at full frame rate on our own frames (never on bytes from the network).
# Sanitizer builds compile it at -O2, since the loop vectoriser needs it, and
# libFuzzer's coverage leaves it out, since its hooks cost every pixel a call:
# at -O1 with coverage the tests' screen sources and scalers fell to a few
# frames a second.
function(bt_hot_loops target)
  set_property(TARGET ${target} PROPERTY BEAMTIDE_HOT_LOOPS ON)
  if(BEAMTIDE_SANITIZE)
    target_compile_options(${target} PRIVATE -O2)
  endif()
endfunction()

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

# Clang's builds share two precompiled headers: one for the test programs
# (gtest, gmock, the JSON library and the common standard headers), which cut
# the ASan build's compile time by a third, and one for the libraries (the
# same without gtest and gmock), which cut a sixth of the rest. Each is built once, by a small target of its own whose flags
# equal its users' (the compiler refuses a header built with other options;
# macros a user defines on top are fine). The TSan build leaves the
# libraries' header out, so every library file still compiles on its own
# includes there: a missing #include shows in CI, not first in a release
# build with GCC. GCC goes without both: its header for the tests is 140 MB,
# and loading it saved a test file under a second of ten (parsing is not
# where GCC spends its time). The compiler cache needs the sloppiness the
# launcher sets (see CMakeLists.txt) to keep caching these objects.
option(BEAMTIDE_TEST_PCH "Test programs share a precompiled header (clang)" ON)
option(BEAMTIDE_LIBRARY_PCH "Libraries share a precompiled header (clang)" ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Objects use the header through the driver's own option alone (the header
  # stands for its text), not behind -Xclang: the compiler cache then makes
  # its path relative to the source root like any other.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE>)
endif()
set(_BT_PCH_COMMON
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <string> <thread> <vector> <nlohmann/json.hpp>)

# _bt_pch_holder(NAME name [EXECUTABLE] HEADERS ... [OPTIONS ...] [LIBS ...]):
# the target that builds a shared header, and NAME_sum, the header's checksum.
function(_bt_pch_holder)
  cmake_parse_arguments(A "EXECUTABLE" "NAME" "HEADERS;OPTIONS;LIBS" ${ARGN})
  find_package(nlohmann_json 3 REQUIRED)
  if(A_EXECUTABLE)
    add_executable(${A_NAME} ${CMAKE_SOURCE_DIR}/cmake/pch_holder.cc)
  else()
    add_library(${A_NAME} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_holder.cc)
  endif()
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS} ${A_OPTIONS}
                         # No time stamp in the header, which the compiler cache
                         # needs to cache the header itself.
                         -Xclang -fno-pch-timestamp)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} nlohmann_json::nlohmann_json)
  target_precompile_headers(${A_NAME} PRIVATE ${A_HEADERS})
  # The header embeds the build folder's paths, so the compiler cache
  # would miss every object built on it in another clone. It hashes this
  # sum instead (CCACHE_PCH_EXTSUM, see CMakeLists.txt): the
  # header's preprocessed text, which changes with any header it reads.
  # The objects' own flags, which the header shares, are hashed anyway.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${A_NAME}.dir)
  add_custom_command(
    OUTPUT ${dir}/cmake_pch.hxx.pch.sum
    COMMAND sh -c "\"$0\" -std=c++20 -E -P -x c++-header \"$1\" | sha256sum > \"$2\""
            ${CMAKE_CXX_COMPILER} ${dir}/cmake_pch.hxx ${dir}/cmake_pch.hxx.pch.sum
    DEPENDS ${dir}/cmake_pch.hxx.pch
    VERBATIM)
  add_custom_target(${A_NAME}_sum DEPENDS ${dir}/cmake_pch.hxx.pch.sum)
endfunction()

# _bt_use_pch(target holder): target's objects use holder's header.
function(_bt_use_pch target holder)
  target_precompile_headers(${target} REUSE_FROM ${holder})
  add_dependencies(${target} ${holder}_sum)
endfunction()

function(_bt_test_pch target)
  if(NOT BEAMTIDE_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT TARGET bt_test_pch)
    _bt_pch_holder(NAME bt_test_pch EXECUTABLE
      HEADERS <gmock/gmock.h> <gtest/gtest.h> ${_BT_PCH_COMMON}
      OPTIONS ${BEAMTIDE_TEST_OPTIMIZE}
      LIBS GTest::gmock)
  endif()
  _bt_use_pch(${target} bt_test_pch)
endfunction()

# _bt_targets_below(OUT_VAR dir): every target made in dir and its subfolders.
function(_bt_targets_below out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _bt_targets_below(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every C++ library uses the libraries' header, except those built with
# other flags: the hot loops (-O2) and the Qt ones (moc's sources). The
# libraries with libFuzzer's coverage have a header of their own, since the
# compiler holds the header to that flag too.
function(_bt_library_pch)
  if(NOT BEAMTIDE_LIBRARY_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  _bt_targets_below(targets ${CMAKE_SOURCE_DIR})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(hot ${t} BEAMTIDE_HOT_LOOPS)
    get_target_property(moc ${t} AUTOMOC)
    get_target_property(sources ${t} SOURCES)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$" OR hot OR moc
       OR NOT sources MATCHES "\\.cc(;|$)" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    get_target_property(covered ${t} BEAMTIDE_FUZZ_COVERED)
    if(covered)
      set(holder bt_library_fuzz_pch)
      set(options -fsanitize=fuzzer-no-link)
    else()
      set(holder bt_library_pch)
      set(options "")
    endif()
    if(NOT TARGET ${holder})
      _bt_pch_holder(NAME ${holder} HEADERS ${_BT_PCH_COMMON} OPTIONS ${options})
    endif()
    _bt_use_pch(${t} ${holder})
  endforeach()
endfunction()
# After every folder has made its targets, and after the fuzz coverage is
# assigned (deferred calls run in the order they were made).
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _bt_library_pch)

# bt_tests(NAME name LABELS area [tsan] SOURCES ... DEPS ... [ENV K=V ...] [NO_PCH])
# A gtest executable whose cases become CTest tests carrying LABELS, so
# `ctest -L kit` runs one area. The label `tsan` also puts the executable into
# the `tsan_tests` target that CI builds and runs under ThreadSanitizer.
# NO_PCH: without the shared precompiled header, for programs whose flags
# differ from the others' (Qt's position-independent code).
function(bt_tests)
  cmake_parse_arguments(A "NO_PCH" "NAME;TIMEOUT" "LABELS;SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  # Of the tests' layer, above every other (cmake/Layering.cmake).
  set_property(TARGET ${A_NAME} PROPERTY BEAMTIDE_TEST_PROGRAM ON)
  target_compile_options(${A_NAME} PRIVATE ${BEAMTIDE_WARNINGS} ${BEAMTIDE_TEST_OPTIMIZE})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT A_NO_PCH)
    _bt_test_pch(${A_NAME})
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its test-name
  # generator alone; without it the name takes the printed parameter too,
  # and a struct prints as its bytes (pointers included), so the name would
  # change from build to build.
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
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
  set_property(GLOBAL APPEND PROPERTY BEAMTIDE_FUZZERS ${A_NAME})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${A_NAME})
endfunction()

# Debian's interpreter, which has the python3-* packages the tests use (a
# python3 earlier on PATH may be another installation without them).
set(BEAMTIDE_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with Debian's python3-* packages")

# No cycle between the project's libraries and no include of a folder the
# including target does not depend on (cmake/Layering.cmake), checked once
# every folder has made its targets.
include(${CMAKE_CURRENT_LIST_DIR}/Layering.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bt_check_layering)
