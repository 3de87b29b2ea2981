#!/usr/bin/env bash
# The loader must find our programs' libraries only in absolute directories: an
# empty or relative entry in RUNPATH or RPATH is searched relative to the working
# directory, so a library planted there would be loaded. Checks every program
# and module of the build tree (the named ones must be there, the rest are
# found), installs into a scratch prefix and checks that nothing installed
# carries a search path at all, and starts dravik, built and installed, in a
# folder of decoy libraries.
#
# Given the MPI module: dravik must not need MPI, which the module alone
# brings; and given mpirun too, dravik, built and installed, runs a small sweep
# under it in the folder of decoys, where its ranks load the module and MPI.
#
# Usage: library_paths_test.sh [--mpi-module MODULE [--mpirun MPIRUN]] BUILD_DIR DRAVIK REQUIRED_FILE...
set -uo pipefail

mpi_module=
mpirun=
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --mpi-module) mpi_module=$(realpath "$2") ;;
    --mpirun) mpirun=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
build=$(realpath "$1")
dravik=$(realpath "$2")
shift 2
required=("$dravik" "$@")
[[ -n $mpi_module ]] && required+=("$mpi_module")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

is_elf() {
  [[ -f $1 && $(head -c 4 "$1" | od -An -c | tr -d ' ') == '177ELF' ]]
}

# Prints the entries of FILE's RUNPATH and RPATH one to a line, an empty entry
# as an empty line.
search_path_entries() {
  readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n'
}

check_absolute() {
  local file=$1 entry entries
  mapfile -t entries < <(search_path_entries "$file")
  for entry in "${entries[@]}"; do
    [[ $entry == /* ]] || fail "$file: search path entry '$entry' is not an absolute directory"
  done
}

needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

# Garbage under the name of every library FILE needs: loading any of them from
# the working directory would fail to start the program.
plant_decoys() {
  local file=$1 folder=$2 name
  needed "$file" | while IFS= read -r name; do
    printf 'not a library\n' >"$folder/$name"
  done
  [[ -e $folder/libz.so.1 ]] || printf 'not a library\n' >"$folder/libz.so.1"
}

starts_among_decoys() {
  local program=$1 folder=$2 output
  if ! output=$(cd "$folder" && env -u LD_LIBRARY_PATH -u LD_PRELOAD "$program" --version 2>&1); then
    fail "$program --version in a folder of decoy libraries: $output"
  elif [[ $output != *Dravik* ]]; then
    fail "$program --version in a folder of decoy libraries printed no version: $output"
  fi
}

# A small sweep over two ranks in FOLDER must finish: each rank loads the MPI
# module, and the module MPI, from their own places only.
sweeps_among_decoys() {
  local program=$1 folder=$2 study output
  study=$(mktemp -d -p "$folder" study.XXXXXX)
  if ! output=$(cd "$folder" && env -u LD_LIBRARY_PATH -u LD_PRELOAD "$mpirun" --allow-run-as-root \
                  --oversubscribe -np 2 "$program" sweep --out "$study" --seeds 1-4 --ticks 10 2>&1); then
    fail "$program sweep under mpirun in a folder of decoy libraries: $output"
  elif [[ ! -s $study/summary.csv ]]; then
    fail "$program sweep under mpirun in a folder of decoy libraries wrote no summary: $output"
  fi
  rm -rf "$study"
}

for file in "${required[@]}"; do
  is_elf "$file" || fail "$file: missing or not an ELF file"
done

if [[ -n $mpi_module ]]; then
  mpi_libraries=$(needed "$dravik" | grep '^libmpi')
  [[ -z $mpi_libraries ]] || fail "$dravik needs MPI itself ($(echo $mpi_libraries)): every run would load it"
  needed "$mpi_module" | grep -q '^libmpi\.' || fail "$mpi_module does not need libmpi"
fi

mapfile -t built < <(find "$build" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so' \) -print)
checked=0
for file in "${built[@]}"; do
  if is_elf "$file"; then
    check_absolute "$file"
    checked=$((checked + 1))
  fi
done
echo "build tree: $checked programs and modules checked"

decoys=$scratch/decoys
mkdir "$decoys"
plant_decoys "$dravik" "$decoys"
[[ -n $mpi_module ]] && plant_decoys "$mpi_module" "$decoys"
starts_among_decoys "$dravik" "$decoys"
[[ -n $mpirun ]] && sweeps_among_decoys "$dravik" "$decoys"

if ! install_log=$(cmake --install "$build" --prefix "$scratch/prefix" 2>&1); then
  fail "cmake --install: $install_log"
else
  installed=0
  while IFS= read -r file; do
    is_elf "$file" || continue
    installed=$((installed + 1))
    mapfile -t entries < <(search_path_entries "$file")
    if ((${#entries[@]} > 0)); then
      fail "installed $file carries a search path: '$(IFS=:; echo "${entries[*]}")'"
    fi
  done < <(find "$scratch/prefix" -type f)
  echo "installed: $installed programs and modules checked"
  if [[ -x $scratch/prefix/bin/dravik ]]; then
    starts_among_decoys "$scratch/prefix/bin/dravik" "$decoys"
    [[ -n $mpirun ]] && sweeps_among_decoys "$scratch/prefix/bin/dravik" "$decoys"
  else
    fail "cmake --install put no bin/dravik under the prefix"
  fi
fi

if ((failures > 0)); then
  echo "$failures problems with library search paths" >&2
  exit 1
fi
echo "every search path is absolute, and dravik ignores libraries in its working directory"
[[ -z $mpi_module ]] || echo "dravik needs no MPI; $(basename "$mpi_module") does${mpirun:+, and sweeps under mpirun}"
