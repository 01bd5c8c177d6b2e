#!/usr/bin/env bash
# Builds the Linux build and both Windows builds, then runs, with the 64-bit
# .exe under Wine and then with the 32-bit one under Wine's 32-bit loader:
#  - every CLI test (label cli: the sweeps, Linux runs under strace, are
#    left to the default set), each run of which also runs the .exe on a copy of the
#    test's folder that Windows can hold, and checks that both builds print
#    the same, end alike and leave the same files (tests/support/workspace.cpp);
#  - the tests that only the Windows build can show (label "windows":
#    tests/windows/windows_build_test.cpp, which drives the real .exe, and
#    the Windows host's own checks, tests/platform/windows_host_test.cpp,
#    built for Windows) and the demo host program built from the .exe's
#    files and run under qemu-m68k.
# Then it says, for each, which CLI runs were compared, which were left to
# the Linux build and why, and whether the two builds ever disagreed.
#
# A kernel built without 32-bit user code cannot start Wine's 32-bit loader
# ("Exec format error"). There the 32-bit side runs under qemu-i386, which
# the kernel is told to use for i386 programs while this script runs (a
# binfmt_misc entry, removed at the end). Every process then starts in the
# emulator, at a minute or more each, so the x86 .exe gets the checks that
# prove it rather than the whole suite: a few CLI tests compared with the
# Linux build (the worked example, a table line every eight programs, the
# order of names), the Windows host's own checks, and the demo host program
# built from its files. build/default/windows-ways.txt, and the end of this
# script's output, say which way each .exe ran.
#   bash tests/windows/differential.sh        (from anywhere in a clone)
set -euo pipefail
cd "$(dirname "$0")/../.."
ways=$PWD/build/default/windows-ways.txt

wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
for loader in "$wine64" "$wine32"; do
  if [ ! -x "$loader" ]; then
    echo "differential.sh: $loader is missing: install wine and wine64, and for the 32-bit" \
      ".exe wine32 (dpkg --add-architecture i386 && apt-get update &&" \
      "apt-get install wine32:i386)" >&2
    exit 1
  fi
done

# How this kernel runs the 32-bit loader: "native", "emulated" (qemu-i386
# through binfmt_misc) or "none" (neither: said in the summary, never silent).
x86_way=native
x86_entry=/proc/sys/fs/binfmt_misc/dravenik-i386
x86_emulator=/usr/bin/qemu-i386-static
# The magic and mask of a 32-bit x86 ELF executable or shared object.
x86_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
x86_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
set +e
"$wine32" --version >/dev/null 2>&1
loader_status=$?
set -e
if [ "$loader_status" -eq 126 ]; then
  echo "This kernel runs no 32-bit x86 programs: $wine32 cannot start (Exec format error)."
  if [ -e "$x86_entry" ] || {
    [ -x "$x86_emulator" ] &&
      { [ -w /proc/sys/fs/binfmt_misc/register ] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; } &&
      [ -w /proc/sys/fs/binfmt_misc/register ]
  }; then
    x86_way=emulated
  else
    x86_way=none
    echo "No way to run it under $x86_emulator either (binfmt_misc cannot be used here):" \
      "the x86 .exe is built but not run." >&2
  fi
elif [ "$loader_status" -ne 0 ]; then
  echo "differential.sh: $wine32 --version failed (exit $loader_status)" >&2
  exit 1
fi
register_x86() {
  [ -e "$x86_entry" ] && return
  printf ':dravenik-i386:M::%s:%s:%s:F\n' "$x86_magic" "$x86_mask" "$x86_emulator" \
    >/proc/sys/fs/binfmt_misc/register
  registered_x86=1
}
registered_x86=0

cmake --preset default >/dev/null
cmake --build --preset default -j2
declare -A runner=([x64]=$wine64 [x86]=$wine32)
declare -A compiler=([x64]=x86_64-w64-mingw32-g++-posix [x86]=i686-w64-mingw32-g++-posix)
for arch in x64 x86; do
  # With its tests: the Windows host's checks are built for Windows too.
  cmake --preset "windows-$arch" -DDRAVENIK_BUILD_TESTS=ON >/dev/null
  cmake --build --preset "windows-$arch" -j2 --target dravenik dravenik_windows_host_tests
  # Holds a file open the way another Windows program would (see its header).
  "${compiler[$arch]}" -std=c++20 -Wall -Wextra -Wpedantic -O2 -municode -static \
    -o "build/windows-$arch/hold_file.exe" tests/windows/hold_file.cpp
done

first=$(mktemp -d)
second=$(mktemp -d)
export WINEPREFIX=$first WINEDEBUG=-all WINEARCH=win64
# No Gecko or Mono prompts, and no crash dialog mixed into the program's output.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A UTF-8 locale: Wine then shows UTF-8 file names as what they are, and
# gives Windows programs code page 1252, as on a Western Windows.
export LC_ALL=C.UTF-8
unset DISPLAY
x86_prefix=$(mktemp -d)
stop_wine() {
  for prefix in "$first" "$second" "$x86_prefix"; do
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  done
  if [ "$registered_x86" = 1 ]; then
    echo -1 >"$x86_entry"
  fi
}
trap stop_wine EXIT
# One persistent server per prefix for the set-up and every test (a cold
# start costs seconds); two prefixes, so two servers that share nothing but
# the file system, as two machines on one share would. A 64-bit prefix runs
# 32-bit programs too.
for prefix in "$first" "$second"; do
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -p
  WINEPREFIX=$prefix "$wine64" wineboot -i >/dev/null 2>&1
done

export DRAVENIK_WINDOWS_SECOND_PREFIX=$second
export DRAVENIK_WINDOWS_CODE_PAGE=1252

# The CLI tests that run the x86 .exe under qemu-i386, one run each.
x86_emulated_cli='CliTest.WritesTheWorkedExampleByteForByte:CliTest.StartsANewTableLineEveryEightPrograms'
x86_emulated_cli+=':CliTest.NumbersProgramsByNameWithoutRegardToCase'
# Seconds they may take in all: a few minutes quiet, several times that loaded.
x86_emulated_limit=1200
# The x86 .exe's checks where the kernel runs no 32-bit code (see the top).
# Not through ctest: its timeouts are set for programs that start in
# milliseconds, and every process here starts in the emulator.
check_x86_emulated() {
  local failed=0 log=$DRAVENIK_WINDOWS_LOG step_started
  register_x86
  # A prefix of its own, made with the 32-bit side in place (minutes).
  export WINEPREFIX=$x86_prefix
  step_started=$SECONDS
  "$wine64" wineboot -i >/dev/null 2>&1
  # The 32-bit side's set-up goes on after wineboot returns: let it end
  # rather than slow the first check, then keep one server for the checks.
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  # The first program under the new server starts the prefix's services,
  # which keep whatever it was given open for as long as they live: a
  # test's output pipe would then never end. One start with nothing open
  # brings them up first.
  "$wine32" "$DRAVENIK_WINDOWS_TOOL" --version </dev/null >/dev/null 2>&1 || true
  echo "32-bit prefix made under qemu-i386 ($((SECONDS - step_started)) s)"
  # The host's checks beside the CLI tests: each start is one core's work.
  step_started=$SECONDS
  local host_log=build/default/windows-x86-host-checks.log host_checks
  bash tests/windows/windows_host_tests.sh >"$host_log" 2>&1 &
  host_checks=$!
  # Bounded: a hang fails the step in minutes, not at the CI's limit.
  timeout "$x86_emulated_limit" build/default/tests/dravenik_cli_tests \
    --gtest_filter="$x86_emulated_cli" || failed=1
  wait "$host_checks" || failed=1
  cat "$host_log"
  echo "CLI tests and the Windows host's checks ($((SECONDS - step_started)) s)"
  step_started=$SECONDS
  timeout "$x86_emulated_limit" bash tests/e2e/demo_chain.sh tests/windows/windows_tool.sh examples/demo \
    build/default/tests/windows/e2e-windows-x86 examples/demo/expected-transcript.txt none ||
    failed=1
  echo "the demo host program from its files ($((SECONDS - step_started)) s)"
  export WINEPREFIX=$first
  touch "$log"
  local compared disagreeing
  compared=$(grep -acF "$(printf '\tcompared\t')" "$log" || true)
  disagreeing=$(grep -acF "$(printf '\tcompared\tDIFFER')" "$log" || true)
  echo "CLI runs compared: $compared, disagreeing: $disagreeing"
  # Each of the three tests compares one run.
  if [ "$compared" -lt 3 ] || [ "$disagreeing" -ne 0 ]; then
    failed=1
  fi
  echo "x86 .exe: under qemu-i386 (this kernel runs no 32-bit code): $compared CLI runs" \
    "compared with the Linux build, $disagreeing disagreeing; the host's checks and the demo" \
    "chain $([ "$failed" = 0 ] && echo passed || echo FAILED)" >>"$ways"
  return "$failed"
}

status=0
: >"$ways"
for arch in x64 x86; do
  log=$PWD/build/default/windows-$arch-comparison.log
  results=$PWD/build/default/windows-$arch-ctest.log
  rm -f "$log"
  export DRAVENIK_WINDOWS_TOOL=$PWD/build/windows-$arch/dravenik.exe
  export DRAVENIK_WINDOWS_HOST_TESTS=$PWD/build/windows-$arch/tests/dravenik_windows_host_tests.exe
  export DRAVENIK_WINDOWS_HOLDER=$PWD/build/windows-$arch/hold_file.exe
  export DRAVENIK_WINDOWS_RUNNER=${runner[$arch]}
  export DRAVENIK_WINDOWS_LOG=$log
  echo
  if [ "$arch" = x86 ] && [ "$x86_way" = emulated ]; then
    echo "== The x86 .exe under $(basename "${runner[$arch]}") and qemu-i386: its own checks"
    check_x86_emulated || status=1
    continue
  elif [ "$arch" = x86 ] && [ "$x86_way" = none ]; then
    echo "x86 .exe: NOT RUN: this kernel runs no 32-bit code and binfmt_misc cannot be used" >>"$ways"
    continue
  fi
  echo "== The $arch .exe under $(basename "${runner[$arch]}")"
  echo "$arch .exe: under $(basename "${runner[$arch]}"), the whole Wine suite" >>"$ways"
  started=$SECONDS
  ctest --preset windows-under-wine -L 'cli|windows' --output-log "$results" || status=$?

  echo
  echo "== Windows $arch beside Linux ($((SECONDS - started)) s)"
  touch "$log"
  ctest --preset default -N -L cli | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/  *# GetParam.*//' \
    >"$log.cli"
  total=$(grep -c . "$log.cli")
  compared=$(grep -aF "$(printf '\tcompared\t')" "$log" | cut -f1 | sort -u | grep -cxF -f "$log.cli" || true)
  echo "CLI tests with runs compared: $compared of $total"
  echo "CLI runs compared: $(grep -acF "$(printf '\tcompared\t')" "$log" || true)," \
    "disagreeing: $(grep -acF "$(printf '\tcompared\tDIFFER')" "$log" || true)"
  echo "CLI runs left to the Linux build, and why:"
  grep -aF "$(printf '\tlinux-only\t')" "$log" | cut -f1,3 | sort | uniq -c | sed 's/^ */  /' ||
    echo "  none"
  echo "CLI tests that run the tool outside the Workspace (no Windows run):"
  cut -f1 "$log" | sort -u | grep -vxF -f - "$log.cli" | sed 's/^/  /' || echo "  none"
  echo "Windows-only tests:"
  ctest --preset windows-under-wine -N -L windows | sed -n 's/^ *Test *#[0-9]*: //p' | while read -r test; do
    outcome=$(grep -E " Test +#[0-9]+: $test \.+" "$results" | grep -oE '(Passed|Failed|Not Run|Skipped|Timeout).*' |
      head -n 1)
    echo "  $test: ${outcome:-not run}"
  done
  echo "Failed tests:"
  grep -E '^[[:space:]]+[0-9]+ - .*\((Failed|Timeout)\)' "$results" |
    sed -E 's/ +# GetParam\(\) = .* \((Failed|Timeout)\)$/ (\1)/;s/^[[:space:]]*/  /' ||
    echo "  none"
done
echo
echo "== How each .exe ran"
cat "$ways"
exit "$status"
