#!/bin/sh
# Two starts of the real program: the second hands over to the first and ends with 0 while the
# first keeps running. Runs in its own network namespace when it can, so that an instance the
# developer has open (the lock is an abstract socket, per namespace) does not interfere.
set -eu
bin="$1"
. "$(dirname "$0")/isolated_display"

dir=$(mktemp -d)
first=""
second=""
cleanup() {
  [ -n "$second" ] && kill "$second" 2>/dev/null || true
  # The first start quits in order on SIGTERM and still writes into $dir while it does.
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
export HOME="$dir" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
log="$dir/state/ch.diver.desktop/logs/desktop.log"

"$bin" >"$dir/first.out" 2>"$dir/first.err" &
first=$!
# The first start holds the instance lock once its log file exists (the lock is taken before the
# log is opened). Waits for that however long a loaded machine takes; ctest's timeout is the
# limit.
while [ ! -f "$log" ]; do
  if ! kill -0 "$first" 2>/dev/null; then
    echo "first start did not come up"; cat "$dir/first.err"; exit 1
  fi
  sleep 0.05
done

"$bin" --some-argument >"$dir/second.out" 2>"$dir/second.err" &
second=$!
# Without a first start to hand over to, the second would run on as the only one.
while kill -0 "$second" 2>/dev/null; do
  if ! kill -0 "$first" 2>/dev/null; then
    echo "first start ended before the second"; cat "$dir/first.err"; exit 1
  fi
  sleep 0.05
done
rc=0
wait "$second" || rc=$?
second=""
[ "$rc" = 0 ] || { echo "second start ended with $rc"; cat "$dir/second.err"; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "first start ended"; exit 1; }
if grep -q "no display" "$dir/first.err"; then echo "the first start found no display"; exit 1; fi
echo "second start handed over and ended with 0"
