# Cross-build for Linux on s390x (64-bit and big-endian) with Debian's cross
# compiler (package g++-s390x-linux-gnu), run here under qemu-user (package
# qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DRAVENIK_CROSS_TRIPLE s390x-linux-gnu)
set(DRAVENIK_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
