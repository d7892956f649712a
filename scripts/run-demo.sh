#!/usr/bin/env bash
# Builds the player and runs it headless on the demo content. Extra arguments go to the player
# (see --help); the default run plays a fixed number of frames as fast as possible.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orlune_player
data=build/default/player-data
if [ $# -eq 0 ]; then
  set -- --frames 300
fi
exec build/default/src/player/orlune_player --content content/demo --data "$data" "$@"
