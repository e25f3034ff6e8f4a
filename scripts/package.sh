#!/usr/bin/env bash
# Builds the Debian package with CPack (preset `package`: release build, the
# package's layout, prefix /usr) and prints the path of the .deb on its last
# line. Arguments are CMake options for the configure step, above all the two
# service hosts: a package built without them reaches no service.
#
#   scripts/package.sh -DZUBRIK_ITEM_HOST=items.example.org -DZUBRIK_FEED_HOST=feeds.example.org
#   sudo apt install ./build/package/zubrik_*.deb
#
# The build folder keeps the options given, as any CMake build folder does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset package "$@" >/dev/null
cmake --build --preset package
rm -f build/package/zubrik_*.deb
cpack --preset package >/dev/null

for host in ZUBRIK_ITEM_HOST ZUBRIK_FEED_HOST; do
  if grep -q "^$host:STRING=[a-z]*\.video\.example$" build/package/CMakeCache.txt; then
    echo "warning: $host is the placeholder host: this package reaches no service" \
         "(scripts/package.sh -D$host=<host>)" >&2
  fi
done
deb=$(ls build/package/zubrik_*.deb)
echo "$(pwd)/$deb"
