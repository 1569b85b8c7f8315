#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metainfo with the distribution's tools.
# Usage: validate_packaging.sh <file.desktop> <file.metainfo.xml>; exit 77 (skipped) without the tools.
set -euo pipefail
desktop=$1
metainfo=$2
ran=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop"
  ran=1
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo"
  ran=1
fi
((ran)) || exit 77
