#!/usr/bin/env bash
# Installs what is missing, builds Dravik in Release and under AddressSanitizer
# with UndefinedBehaviorSanitizer with warnings as errors, runs every test in
# both builds, runs clang-tidy over the sources, and fuzzes the file readers
# for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for preset in release asan; do
  cmake --preset "$preset" -DDRAVIK_WERROR=ON >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Every source file the release build compiles (the fuzz targets need clang's
# fuzzer headers, and are compiled with warnings as errors in their own build).
git ls-files '*.cpp' ':!fuzz/' | xargs -P 2 -n 4 clang-tidy-14 -p build/release --quiet

# Each fuzz target on its corpus for a bounded time; a crash fails the script.
cmake --preset fuzz -DDRAVIK_WERROR=ON >/dev/null
cmake --build --preset fuzz
for target in build/fuzz/fuzz/fuzz_*; do
  name=$(basename "$target")
  work=$(mktemp -d)
  # Inputs a little longer than the largest real file of the reader's kind.
  case "$name" in
    fuzz_checkpoint_reader) max_len=131072 ;;
    *) max_len=24000 ;;
  esac
  "$target" -max_total_time=20 -max_len="$max_len" -timeout=10 "$work" "fuzz/corpus/${name#fuzz_}"
  rm -rf "$work"
done
