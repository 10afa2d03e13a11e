#!/usr/bin/env bash
# The picture of the main window in docs/: the window on the demo documentation, drawn offscreen.
#   tools/screenshot.sh [OUT.png]     (default docs/main-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/main-window.png}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target arkivo_screenshot mbstandin mbtool

data=$(mktemp -d)
. tools/demo-standin.sh
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$data"' EXIT
start_demo "$data"
printf '%s\n' "$password" |
  ARKIVO_HOME="$data" QT_QPA_PLATFORM=offscreen ./build/app/arkivo_screenshot "$out"
echo "saved $out"
