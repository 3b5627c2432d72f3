#!/usr/bin/env bash
# The Python runtime of run-python for a built tool without a setup profile:
#   scripts/python-runtime.sh [BUILD] [PYTHON]   (from the checkout; defaults build/release and
#   /usr/bin/python3)
# makes BUILD/python-runtime, a venv of PYTHON that sees the system's packages and, through
# its plotvane.pth, the built module (BUILD/python) and the jexpy package of this checkout,
# and names its interpreter in BUILD/cli/python-runtime.json, where the tool looks first.
# Run again after moving the checkout; remove the json to go back to setup profiles.
set -euo pipefail
build=${1:-build/release}
python=${2:-/usr/bin/python3}
checkout=$PWD
tool="$build/cli/plotvane-cli"
if [ ! -x "$tool" ]; then
  echo "$tool is missing: build it first (make run)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
venv="$build/python-runtime"
"$python" -m venv --system-site-packages --without-pip "$venv"
site=$("$venv/bin/python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
printf '%s\n' "$build/python" "$checkout/packages/jexpy-native/python" > "$site/plotvane.pth"
"$venv/bin/python" -c "import jexpy, jexpy_native"
"$venv/bin/python" -c 'import json, sys; print(json.dumps({"schemaVersion": 2, "pythonPath": sys.argv[1]}))' \
  "$venv/bin/python" > "$build/cli/python-runtime.json.tmp"
mv "$build/cli/python-runtime.json.tmp" "$build/cli/python-runtime.json"
echo "wrote $venv (a venv of $python)"
echo "wrote $site/plotvane.pth"
echo "wrote $build/cli/python-runtime.json"
