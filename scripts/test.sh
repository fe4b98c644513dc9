#!/usr/bin/env bash
# Installs the packages, checks the formatting, builds the whole tree (warnings are errors) with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test; runs every test again on
# the release build (the one users run); then builds the tests that exercise several threads with
# ThreadSanitizer and runs them again. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
scripts/check-format.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen QTEST_DISABLE_STACK_DUMP=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON \
  -DORVEX_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEX_TSAN=ON -DORVEX_BUILD_BENCH=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/tsan -j"$jobs" --target concurrency_tests
ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L concurrency
