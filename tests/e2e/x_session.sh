# Sourced by scripts that drive the program in a private X server.
# Sets DISPLAY, and $work for files; cleans both up on exit.
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root /tmp/mirvane-e2e-failure.png 2>/dev/null || true
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

wait_window() { xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }

type_path() {  # window path: replaces the file name field and confirms
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$2"
  xdotool key Return
}

# Starts the program and answers "load files" with two paths; sets $main.
start_and_load() {  # program transparent fluorescence
  "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_window "Add red of fluorescence to green tranparent picture")
  [ -n "$main" ] || fail "no main window"
  xdotool mousemove --window "$main" 800 292 click 1
  type_path "$(wait_window "transparent microscope image \(only bitmap files\)")" "$2"
  type_path "$(wait_window "fluorescence microscope image \(only bitmap files\)")" "$3"
}
