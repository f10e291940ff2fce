#!/bin/sh
# Starts two programs on a fresh Wine prefix, as the test run does: a
# long-running one, which creates the prefix, and a short one beside it,
# which waits for the prefix and must then run while the first goes on.
# Wine's background services outlive wineboot and must not keep the
# creation lock (or the caller's streams) with them, nor those of the first
# program of a later server session. Under scripts/with-display, a program
# that asks for the desktop window leaves its streams to nothing either, also
# in a server session whose desktop closed before with-display came.
# Usage: wine_prefix_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)

# Says which processes hold one of the files $@ open (failed=1 then).
check_not_held() {
    for fd in /proc/[0-9]*/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        for file in "$@"; do
            [ "$target" = "$file" ] || continue
            pid=${fd#/proc/}
            pid=${pid%%/*}
            printf '%s\n' "process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline")) still holds $file after the program ended"
            failed=1
        done
    done
}

# wine_prefix_test.sh --ask FOLDER, under with-display: a program that asks
# for the desktop window (rundll32 calling GetDesktopWindow), its streams in
# FOLDER, which nothing may hold once it has ended.
if [ "${1:-}" = --ask ]; then
    failed=0
    "$root/scripts/wine-run" rundll32.exe user32.dll,GetDesktopWindow </dev/null >"$2/asked.log" 2>"$2/asked.err"
    check_not_held "$2/asked.log" "$2/asked.err"
    exit $failed
fi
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
check_not_held "$work/third.log" "$work/third.err"

# The desktop's program (explorer) starts with the first program that asks
# for the desktop window and ends a second after the desktop's last program,
# while the server stays: with-display's keeper then finds a session without
# it, and a program asking for the desktop window would start it again and
# leave it its stderr.
desktop_programs() {
    for pid in $(pgrep -x explorer.exe); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
    done
}
"$root/scripts/wine-run" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
if [ -z "$(desktop_programs)" ]; then
    echo "asking for the desktop window started no desktop program"
    failed=1
fi
tenths=0
while [ -n "$(desktop_programs)" ] && [ $tenths -lt 300 ]; do
    sleep 0.1
    tenths=$((tenths + 1))
done
if [ -n "$(desktop_programs)" ]; then
    echo "the desktop of the session did not close after its last program"
    failed=1
fi
timeout 120 "$root/scripts/with-display" sh "$0" --ask "$work" || failed=1

[ $failed -eq 0 ] && echo "the prefix was created once and every program ran"
exit $failed
