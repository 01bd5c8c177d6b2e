#!/usr/bin/env bash
# The demo's Makefile as a user runs it, with one more program named Zed.Asm
# (an ending in mixed case, which dravenik takes): a first make builds and
# runs the host program with all six programs; a run of dravenik that fails
# (Zed.Asm held by another process) leaves the four files as they were and
# older than the program, so a later make runs dravenik again and the host
# program passes. Last, a Makefile whose four targets share one recipe, as
# many are written, runs dravenik up to four times at once under make -j4:
# the runs take turns and all succeed. Then the demo's Makefile runs twice
# at once into one folder, several rounds, and both makes must succeed with
# the right links; last, a removed program's link must go.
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
# Saved beside, not in the folder of main.asm, where the assembler would take them first.
mkdir saved && cp -p build/prg* saved/

touch proj/Zed.Asm
if flock proj/Zed.Asm make -s DRAVENIK="$dravenik" >failed.txt 2>&1; then
  echo "make succeeded although a program was held"; cat failed.txt; exit 1
fi
grep -q 'Fatal Error: Cannot read project file proj/Zed.Asm: in use by another program.' failed.txt ||
  { echo "no fatal message from dravenik"; cat failed.txt; exit 1; }
for file in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  cmp "saved/$file" "build/$file"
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

# Two makes at once into one output folder, as an editor's build and a
# terminal's, round after round: both succeed and print the transcript, and
# the folder of links holds one link per program, to that program.
check_links() {
  local program
  for program in proj/*; do
    [ "build/inc/'proj\\${program#proj/}'" -ef "$program" ] ||
      { echo "$1: no link for $program"; ls -l build/inc; exit 1; }
  done
  [ "$(ls build/inc | wc -l)" -eq "$(ls proj | wc -l)" ] ||
    { echo "$1: links beside those of the programs"; ls -l build/inc; exit 1; }
}
rounds=6 both=0
for round in $(seq "$rounds"); do
  touch proj/Zed.Asm
  for side in a b; do
    make -s DRAVENIK="$dravenik" >"twice-$round-$side.txt" 2>"twice-$round-$side.err" &
    eval "pid_$side=\$!"
  done
  for side in a b; do
    eval "pid=\$pid_$side"
    wait "$pid" || { echo "round $round: make $side failed"; cat "twice-$round-$side".*; exit 1; }
    transcript_matches "twice-$round-$side.txt"
  done
  check_links "round $round"
  if grep -q 'Parsing source code... ok' "twice-$round-a.txt" &&
    grep -q 'Parsing source code... ok' "twice-$round-b.txt"; then
    both=$((both + 1))
  fi
done
[ "$both" -gt 0 ] || { echo "in no round did both makes run dravenik"; exit 1; }

# A removed program's link goes with it.
rm proj/Zed.Asm
build >removed.txt
tail -n "$(wc -l <"$expected")" removed.txt | diff -u "$expected" -
check_links "Zed.Asm removed"
echo "ok: two makes at once into one folder, $rounds rounds ($both with both running dravenik)"
