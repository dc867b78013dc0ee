# Cross-building for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the programs run under qemu-user:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# `make platform-deps` installs the compiler, qemu and GoogleTest's sources
# (the tests build GoogleTest for the target from them).  ctest and the
# test discovery run each program through CMAKE_CROSSCOMPILING_EMULATOR.
# The target's libraries are looked for under /usr/aarch64-linux-gnu only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VANTREL_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VANTREL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VANTREL_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${VANTREL_CROSS_PREFIX})
