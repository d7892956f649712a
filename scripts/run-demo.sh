#!/usr/bin/env bash
# Builds the player and the demo content, then plays the demo headless: the first scene, the
# splash, the launcher, the bundle manager, the main scene and the demo scripts until they quit.
# Extra arguments go to the player (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orlune_player demo_content
exec build/default/src/player/orlune_player --content content/demo \
  --streaming build/default/content/demo/streaming --data build/default/player-data \
  --skip-res-update --frames 3000 "$@"
