#!/usr/bin/env bash
# Times one study with --jobs 1 and with every hardware thread, then prints the
# speed-up and what the sweep costs on top of its runs: the wall time of the
# one-job sweep minus the time the runs report for themselves (their summary
# lines, kept in each run's "finished" file), over that time.
#
#   bench/sweep_speedup.sh [DRAVIK] [SWEEP OPTIONS...]
set -euo pipefail
dravik=${1:-build/release/dravik}
shift || true
study=("$@")
if [ ${#study[@]} -eq 0 ]; then
  study=(--temperature 60,80,100 --seeds 1-8 --ticks 6000 --stats-every 100)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
threads=$(nproc)

seconds_of() {  # wall seconds of a sweep, from its own summary line
  awk '{ for (i = 1; i <= NF; ++i) if ($(i + 1) == "s,") { print $i; exit } }' "$1"
}

"$dravik" sweep --out "$work/one" --jobs 1 "${study[@]}" >"$work/one.out" 2>/dev/null
"$dravik" sweep --out "$work/all" --jobs "$threads" "${study[@]}" >"$work/all.out" 2>/dev/null
cmp -s "$work/one/summary.csv" "$work/all/summary.csv" || { echo "summaries differ" >&2; exit 1; }

one=$(seconds_of "$work/one.out")
all=$(seconds_of "$work/all.out")
# Each finished file holds "... T s, ... E s, ..." : the run's own and its engine's time.
read -r runs run_seconds engine_seconds < <(cat "$work"/one/runs/*/finished | awk '
  { for (i = 1; i <= NF; ++i) if ($(i + 1) == "s,") { if (++k == 1) own += $i; else engine += $i } k = 0; n++ }
  END { printf "%d %.6f %.6f\n", n, own, engine }')

awk -v one="$one" -v all="$all" -v runs="$runs" -v own="$run_seconds" -v engine="$engine_seconds" \
    -v threads="$threads" -v study="${study[*]}" 'BEGIN {
  printf "study: %s (%d runs)\n", study, runs
  printf "--jobs 1: %.3f s   --jobs %d: %.3f s   speed-up %.2fx\n", one, threads, all, one / all
  printf "runs own time %.3f s (engine %.3f s); sweep overhead %.3f s = %.1f %% of the runs, %.1f ms a run\n",
         own, engine, one - own, 100 * (one - own) / own, 1000 * (one - own) / runs
}'
