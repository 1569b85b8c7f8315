#!/usr/bin/env bash
# Runs the GUI fuzzer (tests/guifuzz) longer than CI does: the sanitizer build of the program on
# an X server of its own, against the stand-in service, for SECONDS per seed. Without seeds it
# picks four new ones. Each run's event log (which --replay does again) and output are kept in
# build/asan/guifuzz-runs/<time>/; the script fails when any run finds something.
#
# Usage: scripts/run-gui-fuzzer.sh [SECONDS] [SEED...]   (SECONDS defaults to 300)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-300}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/run-gui-fuzzer.sh [SECONDS] [SEED...]" >&2
  exit 2
fi
shift || true
seeds=("$@")
if ((${#seeds[@]} == 0)); then
  for _ in 1 2 3 4; do seeds+=("$(((RANDOM << 15 | RANDOM) % 1000000))"); done
fi

scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan --target corvanta-gui-fuzzer

fuzzer="$PWD/build/asan/tests/guifuzz/corvanta-gui-fuzzer"
out="$PWD/build/asan/guifuzz-runs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
sanitizer='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:'

failed=()
summary=()
for seed in "${seeds[@]}"; do
  log="$out/seed-$seed.log"
  echo "== seed $seed: ${seconds}s"
  status=0
  tests/support/with_xvfb.sh "$fuzzer" --seed "$seed" --seconds "$seconds" --hang-seconds 15 \
    --log "$log" --work "$out" >"$out/seed-$seed.out" 2>&1 || status=$?
  events="$(sed -n 's/^guifuzz: seed [0-9]*: \([0-9]*\) events.*/\1/p' "$out/seed-$seed.out" | tail -n 1)"
  # A run that died says nothing more; its log has every event up to the last.
  [[ -n "$events" ]] || events="$(grep -c '^[0-9]' "$log" || true)"
  if ((status != 0)) || grep -Eq "$sanitizer" "$out/seed-$seed.out"; then
    grep -E -A 30 "$sanitizer|HANG:|FAILED:" "$out/seed-$seed.out" | head -n 60 >&2 || tail -n 40 "$out/seed-$seed.out" >&2
    failed+=("$seed")
    summary+=("$(printf 'seed %-8s %8s events  FINDING (exit %s): %s' "$seed" "${events:-?}" "$status" "$log")")
  else
    summary+=("$(printf 'seed %-8s %8s events  ok' "$seed" "${events:-?}")")
  fi
done

echo
echo "GUI fuzzing summary (${seconds}s per seed), logs in $out:"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "Findings for seeds ${failed[*]}; replay one with:" >&2
  echo "  tests/support/with_xvfb.sh $fuzzer --replay $out/seed-${failed[0]}.log" >&2
  exit 1
fi
echo "No findings."
