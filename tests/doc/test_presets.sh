#!/usr/bin/env bash
# Checks that the test presets docs/building-and-testing.md names run the
# sets it says, in the default build tree (configured and built first): each
# label's preset runs exactly the tests with that label, the labels cover the
# default set once each, and `without-e2e` is the default set less the e2e
# tests. A preset's
# own filter wins over -L/-LE given beside it, so these run no other way.
#
#   tests/doc/test_presets.sh      (from the top of the source tree)
set -euo pipefail
cd "$(dirname "$0")/../.."

labels=(unit cli sweep kill e2e doc decoder)
tree=build/default

# The tests that ctest ARGUMENTS... would run, one name a line, sorted.
selected() {
  ctest "$@" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/  *# GetParam.*//' | sort
}

fail() {
  echo "FAIL: $*"
  exit 1
}

default=$(selected --preset default)
[ -n "$default" ] || fail "the default preset runs nothing"
[ "$default" = "$(selected --test-dir "$tree" -LE 'windows|^cpu-|^quickstart$')" ] ||
  fail "the default preset does not run every test but the windows, cpu-* and quickstart ones"

covered=""
for label in "${labels[@]}" cpu-max cpu-nehalem quickstart; do
  tests=$(selected --preset "$label")
  [ -n "$tests" ] || fail "preset $label runs nothing"
  [ "$tests" = "$(selected --test-dir "$tree" -L "^$label\$")" ] ||
    fail "preset $label does not run exactly the tests labelled $label"
  echo "preset $label: $(wc -l <<<"$tests") tests, exactly those labelled $label"
  case $label in cpu-* | quickstart) ;; *) covered+="$tests"$'\n' ;; esac
done
[ "$(sort <<<"${covered%$'\n'}")" = "$default" ] ||
  fail "the labels ${labels[*]} do not cover the default set once each"
echo "labels ${labels[*]}: each test of the default preset ($(wc -l <<<"$default")) in exactly one"

without=$(selected --preset without-e2e)
[ "$without" = "$(comm -23 <(echo "$default") <(selected --preset e2e))" ] ||
  fail "preset without-e2e is not the default set less the e2e tests"
echo "preset without-e2e: $(wc -l <<<"$without") tests, the default set less e2e"

# The portable build's preset, once that build is configured: the same set.
if [ -f build/portable/CTestTestfile.cmake ]; then
  [ "$(selected --preset portable)" = "$default" ] ||
    fail "preset portable does not run the default set"
  echo "preset portable: the default set, on the portable build"
else
  echo "preset portable: not checked (build/portable is not configured)"
fi
