#!/usr/bin/env bash
# The start-up benchmark against the program as shipped: writes a configuration whose window opens
# the benchmark's loopback page, builds a Release tree with it embedded (build-bench/), and runs
# bench_startup inside a private desktop session.
# Usage: bench/startup.sh [rounds=7] [warm|fresh]   (VANU_JOBS caps the build's jobs; default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
homes=${2:-warm}
port=${VANU_BENCH_PORT:-47613}
out=${VANU_BENCH_BUILD:-build-bench}

config="$PWD/$out/bench-config"
mkdir -p "$config"
cp -rp config/. "$config/"
python3 - "$config/vanu.json" "http://127.0.0.1:$port/" <<'PY'
import json, sys
path, url = sys.argv[1], sys.argv[2]
document = json.load(open(path))
document["windows"][0]["url"] = url
json.dump(document, open(path + ".new", "w"), indent=2)
PY
# Only a changed document is rewritten, so the build does not relink for nothing.
if ! cmp -s "$config/vanu.json.new" "$config/vanu.json.embedded" 2>/dev/null; then
  mv "$config/vanu.json.new" "$config/vanu.json.embedded"
fi
rm -f "$config/vanu.json.new"
cp -p "$config/vanu.json.embedded" "$config/vanu.json"

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANU_CONFIG_DIR="$config" >/dev/null
program=$(sed -n 's/.*"mainBinaryName": *"\([^"]*\)".*/\1/p' "$config/framework.json")
cmake --build "$out" -j "${VANU_JOBS:-3}" --target vanu_main vanu_webprocess bench_startup bench_bare_webview bench_main_stamp
size=$(python3 -c 'import json,sys; w=json.load(open(sys.argv[1]))["windows"][0]; print("%dx%d" % (w["width"], w["height"]))' "$config/vanu.json")
# VANU_BENCH_SMAPS: a folder in which the memory map (smaps) of every measured process is kept.
# VANU_BENCH_ALSO: more programs (comma-separated, built from the same configuration) to launch in
# the same rounds, e.g. a copy of an earlier build kept in the same build folder.
exec tests/e2e/session.sh "$out/bench/bench_startup" "$PWD/$out/$program${VANU_BENCH_ALSO:+,$VANU_BENCH_ALSO}" "$port" "$size" "$rounds" "$homes"
