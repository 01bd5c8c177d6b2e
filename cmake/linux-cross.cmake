# What every Linux cross-build shares, included by its toolchain file after
# it has set CMAKE_SYSTEM_PROCESSOR, DRAVENIK_CROSS_TRIPLE (Debian's name of
# the target, which names its compiler and its libraries' root) and
# DRAVENIK_CROSS_EMULATOR (the qemu-user program that runs its programs
# here). Linked statically: the programs run on any such Linux, and under
# qemu-user without a copy of the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${DRAVENIK_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${DRAVENIK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVENIK_CROSS_EMULATOR})
