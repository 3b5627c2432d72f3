#!/usr/bin/env bash
# Builds only the test-only conversion module (conversions, model, test registrations)
# into the given folder, without the storage engine: a quick loop for record work.
set -euo pipefail
out=${1:?usage: build-testing-module.sh <output folder>}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
shopt -s nullglob globstar
srcs=("$root"/packages/jex/src/convert/*.cpp "$root"/packages/jex/src/model/**/*.cpp
      "$root"/packages/jexpy-native/src/convert/**/*.cpp "$root"/packages/jexpy-native/tests/native/*.cpp
      "$root"/packages/jexpy-native/src/module/call.cpp)
g++ -std=c++23 -O1 -g -fPIC -shared -Wall -Wextra -Wpedantic $(/usr/bin/python3-config --includes) \
  -I"$root"/packages/jex/include -I"$root"/packages/jexpy-native/src "${srcs[@]}" -lfmt \
  -o "$out/_jexpy_testing$(/usr/bin/python3-config --extension-suffix)"
