#!/usr/bin/env bash
# Installs what is missing, then in timed phases: builds Dravik in Release, runs
# every test and then the checked runs with the engines' invariants checked after
# every step; installs the Python package with pip into a venv and tests it from
# outside the tree; builds it under AddressSanitizer with UndefinedBehaviorSanitizer and
# assertions and runs every test again; links the program with link-time
# optimisation to find One Definition Rule violations; runs clang-tidy once over
# every source file of the program (the tests are compiled with warnings as
# errors twice over already); and fuzzes the file readers for a bounded time.
# Warnings are errors throughout. Each phase ends with one line `== PHASE: N s`; tools print
# their diagnostics and failures in full and their progress not at all.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_start=$SECONDS
phase_lines=()
phase_done() {
  local line
  line=$(printf '== %s: %d s' "$1" $((SECONDS - phase_start)))
  echo "$line"
  phase_lines+=("$line")
  phase_start=$SECONDS
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

configure() {
  cmake --preset "$1" -DDRAVIK_WERROR=ON --log-level=WARNING >"$logs/configure-$1.log" 2>&1 || {
    cat "$logs/configure-$1.log"
    return 1
  }
}

# Make's progress lines go; compiler diagnostics and make's errors stay.
build() {
  cmake --build --preset "$1" 2>&1 | { grep -v -E '^\[ *[0-9]+%\] |^Consolidate compiler generated dependencies' || true; }
}

# One line per failing test with its output, the summary, and the slowest tests.
run_tests() {
  local log=$logs/ctest-$1.log
  ctest --preset "$@" 2>&1 | tee "$log" | {
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' || true
  }
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* Passed *\([0-9.]*\) sec$/\2 s \1/p' "$log" |
    sort -rn | awk 'NR <= 3 { line = line (NR > 1 ? ", " : "slowest: ") $0 } END { if (line) print line }'
}

scripts/install-deps.sh
phase_done "dependencies"

configure release
build release
phase_done "release build"
run_tests release
phase_done "release tests"
run_tests release-checked
phase_done "checked runs"

# The Python package as pip installs it: into a venv that sees Debian's NumPy,
# built from this tree without a package index, then imported from elsewhere.
venv=$logs/venv
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >"$logs/pip.log" 2>&1 || {
  cat "$logs/pip.log"
  exit 1
}
tree=$PWD
(cd "$logs" && MPLBACKEND=Agg "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tree/tests/package")
phase_done "pip install"

configure asan
build asan
phase_done "asan build"
run_tests asan
phase_done "asan tests"

configure odr
build odr
phase_done "one-definition check"

# Every source file of the program the release build compiles, each once
# although some are compiled into several targets (the fuzz targets need clang's
# fuzzer headers, and are compiled with warnings as errors in their own build). Clang's count of
# the warnings it hid in system headers is dropped; the findings themselves stay.
tidy_db=$logs/tidy
mkdir "$tidy_db"
/usr/bin/python3 - build/release/compile_commands.json "$tidy_db/compile_commands.json" <<'EOF'
import json, sys
seen, unique = set(), []
for command in json.load(open(sys.argv[1])):
    if command["file"] not in seen:
        seen.add(command["file"])
        unique.append(command)
json.dump(unique, open(sys.argv[2], "w"))
EOF
git ls-files '*.cpp' ':!fuzz/' ':!tests/' ':!bench/' | xargs -P 2 -n 1 clang-tidy-14 -p "$tidy_db" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
phase_done "clang-tidy"

# Both fuzz targets at once on their corpora for a bounded time; a crash fails
# the script and shows the target's whole output.
configure fuzz
build fuzz
pids=()
for target in build/fuzz/fuzz/fuzz_*; do
  name=$(basename "$target")
  mkdir "$logs/$name"
  # Inputs a little longer than the largest real file of the reader's kind.
  case "$name" in
    fuzz_checkpoint_reader) max_len=131072 ;;
    *) max_len=24000 ;;
  esac
  "$target" -max_total_time=20 -max_len="$max_len" -timeout=10 "$logs/$name" "fuzz/corpus/${name#fuzz_}" \
    >"$logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done
fuzz_failed=0
for entry in "${pids[@]}"; do
  name=${entry#*:}
  if wait "${entry%%:*}"; then
    grep -E '^Done [0-9]+ runs' "$logs/$name.log" | sed "s/^/$name: /" || true
  else
    echo "$name failed:"
    cat "$logs/$name.log"
    fuzz_failed=1
  fi
done
((fuzz_failed == 0))
phase_done "fuzz build and runs"

printf '%s\n' "${phase_lines[@]}"
echo "== total: $SECONDS s"
