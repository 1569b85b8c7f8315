#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Runs as root or through sudo; `apt-get update` runs only when something must be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev libgl-dev
  qt6-base-private-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libre2-dev nlohmann-json3-dev zlib1g-dev
  libicu-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  sqlite3 openssl ca-certificates
  xvfb xauth desktop-file-utils appstream python3 python3-pil
  dpkg-dev file lintian
  # The accessibility tests: Qt's bridge switched on in-process, and the real bus read from Python.
  qt6-base-private-dev dbus at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
