#!/usr/bin/env bash
# Checks of the Debian package, one per CTest test:
#
#   check_package.sh build|reproducible|contents|lintian|desktop-files|first-start \
#                    <source dir> <work dir> [<probe plugin dir>]
#
# "build" makes the package with scripts/build-package.sh from a release build of its own in
# <work dir>/release-build; the other checks use that package (<work dir>/deb). Exits 77
# (skipped) when a packaging tool is missing; scripts/setup.sh installs them all.
set -euo pipefail

check="$1"
src="$(cd "$2" && pwd)"
work="$3"
probe_dir="${4:-}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

missing=()
for tool in cmake cpack git gzip file dpkg dpkg-deb dpkg-shlibdeps dpkg-query lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  printf 'SKIPPED: packaging tools missing: %s (scripts/setup.sh installs them)\n' "${missing[*]}"
  exit 77
fi

# The name and version the build gives the package (CMake passes them).
package_name="${CORVANTA_PACKAGE_NAME:?}"
package_version="${CORVANTA_PACKAGE_VERSION:?}"
deb_name() { printf '%s_%s_%s.deb' "$package_name" "$package_version" "$(dpkg --print-architecture)"; }

the_deb() {
  local deb
  deb="$work/deb/$(deb_name)"
  [[ -f "$deb" ]] || fail "no package at $deb: the packaging_build test makes it"
  printf '%s\n' "$deb"
}

# Unpacks the package into a new folder under the work folder and prints its path.
unpack() {
  local root
  root="$(mktemp -d "$work/$1.XXXXXX")"
  dpkg-deb -x "$(the_deb)" "$root"
  printf '%s\n' "$root"
}

# Packages the release build with the project's script, into the given output folder. Niced:
# the rest of the test suite runs beside it.
package_into() {
  local log="$1.log"
  rm -rf "$1"
  if ! nice -n 10 "$src/scripts/build-package.sh" --no-setup --build-dir "$work/release-build" \
    --output-dir "$1" >"$log" 2>&1; then
    tail -n 100 "$log" >&2
    fail "scripts/build-package.sh failed (whole output in $log)"
  fi
  tail -n 3 "$log"
}

check_build() {
  package_into "$work/deb"
  local deb
  deb="$(the_deb)"
  printf 'built %s (%s bytes)\n' "$deb" "$(stat -c %s "$deb")"
}

# The same build packaged again gives the same bytes, and nothing inside names the folders it
# was built in or the home folder of the user who built it.
check_reproducible() {
  local first again
  first="$(the_deb)"
  package_into "$work/deb-again"
  again="$work/deb-again/$(deb_name)"
  if ! cmp "$first" "$again"; then
    diff <(dpkg-deb --info "$first"; dpkg-deb --contents "$first") \
      <(dpkg-deb --info "$again"; dpkg-deb --contents "$again") >&2 || true
    fail "packaging the same build twice gave different files"
  fi

  local root control
  root="$(unpack reproducible)"
  control="$root/DEBIAN"
  dpkg-deb -e "$first" "$control"
  # A home folder below /home names its user.
  local needles=("$src" "$work")
  if [[ "${HOME:-}" == /home/?* ]]; then needles+=("$HOME"); fi
  for needle in "${needles[@]}"; do
    if grep -r -a -l -F -- "$needle" "$root" >&2; then
      fail "the package holds the build's own path or user name: $needle"
    fi
  done
  local owners
  owners="$(dpkg-deb --contents "$first" | awk '{print $2}' | sort -u)"
  [[ "$owners" == root/root ]] || fail "files not owned by root/root: $owners"
  rm -rf "$root"
}

# Exactly these files, owned by root with the usual modes, nothing outside /usr, no maintainer
# scripts, and the control fields a Debian package needs.
check_contents() {
  local deb
  deb="$(the_deb)"
  local expected="./usr/bin/corvanta-chat
./usr/share/applications/ai.corvanta.Chat.desktop
./usr/share/doc/corvanta-chat/changelog.gz
./usr/share/doc/corvanta-chat/copyright
./usr/share/icons/hicolor/256x256/apps/ai.corvanta.Chat.png
./usr/share/man/man1/corvanta-chat.1.gz
./usr/share/metainfo/ai.corvanta.Chat.metainfo.xml"
  local listing files dirs
  listing="$(dpkg-deb --contents "$deb")"
  printf '%s\n' "$listing"
  files="$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)"
  [[ "$files" == "$expected" ]] || fail "files differ from the expected list:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$files"))"
  # Folders only as parents of those files.
  local parents
  parents="$(while read -r f; do
    d="$(dirname "$f")"
    while [[ "$d" != . ]]; do
      printf '%s/\n' "$d"
      d="$(dirname "$d")"
    done
  done <<<"$expected" | sort -u)"
  dirs="$(awk '$1 ~ /^d/ && $6 != "./" {print $6}' <<<"$listing" | sort)"
  [[ "$dirs" == "$parents" ]] || fail "unexpected folders:
$(diff <(printf '%s\n' "$parents") <(printf '%s\n' "$dirs"))"
  local bad_modes
  bad_modes="$(awk '($1 ~ /^d/ || $6 == "./usr/bin/corvanta-chat") && $1 !~ /^.rwxr-xr-x$/ {print}
                    $1 !~ /^d/ && $6 != "./usr/bin/corvanta-chat" && $1 != "-rw-r--r--" {print}' <<<"$listing")"
  [[ -z "$bad_modes" ]] || fail "unusual modes: $bad_modes"

  # The release's date, in the AppStream metadata and in the changelog, is the day of the time
  # the files carry (SOURCE_DATE_EPOCH: the last commit's time unless set).
  local file_day root release_day changelog_day
  file_day="$(TZ=UTC dpkg-deb --contents "$deb" | awk '$6 == "./usr/bin/corvanta-chat" {print $4}')"
  root="$(unpack contents)"
  release_day="$(sed -n 's/.*<release version="'"$package_version"'" date="\([0-9-]*\)".*/\1/p' \
    "$root/usr/share/metainfo/ai.corvanta.Chat.metainfo.xml")"
  changelog_day="$(zcat "$root/usr/share/doc/$package_name/changelog.gz" | sed -n 's/^ -- .*>  //p')"
  changelog_day="$(date -u -d "$changelog_day" +%F)"
  rm -rf "$root"
  [[ -n "$file_day" && "$release_day" == "$file_day" && "$changelog_day" == "$file_day" ]] ||
    fail "release dates differ: files $file_day, AppStream ${release_day:-none}, changelog $changelog_day"

  local control
  control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v -x '\./' | sort | tr '\n' ' ')"
  [[ "$control" == "./control ./md5sums " ]] || fail "control archive holds more than control and md5sums: $control"

  dpkg-deb --info "$deb"
  field() { dpkg-deb --field "$deb" "$1"; }
  [[ "$(field Package)" == "$package_name" ]] || fail "Package: $(field Package)"
  [[ "$(field Version)" == "$package_version" ]] || fail "Version: $(field Version)"
  [[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
  for name in Section Priority Maintainer Homepage Description Installed-Size; do
    [[ -n "$(field "$name")" ]] || fail "no $name field"
  done
  [[ "$(field Description | wc -l)" -ge 3 ]] || fail "the description has no long part"

  # Linked libraries come from dpkg-shlibdeps; libcurl (opened at run time) and the certificate
  # store are added. The libcurl version is the one src/api/curl_loader.cpp says the program
  # needs, and covers the newest function the program looks up.
  local depends
  depends="$(field Depends)"
  for needed in libc6 libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libssl3 libre2-9 ca-certificates; do
    grep -Eq "(^|, )$needed( \(|,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
  done
  # The message view reads Qt's private text engine: the package holds to the Qt release it was
  # built against.
  local qt_abi
  qt_abi="$(dpkg-query -W -f='${Provides}' libqt6core6 | sed -n 's/.*qt6-base-abi (= \([^)]*\)).*/\1/p')"
  grep -Fq "qt6-base-abi (= $qt_abi)" <<<"$depends" || fail "Depends lacks qt6-base-abi (= $qt_abi): $depends"
  local curl_min
  curl_min="$(sed -n 's/.*libcurl4 (>= \([^)]*\)).*/\1/p' <<<"$depends")"
  [[ -n "$curl_min" ]] || fail "Depends lacks libcurl4 with a version: $depends"
  local loader_min
  loader_min="$(sed -n 's/.*needs libcurl \([0-9.]*\) or newer.*/\1/p' "$src/src/api/curl_loader.cpp")"
  [[ "$loader_min" == "$curl_min" ]] ||
    fail "Depends has libcurl4 (>= $curl_min) but src/api/curl_loader.cpp says the program needs ${loader_min:-?}"
  local symbols
  symbols="$(dpkg-query --control-path libcurl4 symbols 2>/dev/null || true)"
  if [[ -n "$symbols" && -f "$symbols" ]]; then
    local names needed_version="0" name version
    names="$(grep -o '(library, "curl_[a-z_]*")' "$src/src/api/curl_loader.cpp" | grep -o 'curl_[a-z_]*')"
    [[ -n "$names" ]] || fail "found no libcurl function names in src/api/curl_loader.cpp"
    for name in $names; do
      version="$(awk -v n="$name" '$1 ~ "^"n"@" {print $2}' "$symbols")"
      [[ -n "$version" ]] || fail "libcurl4 does not export $name"
      if dpkg --compare-versions "$version" gt "$needed_version"; then needed_version="$version"; fi
    done
    dpkg --compare-versions "$curl_min" ge "$needed_version" ||
      fail "Depends has libcurl4 (>= $curl_min) but the program calls functions of libcurl $needed_version"
  fi
}

check_lintian() {
  local deb
  deb="$(the_deb)"
  # Errors and warnings fail; each one that has to stay needs an override, with its reason.
  lintian --fail-on error,warning --display-info --show-overrides "$deb" || fail "lintian"
}

# The installed desktop entry and AppStream metadata pass their validators, and the names they
# give lead to the installed program and icon.
check_desktop_files() {
  local root desktop metainfo
  root="$(unpack desktop-files)"
  desktop="$root/usr/share/applications/ai.corvanta.Chat.desktop"
  metainfo="$root/usr/share/metainfo/ai.corvanta.Chat.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

  local exec icon
  exec="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
  [[ -x "$root/usr/bin/$exec" ]] || fail "Exec=$exec is not an installed program"
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  local found=0 png size
  for png in "$root"/usr/share/icons/hicolor/*/apps/"$icon".png; do
    [[ -f "$png" ]] || continue
    size="$(basename "$(dirname "$(dirname "$png")")")"
    file -b "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not $size: $(file -b "$png")"
    found=1
  done
  ((found)) || fail "Icon=$icon has no PNG in the hicolor theme"
  rm -rf "$root"
}

# The unpacked package starts offscreen with an empty home: the sign-in screen in its window,
# the database created, nothing on standard error, and status 0 once SIGTERM closes the window.
check_first_start() {
  [[ -n "$probe_dir" && -d "$probe_dir/generic" ]] || fail "no probe plugin in $probe_dir/generic"
  local root home data report err
  root="$(unpack first-start)"
  home="$root.home"
  mkdir -m 0700 "$home" "$home.run"
  data="$home/Library/Application Support/Corvanta"
  report="$root.report"
  err="$root.stderr"

  env -i HOME="$home" USER=tester PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$home.run" QT_PLUGIN_PATH="$probe_dir" QT_QPA_GENERIC_PLUGINS=corvantafirststartprobe \
    CORVANTA_PROBE_REPORT="$report" "$root/usr/bin/corvanta-chat" 2>"$err" &
  local pid=$!
  local waited=0
  until [[ -f "$report" && -f "$data/corvanta.db" ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      fail "the program ended during start-up: $(cat "$err")"
    fi
    ((waited++ < 600)) || {
      kill -KILL "$pid"
      fail "no window or no database after 60 s (report: $(ls "$report" 2>&1)); stderr: $(cat "$err")"
    }
    sleep 0.1
  done
  kill -TERM "$pid"
  local status=0 ticks=0
  while kill -0 "$pid" 2>/dev/null && ((ticks++ < 300)); do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the program did not end within 30 s of SIGTERM"
  fi
  wait "$pid" || status=$?

  printf 'window report:\n%s\n' "$(cat "$report")"
  [[ "$status" == 0 ]] || fail "exit status $status after SIGTERM; stderr: $(cat "$err")"
  # The offscreen platform's own notice about size hints is the test platform's, not the program's.
  local stderr_lines
  stderr_lines="$(grep -v -x -F 'This plugin does not support propagateSizeHints()' "$err" || true)"
  [[ -z "$stderr_lines" ]] || fail "unexpected output on standard error: $stderr_lines"

  local expected
  for expected in $'version\t'"$package_version" $'desktop\tai.corvanta.Chat' $'icon\t256x256' \
    $'label\tWelcome to Corvanta Chat' $'entry\tEmail\tnormal' $'entry\tPassword\tmasked' $'button\tLogin'; do
    grep -q -x -F "$expected" "$report" || fail "the window lacks: ${expected//$'\t'/ }"
  done
  grep -q -x -E $'title\tCorvanta Chat v[0-9.]+' "$report" || fail "unexpected window title"

  [[ "$(stat -c %a "$data")" == 700 ]] || fail "the data folder has mode $(stat -c %a "$data")"
  [[ ! -e "$data/config.enc" ]] || fail "a key file exists without a sign-in"
  rm -rf "$root" "$home" "$home.run" "$report" "$err"
}

case "$check" in
  build) check_build ;;
  reproducible) check_reproducible ;;
  contents) check_contents ;;
  lintian) check_lintian ;;
  desktop-files) check_desktop_files ;;
  first-start) check_first_start ;;
  *) fail "unknown check: $check" ;;
esac
