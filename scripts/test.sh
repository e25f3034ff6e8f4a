#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: once as
# shipped (warnings are errors) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; last, a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen

for preset in ci asan; do
  echo "=== build and test: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== fuzz: ${ZUBRIK_FUZZ_SECONDS:-30} s per target"
scripts/fuzz.sh "${ZUBRIK_FUZZ_SECONDS:-30}"
