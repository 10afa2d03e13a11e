# Sourced by run.sh and tools/screenshot.sh: start_demo DIR starts the stand-in middleware server
# with the demo documentation, its data in DIR, on ports the system picks, with a new password
# for "admin"; writes DIR/arkivo.sys for it. Sets web_port, task_port, password and server (the
# process id); the caller stops the server. Run from the repository's top folder after a build.

start_demo() {
  local data="$1"
  mkdir -p "$data"
  chmod 700 "$data"
  # A new password for "admin" on every run: nothing secret is kept in the data folder.
  password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
  printf '%s\n' "$password" | ./build/standin/mbstandin --config "$data/standin.json" --add-user admin >/dev/null
  python3 - "$data/standin.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["WebPort"] = 0
config["TaskPort"] = 0
with open(path, "w", encoding="utf-8", newline="\r\n") as f:
    json.dump(config, f, indent=2, ensure_ascii=False)
PY

  local log="$data/standin.log"
  ./build/standin/mbstandin --config "$data/standin.json" --demo >"$log" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do
    grep -q '^task port:' "$log" && break
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  web_port=$(sed -n 's/^web port: //p' "$log")
  task_port=$(sed -n 's/^task port: //p' "$log")
  [ -n "$task_port" ] || { echo "the stand-in did not start:" >&2; cat "$log" >&2; return 1; }

  # The transfer key is stored enciphered with the settings key.
  local settings_key="${ARKIVO_SETTINGS_KEY:-rt93w)41bz-8e#kq}"
  local key_file="$data/.settings-key"
  (umask 077 && printf '%s' "$settings_key" >"$key_file")
  local key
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
}
