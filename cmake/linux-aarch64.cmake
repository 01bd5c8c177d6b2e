# Cross-build for Linux on aarch64 (64-bit ARM) with Debian's cross compiler
# (package g++-aarch64-linux-gnu), run here under qemu-user (package qemu-
# user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DRAVENIK_CROSS_TRIPLE aarch64-linux-gnu)
set(DRAVENIK_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
