#!/bin/sh
# Runs one libFuzzer target for a while with the settings that let it see memory blow-ups:
# inputs up to 1 MB, an RSS limit of 2 GB, 30 s per input, one job.
#   scripts/fuzz.sh <build folder> <target> <seconds> [more libFuzzer options]
# The build folder is configured with -DORVEX_BUILD_FUZZ=ON and clang (tests/fuzz/CMakeLists.txt).
# The growing corpus stays in <build folder>/fuzz-corpus/<target>; the seeds come from
# tests/fuzz/corpus. Crashes are written to <build folder>/fuzz-artifacts/.
set -eu
build=$1
target=$2
seconds=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
case $target in
fuzz_edfreader | fuzz_edfplayer) seeds=edf ;;
fuzz_spectrumfile) seeds=spectrum ;;
fuzz_textdatafile) seeds=tdf ;;
fuzz_numerictable) seeds=table ;;
fuzz_formula)
    # The script engine keeps its objects in memory it maps itself, which the leak checker does
    # not scan: what they point to reads as leaked. The RSS limit still catches real growth.
    seeds=formula
    set -- -detect_leaks=0 "$@"
    ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac
work="$build/fuzz-corpus/$target"
mkdir -p "$work" "$build/fuzz-artifacts"
exec "$build/tests/fuzz/$target" -max_len=1048576 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -timeout=30 -jobs=1 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "$@" "$work" "$root/tests/fuzz/corpus/$seeds"
