#!/usr/bin/env bash
# bench/resident.sh [x86_64|i686] [--short] [other options of resident_bench]:
# the resident benchmark in a Wine session of its own (this worktree's prefix),
# so that nothing else runs in its wineserver while it samples. Build first:
# scripts/build x86_64. Full run: about 200 helpers, three minutes of sampling,
# then 10,000 driven ticks; --short: tens of helpers, seconds, a few hundred
# ticks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86_64
args=()
for a in "$@"; do
  case $a in
    x86_64|i686) arch=$a ;;
    *) args+=("$a") ;;
  esac
done
exe=$root/build/$arch/bin/resident_bench.exe
if [ ! -f "$exe" ]; then
  echo "no $exe: build it first (scripts/build $arch)" >&2
  exit 1
fi
# No heap checking and no debug channels: both would be measured too.
export WINEDEBUG=-all
. "$root/scripts/wine-session"
trap vesk_session_stop EXIT
vesk_session_start "$root/build/wineprefix" own-display
"$root/scripts/wine-run" "$exe" "${args[@]}"
