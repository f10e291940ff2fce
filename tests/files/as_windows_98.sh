#!/bin/sh
# Runs cases of a test executable as Wine runs a program on Windows 98: a
# copy under its own name, for which the prefix reports that version (the
# Windows 95 family, major version 4).
#   as_windows_98.sh EXE FILTER
set -u
exe=$1 filter=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
name=$(basename "$exe" .exe)98.exe
copy="$(dirname "$exe")/$name"
cp "$exe" "$copy" || exit 1
if ! "$here/scripts/wine-run" reg add "HKCU\\Software\\Wine\\AppDefaults\\$name" /v Version /d win98 /f \
        >/dev/null 2>&1 </dev/null; then
    echo "as_windows_98.sh: the version override for $name could not be set" >&2
    rm -f "$copy"
    exit 1
fi
# The cases assert that they run as the Windows 95 family.
EXPECT_WINDOWS_FAMILY=95 "$here/scripts/wine-run" "$copy" "--gtest_filter=SystemFamily.*:$filter"
status=$?
rm -f "$copy"
exit $status
