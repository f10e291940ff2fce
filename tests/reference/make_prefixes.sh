#!/bin/sh
# Makes 32-bit Wine prefixes side by side, without a display (no window of
# their making may take the activation from the dialog tests running
# meanwhile), and stops their servers, which would keep the missing display.
#   make_prefixes.sh PREFIX...
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
pids=""
for prefix in "$@"; do
    (
        export WINEPREFIX="$prefix" CORVELLA_WINEARCH=win32
        env -u DISPLAY "$here/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
        status=$?
        wineserver -k >/dev/null 2>&1
        [ $status -eq 0 ] || echo "make_prefixes.sh: Wine did not start in $prefix (exit $status)" >&2
        exit $status
    ) &
    pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
exit $status
