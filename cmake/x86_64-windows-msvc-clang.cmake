# SPDX-License-Identifier: MIT
# The Windows x86-64 DLL as an MSVC toolchain makes it: Debian's Clang for
# x86_64-pc-windows-msvc, linked by lld-link. The library imports nothing and
# uses no C runtime, so no Windows SDK is needed; only the libraries are built
# this way (nothing here can link a program), and the tests that load them are
# built by the mingw-w64 build that includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_ASM_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
# Without a C runtime and an SDK no program links: the compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No C runtime is named in the objects.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
# No MSVC C++ library here either: the library's C++ headers (those that need
# no C library) come from Debian's libc++ of the same Clang.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE _resource_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_libcxx_headers "${_resource_dir}/../../../include/c++/v1" ABSOLUTE)
if(NOT EXISTS "${_libcxx_headers}/type_traits")
  message(FATAL_ERROR "no libc++ headers at ${_libcxx_headers} (scripts/setup --windows installs them)")
endif()
# _LIBCPP_NO_AUTO_LINK: its headers would name c++.lib in every object.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${_libcxx_headers} -D_LIBCPP_NO_AUTO_LINK")
# Freestanding: the compiler's intrinsics headers then ask nothing of the C
# library's (xmmintrin.h leaves out _mm_malloc), and no loop becomes a call to
# a C library function; the library's byte copies are builtins either way.
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffreestanding")
set(CMAKE_C_FLAGS_INIT "-ffreestanding")
