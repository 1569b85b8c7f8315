#!/usr/bin/env bash
# Builds the benchmarks in release mode, generates the data sets (fixed seed) in a temporary
# folder, runs every benchmark against its baseline measured in the same run, and prints one
# table: metric, our figure, the baseline, the ratio, the goal, pass/fail; then how cost grows
# with the size of a session or history.
#
# Usage: scripts/run-benchmarks.sh [build-folder]   (build/release by default)
# Timings are medians of several runs; a busy machine still shows in them, so the load
# average at the start and at the end is printed with the table. On a machine busy with other
# work, CORVANTA_BENCH_STALL_CLOCK=thread times the event-loop stalls (rows 3, 9, 10, 12) in the
# UI thread's CPU time, leaving out the time it waited for a core; the table says so.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

jobs=2  # the machine is shared; more would only slow everyone down
targets=(corvanta-bench-gen corvanta-bench-store corvanta-bench-encode corvanta-bench-transport
         corvanta-bench-chat corvanta-bench-messages corvanta-bench-soak corvanta-bench-process
         corvanta-bench-app corvanta-bench-empty-window corvanta-bench-workspace-window corvanta-devservice
         corvanta-bench-search)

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
awk -F'\t' -v cores="$(nproc)" -v before="$load_before" -v after="$load_after" -v secs="$elapsed" '
  $1 == "ROW" { rows[++nr] = $0; if ($8 == "FAIL") failed++ }
  $1 == "GROWTH" { growth[++ng] = $0 }
  $1 == "NOTE" { notes[++nn] = $0 }
  END {
    fmt = "%-3s %-78s %10s %10s %17s %-24s %s\n"
    printf fmt, "#", "metric", "ours", "baseline", "ratio", "goal", "result"
    # Rows in their numbered order, whatever order the programs ran in.
    for (n = 1; n <= 19; n++) for (i = 1; i <= nr; i++) {
      split(rows[i], f, "\t")
      if (f[2] == n) printf fmt, f[2], f[3], f[4], f[5], f[6], f[7], f[8]
    }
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
    printf "\n%d rows, %d failed; load average %s before, %s after, on %d cores; %d s\n",
      nr, failed, before, after, cores, secs
  }' "$results"
