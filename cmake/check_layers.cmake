# Checks the project's own includes against the dependency graph of the
# libraries (qv_library and qv_executable in the top CMakeLists.txt).
#
#   cmake -DQV_LAYERS=<manifest> -DQV_ROOT=<source dir> [-DQV_STAMP=<file>] -P check_layers.cmake
#
# The manifest, written at configure time, names every checked target with
# its folder, its explicit file list (empty: it owns its whole folder) and
# its PUBLIC and PRIVATE dependencies among the checked targets. Rules, for
# each file of a target T and each include that reaches a file of a project
# folder, however written: `#include "pkg/file.h"`, a path relative to the
# including file (`"../pkg/file.h"`, `"file.h"`) or `#include <pkg/file.h>`,
# each resolved as the compiler would:
#   - the included file belongs to T, or to a target that T may use: a
#     .cpp may use T's PUBLIC and PRIVATE dependencies and, from each of
#     them, what it passes on PUBLIC; a header (every .h is public) only
#     the PUBLIC side;
#   - every file of a folder with explicit lists is in exactly one list;
#   - a dependency lies below its user in the order the targets are
#     declared (QV_SUBDIRS), so the graph points down and has no cycle;
#   - every declared dependency is included by T (PUBLIC ones by a header),
#     so the link lists say what the code uses.
# Any breach fails with one line per fault; on success the stamp is written.

cmake_minimum_required(VERSION 3.25)
include("${QV_LAYERS}")
get_filename_component(QV_ROOT "${QV_ROOT}" ABSOLUTE)

set(errors "")
macro(fault)
  string(APPEND errors "  " ${ARGN} "\n")
endmacro()

# --- who owns which file ---------------------------------------------------
set(dirs "")
foreach(t IN LISTS QV_LAYER_TARGETS)
  set(d "${QV_LAYER_${t}_DIR}")
  if(QV_LAYER_${t}_FILES)
    foreach(f IN LISTS QV_LAYER_${t}_FILES)
      if(DEFINED owner_${f})
        fault("${f} is listed for both ${owner_${f}} and ${t}")
      endif()
      set(owner_${f} ${t})
    endforeach()
  elseif(NOT d STREQUAL "")
    set(dirowner_${d} ${t})
  endif()
  if(NOT d STREQUAL "")
    list(APPEND dirs "${d}")
  endif()
endforeach()
foreach(f IN LISTS QV_LAYER_NOT_BUILT)
  set(owner_${f} "-")
endforeach()
list(REMOVE_DUPLICATES dirs)

# owner_of(<var> <relative path>): the owning target, "" if the file lies
# outside the project's folders.
function(owner_of var f)
  get_filename_component(d "${f}" DIRECTORY)
  if(DEFINED owner_${f})
    set(${var} "${owner_${f}}" PARENT_SCOPE)
  elseif(DEFINED dirowner_${d})
    set(${var} "${dirowner_${d}}" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

foreach(d IN LISTS dirs)
  file(GLOB found RELATIVE "${QV_ROOT}" "${QV_ROOT}/${d}/*.h" "${QV_ROOT}/${d}/*.cpp")
  foreach(f IN LISTS found)
    owner_of(o "${f}")
    if(o STREQUAL "")
      fault("${f} belongs to no library: add it to a file list in ${d}/CMakeLists.txt")
    else()
      list(APPEND files_${o} "${f}")
    endif()
  endforeach()
endforeach()
foreach(t IN LISTS QV_LAYER_TARGETS)
  foreach(f IN LISTS QV_LAYER_${t}_FILES)
    if(NOT EXISTS "${QV_ROOT}/${f}")
      fault("${f}, listed for ${t}, does not exist")
    endif()
  endforeach()
  if(QV_LAYER_${t}_FILES AND QV_LAYER_${t}_DIR STREQUAL "")
    list(APPEND files_${t} ${QV_LAYER_${t}_FILES})  # a program's own files
  endif()
endforeach()

# --- the graph points down ---------------------------------------------------
# Targets are recorded bottom-up (QV_SUBDIRS in CMakeLists.txt): a dependency
# comes before its user, so the graph has no cycle and follows that order.
set(errors_before_order "${errors}")
foreach(t IN LISTS QV_LAYER_TARGETS)
  list(FIND QV_LAYER_TARGETS ${t} ti)
  foreach(d IN LISTS QV_LAYER_${t}_PUBLIC QV_LAYER_${t}_PRIVATE)
    list(FIND QV_LAYER_TARGETS ${d} di)
    if(di GREATER_EQUAL ti)
      fault("${t} depends on ${d}, which is not below it in the layer order (QV_SUBDIRS in CMakeLists.txt)")
    endif()
  endforeach()
endforeach()
if(NOT errors STREQUAL errors_before_order)  # the closures below need an acyclic graph
  message(FATAL_ERROR "layer check failed (the dependency graph is in the CMakeLists.txt of each folder):\n${errors}")
endif()

# --- what each target may include ------------------------------------------
# pub_<t>: t and all it passes on (its PUBLIC dependencies, recursively).
function(public_closure t)
  if(DEFINED pub_${t})
    return()
  endif()
  set(acc ${t})
  foreach(d IN LISTS QV_LAYER_${t}_PUBLIC)
    public_closure(${d})
    list(APPEND acc ${pub_${d}})
  endforeach()
  list(REMOVE_DUPLICATES acc)
  set(pub_${t} ${acc} PARENT_SCOPE)
endfunction()
foreach(t IN LISTS QV_LAYER_TARGETS)
  public_closure(${t})
endforeach()

# resolve_include(<var> <including file> <form> <path>): the included file
# relative to the root, as the compiler finds it: a quoted path first beside
# the including file, then under the root (the include path); an angle one
# only under the root. "" when it lies outside the root.
function(resolve_include var f form inc)
  set(out "")
  if(form STREQUAL "\"")
    get_filename_component(d "${f}" DIRECTORY)
    if(d STREQUAL "")
      cmake_path(SET beside NORMALIZE "${inc}")
    else()
      cmake_path(SET beside NORMALIZE "${d}/${inc}")
    endif()
    if(NOT beside MATCHES "^\\.\\./" AND EXISTS "${QV_ROOT}/${beside}")
      set(out "${beside}")
    endif()
  endif()
  if(out STREQUAL "")
    cmake_path(SET out NORMALIZE "${inc}")
  endif()
  if(out MATCHES "^\\.\\./" OR IS_ABSOLUTE "${out}")
    set(out "")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

foreach(t IN LISTS QV_LAYER_TARGETS)
  set(for_headers ${pub_${t}})
  set(for_sources ${pub_${t}})
  foreach(d IN LISTS QV_LAYER_${t}_PRIVATE)
    list(APPEND for_sources ${pub_${d}})
  endforeach()
  list(REMOVE_DUPLICATES for_sources)
  list(REMOVE_ITEM for_sources ${t})
  list(JOIN for_sources ", " may)
  if(may STREQUAL "")
    set(may "nothing")
  endif()
  set(used_by_header "")
  set(used "")

  foreach(f IN LISTS files_${t})
    file(STRINGS "${QV_ROOT}/${f}" incs REGEX "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")
    foreach(line IN LISTS incs)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<]).*" "\\1" form "${line}")
      if(form STREQUAL "<")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" inc "${line}")
        set(shown "<${inc}>")
      else()
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
        set(shown "\"${inc}\"")
      endif()
      resolve_include(target_file "${f}" "${form}" "${inc}")
      if(target_file STREQUAL "")
        continue()
      endif()
      owner_of(m "${target_file}")
      if(m STREQUAL "" OR m STREQUAL t)
        continue()
      endif()
      list(APPEND used ${m})
      if(f MATCHES "\\.h$")
        list(APPEND used_by_header ${m})
        set(allowed ${for_headers})
      else()
        set(allowed ${for_sources})
      endif()
      if(m IN_LIST allowed)
        continue()
      endif()
      # The line number, for the message.
      file(READ "${QV_ROOT}/${f}" text)
      string(FIND "${text}" "${shown}" pos)
      string(SUBSTRING "${text}" 0 ${pos} before)
      string(REGEX MATCHALL "\n" nls "${before}")
      list(LENGTH nls n)
      math(EXPR n "${n} + 1")
      if(m STREQUAL "-")
        fault("${f}:${n}: includes ${shown}, which is not built in this configuration")
      elseif(m IN_LIST for_sources)
        fault("${f}:${n}: the header includes ${shown} of ${m}, which ${t} links PRIVATE: "
              "a header's includes reach ${t}'s users, so make ${m} PUBLIC for ${t}")
      else()
        fault("${f}:${n}: includes ${shown} of ${m}, but ${t} does not depend on ${m} "
              "(${t} may include: ${may}). A library includes only what it depends on, and "
              "depends only on layers below it: add ${m} to its dependencies only if ${m} lies below ${t}.")
      endif()
    endforeach()
  endforeach()

  # The link lists say what the code uses, no more.
  foreach(d IN LISTS QV_LAYER_${t}_PUBLIC QV_LAYER_${t}_PRIVATE)
    if(NOT d IN_LIST used)
      fault("${t} depends on ${d} but includes nothing of it: drop ${d} from ${t}'s dependencies")
    endif()
  endforeach()
  foreach(d IN LISTS QV_LAYER_${t}_PUBLIC)
    if(d IN_LIST used AND NOT d IN_LIST used_by_header)
      fault("${t} depends on ${d} PUBLIC but only its .cpp files include it: make ${d} PRIVATE for ${t}")
    endif()
  endforeach()
endforeach()

if(NOT errors STREQUAL "")
  message(FATAL_ERROR "layer check failed (the dependency graph is in the CMakeLists.txt of each folder):\n${errors}")
endif()
if(QV_STAMP)
  file(TOUCH "${QV_STAMP}")
endif()
