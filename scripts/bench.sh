#!/usr/bin/env bash
# Runs the download benchmarks: bench_network (a paced nginx and a server that
# drops connections, against aria2c and curl) and bench_download (1 GiB on
# loopback, against curl followed by an fsync). Installs what they need first:
# the build's packages (scripts/deps.sh) and the reference tools, Debian
# aria2 and nginx-light, which only the benchmarks use. A benchmark that
# fails is reported and the others still run.
#
#   scripts/bench.sh [bench_network arguments: paced MiB, flaky MiB, runs, cases]
#   ZUBRIK_BENCH_DOWNLOAD="256 3" scripts/bench.sh     # bench_download's arguments
set -euo pipefail
cd "$(dirname "$0")/.."
had_nginx=$(dpkg-query -W -f='${Status}' nginx-light 2>/dev/null || true)
scripts/deps.sh aria2 nginx-light
# The benchmark starts nginx itself on a loopback port; the system-wide
# service the package may have just started is not wanted.
if [[ "$had_nginx" != *"install ok installed"* ]] && [ -d /run/systemd/system ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" systemctl disable --now nginx || true
fi

cmake --preset default >/dev/null
cmake --build --preset default --target bench_network bench_download

status=0
build/default/bench/bench_network "$@" || status=$?
# shellcheck disable=SC2086 # the variable holds separate arguments
build/default/bench/bench_download ${ZUBRIK_BENCH_DOWNLOAD:-} || status=$?
exit "$status"
