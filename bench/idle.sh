#!/usr/bin/env bash
# The program at rest: the Linux program with Chromium against the demo servers, its map on screen
# and nobody at it. Over SAMPLES samples of SECONDS each (default 3 x 120 s) it reports the
# program's CPU share and its wake-ups (context switches of all its threads) per 10-second
# interval, the liveness question's interval, with the browser's CPU share beside it as the
# reference of the same run. Goal: hallBoard itself at most 0.1 % CPU at rest, and its wake-ups
# about those of one question and its answer per interval.
# Builds hallBoard and hallboard-demo in build/lin-bench (Release). Usage: bench/idle.sh [SECONDS] [SAMPLES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/lin-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 hallBoard hallboard-demo >/dev/null
exec python3 "$top/bench/idle_probe.py" "$build" "${1:-120}" "${2:-3}"
