#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments. The window
# needs a display: without one it is shown on a virtual display (xvfb-run). "/integration" as the
# only argument needs none; its answers are the only thing written to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

# In integration mode another program reads the answers from standard output, so everything
# before the program starts reports on standard error.
bash scripts/deps.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default >&2

program=build/default/bin/Tessaloc
if [[ ! -x $program ]]; then
  echo "run.sh: the program $program was not built; see the build output above." >&2
  exit 1
fi

if [[ $# -eq 1 && $1 == /integration ]]; then
  exec "$program" "$@"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "run.sh: there is no display to show the window on, and xvfb-run (package xvfb) is not installed." >&2
    exit 1
  fi
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
