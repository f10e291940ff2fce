#!/bin/sh
# Starts two programs on a fresh Wine prefix, as the test run does: a
# long-running one, which creates the prefix, and a short one beside it,
# which waits for the prefix and must then run while the first goes on.
# Wine's background services outlive wineboot and must not keep the
# creation lock (or the caller's streams) with them, nor those of the first
# program of a later server session.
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

# A program that starts a new server session on the created prefix: once it
# has ended, nothing else (the server, its background services) may still
# hold its output, or a caller reading that output to its end would wait.
kill "$holder" 2>/dev/null
holder=
wait "$first" 2>/dev/null
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
if ! timeout 60 "$root/scripts/wine-run" cmd /c exit </dev/null >"$work/third.log" 2>"$work/third.err"; then
    echo "a program starting a new server session did not finish"
    failed=1
fi
for fd in /proc/[0-9]*/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in
    "$work/third.log" | "$work/third.err")
        pid=${fd#/proc/}
        pid=${pid%%/*}
        printf '%s\n' "process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline")) still holds $(readlink "$fd") after the program ended"
        failed=1 ;;
    esac
done

[ $failed -eq 0 ] && echo "the prefix was created once and every program ran"
exit $failed
