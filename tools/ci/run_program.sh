#!/usr/bin/env bash
# run_program.sh [ARGS...]
# Builds the program sonvexa (the "run" preset: no sanitizers, the embedded web UI, the GTK back
# end) and starts it against the simulated station, with ARGS after the program path ("--tray"
# starts it in the tray only). It needs a desktop session: an X11 or Wayland display with a
# notification area for its tray icon.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=$(nproc)
((jobs > 8)) && jobs=8
cmake --preset run >/dev/null
cmake --build build/run --target sonvexa -j "$jobs"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run_program.sh: no display (DISPLAY / WAYLAND_DISPLAY is unset); start it from a desktop" \
       "session, or under a virtual one: xvfb-run -a bash tools/ci/run_program.sh" >&2
  exit 1
fi
exec build/run/src/main/sonvexa "$@"
