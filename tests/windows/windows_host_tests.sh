#!/usr/bin/env bash
# Runs the Windows host's own checks (tests/platform/windows_host_test.cpp),
# built for Windows, under Wine:
#   windows_host_tests.sh [GOOGLETEST OPTIONS...]
# Exit 77 (skipped) when tests/windows/differential.sh did not set it up.
if [ -z "${DRAVENIK_WINDOWS_RUNNER:-}" ] || [ -z "${DRAVENIK_WINDOWS_HOST_TESTS:-}" ]; then
  echo "skipped: no Windows build to run (tests/windows/differential.sh runs it)" >&2
  exit 77
fi
exec "$DRAVENIK_WINDOWS_RUNNER" "$DRAVENIK_WINDOWS_HOST_TESTS" "$@"
