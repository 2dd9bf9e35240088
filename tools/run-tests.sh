#!/usr/bin/env bash
# Builds Vanu and runs every test: the strict build (stricter warnings as errors) and clang-tidy,
# the packagers' build (no tests) and its install, the fuzz targets briefly on their seeds,
# unit tests (also under AddressSanitizer and UndefinedBehaviorSanitizer), the end-to-end tests in a
# private X and D-Bus session, and the end-to-end tests of the command bridge, windows, dialogs and
# downloads once more against the program built with the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=${VANU_JOBS:-$(nproc)}  # VANU_JOBS=4 on a shared machine

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANU_STRICT=ON >/dev/null
cmake --build build -j "$jobs"

# As packagers build it: Release, no tests or benchmarks, installed into a staging folder.
rm -rf build-package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANU_STRICT=ON -DVANU_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package -j "$jobs"
DESTDIR="$PWD/build-package/stage" cmake --install build-package >/dev/null

# The readers of untrusted input under libFuzzer (clang), each run briefly on its seed corpus.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANU_FUZZ=ON >/dev/null
fuzz_targets=$(cd tests/fuzz && ls *.cpp | sed 's/\.cpp$//')
cmake --build build-fuzz -j "$jobs" --target $(printf 'fuzz_%s ' $fuzz_targets)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANU_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs" --target vanu_unit_tests vanu_e2e_tests vanu_test_launcher vanu_webprocess

status=0
echo "== house style =="
if ! git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format-14 --dry-run --Werror 2>build/clang-format.log; then
  grep -a 'error:' build/clang-format.log | cut -d: -f1 | sort -u
  status=1
fi
echo "== packaging build and install =="
# The program and its web-process extension are what a package ships; nothing of tests/ or bench/.
stage=build-package/stage/usr
if ! ls "$stage"/bin/* >/dev/null 2>&1 || ! ls "$stage"/lib/*/webprocess/*.so >/dev/null 2>&1; then
  echo "the install lacks the program or its web-process extension"
  status=1
fi
if [ -e build-package/tests ] || [ -e build-package/bench ]; then
  echo "the build without tests configured tests/ or bench/"
  status=1
fi
echo "== clang-tidy =="
if ! tools/run-clang-tidy.sh build "$jobs" >build/clang-tidy.log 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log | grep -aE 'error:' | sort -u
  status=1
fi
echo "== fuzz targets on their seeds =="
# About a minute in all: each target gets its share, starting from its seeds (copied, so the
# fuzzer's new inputs stay out of the tree).
seconds=$((60 / $(echo $fuzz_targets | wc -w)))
for target in $fuzz_targets; do
  corpus=$(mktemp -d)
  [ -d "tests/fuzz/corpus/$target" ] && cp -r "tests/fuzz/corpus/$target/." "$corpus/"
  if ! ASAN_OPTIONS=detect_leaks=0 "build-fuzz/tests/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=0 "$corpus" >"build-fuzz/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target failed:"
    tail -n 40 "build-fuzz/fuzz_$target.log"
    status=1
  fi
  rm -rf "$corpus"
done
echo "== unit tests =="
ctest --test-dir build -L unit -j "$jobs" --output-on-failure || status=1
echo "== unit tests under the sanitizers =="
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure || status=1
echo "== end-to-end tests =="
tests/e2e/session.sh ctest --test-dir build -L e2e --output-on-failure --timeout 300 || status=1
echo "== end-to-end tests of the bridge, windows, dialogs and downloads under the sanitizers =="
# ServerTrust is left out: its HTTPS server runs in the test process, and at exit the leak checker's
# thread-stopping tracer crashes on GnuTLS's threads (the tests themselves pass).
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  tests/e2e/session.sh ctest --test-dir build-asan -L e2e --output-on-failure --timeout 300 \
  -R '^(CommandBridge|FrameworkCommands|AppCommands|AdditionalWindows|PagePopups|WindowState|WindowStateTest|WindowsTogether|PasskeyDialogs|Download|WebViewDownloads|WebViewCookieStore|ScriptDialogs|ScriptDialogWindows|PopupSelfClose|NavButtonsTexts|WindowTabs|SignIn|SignInTexts)\.' || status=1
exit $status
