#!/usr/bin/env bash
# Builds the benchmarks in release mode, generates the data sets (fixed seed) in a temporary
# folder, runs the benchmarks against their baselines measured in the same run, and prints one
# table: metric, our figure, the baseline, the ratio, the goal, pass/fail; then how cost grows
# with the size of a session or history.
#
# Usage: scripts/run-benchmarks.sh [--build DIR] [ROW ...]
#   ROW ...      only these rows of the table (1 to 20): only the programs that make them run,
#                and only their rows, growth series and notes are printed. All rows by default.
#   --build DIR  the build folder (build/release by default); a first argument that is not a
#                row number is taken as the build folder too.
# Exits 0 when every row it printed passed, 1 when a row failed, was not measured or a
# benchmark program failed, 2 on a usage error.
#
# Timings are medians of several runs; a busy machine still shows in them, so the load
# average at the start and at the end is printed with the table. On a machine busy with other
# work, CORVANTA_BENCH_STALL_CLOCK=thread times the event-loop stalls (rows 3, 9, 10, 12) in the
# UI thread's CPU time, leaving out the time it waited for a core; the table says so.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n 's/^# \{0,1\}//; 7,13p' "$0" >&2
  exit 2
}

build=build/release
last_row=20  # the table's last row
rows=()
while (($#)); do
  case "$1" in
    --build)
      (($# >= 2)) || usage
      build="$2"
      shift
      ;;
    -h | --help) usage ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]] && (($1 >= 1 && $1 <= last_row)); then
        rows+=("$1")
      elif ((${#rows[@]} == 0)) && [[ ! "$1" =~ ^[0-9]+$ ]]; then
        build="$1"
      else
        echo "run-benchmarks: not a row of the table (1 to $last_row): $1" >&2
        usage
      fi
      ;;
  esac
  shift
done
if ((${#rows[@]} == 0)); then rows=($(seq 1 "$last_row")); fi

# Which program makes which rows.
declare -A program_of=([1]=process [2]=chat [3]=chat [4]=chat [5]=transport [6]=store [7]=process [8]=encode
  [9]=messages [10]=messages [11]=messages [12]=messages [13]=soak
  [14]=search [15]=search [16]=search [17]=search [18]=search [19]=search [20]=search)
declare -A wanted_program=() wanted_row=()
for r in "${rows[@]}"; do
  wanted_row[$r]=1
  wanted_program[${program_of[$r]}]=1
done
wants() { [[ -n "${wanted_program[$1]:-}" ]]; }

jobs=2  # the machine is shared; more would only slow everyone down
targets=(corvanta-bench-gen)
wants encode && targets+=(corvanta-bench-encode)
wants store && targets+=(corvanta-bench-store)
wants transport && targets+=(corvanta-bench-transport)
wants chat && targets+=(corvanta-bench-chat)
wants messages && targets+=(corvanta-bench-messages)
wants soak && targets+=(corvanta-bench-soak corvanta-devservice)
wants search && targets+=(corvanta-bench-search)
wants process && targets+=(corvanta-bench-process corvanta-bench-app corvanta-bench-empty-window
  corvanta-bench-workspace-window)

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if [[ "$build" == build/release ]]; then
    cmake --preset release >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_BUILD_BENCH=ON >/dev/null
  fi
fi
echo "Building the benchmarks in $build ..." >&2
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >&2

bin="$build/bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: >"$results"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
start=$SECONDS

echo "Generating the data sets in $work/data ..." >&2
"$bin/corvanta-bench-gen" "$work/data"

run() {
  local name="$1"
  shift
  wants "$name" || return 0
  echo "Running $name ..." >&2
  # Results on stdout, progress and library chatter on stderr (kept out of the table).
  if ! "$@" >>"$results" 2>"$work/$name.log"; then
    echo "  $name failed; its log:" >&2
    tail -n 20 "$work/$name.log" >&2
    printf 'NOTE\t0\t%s failed (see above)\n' "$name" >>"$results"
  fi
}

export QT_QPA_PLATFORM=offscreen
run encode "$bin/corvanta-bench-encode" --data "$work/data"
run store "$bin/corvanta-bench-store" --data "$work/data"
run transport "$bin/corvanta-bench-transport" --data "$work/data"
run chat "$bin/corvanta-bench-chat" --data "$work/data"
run messages "$bin/corvanta-bench-messages" --data "$work/data"
run soak "$bin/corvanta-bench-soak" --data "$work/data" --service "$build/tools/devservice/corvanta-devservice"
# The search histories are kept between runs (written on the first): CORVANTA_SEARCH_BENCH_DATA,
# else $build/bench-data-search.
run search "$bin/corvanta-bench-search" --data "$work/data"
run process "$bin/corvanta-bench-process" --data "$work/data" \
  --app "$bin/corvanta-bench-app" --empty "$bin/corvanta-bench-empty-window" \
  --workspace "$bin/corvanta-bench-workspace-window"

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
elapsed=$((SECONDS - start))

echo
# Exits 1 when a printed row failed, a wanted row was not measured, or a program failed.
awk -F'\t' -v last="$last_row" -v wanted="${rows[*]}" -v cores="$(nproc)" -v before="$load_before" -v after="$load_after" \
  -v secs="$elapsed" '
  BEGIN { n = split(wanted, w, " "); for (i = 1; i <= n; i++) want[w[i]] = 1 }
  $1 == "ROW" && ($2 in want) { rows[++nr] = $0; seen[$2] = 1; if ($8 == "FAIL") failed++ }
  # A growth series is named after its row: "3 longest stall ...".
  $1 == "GROWTH" { split($2, g, " "); if (g[1] in want) growth[++ng] = $0 }
  $1 == "NOTE" && ($2 == 0 || ($2 in want)) { notes[++nn] = $0; if ($2 == 0) broken++ }
  END {
    fmt = "%-3s %-78s %10s %10s %17s %-24s %s\n"
    printf fmt, "#", "metric", "ours", "baseline", "ratio", "goal", "result"
    # Rows in their numbered order, whatever order the programs ran in.
    for (r = 1; r <= last; r++) for (i = 1; i <= nr; i++) {
      split(rows[i], f, "\t")
      if (f[2] == r) printf fmt, f[2], f[3], f[4], f[5], f[6], f[7], f[8]
    }
    for (r = 1; r <= last; r++) if ((r in want) && !(r in seen)) { printf fmt, r, "(not measured)", "", "", "", "", "FAIL"; missing++ }
    if (ng > 0) {
      printf "\nHow cost grows\n"
      gfmt = "%-38s %-16s %12s %12s %8s\n"
      printf gfmt, "series", "size", "ours", "baseline", "ratio"
      for (i = 1; i <= ng; i++) { split(growth[i], f, "\t"); printf gfmt, f[2], f[3], f[4], f[5], f[6] }
    }
    if (nn > 0) {
      printf "\nNotes\n"
      for (i = 1; i <= nn; i++) { split(notes[i], f, "\t"); printf "  [%s] %s\n", f[2], f[3] }
    }
    printf "\n%d rows, %d failed, %d not measured; load average %s before, %s after, on %d cores; %d s\n",
      nr, failed, missing, before, after, cores, secs
    exit (failed + missing + broken > 0) ? 1 : 0
  }' "$results"
