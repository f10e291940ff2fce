#!/bin/sh
# Runs one case of a test executable on a Wine desktop of its own, whose
# screen is WIDTHxHEIGHT, and passes TEMPLATE to it as the dialog template
# it must see. Wine's desktop passes on no exit code: the case's output
# says whether it passed.
#   on_screen_of_height.sh SIZE TEMPLATE EXE FILTER
#   on_screen_of_height.sh --prepare    makes the prefix, without a display
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
# A Wine desktop leaves its screen size to every program its Wine server
# starts afterwards, so the case runs in a prefix (and server) of its own.
: "${CORVELLA_BUILD:=$here/build}"
export WINEPREFIX="$CORVELLA_BUILD/wineprefix-screens"
if [ "$1" = --prepare ]; then
    # No window of its making may take the activation from the dialog tests
    # running meanwhile; its server, which would keep the missing display,
    # ends with it.
    env -u DISPLAY "$here/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
    status=$?
    wineserver -k >/dev/null 2>&1
    exit $status
fi
size=$1 template=$2 exe=$3 filter=$4
output=$(CORVELLA_EXPECT_TEMPLATE=$template "$here/scripts/wine-run" explorer "/desktop=Corvella$size,$size" \
    "$exe" "--gtest_filter=$filter" 2>&1)
echo "$output"
wineserver -k >/dev/null 2>&1
echo "$output" | grep -q '^\[  PASSED  \] 1 test' && ! echo "$output" | grep -q '^\[  FAILED  \]'
