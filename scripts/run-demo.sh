#!/usr/bin/env bash
# Builds the player and the demo content, then plays the demo headless: the first scene, the
# splash, the launcher, the bundle manager, the main scene and the demo scripts until they quit.
# --with-server also starts the game server on a free local port; the demo scripts then connect,
# exchange keys and send one request. Other arguments go to the player (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
with_server=0
args=()
for a in "$@"; do
  if [ "$a" = --with-server ]; then with_server=1; else args+=("$a"); fi
done
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orlune_player demo_content game-server
player=(build/default/src/player/orlune_player --content content/demo
        --streaming build/default/content/demo/streaming --data build/default/player-data
        --skip-res-update --frames 3000)
if [ "$with_server" = 0 ]; then
  exec "${player[@]}" ${args[@]+"${args[@]}"}
fi
out=$(mktemp)
build/default/tools/game-server/game-server --port 0 >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  port=$(sed -n 's/^game-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "${port:-}" ] || { echo "run-demo: the game server did not start" >&2; exit 1; }
echo "run-demo: game server on 127.0.0.1:$port" >&2
# Real time, so the connection has wall-clock time to complete while the demo plays.
ORL_DEMO_GAME_SERVER_PORT=$port "${player[@]}" --realtime ${args[@]+"${args[@]}"}
