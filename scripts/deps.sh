#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and any
# further packages named as arguments, skipping the ones already present.
# Needs root (or sudo) only when something is missing.
#
#   scripts/deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  ca-certificates g++ clang libclang-rt-14-dev cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n fonts-wqy-microhei libgl-dev
  libcurl4-openssl-dev libsimdjson-dev
  libcpp-httplib-dev libssl-dev openssl libgtest-dev duktape-dev curl libnghttp2-dev
  xvfb xauth libx11-dev libxtst-dev
  dpkg-dev file lintian appstream desktop-file-utils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Maintainer scripts make files under the caller's umask, and a caller may
# run with a loose one (scripts/test.sh builds the package under 0000).
umask 022
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
