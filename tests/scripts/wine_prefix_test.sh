#!/bin/sh
# Starts two programs on a fresh Wine prefix, as the test run does: a
# long-running one, which creates the prefix, and a short one beside it,
# which waits for the prefix and must then run while the first goes on.
# Wine's background services outlive wineboot and must not keep the
# creation lock (or the caller's streams) with them.
# Usage: wine_prefix_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
holder=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
failed=0

# The long-running program: cmd reading commands from a pipe kept open.
mkfifo "$work/commands"
sleep 600 >"$work/commands" &
holder=$!
"$root/scripts/wine-run" cmd <"$work/commands" >"$work/first.log" 2>&1 &
first=$!
sleep 2

wait_limit=180
if ! timeout $wait_limit "$root/scripts/wine-run" cmd /c exit </dev/null >"$work/second.log" 2>&1; then
    echo "a program started beside a running one on a fresh prefix did not finish within $wait_limit s"
    failed=1
fi
if [ ! -f "$WINEPREFIX/.created" ]; then
    echo "the prefix was not marked as created"
    failed=1
fi
if ! kill -0 "$first" 2>/dev/null; then
    echo "the long-running program had ended early:"
    cat "$work/first.log"
    failed=1
fi
if ! timeout 60 "$root/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1; then
    echo "a program on the created prefix did not finish"
    failed=1
fi
[ $failed -eq 0 ] && echo "the prefix was created once and every program ran"
exit $failed
