#!/usr/bin/env bash
# Builds Vanu with its embedded configuration and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build --target vanu_main vanu_webprocess
binary=$(sed -n "s/^VANU_MAIN_BINARY_NAME:INTERNAL=//p" build/CMakeCache.txt)
exec "build/${binary}"
