# Cross-build for Linux on m68k (the 68000 family, 32-bit and big-endian)
# with Debian's cross compiler (package g++-m68k-linux-gnu), run here under
# qemu-user (package qemu-user).
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(DRAVENIK_CROSS_TRIPLE m68k-linux-gnu)
set(DRAVENIK_CROSS_EMULATOR qemu-m68k)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
