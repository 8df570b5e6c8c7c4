#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
#
# The window needs a display. Without one it is shown on a virtual display of its own, with a
# window manager, served to a VNC viewer on this machine's loopback address only; where to
# connect is printed on standard error before the program starts, and Ctrl+C ends the program,
# the VNC server and the display together. "/integration" as the only argument needs no
# display; its answers are the only thing written to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/default/bin/Tessaloc

# The command lines that open the window. The program answers every other one (integration
# mode, --help, an argument it does not know) without a display.
opens_window() {
  local argument
  for argument in "$@"; do
    [[ $argument == --updates:local ]] || return 1
  done
}

# Whether this user's window runs already: its instance lock is held. The program keeps the lock
# in the runtime folder when that is the user's own, else beside its settings.
instance_runs() {
  local folder=${XDG_RUNTIME_DIR:-} lock mode
  mode=$(stat -L -c %a "$folder" 2>/dev/null) || mode=777
  if ! [[ $folder == /* && -d $folder && -O $folder ]] || ((8#$mode & 8#022)); then
    folder=${XDG_CONFIG_HOME:-${HOME:-}/.config}/Tessaloc
  fi
  lock=$folder/HarluneTessaloc.lock
  [[ $folder == /* && -f $lock && ! -L $lock ]] || return 1
  command -v flock >/dev/null 2>&1 || return 1
  # 75: the lock is held; any other failure tells nothing, and the program decides.
  if flock -n -E 75 "$lock" true 2>/dev/null; then
    return 1
  else
    (($? == 75))
  fi
}

# A second window is refused by the program itself, which needs no display for that: no virtual
# display is started for it.
if [[ -x $program && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]] && opens_window "$@" && instance_runs; then
  exec "$program" "$@"
fi

# In integration mode another program reads the answers from standard output, so everything
# before the program starts reports on standard error, with a line before each step that can take
# a while.
say() {
  echo "run.sh: $*" >&2
}

say "checking the packages it needs"
bash scripts/deps.sh >&2
# A configured build folder configures itself again when the build's own files change: CMake is
# needed here only for a new folder or new presets.
if [[ ! -f build/default/build.ninja || CMakePresets.json -nt build/default/CMakeCache.txt ]]; then
  say "configuring the build"
  cmake --preset default >/dev/null
fi
# Only what the program needs: itself with its help pages, and its PDF converter. The tests,
# benchmarks and fuzz replays are built by scripts/test.sh.
say "building what changed"
cmake --build --preset default --target Tessaloc HtmlToPdf >&2

if [[ ! -x $program ]]; then
  echo "run.sh: the program $program was not built; see the build output above." >&2
  exit 1
fi

if ! opens_window "$@" || [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$program" "$@"
fi

for tool in Xvfb openbox x11vnc xauth setsid od; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: there is no display to show the window on, and $tool is missing; scripts/deps.sh installs it." >&2
    exit 1
  fi
done

# The display, its window manager and the VNC server run in sessions of their own, so that
# Ctrl+C reaches only this script, which ends the program first and them after it.
session=$(mktemp -d "${TMPDIR:-/tmp}/tessaloc-display.XXXXXX")
helpers=()
program_pid=
stopping=0

cleanup() {
  local pid
  if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do
    kill -TERM "${helpers[i]}" 2>/dev/null || true
  done
  for pid in "${helpers[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$session"
}
trap cleanup EXIT

# The first Ctrl+C asks the program to end as its window's close button would (work under way
# is stopped, a learning run finished); the second asks again, which ends it at once, leaving
# nothing behind. Only a program that heeds neither is killed, by a third.
stop_program() {
  if [[ -z $program_pid ]]; then
    exit 130
  fi
  stopping=$((stopping + 1))
  case $stopping in
  1)
    echo "run.sh: ending Tessaloc; Ctrl+C again ends it at once." >&2
    kill -TERM "$program_pid" 2>/dev/null || true
    ;;
  2)
    echo "run.sh: ending Tessaloc at once." >&2
    kill -TERM "$program_pid" 2>/dev/null || true
    ;;
  *)
    kill -KILL "$program_pid" 2>/dev/null || true
    ;;
  esac
}
trap stop_program INT TERM HUP

fail() {
  echo "run.sh: $1; its messages are below." >&2
  cat "$2" >&2 2>/dev/null || true
  exit 1
}

# Waits up to 30 seconds for a helper to write its ready line into a file (the VNC server takes
# ten on a busy machine).
wait_for_line() {
  local pid=$1 file=$2
  for ((i = 0; i < 300; i++)); do
    [[ -s $file ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

say "starting a virtual display and a VNC server for the window"
# Only clients holding this random key may connect to the display. The server accepts every
# key of its file whichever display it names, so the key can be written before the server has
# chosen its display number; clients look it up under that number.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$session/Xauthority
touch "$XAUTHORITY"
xauth -q add :0 . "$cookie"
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$XAUTHORITY" \
  3>"$session/display" >"$session/Xvfb.log" 2>&1 &
helpers+=($!)
wait_for_line "${helpers[0]}" "$session/display" || fail "the virtual display did not start" "$session/Xvfb.log"
export DISPLAY=":$(tr -d ' \n' <"$session/display")"
unset WAYLAND_DISPLAY
xauth -q add "$DISPLAY" . "$cookie"

setsid openbox --sm-disable >"$session/openbox.log" 2>&1 &
helpers+=($!)

# A password of its own for every run: other users of this machine can reach its loopback
# address too. VNC reads 8 characters of it; each is one of 64 letters, digits and signs (48
# bits in all), leaving out those easily misread (I l 1 O 0) and those a password file or a shell
# treats specially.
alphabet='ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789+-=@%/:'
password=
for byte in $(od -An -N8 -tu1 /dev/urandom); do
  password+=${alphabet:byte % 64:1}
done
printf '%s\n' "$password" >"$session/vnc-password"
setsid x11vnc -display "$DISPLAY" -localhost -forever -shared -passwdfile "$session/vnc-password" \
  -flag "$session/vnc-port" -o "$session/x11vnc.log" >/dev/null 2>&1 &
helpers+=($!)
wait_for_line "${helpers[2]}" "$session/vnc-port" || fail "the VNC server did not start" "$session/x11vnc.log"
port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$session/vnc-port")

cat >&2 <<EOF
run.sh: there is no display here, so the window is on a virtual display ($DISPLAY) served by VNC
  on this machine only: connect a VNC viewer to port $port of localhost (localhost::$port, the
  two colons naming a port) with the password $password
  (for example: xtightvncviewer localhost::$port, which asks for the password).
  From another machine, tunnel it through SSH first:
    ssh -L $port:localhost:$port <user>@<this machine>
  and connect the viewer there to localhost::$port.
  Ctrl+C ends the program, the VNC server and the virtual display.
EOF

# Nobody may be looking at the display yet: the program must not wait there for an answer.
TESSALOC_VIRTUAL_DISPLAY=1 "$program" "$@" &
program_pid=$!
status=
while [[ -z $status ]]; do
  if wait "$program_pid"; then
    status=0
  else
    code=$?
    # A signal this script caught can end the wait while the program still runs; once it has
    # ended, a second wait gives its code unless the first one already did (127).
    if ! kill -0 "$program_pid" 2>/dev/null; then
      again=0
      wait "$program_pid" 2>/dev/null || again=$?
      ((again == 127)) && status=$code || status=$again
    fi
  fi
done
program_pid=
exit "$status"
