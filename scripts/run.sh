#!/usr/bin/env bash
# Installs the packages, builds the program in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target orvex
exec build/release/app/orvex "$@"
