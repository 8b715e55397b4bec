#!/bin/sh
# SIGTERM to the real program (a session logout, `kill`): it quits in order. The window state is
# written, the log's last line says how it ended, and the exit code is 128 + 15.
set -eu
bin="$1"
. "$(dirname "$0")/isolated_display"

dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export HOME="$dir" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
log="$dir/state/ch.diver.desktop/logs/desktop.log"
state="$dir/config/ch.diver.desktop/.window-state.json"

"$bin" >"$dir/out" 2>"$dir/err" &
pid=$!
# Up once the window mode has been logged: window `main` exists by then.
i=0
until grep -q "window mode at start" "$log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the program did not come up"; cat "$dir/err"; exit 1
  fi
  sleep 0.05
done

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" = 143 ] || { echo "ended with $rc, not 143"; cat "$dir/err"; exit 1; }
grep -q '"main"' "$state" 2>/dev/null || { echo "no window state of main written"; exit 1; }
last=$(tail -n 1 "$log")
case "$last" in
  *"[INFO] [desktop] Diver ending: signal 15 (SIGTERM); exit code 143") ;;
  *) echo "last log line: $last"; exit 1 ;;
esac
echo "SIGTERM quit in order"
