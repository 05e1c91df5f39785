#!/usr/bin/env bash
# The run command installs what building and running need, and nothing only the tests need; the
# test command installs both. The build found the keyboard library Qt asks for (no "Could NOT
# find XKB").
# Usage: setup_packages.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir=$1
build_dir=$2
run=$(bash "$source_dir/scripts/setup.sh" list)
test=$(bash "$source_dir/scripts/setup.sh" list test)
for needed in qt6-base-dev libjpeg62-turbo-dev liblcms2-dev libexif-dev qt6-svg-dev libxkbcommon-dev qt6-image-formats-plugins \
    qt6-translations-l10n fonts-liberation2 bubblewrap; do
    grep -qx "$needed" <<<"$run" || { echo "FAIL: the run command does not install $needed"; exit 1; }
done
for test_only in xvfb openbox xdotool imagemagick g++-mingw-w64-x86-64-posix plasma-workspace-wallpapers clang \
    libclang-rt-14-dev lintian appstream fuse3; do
    grep -qx "$test_only" <<<"$run" && { echo "FAIL: the run command installs $test_only, which only tests need"; exit 1; }
    grep -qx "$test_only" <<<"$test" || { echo "FAIL: the test command does not install $test_only"; exit 1; }
done
grep -q "^XKB_LIBRARY:FILEPATH=.*libxkbcommon" "$build_dir/CMakeCache.txt" ||
    { echo "FAIL: the build did not find XKB"; exit 1; }
echo "PASS: run packages $(wc -l <<<"$run"), test packages $(wc -l <<<"$test"); XKB found"
