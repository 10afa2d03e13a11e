#!/usr/bin/env bash
# The pictures of the main window in docs/: the window on the demo documentation, drawn offscreen
# at 100 % and at 200 % (the second beside the first, named NAME@2x.png).
#   tools/screenshot.sh [OUT.png]     (default docs/main-window.png, docs/main-window@2x.png)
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
for scale in 1 2; do
  file="$out"
  [ "$scale" = 1 ] || file="${out%.png}@${scale}x.png"
  printf '%s\n' "$password" |
    ARKIVO_HOME="$data" QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR="$scale" \
      ./build/app/arkivo_screenshot "$file"
  echo "saved $file"
done
