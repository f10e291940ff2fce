#!/bin/sh
# Runs the user's apply command headless on PNG images and compares each file
# it writes with the reference run of the same formulas and sliders.
# Usage: apply_command_test.sh BUILD_DIR
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
export CORVELLA_BUILD="$build"
data="$build/bin/reference-data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check IMAGE OPTIONS...: all four formulas and all eight sliders are given,
# so that nothing depends on the module's stored values.
check() {
    image=$1
    shift
    out="$work/out.png"
    rm -f "$out"
    if ! "$root/bin/corvella" apply "$data/$image" "$out" --quiet "$@"; then
        echo "apply failed on $image with $*"
        failed=$((failed + 1))
        return
    fi
    if "$root/scripts/wine-run" "$build/bin/reference_image.exe" "$data/$image" "$out" "$@"; then
        passed=$((passed + 1))
    else
        echo "written image differs on $image with $*"
        failed=$((failed + 1))
    fi
}

sliders="--ctl 0=40 --ctl 1=200 --ctl 2=128 --ctl 3=7 --ctl 4=100 --ctl 5=100 --ctl 6=64 --ctl 7=192"
# shellcheck disable=SC2086
{
check scene_rgb.png -r "255 - c" -g "i" -b "v + 128" -a "c" $sliders
check scene_rgb.png -r "cnv(1,2,1,2,4,2,1,2,1,16)" -g "rad(d + ctl(0), m, z)" -b "rst(x / 9), rnd(0, c)" \
    -a "c" $sliders
check scene_rgba.png -r "map(0, c)" -g "map(3, c)" -b "src(x + ctl(3), y - 2, 2 - z)" -a "255 - c" $sliders
check scene_rgba.png -r "put(c, x), get(x - 1)" -g "c2d(x - X/2, y - Y/2)" -b "c2m(x - X/2, y - Y/2) * 8" \
    -a "b" $sliders
check scene_rgb.png -r "sin(x * 16) / 2 + 128" -g "val(2, 0, 255) + tan(y)" -b "m * 3" -a "c" $sliders
}

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
