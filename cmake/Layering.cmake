# The layering rule, checked when the build is configured. Every folder has a
# rank in one table (BT_LAYER_RANKS, below) and a project library links only
# libraries of its own rank or below; the libraries form no cycle; and a file
# includes a header of another project folder only when its target depends
# on that folder's library, directly or through others. A folder's library
# is the target made by the nearest CMakeLists.txt above the header; where
# that folder makes several libraries, the one whose sources hold the
# header's .cc (a testing/ library beside the module's own) is the one to
# depend on.
#
# bt_check_layering(): call once every target exists (a deferred call at the
# end of the top folder). Reads each source and header of the tree once; a
# configure of the whole tree spends a fraction of a second here.

# The folders from the bottom up, one rank per row; a row names folders
# relative to the source root, and a folder takes the rank of the longest
# row entry it lies in. The last row is the tests' rank: test programs
# (bt_tests marks them), targets built only from a test/ or testing/
# folder's sources, the tests, fuzzers and benchmarks, which may use
# anything. A tree that
# checks itself with other folders sets its own table after including this
# file.
set(BT_LAYER_RANKS
  "platform"
  "base"
  "net crypto"
  "media"
  "kit/base"
  "kit/usage_log"
  "kit/channel"
  "kit"
  "kit/remote_display/inputs"
  "extension app"
  "tests fuzz bench")

# _bt_layer_deps(OUT_VAR target): the project targets target links, as its
# own or its interface's link libraries name them.
function(_bt_layer_deps out t)
  set(deps "")
  get_target_property(type ${t} TYPE)
  set(properties INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND properties LINK_LIBRARIES)
  endif()
  foreach(property IN LISTS properties)
    get_target_property(items ${t} ${property})
    if(NOT items)
      continue()
    endif()
    foreach(item IN LISTS items)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      if("${item}" IN_LIST _BT_LAYER_TARGETS AND NOT "${item}" IN_LIST deps)
        list(APPEND deps ${item})
      endif()
    endforeach()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# _bt_layer_closure(target): sets _BT_CLOSURE_<target> in the caller's scope
# of bt_check_layering (the target and everything it reaches), recording a
# cycle in _BT_LAYER_ERRORS when the walk meets a target it is still inside.
macro(_bt_layer_closure t)
  if(NOT DEFINED _BT_CLOSURE_${t})
    if("${t}" IN_LIST _bt_stack)
      list(FIND _bt_stack ${t} _bt_at)
      list(SUBLIST _bt_stack ${_bt_at} -1 _bt_loop)
      list(APPEND _bt_loop ${t})
      list(JOIN _bt_loop " -> " _bt_loop)
      list(APPEND _BT_LAYER_ERRORS "library cycle: ${_bt_loop}")
    else()
      list(APPEND _bt_stack ${t})
      set(_bt_closure_of_${t} ${t})
      foreach(_bt_dep_of_${t} IN LISTS _BT_DEPS_${t})
        _bt_layer_closure(${_bt_dep_of_${t}})
        list(APPEND _bt_closure_of_${t} ${_BT_CLOSURE_${_bt_dep_of_${t}}})
      endforeach()
      list(REMOVE_DUPLICATES _bt_closure_of_${t})
      set(_BT_CLOSURE_${t} ${_bt_closure_of_${t}})
      list(POP_BACK _bt_stack)
    endif()
  endif()
endmacro()

# _bt_layer_owner(OUT_VAR dir): the nearest folder at or above dir (relative
# to the source root) that makes targets; empty when none does.
macro(_bt_layer_owner out dir)
  set(_bt_d "${dir}")
  set(${out} "")
  while(NOT _bt_d STREQUAL "")
    if(DEFINED _BT_DIR_TARGETS_${_bt_d})
      set(${out} "${_bt_d}")
      break()
    endif()
    get_filename_component(_bt_d "${_bt_d}" DIRECTORY)
  endwhile()
endmacro()

# _bt_layer_rank(OUT_VAR target dir): the target's row in BT_LAYER_RANKS,
# with dir its folder relative to the source root; empty when no row holds
# the folder.
function(_bt_layer_rank out t dir)
  list(LENGTH BT_LAYER_RANKS rows)
  math(EXPR tests "${rows} - 1")
  get_target_property(test_program ${t} BEAMTIDE_TEST_PROGRAM)
  if(test_program OR "/${dir}/" MATCHES "/(test|testing)/")
    set(${out} ${tests} PARENT_SCOPE)
    return()
  endif()
  # A target made in a module's folder from sources that all lie in its
  # test/ or testing/ folder is test support, whatever its folder ranks.
  get_target_property(sources ${t} SOURCES)
  set(test_support FALSE)
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE "${source}")
      file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
    else()
      set(source "${dir}/${source}")
    endif()
    if(NOT "/${source}" MATCHES "/(test|testing)/")
      set(test_support FALSE)
      break()
    endif()
    set(test_support TRUE)
  endforeach()
  if(test_support)
    set(${out} ${tests} PARENT_SCOPE)
    return()
  endif()
  set(rank "")
  set(longest -1)
  set(row 0)
  foreach(entries IN LISTS BT_LAYER_RANKS)
    string(REPLACE " " ";" entries "${entries}")
    foreach(entry IN LISTS entries)
      string(LENGTH "${entry}" length)
      if(("${dir}" STREQUAL "${entry}" OR "${dir}" MATCHES "^${entry}/") AND length GREATER longest)
        set(rank ${row})
        set(longest ${length})
      endif()
    endforeach()
    math(EXPR row "${row} + 1")
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

function(bt_check_layering)
  set(root ${CMAKE_SOURCE_DIR})
  # Every target the project makes, by folder.
  set(_BT_LAYER_TARGETS "")
  set(pending ${root})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      list(APPEND _BT_LAYER_TARGETS ${t})
    endforeach()
  endwhile()
  set(tops "")
  foreach(t IN LISTS _BT_LAYER_TARGETS)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${root} ${dir})
    if(dir STREQUAL "")
      continue()  # the top folder's own targets (lyra) bundle, they own no folder
    endif()
    set(_BT_DIR_OF_${t} ${dir})
    list(APPEND _BT_DIR_TARGETS_${dir} ${t})
    if(type MATCHES "LIBRARY$")
      list(APPEND _BT_DIR_LIBRARIES_${dir} ${t})
    endif()
    string(REGEX REPLACE "/.*" "" top "${dir}")
    list(APPEND tops ${top})
    _bt_layer_deps(_BT_DEPS_${t} ${t})
  endforeach()
  list(REMOVE_DUPLICATES tops)

  set(_BT_LAYER_ERRORS "")
  set(_bt_stack "")
  foreach(t IN LISTS _BT_LAYER_TARGETS)
    _bt_layer_closure(${t})
  endforeach()
  # A cycle is reported alone: the include errors that follow from it (a
  # closure cut short where the walk met the loop) would only hide it.
  if(_BT_LAYER_ERRORS)
    list(REMOVE_DUPLICATES _BT_LAYER_ERRORS)
    list(JOIN _BT_LAYER_ERRORS "\n  " text)
    message(FATAL_ERROR "Layering: the libraries must form no cycle:\n  ${text}")
  endif()

  # No link to a higher rank, whether or not it closes a loop.
  foreach(t IN LISTS _BT_LAYER_TARGETS)
    if(NOT DEFINED _BT_DIR_OF_${t})
      continue()
    endif()
    if(NOT DEFINED _BT_RANK_${t})
      _bt_layer_rank(_BT_RANK_${t} ${t} "${_BT_DIR_OF_${t}}")
    endif()
    if(_BT_RANK_${t} STREQUAL "")
      list(APPEND _BT_LAYER_ERRORS
           "${_BT_DIR_OF_${t}} (${t}) has no rank: add its folder to BT_LAYER_RANKS")
      continue()
    endif()
    foreach(d IN LISTS _BT_DEPS_${t})
      if(NOT DEFINED _BT_DIR_OF_${d})
        continue()
      endif()
      if(NOT DEFINED _BT_RANK_${d})
        _bt_layer_rank(_BT_RANK_${d} ${d} "${_BT_DIR_OF_${d}}")
      endif()
      if(NOT _BT_RANK_${d} STREQUAL "" AND _BT_RANK_${d} GREATER _BT_RANK_${t})
        list(APPEND _BT_LAYER_ERRORS
             "${t} (${_BT_DIR_OF_${t}}) links ${d} (${_BT_DIR_OF_${d}}), a higher layer")
      endif()
    endforeach()
  endforeach()

  # The files each target compiles. A header is checked for the targets of
  # its .cc; else, in a test/ or testing/ folder (test support compiled by
  # its users), for any target of its folder; else for the folder's
  # libraries.
  set(files "")
  foreach(t IN LISTS _BT_LAYER_TARGETS)
    get_target_property(sources ${t} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cc|cpp|c|h)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source ${dir}/${source})
      endif()
      # Generated in the build folder, which may lie inside the source tree
      # (the presets' build/<preset>); such files do not exist yet at
      # configure time.
      string(FIND "${source}" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_build EQUAL 0)
        continue()
      endif()
      file(RELATIVE_PATH source ${root} ${source})
      if(source MATCHES "^\\.\\./")
        continue()  # generated in a build folder outside the tree
      endif()
      if(NOT DEFINED _BT_FILE_${source})
        list(APPEND files ${source})
      endif()
      list(APPEND _BT_FILE_${source} ${t})
    endforeach()
  endforeach()
  set(globs "")
  foreach(top IN LISTS tops)
    list(APPEND globs ${root}/${top}/*.h)
  endforeach()
  file(GLOB_RECURSE headers RELATIVE ${root} ${globs})
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "\\.h$" ".cc" paired "${header}")
    if(DEFINED _BT_FILE_${paired})
      set(_BT_FILE_${header} ${_BT_FILE_${paired}})
    else()
      get_filename_component(dir ${header} DIRECTORY)
      _bt_layer_owner(owner "${dir}")
      if(owner STREQUAL "")
        continue()
      endif()
      if(DEFINED _BT_DIR_LIBRARIES_${owner} AND NOT header MATCHES "/(test|testing)/")
        set(_BT_FILE_${header} ${_BT_DIR_LIBRARIES_${owner}})
      else()
        set(_BT_FILE_${header} ${_BT_DIR_TARGETS_${owner}})
      endif()
    endif()
    list(APPEND files ${header})
  endforeach()

  string(REPLACE ";" "|" top_pattern "${tops}")
  foreach(file IN LISTS files)
    file(STRINGS ${root}/${file} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${top_pattern})/[^\"]+\"")
    if(NOT includes)
      continue()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    _bt_layer_owner(file_owner "${dir}")
    # What this file may reach: for a header used by several targets, what
    # any of them reaches.
    set(reach "")
    foreach(t IN LISTS _BT_FILE_${file})
      list(APPEND reach ${_BT_CLOSURE_${t}})
    endforeach()
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" included "${line}")
      get_filename_component(included_dir ${included} DIRECTORY)
      if(NOT DEFINED _BT_OWNER_${included_dir})
        _bt_layer_owner(_BT_OWNER_${included_dir} "${included_dir}")
      endif()
      set(owner "${_BT_OWNER_${included_dir}}")
      if(owner STREQUAL file_owner)
        continue()
      endif()
      # The library the header belongs to: the one compiling its .cc, else
      # any library of its folder, else (a folder of programs) none.
      string(REGEX REPLACE "\\.h$" ".cc" paired "${included}")
      set(providers "")
      foreach(t IN LISTS _BT_FILE_${paired})
        get_target_property(type ${t} TYPE)
        if(type MATCHES "LIBRARY$")
          list(APPEND providers ${t})
        endif()
      endforeach()
      if(NOT providers)
        set(providers ${_BT_DIR_LIBRARIES_${owner}})
      endif()
      set(found FALSE)
      foreach(p IN LISTS providers)
        if(p IN_LIST reach)
          set(found TRUE)
          break()
        endif()
      endforeach()
      if(NOT found)
        if(providers)
          list(JOIN providers " or " wanted)
          set(wanted "a dependency on ${wanted}")
        elseif(owner STREQUAL "")
          set(wanted "a library of its folder, which makes none")
        else()
          set(wanted "no include: ${owner} makes no library")
        endif()
        list(JOIN _BT_FILE_${file} ", " users)
        list(APPEND _BT_LAYER_ERRORS
             "${file} (${users}) includes \"${included}\" and needs ${wanted}")
      endif()
    endforeach()
  endforeach()

  if(_BT_LAYER_ERRORS)
    list(REMOVE_DUPLICATES _BT_LAYER_ERRORS)
    list(JOIN _BT_LAYER_ERRORS "\n  " text)
    message(FATAL_ERROR "Layering: a library links only its own layer and those below, "
            "and a file may include only the folders its target depends on:\n  ${text}")
  endif()
endfunction()
