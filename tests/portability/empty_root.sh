#!/usr/bin/env bash
# Checks a release .tar.gz: its dravenik is statically linked and, run in an
# empty root (a chroot holding only the binary and the demo project: no /dev,
# /proc, /etc or libraries, in its own namespaces), writes the demo's
# console and four files byte for byte as the reference build does.
#
#   empty_root.sh TARBALL REFERENCE_TOOL [EMULATOR]
#
# EMULATOR runs a binary for another processor: a statically linked
# qemu-user (package qemu-user-static, qemu-aarch64-static say), copied into
# the root beside the binary, since the kernel here cannot run it alone.
# Needs root, or unshare's user namespaces, for the chroot.
set -euo pipefail

tarball=$(realpath "$1") reference=$2 emulator=${3:-}
demo=$(cd "$(dirname "$0")/../../examples/demo/proj" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
tool=$(find "$work/unpacked" -path '*/bin/dravenik' -type f)
[ -n "$tool" ] || { echo "$tarball holds no bin/dravenik"; exit 1; }
linking=$(file -b "$tool")
case $linking in
  *"statically linked"* | *"static-pie linked"*) ;;
  *) echo "$tarball: bin/dravenik is not statically linked: $linking"; exit 1 ;;
esac

root=$work/root
mkdir -p "$root/proj" "$root/out"
cp "$tool" "$root/dravenik"
cp -p "$demo"/* "$root/proj/"
command=(/dravenik /proj /out)
if [ -n "$emulator" ]; then
  path=$(command -v "$emulator") || { echo "$emulator not found: apt-get install qemu-user-static"; exit 1; }
  case $(file -b -L "$path") in
    *"statically linked"* | *"static-pie linked"*) ;;
    *) echo "$emulator is not statically linked: it cannot run in an empty root"; exit 1 ;;
  esac
  cp "$path" "$root/emulator"
  command=(/emulator "${command[@]}")
fi
echo "the root holds: $(cd "$root" && find . -mindepth 1 | sort | tr '\n' ' ')"
unshare --mount --ipc --uts --net --pid --fork chroot "$root" "${command[@]}" >"$work/console.txt"

mkdir "$work/reference"
"$reference" "$demo" "$work/reference" >"$work/reference.txt"
cmp "$work/reference.txt" "$work/console.txt"
for name in prginc.asm prglst.dat prgsrc.asm prgscr.dat; do
  cmp "$work/reference/$name" "$root/out/$name"
done
[ "$(ls "$root/out")" = "$(ls "$work/reference")" ] || { echo "other files made"; exit 1; }
echo "$(basename "$tarball"): static, and in an empty root the demo's console and four files" \
  "are byte for byte those of $reference"
