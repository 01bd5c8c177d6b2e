#!/usr/bin/env bash
# Static analysis of the tool's sources; any finding fails.
#   lint.sh BUILD_DIR [PORTABLE_BUILD_DIR]
# (configured builds with compile_commands.json; the second, of the portable
# preset, has the POSIX host's sources checked as that build compiles them)
# The Windows sources are checked as the 64-bit Windows build compiles them
# (configured here, in build/windows-x64): clang-tidy aimed at MinGW-w64 with
# its headers, and cppcheck with _WIN32 defined.
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."
# As many checkers at once as a build takes jobs: both cores on a quiet machine.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
sources=$(git ls-files 'src/*.cpp' | grep -v '^src/platform/windows/')
echo "clang-tidy: $(echo "$sources" | wc -l) files"
# xargs fails if any clang-tidy does; each file's findings come out whole.
echo "$sources" | xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null

if [ -n "${2:-}" ]; then
  posix_sources=$(git ls-files 'src/platform/posix/*.cpp')
  echo "clang-tidy (portable): $(echo "$posix_sources" | wc -l) files"
  echo "$posix_sources" | xargs -P "$jobs" -n 2 clang-tidy -p "$2" --quiet 2>/dev/null
fi

windows_sources=$(git ls-files 'src/platform/windows/*.cpp')
cmake --preset windows-x64 >/dev/null
# The C++ and Windows headers where MinGW-w64's g++ finds them; not g++'s own
# intrinsics, which clang has its own of.
mingw_includes=$(x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
  sed -n '/#include <...>/,/End of/p' | grep '^ ' | xargs realpath |
  grep -v -E '^/usr/lib/gcc/[^/]+/[^/]+/include(-fixed)?$' | sed 's/^/--extra-arg=-isystem/')
echo "clang-tidy (Windows): $(echo "$windows_sources" | wc -l) files"
echo "$windows_sources" | xargs -P "$jobs" -n 2 clang-tidy -p build/windows-x64 --quiet \
  --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ $mingw_includes 2>/dev/null

echo "cppcheck"
cppcheck -j "$jobs" --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet -I src -i src/platform/windows src
echo "cppcheck (Windows)"
cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet -I src -D_WIN32 --platform=win64 src/platform/windows
echo "lint: clean"
