#!/usr/bin/env bash
# Builds the Debian package of Corvanta Chat: a release build (preset "package", with Debian's
# hardening flags) and `cpack -G DEB`, giving corvanta-chat_<version>_<arch>.deb.
#
#   scripts/build-package.sh [--no-setup] [--build-dir DIR] [--output-dir DIR]
#
#   --no-setup        do not run scripts/setup.sh (which installs what is missing)
#   --build-dir DIR   the release build (default build/package)
#   --output-dir DIR  where the .deb goes (default: the build folder)
#
# The package is reproducible: its file times are SOURCE_DATE_EPOCH, by default the time of the
# last commit, so packaging the same build again gives the same bytes; the release date in its
# changelog, manual page and AppStream metadata is that day too. Prints the path of the .deb on
# its last line.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

die() {
  printf 'build-package: %s\n' "$*" >&2
  exit 1
}

setup=1
build_dir="$root/build/package"
output_dir=""
while (($#)); do
  case "$1" in
    --no-setup) setup=0 ;;
    --build-dir)
      (($# >= 2)) || die "--build-dir needs a folder"
      build_dir="$2"
      shift
      ;;
    --output-dir)
      (($# >= 2)) || die "--output-dir needs a folder"
      output_dir="$2"
      shift
      ;;
    *) die "unknown argument: $1 (see the top of $0)" ;;
  esac
  shift
done
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
output_dir="${output_dir:-$build_dir}"
mkdir -p "$output_dir"
output_dir="$(cd "$output_dir" && pwd)"

if ((setup)); then
  scripts/setup.sh
fi
for tool in cmake cpack dpkg-deb dpkg-shlibdeps file gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" ||
    die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time (seconds since 1970)"
fi
export SOURCE_DATE_EPOCH
# The same modes and archive order wherever it runs.
umask 022
export LC_ALL=C.UTF-8 TZ=UTC

# The preset's choices are explained in cmake/Packaging.cmake.
cmake --preset package -B "$build_dir"
cmake --build "$build_dir" --target corvanta-chat
cpack_log="$(cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$output_dir")" ||
  die "cpack failed: $cpack_log"
printf '%s\n' "$cpack_log"
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$cpack_log")"
[[ -n "$deb" && -f "$deb" ]] || die "cpack reported no .deb"
printf '%s\n' "$deb"
