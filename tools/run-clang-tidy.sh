#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the program's own sources (src/, webprocess/ and
# the headers they include), using the compile commands of a build folder; fails on any finding. Usage: tools/run-clang-tidy.sh [build-folder] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
# GCC-only flags in the compile commands that clang does not know are dropped.
"$runner" -quiet -clang-tidy-binary "$tidy" -p "$build" -j "$jobs" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-unused-command-line-argument \
  "$PWD/(src|webprocess)/.*\.cpp$"
