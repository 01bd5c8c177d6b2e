# Cross-build for macOS on arm64 (Apple silicon) with Zig's C++ compiler.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(DRAVENIK_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)
