#!/usr/bin/env bash
# Runs the README's Quick start as a newcomer would: the commands of its
# code block, as they stand there, from the top of a fresh copy of the
# source tree in a private temporary folder (mktemp -d makes it 0700, as
# root's home is); then the commands of the first code block of "Using it
# in your own project" on the demo's programs, with the tool that copy
# built, put on the PATH as that section says. Each must succeed, and the demo's host program must print its
# transcript both times. Says how long each command took.
#
#   quick_start.sh SOURCE_DIR
#
# Not in the default test set: the Quick start's test command runs that set.
# DRAVENIK_QUICK_START_TESTED names a line of the Quick start that the
# caller has just run on this same tree (CI's tests step runs the test
# command): that line is said, not run again.
set -euo pipefail

source=$(cd "$1" && pwd)
readme=$source/README.md
expected=$source/examples/demo/expected-transcript.txt

fail() {
  echo "FAIL: $*"
  exit 1
}

# The lines of the first code block of the README's section titled $1.
first_block_of() {
  awk -v title="## $1" '
    $0 == title { inside = 1; next }
    inside && /^## / { exit }
    inside && /^```/ { if (block) exit; block = 1; next }
    inside && block { print }' "$readme"
}

# Runs one command with bash in the current folder, its output in $work/$2.log.
step() {
  local started=$SECONDS
  echo "== ${1//$'\n'/; }"
  bash -euo pipefail -c "$1" >"$work/$2.log" 2>&1 ||
    { tail -n 40 "$work/$2.log"; fail "'$1' failed (the README's $3)"; }
  echo "   ok, $((SECONDS - started)) s"
}

for tool in git tar m68k-linux-gnu-as m68k-linux-gnu-ld qemu-m68k make; do
  command -v "$tool" >/dev/null ||
    fail "$tool not found: install the packages of the README's Install section"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/clone
mkdir "$copy"
# What a clone holds: the files git knows and new ones it does not ignore,
# as they stand (no build tree).
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | tar -c --null -T - -f -) | tar -x -C "$copy"
else
  tar -C "$source" --exclude=./build -cf - . | tar -x -C "$copy"
fi
# The nested runs are plain ones, whatever ran this test.
unset DRAVENIK_TEST_TOOL "${!DRAVENIK_WINDOWS_@}"

mapfile -t quick < <(first_block_of "Quick start")
[ "${#quick[@]}" -ge 3 ] || fail "the README's Quick start has no block of commands"
cd "$copy"
ran_before=${DRAVENIK_QUICK_START_TESTED:-}
if [ -n "$ran_before" ]; then
  printf '%s\n' "${quick[@]}" | grep -qxF -- "$ran_before" ||
    fail "'$ran_before', said to have run already, is no line of the README's Quick start"
fi
for i in "${!quick[@]}"; do
  if [ "${quick[$i]}" = "$ran_before" ]; then
    echo "== ${quick[$i]}"
    echo "   run by the caller on this same tree just before: not run twice"
    continue
  fi
  step "${quick[$i]}" "quick-$i" "Quick start"
done
[ -x build/default/dravenik ] || fail "the Quick start built no build/default/dravenik"
for name in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  [ -f "build/default/demo-out/$name" ] || fail "the demo wrote no $name"
done
printed=""
for log in "$work"/quick-*.log; do
  # make -C says where it goes in and out.
  if grep -v '^make' "$log" | tail -n "$(wc -l <"$expected")" | cmp -s - "$expected"; then
    printed=$log
  fi
done
[ -n "$printed" ] || fail "no Quick start command printed the demo's transcript"

# The tool on the PATH as the README's own-project section says, from the
# top of the copy.
path_line=$(grep -o 'export PATH="[^`]*"' "$readme" | head -n 1)
[ -n "$path_line" ] || fail "the README does not say how to put the built tool on the PATH"
own_path=$(bash -c "$path_line"' && printf %s "$PATH"')
PATH=$own_path command -v dravenik | grep -qx "$copy/build/default/dravenik" ||
  fail "'$path_line' does not put the quick start's build on the PATH"

own=$work/own
mkdir "$own"
cp -R examples/demo/proj examples/demo/main.asm "$own/"
cd "$own"
PATH=$own_path step "$(first_block_of "Using it in your own project")" own \
  "Using it in your own project"
qemu-m68k -cpu m68000 ./main >transcript.txt || fail "the host program built as the README says failed"
diff -u "$expected" transcript.txt
echo "ok: the Quick start and the assembler commands of the README work from a fresh copy"
