# Cross-build for Linux on i686 (32-bit x86) with Debian's cross compiler
# (package g++-i686-linux-gnu), run here under qemu-user (package qemu-user).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DRAVENIK_CROSS_TRIPLE i686-linux-gnu)
set(DRAVENIK_CROSS_EMULATOR qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
