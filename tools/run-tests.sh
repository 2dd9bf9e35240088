#!/usr/bin/env bash
# Builds Vanu and runs every test: unit tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), then the end-to-end tests in a private X and D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANU_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs" --target vanu_unit_tests

status=0
echo "== unit tests =="
ctest --test-dir build -L unit -j "$jobs" --output-on-failure || status=1
echo "== unit tests under the sanitizers =="
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure || status=1
echo "== end-to-end tests =="
tests/e2e/session.sh ctest --test-dir build -L e2e --output-on-failure --timeout 300 || status=1
exit $status
