#!/usr/bin/env bash
# Builds Arkivo and runs it. Until the desktop application exists, this is the command-line
# inspector: it builds everything and prints mbtool's help.
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target mbtool
exec ./build/tools/mbtool --help "$@"
