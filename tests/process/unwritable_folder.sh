#!/bin/sh
# A folder the program must write to cannot be written: the start stops before any window with
# exit code 73 and one line on standard error that names the folder and the reason; no library
# floods the output, and nothing names the build machine's source tree.
set -eu
bin="$1"
src_root=$(cd "$(dirname "$0")/../.." && pwd)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check() {  # <what> <expected folder> <expected reason>; the run's output is in $dir/err
  rc=$2
  [ "$rc" = 73 ] || { echo "$1: ended with $rc, not 73"; cat "$dir/err"; exit 1; }
  lines=$(wc -l <"$dir/err")
  [ "$lines" = 1 ] || { echo "$1: $lines lines on standard error"; cat "$dir/err"; exit 1; }
  grep -q "folder $3 cannot be written: $4" "$dir/err" ||
    { echo "$1: standard error does not name $3 and '$4':"; cat "$dir/err"; exit 1; }
  if grep -q "$src_root" "$dir/err"; then echo "$1: the source tree's path appears"; exit 1; fi
}

# A file where the data folder's parent should be: this holds whoever runs the test.
: >"$dir/file"
rc=0
env HOME="$dir/home" XDG_DATA_HOME="$dir/file/data" XDG_CONFIG_HOME="$dir/config" \
  XDG_STATE_HOME="$dir/state" DISPLAY=:99999 "$bin" >/dev/null 2>"$dir/err" || rc=$?
check "file in the way" "$rc" "$dir/file/data/ch.diver.desktop" "Not a directory"

# A read-only home, where a private mount namespace is to be had.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$dir/ro"
  rc=0
  unshare -m sh -c '
    mount -t tmpfs -o ro none "$1" &&
    exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME="$1" DISPLAY=:99999 "$2"
  ' sh "$dir/ro" "$bin" >/dev/null 2>"$dir/err" || rc=$?
  check "read-only home" "$rc" "$dir/ro/.local/share/ch.diver.desktop" "Read-only file system"
else
  echo "read-only home: skipped (no private mount namespace)"
fi
echo "unwritable folders are named before the start"
