# What both macOS cross-builds share, included by its toolchain file after it
# has set CMAKE_SYSTEM_PROCESSOR (Apple's name of the processor) and
# DRAVENIK_ZIG_TARGET (Zig's name of the target). Zig's C++ compiler brings
# the macOS system headers, the system libraries' link stubs and its own
# libc++, which it builds for the target on first use: no SDK, no Mac. The
# programs cannot run here, so the builds take neither tests nor benchmarks.
set(CMAKE_SYSTEM_NAME Darwin)

# CMake calls a compiler as one program, without arguments of its own (a
# CMAKE_CXX_COMPILER with a space in it is not one), so `zig c++`, `zig ar`
# and `zig ranlib` become small scripts in the build folder, made here with
# Zig's path written in: they work however the build is started (a preset,
# or ninja alone). Zig's own archiver, since the system's writes a symbol
# table that Zig's Mach-O linker does not read. A try_compile project takes
# the tools its parent found, so only the build's own configure makes them.
get_property(dravenik_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT dravenik_in_try_compile)
  find_program(DRAVENIK_ZIG zig DOC "The Zig compiler (0.11) that builds for macOS")
  if(NOT DRAVENIK_ZIG)
    message(FATAL_ERROR "No zig on the PATH: give its path with -DDRAVENIK_ZIG=... "
                        "(.ci/run installs it from the npm registry)")
  endif()
  # Zig keeps what it builds (libc++ for each target) in a cache: the one
  # the environment names (.ci/run shares one between the targets), else
  # one in the build folder, not one in the user's home.
  set(dravenik_zig_cache "$ENV{ZIG_GLOBAL_CACHE_DIR}")
  if(NOT dravenik_zig_cache)
    set(dravenik_zig_cache ${CMAKE_BINARY_DIR}/zig-cache)
  endif()
  set(DRAVENIK_ZIG_CACHE_DIR ${dravenik_zig_cache} CACHE PATH "Zig's cache for the macOS builds")
  foreach(tool c++ ar ranlib)
    set(DRAVENIK_ZIG_TOOL ${tool})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/zig-tool.sh.in ${CMAKE_BINARY_DIR}/zig/${tool} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CMAKE_CXX_COMPILER ${CMAKE_BINARY_DIR}/zig/c++)
  set(CMAKE_AR ${CMAKE_BINARY_DIR}/zig/ar CACHE FILEPATH "Zig's archiver")
  set(CMAKE_RANLIB ${CMAKE_BINARY_DIR}/zig/ranlib CACHE FILEPATH "Zig's ranlib")
endif()

# The target as Clang takes it (--target=), which Zig's compiler takes too.
# Given so, CMake identifies the compiler with an object file, and its checks
# make objects and libraries, not programs: Zig would build its libc++ for
# them once more, unoptimised, about a minute each target.
set(CMAKE_CXX_COMPILER_TARGET ${DRAVENIK_ZIG_TARGET})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/macos-zig-rules.cmake)

# Release builds ship without the debugger's entries in the symbol table
# (those that lead it to the object files: nearly a quarter of the size). The
# linker leaves them out, not a strip program afterwards: on arm64 the
# linker signs the executable (macOS runs no unsigned arm64 code), and a
# later strip would break the signature.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
