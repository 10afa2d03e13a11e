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

data="$PWD/demo-data"
mkdir -p "$data"
chmod 700 "$data"
# A new password for "admin" on every run: nothing secret is kept in the data folder.
password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
printf '%s\n' "$password" | ./build/standin/mbstandin --config "$data/standin.json" --add-user admin >/dev/null
# Ports picked by the system, so that nothing else on the machine is in the way.
python3 - "$data/standin.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["WebPort"] = 0
config["TaskPort"] = 0
with open(path, "w", encoding="utf-8", newline="\r\n") as f:
    json.dump(config, f, indent=2, ensure_ascii=False)
PY

log="$data/standin.log"
./build/standin/mbstandin --config "$data/standin.json" --demo >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  grep -q '^task port:' "$log" && break
  kill -0 "$server" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
web_port=$(sed -n 's/^web port: //p' "$log")
task_port=$(sed -n 's/^task port: //p' "$log")
[ -n "$task_port" ] || { echo "the stand-in did not start:" >&2; cat "$log" >&2; exit 1; }

# The transfer key is stored enciphered with the settings key.
settings_key="${ARKIVO_SETTINGS_KEY:-rt93w)41bz-8e#kq}"
key_file="$data/.settings-key"
(umask 077 && printf '%s' "$settings_key" >"$key_file")
key=$(printf '%s' 'p3dq#4mv-t7e0hr22x&=ub' | ./build/tools/mbtool cipher encrypt --key-file "$key_file")
rm -f "$key_file"
cat >"$data/arkivo.sys" <<JSON
{
  "TransferKey": "$key",
  "NodeId": "china",
  "NodeAddress": "127.0.0.1",
  "MsgPort": 5882,
  "TaskPort": $task_port,
  "WebPort": $web_port,
  "DatabaseId": "docdb",
  "DocUrlPath": "/documents/",
  "CodeMask": "22233"
}
JSON

echo "Stand-in middleware server on 127.0.0.1, web port $web_port, task port $task_port."
echo "Sign in with account: admin   password: $password"
ARKIVO_HOME="$data" ./build/app/arkivo "$@"
