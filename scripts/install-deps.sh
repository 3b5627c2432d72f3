#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config
          libsqlite3-dev zlib1g-dev libfmt-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          python3 python3-dev python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
          libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-dev
          libcurl4-openssl-dev libssl-dev ca-certificates libzip-dev libcpp-httplib-dev libdeflate-dev libbrotli-dev
          libxxhash-dev
          python3-ezdxf python3-boto3 python3-botocore python3-certifi wabt nodejs
          libwebkit2gtk-4.1-dev xvfb xauth x11-apps xdotool
          sqlite3 jq zip unzip clang-format
          clang-16 libclang-rt-16-dev clang-tidy-16 flake8)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
