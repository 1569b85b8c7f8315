#!/usr/bin/env bash
# Builds Corvanta Chat and runs it against the local stand-in service, in a demo home folder
# of its own, so nothing of the user's own data is read or written.
#
#   scripts/run-demo.sh
#
# The demo folder (${XDG_DATA_HOME:-$HOME/.local/share}/corvanta-chat-demo) is kept between
# runs: the first run shows the sign-in screen, later runs open straight into the workspace.
# Delete the folder to start afresh.
#
# Environment:
#   CORVANTA_DEMO_XVFB=1        with no display, run the app under xvfb-run instead of failing
#   CORVANTA_DEMO_DIR           the demo folder (default above)
#   CORVANTA_DEMO_PORT          port to try first on a first run (default 8443; 0 = any free)
#   CORVANTA_DEMO_SKIP_BUILD=1  use what is built already (no setup, no build)
#   CORVANTA_DEMO_APP, CORVANTA_DEMO_SERVICE
#                               the app and service executables (default: the release build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

say() { printf 'run-demo: %s\n' "$*"; }
die() {
  printf 'run-demo: %s\n' "$*" >&2
  exit 1
}

# Before the long build: without a display there is nothing to show the app on.
use_xvfb=0
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if [[ "${CORVANTA_DEMO_XVFB:-}" == 1 ]]; then
    command -v xvfb-run >/dev/null || die "CORVANTA_DEMO_XVFB=1 but xvfb-run is not installed (scripts/setup.sh installs it)"
    use_xvfb=1
  else
    die "no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Run this from a desktop session, or set CORVANTA_DEMO_XVFB=1 to run the app under xvfb-run."
  fi
fi

app="${CORVANTA_DEMO_APP:-$root/build/release/src/app/corvanta-chat}"
service="${CORVANTA_DEMO_SERVICE:-$root/build/release/tools/devservice/corvanta-devservice}"
if [[ "${CORVANTA_DEMO_SKIP_BUILD:-}" != 1 ]]; then
  scripts/setup.sh
  cmake --preset release
  cmake --build --preset release --target corvanta-chat corvanta-devservice
fi
[[ -x "$app" ]] || die "the app was not built: $app"
[[ -x "$service" ]] || die "the stand-in service was not built: $service"

demo_dir="${CORVANTA_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/corvanta-chat-demo}"
demo_home="$demo_dir/home"
state_dir="$demo_dir/service"
service_log="$demo_dir/service.log"
data_dir="$demo_home/Library/Application Support/Corvanta"
config="$data_dir/config.json"

umask 077
mkdir -p "$demo_home" "$state_dir"
demo_dir="$(cd "$demo_dir" && pwd -P)"
demo_home="$demo_dir/home"
state_dir="$demo_dir/service"
service_log="$demo_dir/service.log"
data_dir="$demo_home/Library/Application Support/Corvanta"
config="$data_dir/config.json"
if [[ -n "${HOME:-}" && -d "$HOME" && "$(cd "$HOME" && pwd -P)" == "$demo_home" ]]; then
  die "the demo home folder is your own home folder ($HOME); choose another CORVANTA_DEMO_DIR"
fi

# The port is remembered by the demo's config.json, so once chosen it stays.
remembered_port=""
if [[ -e "$config" ]]; then
  remembered_port="$(sed -n 's|.*"api_base_url": *"https://127\.0\.0\.1:\([0-9][0-9]*\)".*|\1|p' "$config" | head -n 1)"
  [[ -n "$remembered_port" ]] ||
    die "$config does not point at https://127.0.0.1:<port>; delete it to let the demo write a fresh one"
fi

service_pid=""
stop_service() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=""
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the service on port $1; on success sets service_pid and the values it prints.
start_service() {
  : >"$service_log"
  "$service" --state-dir "$state_dir" --port "$1" >>"$service_log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 200); do
    if grep -q '^listening ' "$service_log"; then
      base_url="$(sed -n 's/^listening //p' "$service_log" | head -n 1)"
      ca_file="$(sed -n 's/^ca-file //p' "$service_log" | head -n 1)"
      demo_email="$(sed -n 's/^demo-email //p' "$service_log" | head -n 1)"
      demo_password="$(sed -n 's/^demo-password //p' "$service_log" | head -n 1)"
      return 0
    fi
    if ! kill -0 "$service_pid" 2>/dev/null; then
      wait "$service_pid" 2>/dev/null || true
      service_pid=""
      return 1
    fi
    sleep 0.05
  done
  stop_service
  die "the stand-in service did not come up within 10 s; see $service_log"
}

if [[ -n "$remembered_port" ]]; then
  start_service "$remembered_port" ||
    die "the stand-in service could not start on port $remembered_port, which the demo's config.json remembers: $(tail -n 1 "$service_log"). Free the port, or delete $demo_dir to start afresh."
else
  preferred="${CORVANTA_DEMO_PORT:-8443}"
  if ! start_service "$preferred"; then
    grep -q 'cannot listen' "$service_log" || die "the stand-in service failed: $(tail -n 1 "$service_log")"
    say "port $preferred is busy; using a free one"
    start_service 0 || die "the stand-in service failed: $(tail -n 1 "$service_log")"
  fi
fi
[[ -n "$ca_file" && -r "$ca_file" ]] || die "the stand-in service printed no CA file; see $service_log"

# A JSON string as the app writes one: backslash and quote escaped, &, < and > as \u00xx.
json_string() {
  local s="$1"
  s="${s//\\/\\\\}"
  s="${s//\"/\\\"}"
  s="${s//&/\\u0026}"
  s="${s//</\\u003c}"
  s="${s//>/\\u003e}"
  printf '"%s"' "$s"
}

if [[ ! -e "$config" ]]; then
  mkdir -p "$data_dir"
  printf '{\n  "api_base_url": %s,\n  "data_dir": %s,\n  "theme": "dark",\n  "language": "en-US",\n  "auto_save": true\n}' \
    "$(json_string "$base_url")" "$(json_string "$data_dir")" >"$config"
fi

say "stand-in service at $base_url (log: $service_log)"
say "demo folder: $demo_dir"
say "sign in with e-mail: $demo_email"
say "         and password: $demo_password"

# The app sees only the demo home; its toolkit's own settings and caches go there too.
app_env=(
  HOME="$demo_home"
  XDG_CONFIG_HOME="$demo_home/.config"
  XDG_DATA_HOME="$demo_home/.local/share"
  XDG_CACHE_HOME="$demo_home/.cache"
  XDG_STATE_HOME="$demo_home/.local/state"
  SSL_CERT_FILE="$ca_file"
)
launcher=()
if ((use_xvfb)); then
  launcher=(xvfb-run -a)
fi
status=0
env "${app_env[@]}" "${launcher[@]}" "$app" || status=$?
stop_service
exit "$status"
