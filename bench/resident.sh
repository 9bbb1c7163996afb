#!/usr/bin/env bash
# bench/resident.sh [x86_64|i686] [--short] [--prefixes] [--churn] [other options]:
# the resident benchmark in a Wine session of its own (this worktree's prefix),
# so that nothing else runs in its wineserver while it samples. Build first:
# scripts/build x86_64. Full run: about 200 helpers, three minutes of sampling,
# then 10,000 driven ticks; --short: tens of helpers, seconds, a few hundred
# ticks. The other options go to the benchmark program.
#
# --churn: the churn benchmark (churn_bench) instead: the same comparison while
# brief programs start and end at 1,000 a minute, half of them with a window,
# against the floor of one process-list call per tick and a window hook that
# only asks for the window's process. Full run: 200 helpers, three minutes
# sampled; --short: 20 helpers, 15 s.
#
# --prefixes: VESK and the floor (one process-list call and the same 200
# searches per tick) at the same time, each with its helpers in a prefix and
# session of its own (build/wineprefix and build/wineprefix-floor, the latter
# made on first use), so that each wineserver works for one program; prints
# each side's CPU and the ratio of program + wineserver.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=x86_64
prefixes=""
bench=resident_bench
args=()
for a in "$@"; do
  case $a in
    x86_64|i686) arch=$a ;;
    --prefixes) prefixes=1 ;;
    --churn) bench=churn_bench ;;
    *) args+=("$a") ;;
  esac
done
exe=$root/build/$arch/bin/$bench.exe
if [ ! -f "$exe" ]; then
  echo "no $exe: build it first (scripts/build $arch)" >&2
  exit 1
fi
# No heap checking and no debug channels: both would be measured too.
export WINEDEBUG=-all

if [ -z "$prefixes" ]; then
  . "$root/scripts/wine-session"
  trap vesk_session_stop EXIT
  vesk_session_start "$root/build/wineprefix" own-display
  "$root/scripts/wine-run" "$exe" "${args[@]}"
  exit $?
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/vesk-$bench.XXXXXX")
side() {  # side NAME PREFIX
  (
    . "$root/scripts/wine-session"
    trap vesk_session_stop EXIT
    vesk_session_start "$2" own-display
    "$root/scripts/wine-run" "$exe" --alone "$1" "${args[@]}"
  ) >"$out/$1.txt" 2>&1
}
# Both prefixes ready first, so that the two samples cover the same minutes.
for p in "$root/build/wineprefix" "$root/build/wineprefix-floor"; do
  ( . "$root/scripts/wine-session"; vesk_session_start "$p" own-display; vesk_session_stop ) >/dev/null 2>&1
done
side vesk "$root/build/wineprefix" & v=$!
side floor "$root/build/wineprefix-floor" & f=$!
rc=0
wait $v || rc=1
wait $f || rc=1
cat "$out/vesk.txt" "$out/floor.txt"
awk '$1 == "RESULT" { cpu[$2] = ($3 + $4) / $5; prog[$2] = $3 / $5; srv[$2] = $4 / $5; n[$2] = $6; st[$2] = $7 }
     END {
       if (cpu["floor"] > 0 && prog["floor"] > 0 && srv["floor"] > 0) {
         printf "ratios, each program in a prefix of its own (%d and %d processes", n["vesk"], n["floor"]
         if (st["vesk"] != "")
           printf "; %d and %d programs started by the churn", st["vesk"], st["floor"]
         printf "):\n"
         printf "  VESK + wineserver / floor + wineserver %7.3f\n", cpu["vesk"] / cpu["floor"]
         printf "  VESK / floor (programs alone)        %7.3f\n", prog["vesk"] / prog["floor"]
         printf "  wineserver / wineserver              %7.3f\n", srv["vesk"] / srv["floor"]
         # A churn that the machine could not keep up with starts fewer
         # programs on one side: the same ratio per program started.
         if (st["vesk"] > 0 && st["floor"] > 0 && st["vesk"] != st["floor"])
           printf "  the same per program started          %7.3f\n", (cpu["vesk"] / st["vesk"]) / (cpu["floor"] / st["floor"])
       } else { print "no ratio: a side gave no figures"; exit 1 }
     }' "$out/vesk.txt" "$out/floor.txt" || rc=1
rm -rf "$out"
exit $rc
