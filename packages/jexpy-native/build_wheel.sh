#!/usr/bin/env bash
# Builds the jexpy wheel offline with Debian's setuptools and wheel:
#   build_wheel.sh [CMAKE_BUILD_DIR] [DIST_DIR]
# The extension comes from the CMake build in CMAKE_BUILD_DIR (configured as a Release build
# of the document library and the module when it has no build files yet). Everything
# setuptools writes goes below CMAKE_BUILD_DIR, so the source tree stays as it was; the wheel
# lands in DIST_DIR.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
py="${PYTHON:-/usr/bin/python3}"
build="$(realpath -m "${1:-$root/build/wheel}")"
dist="$(realpath -m "${2:-$root/dist}")"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOTVANE_BENCH=OFF \
    -DPLOTVANE_COMPONENTS="platform;jex;jexpy" -DPython3_EXECUTABLE="$py"
fi
cmake --build "$build" --target jexpy_native -j "${JOBS:-$(nproc)}"

work="$build/wheel-setup"
rm -rf "$work"
mkdir -p "$work" "$dist"
cd "$here"
JEXPY_CMAKE_BUILD_DIR="$build" PYTHONDONTWRITEBYTECODE=1 "$py" setup.py -q \
  egg_info --egg-base "$work" \
  build --build-base "$work/build" \
  bdist_wheel --bdist-dir "$work/bdist" --dist-dir "$dist"
ls "$dist"/jexpy-*.whl
