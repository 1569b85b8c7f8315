#!/usr/bin/env bash
# Runs scripts/run-demo.sh with a stub in place of the app: the stub records what the app
# would see and fetches the login page through the service's CA. Checks the demo home, the
# config file it writes, the port it keeps, and that the service is gone afterwards.
#   run_demo_test.sh <corvanta-devservice> <run-demo.sh>
set -euo pipefail

service_bin="$1"
demo_script="$2"
work="$(mktemp -d)"
helper_pid=""
cleanup() {
  if [[ -n "$helper_pid" ]]; then kill "$helper_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

cat >"$work/stub-app" <<'EOF'
#!/usr/bin/env bash
config="$HOME/Library/Application Support/Corvanta/config.json"
port="$(sed -n 's|.*"api_base_url": "https://127\.0\.0\.1:\([0-9]*\)".*|\1|p' "$config")"
{
  printf 'HOME=%s\n' "$HOME"
  printf 'SSL_CERT_FILE=%s\n' "$SSL_CERT_FILE"
  printf 'XDG_CONFIG_HOME=%s\n' "$XDG_CONFIG_HOME"
  printf 'port=%s\n' "$port"
  printf 'GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' |
    openssl s_client -quiet -connect "127.0.0.1:$port" -verify_return_error -CAfile "$SSL_CERT_FILE" 2>/dev/null |
    grep -c 'name="csrf" value="' || true
} >"$STUB_OUT"
exit "${STUB_EXIT:-0}"
EOF
chmod +x "$work/stub-app"

real_home="$work/home"
mkdir -p "$real_home"
demo_dir="$real_home/.local/share/corvanta-chat-demo"
demo_home="$demo_dir/home"
config="$demo_home/Library/Application Support/Corvanta/config.json"

run_demo() {
  env -u XDG_DATA_HOME -u WAYLAND_DISPLAY HOME="$real_home" DISPLAY=:99 \
    CORVANTA_DEMO_SKIP_BUILD=1 CORVANTA_DEMO_PORT=0 \
    CORVANTA_DEMO_APP="$work/stub-app" CORVANTA_DEMO_SERVICE="$service_bin" \
    STUB_OUT="$work/stub.out" "$@" bash "$demo_script"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# No display at all: a clear refusal before anything is built or started.
if env -u DISPLAY -u WAYLAND_DISPLAY -u CORVANTA_DEMO_XVFB HOME="$real_home" CORVANTA_DEMO_SKIP_BUILD=1 \
  bash "$demo_script" >"$work/out" 2>&1; then
  fail "ran without a display"
fi
grep -q 'no display' "$work/out" || fail "no word about the missing display: $(cat "$work/out")"
[[ ! -e "$demo_dir" ]] || fail "made the demo folder without a display"

# First run: config written, credentials shown, the app sees only the demo home and the CA.
run_demo >"$work/out" 2>&1 || fail "first run failed: $(cat "$work/out")"
grep -q 'e-mail: demo@corvanta.test' "$work/out" || fail "no e-mail shown: $(cat "$work/out")"
grep -q 'password: corvanta-demo' "$work/out" || fail "no password shown: $(cat "$work/out")"
port="$(sed -n 's/^port=//p' "$work/stub.out")"
[[ "$port" =~ ^[0-9]+$ ]] || fail "no port in config: $(cat "$config")"
expected="$(printf '{\n  "api_base_url": "https://127.0.0.1:%s",\n  "data_dir": "%s",\n  "theme": "dark",\n  "language": "en-US",\n  "auto_save": true\n}' \
  "$port" "$demo_home/Library/Application Support/Corvanta")"
[[ "$(cat "$config"; printf x)" == "${expected}x" ]] || fail "config differs:
$(cat "$config")"
[[ "$(stat -c %a "$config")" == 600 ]] || fail "config mode $(stat -c %a "$config")"
grep -qx "HOME=$demo_home" "$work/stub.out" || fail "app HOME: $(cat "$work/stub.out")"
grep -qx "SSL_CERT_FILE=$demo_dir/service/ca.pem" "$work/stub.out" || fail "app CA: $(cat "$work/stub.out")"
grep -qx "XDG_CONFIG_HOME=$demo_home/.config" "$work/stub.out" || fail "app XDG: $(cat "$work/stub.out")"
[[ "$(tail -n 1 "$work/stub.out")" == 1 ]] || fail "login page not fetched over the trusted CA: $(cat "$work/stub.out")"
! port_open "$port" || fail "the service still listens after the app exited"
[[ "$(ls -A "$real_home")" == .local ]] || fail "touched the user's home: $(ls -A "$real_home")"

# Second run: same port, config left as it was, the app's exit status passed on.
cp "$config" "$work/config.before"
status=0
run_demo STUB_EXIT=7 >"$work/out" 2>&1 || status=$?
[[ "$status" == 7 ]] || fail "exit status $status instead of the app's 7: $(cat "$work/out")"
[[ "$(sed -n 's/^port=//p' "$work/stub.out")" == "$port" ]] || fail "port changed"
cmp -s "$config" "$work/config.before" || fail "config rewritten"
! port_open "$port" || fail "the service still listens after the second run"

# The remembered port taken by someone else: a clear failure, not a silent new port.
"$service_bin" --state-dir "$work/other-state" --port "$port" >"$work/helper.out" 2>&1 &
helper_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening' "$work/helper.out" && break
  sleep 0.05
done
if run_demo >"$work/out" 2>&1; then fail "ran with its port taken"; fi
grep -q 'remembers' "$work/out" || fail "no word about the remembered port: $(cat "$work/out")"
cmp -s "$config" "$work/config.before" || fail "config rewritten while the port was taken"

echo "run-demo checks passed"
