#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: once as
# shipped (warnings are errors), with the Debian package built first so that
# its test checks it, and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; in between, a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen

build_and_test() {
  echo "=== build and test: $1"
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1"
}

echo "=== build: ci"
cmake --preset ci
cmake --build --preset ci
echo "=== package"
# Under the loosest umask, so the package test sees any folder or file whose
# mode follows the builder's umask instead of the install rules.
(umask 0000 && scripts/package.sh)
echo "=== test: ci"
ctest --preset ci

echo "=== fuzz: ${ZUBRIK_FUZZ_SECONDS:-30} s per target"
scripts/fuzz.sh "${ZUBRIK_FUZZ_SECONDS:-30}"

build_and_test asan
