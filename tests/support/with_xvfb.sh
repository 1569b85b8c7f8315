#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1280x1024, 24 bits) and passes its exit
# status on. Xvfb picks a free display itself (-displayfd), so runs in parallel never race for
# one, as `xvfb-run -a` can. Exits 77 (skipped) when Xvfb is missing.
#
# Usage: with_xvfb.sh COMMAND [ARG...]
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is missing (package xvfb; scripts/setup.sh installs it)"
  exit 77
fi

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [[ -s "$work/display" ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display="$(head -n 1 "$work/display")"
if [[ -z "$display" ]]; then
  echo "Xvfb named no display within 10 s" >&2
  exit 1
fi

status=0
DISPLAY=":$display" XAUTHORITY=/dev/null "$@" || status=$?
exit "$status"
