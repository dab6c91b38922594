# SPDX-License-Identifier: MIT
# The library with a few extra probe entries whose bodies record what the
# wrappers and checks hand them; only tests load it. Made by the tests'
# build, or, where the libraries come from a build of their own
# (RENDERJOBS_LIBRARY_TOOLCHAIN), by that build, so that the probe's entries
# are that toolchain's too.
# Its module definition file: the library's exports and the probes'.
file(READ ${RENDERJOBS_DEFINITIONS} RENDERJOBS_PROBE_DEFINITIONS)
file(READ ${CMAKE_CURRENT_LIST_DIR}/probe_exports.def RENDERJOBS_PROBE_NAMES)
file(WRITE ${PROJECT_BINARY_DIR}/probe_exports.def "${RENDERJOBS_PROBE_DEFINITIONS}${RENDERJOBS_PROBE_NAMES}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RENDERJOBS_DEFINITIONS}
                                                             ${CMAKE_CURRENT_LIST_DIR}/probe_exports.def)
renderjobs_shared_library(renderjobs_probe renderjobs${RENDERJOBS_TESTED_SUFFIX}_objects
                          ${PROJECT_BINARY_DIR}/probe_exports.def ${CMAKE_CURRENT_LIST_DIR}/probe_exports.cpp)
if(WIN32)
  target_sources(renderjobs_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_entries_win64.S)
endif()
target_compile_options(renderjobs_probe PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fvisibility=hidden>)
# Its records are atomics, which AArch64 compilers would otherwise call out to
# libgcc for, and libgcc to the C library; the probe links neither.
if(RENDERJOBS_AARCH64)
  target_compile_options(renderjobs_probe PRIVATE -mno-outline-atomics)
endif()
