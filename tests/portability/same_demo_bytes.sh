#!/usr/bin/env bash
# Runs a build of the tool (a cross build, through its emulator) on the demo
# project and checks that its console and four files are the reference
# build's, byte for byte.
#
#   same_demo_bytes.sh REFERENCE_TOOL COMMAND...
#
# COMMAND... runs the build to check: the tool, or the script a cross build's
# tests use to run it under its emulator (build/linux-m68k/tests/dravenik-emulated).
set -euo pipefail

reference=$1
shift
demo=$(cd "$(dirname "$0")/../../examples/demo/proj" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/reference" "$work/checked"
"$reference" "$demo" "$work/reference" >"$work/reference.txt"
"$@" "$demo" "$work/checked" >"$work/checked.txt"
cmp "$work/reference.txt" "$work/checked.txt"
for name in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  cmp "$work/reference/$name" "$work/checked/$name"
done
[ "$(ls "$work/checked")" = "$(ls "$work/reference")" ] || { echo "other files made"; exit 1; }
echo "$*: the demo's console and four files, byte for byte those of $reference"
