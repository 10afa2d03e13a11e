#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the stand-in middleware server with a
# demo documentation on loopback (data in ./demo-data, kept between runs), writes arkivo.sys for it,
# prints the account to sign in with, opens the Arkivo window and stops the server when the
# window closes.
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target arkivo mbstandin mbtool

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
  echo "No display found. Arkivo is a desktop program; on a machine without a screen run it" >&2
  echo "inside a virtual one:  xvfb-run -a -s '-screen 0 1280x800x24' ./run.sh" >&2
  exit 1
fi

. tools/demo-standin.sh
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
start_demo "$PWD/demo-data"

echo "Stand-in middleware server on 127.0.0.1, web port $web_port, task port $task_port."
echo "Sign in with account: admin   password: $password"
ARKIVO_HOME="$PWD/demo-data" ./build/app/arkivo "$@"
