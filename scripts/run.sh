#!/usr/bin/env bash
# Installs what is missing, builds Dravik and runs it: the window where there is
# a display, otherwise a one-minute headless run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
targets=(dravik)
# What `import dravik` needs from build/release/python, where the package is built.
if grep -q '^DRAVIK_BUILD_PYTHON:BOOL=ON$' build/release/CMakeCache.txt; then
  targets+=(_dravik)
fi
cmake --build --preset release --target "${targets[@]}"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  status=0
  build/release/dravik "$@" || status=$?
  # The window exits with 1 only when the display cannot be reached after all
  # (a stale DISPLAY, say): then run headless as on a machine without one.
  if ((status != 1 || $# > 0)); then
    exit "$status"
  fi
fi

out=${DRAVIK_OUT:-$PWD/run-output}
mkdir -p "$out"
echo "no display: running headless into $out" >&2
build/release/dravik run --ticks 600 --snapshot "$out/Dravik_60_150x150.dat" --png "$out/surface.png" "$@"
echo "snapshot: $out/Dravik_60_150x150.dat" >&2
echo "picture:  $out/surface.png" >&2
