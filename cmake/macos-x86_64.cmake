# Cross-build for macOS on x86-64 (Intel Macs) with Zig's C++ compiler.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DRAVENIK_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)
