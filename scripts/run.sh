#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
#
# The window needs a display. Without one, or where the X display named does not answer, it is
# shown on a virtual display of its own, with a window manager, served to a VNC viewer on this
# machine's loopback address only; where to connect is printed on standard error before the
# program starts, and Ctrl+C ends the program, the VNC server and the display together.
# "/integration" as the only argument needs no display; its answers are the only thing written to
# standard output.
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

# Whether the X display that DISPLAY names answers. Without xdpyinfo (before the package check
# has installed it) that cannot be told, and the display is taken as it is.
display_answers() {
  command -v xdpyinfo >/dev/null 2>&1 || return 0
  # In the script's process group, so that Ctrl+C reaches it too.
  timeout --foreground 10 xdpyinfo >/dev/null 2>&1
}

# Whether the window needs a display of the script's own: none is named, or the X display named
# does not answer. A Wayland display is left to the program.
needs_display() {
  [[ -z ${WAYLAND_DISPLAY:-} ]] || return 1
  [[ -z ${DISPLAY:-} ]] || ! display_answers
}

# Whether this user's window runs already: its instance lock, beside its settings, is held.
instance_runs() {
  local folder lock
  if [[ -n ${XDG_CONFIG_HOME:-} ]]; then
    folder=$XDG_CONFIG_HOME/Tessaloc
  elif [[ -n ${HOME:-} ]]; then
    folder=$HOME/.config/Tessaloc
  else
    return 1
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
# display is started for it, and one that does not answer is not named to it.
if [[ -x $program ]] && opens_window "$@" && needs_display && instance_runs; then
  unset DISPLAY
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

if ! opens_window "$@" || ! needs_display; then
  exec "$program" "$@"
fi
# Said now: the display named is given up for one of the script's own.
if [[ -n ${DISPLAY:-} ]]; then
  say "nothing answers on the display $DISPLAY; the window goes on a virtual display instead"
  unset DISPLAY
fi

for tool in Xvfb openbox x11vnc xauth setsid od; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: there is no display to show the window on, and $tool is missing; scripts/deps.sh installs it." >&2
    exit 1
  fi
done

# The display, its window manager, the VNC server and the program's keeper run in sessions of
# their own, so that Ctrl+C reaches only this script, which ends the program first and them after
# it.
session=
helpers=()
made=()
program_pid=
# before, starting, running or ended: where the program is.
program_state=before
# Requests to end that came while the program was starting, and are passed on once it runs.
pending=0
stopping=0
# When the program was asked to end at once, in microseconds (read without a subshell, whatever
# the locale's decimal sign: a request that comes during a command it does not end goes unheard).
asked_at_once=0
# The last request to end the script was given (INT, TERM or HUP), if any.
request=
# Standard error as the script got it: a trap runs within whatever redirection the command it
# interrupted had.
exec {errors}>&2

# Whether a process this script started has not ended: a zombie has.
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Waits a tenth of a second, without a child process once the script's folder is there: bash lets
# a request to end go unhandled when it comes during a command that the signal did not end.
pause() {
  if [[ -n ${idle:-} ]]; then
    read -r -t 0.1 -u "$idle" || true
  else
    sleep 0.1 || true
  fi
}

# Ends what the script started and removes what it made. It runs to its end whatever is pressed
# meanwhile: requests to end do nothing from here on. They are caught, not ignored (bash can send
# itself a SIGINT it ignores for ever while it waits for a command), and the commands it waits for
# run in a session of their own, where Ctrl+C at the terminal does not reach them.
cleanup() {
  trap ':' INT TERM HUP
  local pid i left
  # Only what has not ended: the number of one that has may be another process's by now.
  if [[ -z $program_pid && -n $session && -s $session/program-pid ]]; then
    read -r program_pid <"$session/program-pid" || true
  fi
  if [[ $program_state != ended && -n $program_pid ]] && running "$program_pid"; then
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do
    if running "${helpers[i]}"; then
      kill -TERM "${helpers[i]}" 2>/dev/null || true
    fi
  done
  # Five seconds for them to end (timed by the clock: a request to end cuts a pause short); what
  # is left then is killed.
  local until=$((${EPOCHREALTIME//[!0-9]/} + 5000000))
  while ((${EPOCHREALTIME//[!0-9]/} < until)); do
    left=0
    for pid in "${helpers[@]}"; do
      running "$pid" && left=1
    done
    ((left)) || break
    pause
  done
  # Not waited for: bash may wait for ever for a child that ended while a trap ran. They are
  # reaped once the script has ended.
  for pid in "${helpers[@]}"; do
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  if [[ -n $session ]]; then
    setsid -w rm -rf "$session" || true
  fi
  # Innermost first, and each only while empty.
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do
    setsid -w rmdir "${made[i]}" 2>/dev/null || break
  done
}

# Tidies up and ends the script with the status given. A run that a request ended ends as that
# signal ends a program (a shell reports 130 for Ctrl+C), unless the program closed as its
# window's close button would, with 0. Called on every planned end: a request that comes just as
# the script exits can keep bash from running its EXIT trap, which stays for the unplanned ones.
finished=0
finish() {
  local status=$1
  finished=1
  cleanup
  if [[ -n $request ]] && ((status != 0)); then
    trap - "$request"
    kill -s "$request" $$
    case $request in
    HUP) status=129 ;;
    INT) status=130 ;;
    TERM) status=143 ;;
    esac
  fi
  exit "$status"
}
trap '((finished)) || finish $?' EXIT

# The first Ctrl+C asks the program to end as its window's close button would (work under way
# is stopped, a learning run finished); the second asks again, which ends it at once, leaving
# nothing behind. Only a program that heeds neither is killed, by a later one that comes once
# it has had 3 seconds to end at once: killed while it ends, it would leave its files.
stop_program() {
  if ((finished)); then
    return
  fi
  case $program_state in
  before)
    request=$1
    finish 1
    ;;
  starting)
    request=$1
    pending=$((pending + 1))
    return
    ;;
  ended)
    return
    ;;
  esac
  request=$1
  stopping=$((stopping + 1))
  case $stopping in
  1)
    echo "run.sh: ending Tessaloc; Ctrl+C again ends it at once." >&"$errors"
    kill -TERM "$program_pid" 2>/dev/null || true
    ;;
  2)
    echo "run.sh: ending Tessaloc at once." >&"$errors"
    kill -TERM "$program_pid" 2>/dev/null || true
    asked_at_once=${EPOCHREALTIME//[!0-9]/}
    ;;
  *)
    if ((${EPOCHREALTIME//[!0-9]/} - asked_at_once < 3000000)); then
      echo "run.sh: Tessaloc is still ending; Ctrl+C kills it once it has had 3 seconds to end." >&"$errors"
    else
      kill -KILL "$program_pid" 2>/dev/null || true
    fi
    ;;
  esac
}
trap 'stop_program INT' INT
trap 'stop_program TERM' TERM
trap 'stop_program HUP' HUP

# A $TMPDIR that is not there is made for the run, as the program itself would make it, and goes
# again at its end.
temporary=${TMPDIR:-/tmp}
missing=()
folder=$temporary
while [[ ! -d $folder ]]; do
  missing=("$folder" "${missing[@]}")
  folder=$(dirname "$folder")
done
for folder in "${missing[@]}"; do
  if error=$(mkdir -m 700 "$folder" 2>&1); then
    made+=("$folder")
  elif [[ ! -d $folder ]]; then
    echo "run.sh: the temporary folder $temporary cannot be made: $error" >&2
    finish 1
  fi
done
session=$(mktemp -d "$temporary/tessaloc-display.XXXXXX")

# What pause reads from: nothing is ever written there.
mkfifo -m 600 "$session/idle"
exec {idle}<>"$session/idle"

fail() {
  echo "run.sh: $1; its messages are below." >&2
  cat "$2" >&2 2>/dev/null || true
  finish 1
}

# Waits up to 30 seconds for a helper to write its ready line into a file (the VNC server takes
# ten on a busy machine).
wait_for_line() {
  local pid=$1 file=$2
  for ((i = 0; i < 300; i++)); do
    [[ -s $file ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    pause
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

# Nobody may be looking at the display yet: the program must not wait there for an answer. It
# runs under a keeper in a session of its own, which waits for it and writes its number and then
# its status down: bash can lose the end of a child that ends while a request to end is handled,
# and would then wait for it for ever. Requests to end reach the program through this script.
keeper='TESSALOC_VIRTUAL_DISPLAY=1 "$@" &
echo $! >"$0/program-pid"
status=0
wait $! || status=$?
echo $status >"$0/program-status"'
program_state=starting
setsid bash -c "$keeper" "$session" "$program" "$@" &
helpers+=($!)
if ! wait_for_line "${helpers[3]}" "$session/program-pid"; then
  program_state=before
  echo "run.sh: the program did not start." >&2
  finish 1
fi
read -r program_pid <"$session/program-pid"
program_state=running
for ((; pending > 0; pending--)); do
  stop_program "$request"
done

until [[ -s $session/program-status ]]; do
  running "${helpers[3]}" || break
  pause
done
program_state=ended
{ read -r status <"$session/program-status"; } 2>/dev/null || status=1
finish "$status"
