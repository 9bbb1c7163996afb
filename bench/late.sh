#!/usr/bin/env bash
# bench/late.sh [x86_64|i686] [--short] [--loaded] [other options of late_bench]:
# how often a brief program's window event is taken only after the program has
# ended, in a Wine session of its own (this worktree's prefix). Build first:
# scripts/build x86_64. Full run: 60 runs for each life (0, 50, 300 ms) and
# way (no question open; VESK held by a question), a few minutes; --short: 6.
#
# --loaded: a heavily loaded machine: the whole session (display, wineserver,
# desktop, VESK, the programs) on two cores, beside four threads of the
# benchmark that spin on them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86_64
loaded=""
args=()
for a in "$@"; do
  case $a in
    x86_64|i686) arch=$a ;;
    --loaded) loaded=1 ;;
    *) args+=("$a") ;;
  esac
done
exe=$root/build/$arch/bin/late_bench.exe
if [ ! -f "$exe" ]; then
  echo "no $exe: build it first (scripts/build $arch)" >&2
  exit 1
fi
# No heap checking and no debug channels: both would slow VESK down.
export WINEDEBUG=-all
pin=()
if [ -n "$loaded" ]; then
  # The first two cores this shell may use.
  cores=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | head -n 2 | paste -sd,)
  pin=(taskset -c "$cores")
  args+=(--hogs 4)
  echo "on cores $cores beside 4 spinning threads"
fi
"${pin[@]}" bash -c '
  . "$1/scripts/wine-session"
  trap vesk_session_stop EXIT
  vesk_session_start "$1/build/wineprefix" own-display
  shift
  "$@"
' late "$root" "$root/scripts/wine-run" "$exe" "${args[@]}"
