#!/bin/sh
# The Unix heap of every Wine program of the build's prefix lies below the
# range that Windows fixes for the system's shared data (0x7ff00000 to
# 0x7fff0000): programs started one after another through scripts/wine-run,
# and the programs of their server session (the ones they start, the
# session's services, the display's keeper). This Wine reserves that range
# only once the heap is in place, and a heap on it ends the program with
# exit 1 before any of it runs.
# Usage: wine_layout_test.sh   (CORVELLA_BUILD and CORVELLA_WINEARCH as for
# scripts/wine-run; the session's programs are those of the build's prefix)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${CORVELLA_BUILD:=$root/build}"
prefix=${WINEPREFIX:-$CORVELLA_BUILD/wineprefix}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
range_start=$((0x7ff00000))
failed=0
checked=0

# "start end" of a process's heap, in hexadecimal; nothing when it has none.
heap_of() {
    sed -n 's/^\([0-9a-f]*\)-\([0-9a-f]*\) .*\[heap\]$/\1 \2/p' "/proc/$1/maps" 2>/dev/null
}

check_heap() {  # process, what it is
    heap=$(heap_of "$1")
    [ -n "$heap" ] || return 0
    checked=$((checked + 1))
    set -- "$1" "$2" $heap
    if [ $((0x$4)) -gt $range_start ]; then
        printf '%s\n' "$2 (process $1) has its heap at 0x$3-0x$4, reaching into the system's range at 0x7ff00000"
        failed=1
    fi
}

# The session's programs: those whose Unix environment names the prefix.
check_session() {
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
        name=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | sed 's/ *$//')
        case $name in *.exe* | *.EXE*) check_heap "$pid" "$name" ;; esac
    done
}

starts=8
i=0
while [ $i -lt $starts ]; do
    i=$((i + 1))
    mkfifo "$work/input$i"
    "$root/scripts/wine-run" cmd <"$work/input$i" >/dev/null 2>"$work/err$i" &
    pid=$!
    exec 4>"$work/input$i"
    tenths=0
    # Wine runs "cmd" through start.exe, which starts cmd.exe beside it.
    while ! grep -qi '\.exe$' "/proc/$pid/maps" 2>/dev/null && kill -0 $pid 2>/dev/null && [ $tenths -lt 600 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
    if grep -qi '\.exe$' "/proc/$pid/maps" 2>/dev/null; then
        check_heap $pid "start $i of cmd"
    else
        echo "start $i of cmd ended before it loaded a program: $(cat "$work/err$i")"
        failed=1
    fi
    # While the last one runs, the other programs of its session.
    [ $i -eq $starts ] && check_session
    exec 4>&-
    wait $pid
done

if [ $checked -lt $starts ]; then
    echo "only $checked heaps were found to check"
    failed=1
fi
[ $failed -eq 0 ] && echo "the heaps of $checked Wine programs lie below the system's range"
exit $failed
