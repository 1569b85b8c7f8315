#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang 16, ASan + UBSan) and runs each one for
# a bounded time on a copy of its seed corpus in fuzz/corpus/<target>/. Prints the executions
# per target and fails when any target finds a crash, a sanitizer report, a leak or a timeout.
# Findings are kept in build/fuzz/findings/<target>/.
#
# Environment: FUZZ_SECONDS (default 60) per target; FUZZ_TARGETS to run only some (space-separated).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "FUZZ_SECONDS must be a positive whole number of seconds" >&2
  exit 2
fi

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mapfile -t all_targets < <(grep -v '^$' "$build/fuzz/fuzzers.txt")
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=("${all_targets[@]}")
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failed=()
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  seeds="fuzz/corpus/$target"
  if [[ ! -x "$binary" ]]; then
    echo "no such fuzz target: $target" >&2
    failed+=("$target (not built)")
    continue
  fi
  if [[ ! -d "$seeds" ]] || [[ -z "$(ls -A "$seeds")" ]]; then
    echo "no seed corpus in $seeds" >&2
    failed+=("$target (no seeds)")
    continue
  fi
  corpus="$work/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp "$seeds"/* "$corpus"/
  log="$work/$target.log"

  echo "== $target: ${seconds}s"
  status=0
  # -timeout: one input that takes this long is a finding too (a hang on hostile input).
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  execs="${execs:-0}"
  if ((status != 0)); then
    # The report and the input that caused it.
    grep -E -A 30 'ERROR: |finding: |SUMMARY: |Test unit written' "$log" | head -n 80 >&2 || tail -n 40 "$log" >&2
    failed+=("$target (exit $status)")
    summary+=("$(printf '%-32s %12s executions  FINDING' "$target" "$execs")")
  else
    summary+=("$(printf '%-32s %12s executions  ok' "$target" "$execs")")
  fi
done

echo
echo "Fuzzing summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "Fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "No findings."
