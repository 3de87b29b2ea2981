#!/usr/bin/env bash
# `dravik view` as a person uses it, on a virtual X server (CTest starts one):
# found by its caption, photographed, zoomed and resized with keys and the
# window system, a film's heights shaded and switched to its islands with h,
# following a running 1024 x 1024 run, ended with Escape; and refused in one
# line where there is no display.
set -euo pipefail
dravik=$(realpath "$1")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# Forced, so that the test cannot pass on some other video driver.
export SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
caption() { xdotool getwindowname "$1"; }
# The colour of one pixel of a screenshot, as "r,g,b".
pixel() {
  /usr/bin/convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}
find_window() {
  timeout 15 xdotool search --sync --name "^Dravik view: $1" | head -n 1
}

# 64 x 64: a monomer at (10, 11), on an odd row, and a dimer.
python3 - <<'PY'
sites = bytearray(64 * 64)
for x, y in [(10, 11), (30, 30), (31, 30)]:
    sites[y * 64 + x] = 1
open("s.dat", "wb").write(bytes(sites))
PY

# No display: one line, exit 1.
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$dravik" view s.dat 2>&1 >/dev/null) || status=$?
[[ $status -eq 1 ]] || fail "without a display: exit $status"
[[ $(printf '%s\n' "$err" | wc -l) -eq 1 && $err == *"no window can be opened"* ]] || fail "without a display: $err"

"$dravik" view s.dat 2>view.err &
view=$!
pids+=("$view")
window=$(find_window s.dat) || fail "no window captioned 'Dravik view: s.dat'"
sleep 1
[[ $(caption "$window") == "Dravik view: s.dat (64 x 64, periodic): coverage 0.0007324, 1 island, zoom 12x" ]] ||
  fail "caption: $(caption "$window")"
# 800 x 800 at 12 pixels a site: the picture 774 x 768, centred at (13, 16);
# site (10, 11) is on an odd row, so not shifted.
xwd -silent -id "$window" -out shot.xwd
[[ $(/usr/bin/convert shot.xwd -format '%w %h' info:) == "800 800" ]] || fail "window size"
[[ $(pixel shot.xwd $((13 + 10 * 12 + 6)) $((16 + 11 * 12 + 6))) == "255,255,255" ]] || fail "the monomer is not white"
[[ $(pixel shot.xwd $((13 + 0 * 12 + 6 + 6)) $((16 + 0 * 12 + 6))) == "0,0,0" ]] || fail "an empty site is not black"
[[ $(pixel shot.xwd 2 2) == "48,48,48" ]] || fail "outside the lattice"
dimer=$(pixel shot.xwd $((13 + 30 * 12 + 6 + 6)) $((16 + 30 * 12 + 6)))
[[ $dimer != "255,255,255" && $dimer != "0,0,0" ]] || fail "the dimer is not coloured: $dimer"

xdotool key plus
sleep 0.5
[[ $(caption "$window") == *", zoom 24x" ]] || fail "plus: $(caption "$window")"
xdotool windowsize "$window" 300 200
sleep 0.8
xwd -silent -id "$window" -out small.xwd
[[ $(/usr/bin/convert small.xwd -format '%w %h' info:) == "300 200" ]] || fail "resized: $(/usr/bin/convert small.xwd -format '%w %h' info:)"
xdotool key Home
sleep 0.5
# 200 rows for 64: 3 pixels a site.
[[ $(caption "$window") == *", zoom 3x" ]] || fail "fitted again: $(caption "$window")"
xdotool key Escape
for _ in $(seq 50); do kill -0 "$view" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$view" || status=$?
[[ $status -eq 0 ]] || fail "Escape: exit $status"
[[ ! -s view.err ]] || fail "stderr: $(cat view.err)"

# A film's height map, 64 x 64, its highest column 8 high, so that heights 0,
# 1, 2, 4 and 8 take the palette's 1st, 2nd, 3rd, 5th and 9th stops exactly.
film() {
  python3 - "$@" <<'PY'
import os, sys
sites = bytearray(64 * 64)
for column in sys.argv[1:]:
    x, y, h = map(int, column.split(","))
    sites[y * 64 + x] = h
open("film.new", "wb").write(bytes(sites))
os.replace("film.new", "film.dat")
PY
}
film 10,11,8 20,21,1 30,30,2 31,30,4
"$dravik" view film.dat 2>view.err &
view=$!
pids+=("$view")
window=$(find_window film.dat) || fail "no window captioned 'Dravik view: film.dat'"
sleep 1
[[ $(caption "$window") == "Dravik view: film.dat (64 x 64, periodic): coverage 0.003662, heights 0 ... 8, zoom 12x" ]] ||
  fail "film caption: $(caption "$window")"
# Where column (x, y) is drawn at 12 pixels a site from (13, 16): even rows
# half a site to the right.
at() { echo "$1 $((13 + $2 * 12 + 6 + ($3 % 2 == 0 ? 6 : 0))) $((16 + $3 * 12 + 6))"; }
xwd -silent -id "$window" -out film.xwd
for expected in "0 0 68,1,84" "10 11 253,231,37" "20 21 71,45,123" "30 30 59,82,139" "31 30 33,145,140"; do
  read -r x y colour <<<"$expected"
  # shellcheck disable=SC2046
  got=$(pixel $(at film.xwd "$x" "$y"))
  [[ $got == "$colour" ]] || fail "the column ($x, $y) is $got, not the height image's $colour"
done
[[ $(pixel film.xwd 2 2) == "48,48,48" ]] || fail "outside the film"
# h: the first layer's islands, the lone columns white as monomers.
xdotool key h
sleep 0.5
[[ $(caption "$window") == *"coverage 0.003662, 1 island (h >= 1), zoom 12x" ]] || fail "h: $(caption "$window")"
xwd -silent -id "$window" -out islands.xwd
# shellcheck disable=SC2046
[[ $(pixel $(at islands.xwd 10 11)) == "255,255,255" ]] || fail "h: the lone column is not white"
# shellcheck disable=SC2046
[[ $(pixel $(at islands.xwd 0 0)) == "0,0,0" ]] || fail "h: a bare column is not black"
# h again, then the film rewritten: followed, shaded to its new highest column.
xdotool key h
sleep 0.3
film 31,30,4 40,40,3
sleep 1
[[ $(caption "$window") == *"coverage 0.001709, heights 0 ... 4, zoom 12x" ]] || fail "rewritten: $(caption "$window")"
xwd -silent -id "$window" -out grown.xwd
# shellcheck disable=SC2046
[[ $(pixel $(at grown.xwd 31 30)) == "253,231,37" ]] || fail "rewritten: the highest column is not the lightest"
# shellcheck disable=SC2046
[[ $(pixel $(at grown.xwd 10 11)) == "68,1,84" ]] || fail "rewritten: a column now bare is not the darkest"
xdotool key Escape
status=0
wait "$view" || status=$?
[[ $status -eq 0 ]] || fail "Escape on the film: exit $status"
[[ ! -s view.err ]] || fail "film stderr: $(cat view.err)"

# A running 1024 x 1024 run, followed as it rewrites its snapshot.
"$dravik" run --seed 5 --kinetics continuous --size 1024 --flux 1 --ticks 100000000 --snapshot live.dat \
  --snapshot-every 1000 --quiet >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [[ -s live.dat ]] && break; sleep 0.1; done
"$dravik" view live.dat 2>/dev/null &
view=$!
pids+=("$view")
window=$(find_window live.dat) || fail "no window on live.dat"
coverage() { caption "$window" | sed -n 's/.*coverage \([0-9.e+-]*\),.*/\1/p'; }
first=$(coverage)
sleep 3
second=$(coverage)
python3 -c "import sys; sys.exit(0 if float('$second') > float('$first') > 0 else 1)" ||
  fail "not followed: coverage $first, then $second"
xdotool key Escape
wait "$view" || fail "the view of the running run did not end cleanly"
echo "dravik view under Xvfb: 1 passed, 0 failed"
