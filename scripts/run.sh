#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

program=build/default/bin/Tessaloc
if [[ ! -x $program ]]; then
  echo "Built the libraries; the program itself is not part of this build yet."
  exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${1:-}" != "/integration" ]]; then
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
