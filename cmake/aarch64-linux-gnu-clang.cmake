# SPDX-License-Identifier: MIT
# The Linux AArch64 library, its tests and tools cross-built with Debian's
# Clang and lld; Clang finds the cross GCC's sysroot and libstdc++ by itself.
# The rest is the GCC cross build's (aarch64-linux-gnu.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
