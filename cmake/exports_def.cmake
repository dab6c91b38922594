# SPDX-License-Identifier: MIT
# The module definition file the Windows DLL is linked with, made from the
# public header at configure time, so that the exports are listed in one place
# (RENDERJOBS_JOBS and the export names of include/renderjobs.h). Sets
# RENDERJOBS_DEFINITIONS to the file, written into the build tree. The order is
# the one the DLL has always had: the two library-wide exports, then every
# job's binding, every job's static initialiser and every job's entry, each in
# the host's order.
get_filename_component(_renderjobs_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_renderjobs_public_header ${_renderjobs_root}/include/renderjobs.h)

# The string a `#define NAME "..."` line of the header gives NAME.
function(_renderjobs_header_string text name out)
  if(NOT text MATCHES "\n#define ${name} \"([^\"\n]*)\"\n")
    message(FATAL_ERROR "${_renderjobs_public_header} defines no ${name} as a string")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(renderjobs_exports_def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_renderjobs_public_header})
  file(READ ${_renderjobs_public_header} _header)

  # The jobs' NAMEs, from the lines `    X(Id, NAME) \` of RENDERJOBS_JOBS: its
  # #define line and every line after it up to the first that does not end
  # with a backslash.
  if(NOT _header MATCHES "\n#define RENDERJOBS_JOBS\\(X\\)[^\n]*\\\\\n(([^\n]*\\\\\n)*[^\n]*\n)")
    message(FATAL_ERROR "${_renderjobs_public_header}: no RENDERJOBS_JOBS(X)")
  endif()
  set(_block "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[^\n]*\n" _lines "${_block}")
  set(_jobs "")
  foreach(line IN LISTS _lines)
    if(NOT line MATCHES "^ +X\\([A-Za-z0-9]+, ([A-Z0-9_]+)\\)")
      message(FATAL_ERROR "${_renderjobs_public_header}: cannot read this line of RENDERJOBS_JOBS: ${line}")
    endif()
    list(APPEND _jobs ${CMAKE_MATCH_1})
  endforeach()

  _renderjobs_header_string("${_header}" RENDERJOBS_EXPORT_INITIALIZE _initialize)
  _renderjobs_header_string("${_header}" RENDERJOBS_EXPORT_SETUP_EXTRA _setup_extra)
  _renderjobs_header_string("${_header}" RENDERJOBS_EXTERNALS_PREFIX _externals)
  _renderjobs_header_string("${_header}" RENDERJOBS_STATICS_PREFIX _statics)
  set(_hashes "")
  foreach(job IN LISTS _jobs)
    _renderjobs_header_string("${_header}" RENDERJOBS_HASH_${job} _hash)
    list(APPEND _hashes ${_hash})
  endforeach()

  set(_names ${_initialize} ${_setup_extra})
  foreach(hash IN LISTS _hashes)
    list(APPEND _names "${_externals}${hash}")
  endforeach()
  foreach(hash IN LISTS _hashes)
    list(APPEND _names "${_statics}${hash}")
  endforeach()
  list(APPEND _names ${_hashes})
  string(CONCAT _text "; The exports of the Windows DLL, each name quoted (a bare name that starts\n"
                      "; with a digit does not parse). Made from include/renderjobs.h by\n"
                      "; cmake/exports_def.cmake; src/frame/exports.def is a copy for the checks\n"
                      "; that run without a build tree, held equal by the test exports_def.\n"
                      "EXPORTS\n")
  foreach(name IN LISTS _names)
    string(APPEND _text "    \"${name}\"\n")
  endforeach()
  set(_definitions ${CMAKE_CURRENT_BINARY_DIR}/exports.def)
  # Written only when it changes, so that a configure run relinks nothing.
  file(CONFIGURE OUTPUT ${_definitions} CONTENT "${_text}" @ONLY)
  set(RENDERJOBS_DEFINITIONS ${_definitions} PARENT_SCOPE)

  # scripts/release checks shipped libraries against the committed copy.
  if(RENDERJOBS_BUILD_TESTS)
    add_test(NAME exports_def
             COMMAND ${CMAKE_COMMAND} -E compare_files ${_renderjobs_root}/src/frame/exports.def ${_definitions})
    set_tests_properties(exports_def PROPERTIES TIMEOUT 60)
  endif()
endfunction()

renderjobs_exports_def()
