#!/usr/bin/env bash
# Serial driver throughput at 57600 bit/s, both directions at once through a
# pseudo-terminal: characters per second each way against the line's 5760, bytes lost,
# and the driver's CPU seconds per MiB moved.
#   bench/serial_throughput.sh [build-dir]      (default: build)
#   DORVAK_BENCH_BYTES=N  bytes each way (default 57600, about ten seconds)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
if [ ! -x "$build/tests/test_serial" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVAK_TESTS=ON >/dev/null
  cmake --build "$build" --target test_serial -j2
fi
DORVAK_BENCH=1 "$build/tests/test_serial" --gtest_filter='SerialBench.*' | grep -v '^\[' | grep -v '^Running main\|^Note: Google'
