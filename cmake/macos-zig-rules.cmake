# Read after CMake's own rules for Apple's Clang, which ask the compiler and
# the linker to describe themselves (-v -Wl,-v) when CMake looks at them.
# Zig's Mach-O linker takes no -v: the compiler's alone is enough for CMake to
# learn the pointer size and the rest.
set(CMAKE_CXX_VERBOSE_FLAG "-v")
