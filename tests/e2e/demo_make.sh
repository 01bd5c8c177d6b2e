#!/usr/bin/env bash
# The demo's Makefile as a user runs it, with one more program named Zed.Asm
# (an ending in mixed case, which dravenik takes): a first make builds and
# runs the host program with all six programs; a run of dravenik that fails
# (Zed.Asm held by another process) leaves the four files as they were and
# older than the program, so a later make runs dravenik again and the host
# program passes. Last, a Makefile whose four targets share one recipe, as
# many are written, runs dravenik up to four times at once under make -j4:
# the runs take turns and all succeed.
#
#   demo_make.sh DRAVENIK DEMO_DIR WORK_DIR EXPECTED_TRANSCRIPT
#
# Fails, and says what to install, when a tool is missing.
set -euo pipefail

dravenik=$1 demo=$2 work=$3 expected=$4

for tool in make flock m68k-linux-gnu-as m68k-linux-gnu-ld qemu-m68k; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool not found: install the Debian packages make, util-linux,"
    echo "binutils-m68k-linux-gnu and qemu-user, or leave these tests out with: ctest --preset without-e2e"
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work"
cp -R "$demo/proj" "$demo/main.asm" "$demo/Makefile" "$work/"
cd "$work"
printf '%s\n' '* zed: returns 7 in d0' '        moveq   #7,d0' '        rts' >proj/Zed.Asm
# The demo's transcript with Zed.Asm as its sixth program (last by name).
sed -e 's/^Programs: 5$/Programs: 6/' -e '/^All tables agree\.$/d' "$expected" >expected.txt
cat >>expected.txt <<'TRANSCRIPT'
program 6: Zed.Asm
  returns 7
  | * zed: returns 7 in d0
  |         moveq   #7,d0
  |         rts
All tables agree.
TRANSCRIPT
build() { make -s DRAVENIK="$dravenik" "$@" 2>make-errors.txt; }
transcript_matches() { tail -n "$(wc -l <expected.txt)" "$1" | diff -u expected.txt -; }

build >first.txt
transcript_matches first.txt
cp -p build/prg* .

touch proj/Zed.Asm
if flock proj/Zed.Asm make -s DRAVENIK="$dravenik" >failed.txt 2>&1; then
  echo "make succeeded although a program was held"; cat failed.txt; exit 1
fi
grep -q 'Fatal Error: Cannot read project file proj/Zed.Asm: in use by another program.' failed.txt ||
  { echo "no fatal message from dravenik"; cat failed.txt; exit 1; }
for file in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  cmp "$file" "build/$file"
  [ "build/$file" -ot proj/Zed.Asm ] || { echo "build/$file is not older than the program"; exit 1; }
done

build >again.txt
grep -q 'Parsing source code... ok' again.txt || { echo "make did not run dravenik again"; exit 1; }
transcript_matches again.txt
echo "ok: make reruns dravenik after a failed run"

# Four ordinary targets with one recipe: make -j4 runs it once per target, at once.
mkdir shared
cat >shared.mk <<'MAKEFILE'
GENERATED := shared/prginc.asm shared/prglst.dat shared/prgsrc.asm shared/prgscr.dat
all: $(GENERATED)
$(GENERATED): proj/Zed.Asm
	$(DRAVENIK) proj shared
MAKEFILE
# make fails if one run does. (A target that an earlier run has already
# made by the time make looks at it needs no run of its own.)
make -s -j4 -f shared.mk DRAVENIK="$dravenik" >shared.txt 2>&1 ||
  { echo "make -j4 failed"; cat shared.txt; exit 1; }
for file in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  cmp "shared/$file" "build/$file"
done
echo "ok: make -j4 with one recipe for four targets: $(grep -c '^DRAVENIK' shared.txt) runs," \
  "$(grep -c '^Waiting for another run' shared.txt) of them waited their turn"
