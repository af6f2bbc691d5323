#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: in the normal build (with the fuzz
# targets for 30 s each), and in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). Set ZEMO_QUICK=1 to skip the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --build build
ctest --test-dir build --output-on-failure -j2

if [ "${ZEMO_QUICK:-0}" != 1 ]; then
  scripts/setup.sh build-asan -DZEMO_SANITIZE=ON -DZEMO_BENCH=OFF
  cmake --build build-asan
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2 -LE fuzz
fi
