#!/usr/bin/env bash
# Builds the player and the demo content, then plays the demo headless: the first scene, the
# splash, the launcher, the resource update, the bundle manager, the main scene and the demo
# scripts until they quit. The demo's configuration has hot update off, so the update succeeds
# at once.
#   --with-server  also starts the game server on a free local port; the demo scripts then
#                  connect, exchange keys and send one request.
#   --with-cdn     also starts the CDN test server with the demo's next content version and runs
#                  a copy of the demo content whose configuration has hot update on, from an empty
#                  data folder: the update downloads, validates and starts the new content.
#   --capture      writes a picture of the main scene to build/default/main-scene.png (frame
#                  150); --capture FRAME:FILE, as the player takes it, chooses frame and file.
#   --story        plays the demo story in place of the main panel (three dialogue lines, a speech
#                  bubble, a shake and a signal to the scripts) with its scripted taps
#                  (content/demo/input/story.txt) on the continue button; it ends with the story.
#   --no-input     plays without the demo's scripted taps (content/demo/input/demo.txt, which
#                  the player is given by default: taps on the panel's button, switch and items
#                  and a drag on its list, each logged with the object it reached).
# Other arguments go to the player (see --help); an --input FILE of your own replaces the demo's.
set -euo pipefail
cd "$(dirname "$0")/.."
with_server=0
with_cdn=0
input=(--input content/demo/input/demo.txt)
args=()
argv=("$@")
for ((i = 0; i < ${#argv[@]}; i++)); do
  a=${argv[$i]}
  case "$a" in
    --with-server) with_server=1 ;;
    --with-cdn) with_cdn=1 ;;
    --capture)
      next=${argv[$((i + 1))]:-}
      if [[ "$next" == *:* && "$next" != --* ]]; then
        args+=(--capture "$next")
        i=$((i + 1))
      else
        args+=(--capture 150:build/default/main-scene.png)
      fi
      ;;
    --story)
      export ORL_DEMO_STORY=1
      input=(--input content/demo/input/story.txt)
      ;;
    --no-input) input=() ;;
    --input) input=(); args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target orlune_player demo_content game-server cdn-server
out=build/default
content=content/demo
data=$out/player-data
realtime=()
pids=()
tmp=$(mktemp -d)
trap 'for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"' EXIT

# Starts a server printing "<name> listening on ...:<port>" and prints the port.
start_server() {
  local name=$1 log=$tmp/$1.out
  shift
  "$@" >"$log" &
  pids+=($!)
  for _ in $(seq 200); do
    port=$(sed -n "s/^$name listening on .*:\([0-9][0-9]*\)\$/\1/p" "$log")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "run-demo: $name did not start" >&2
  exit 1
}

if [ "$with_server" = 1 ]; then
  start_server game-server $out/tools/game-server/game-server --port 0
  echo "run-demo: game server on 127.0.0.1:$port" >&2
  export ORL_DEMO_GAME_SERVER_PORT=$port
  realtime=(--realtime)
fi

if [ "$with_cdn" = 1 ]; then
  cdn=$out/content/demo/cdn
  version=$(ls "$cdn" | sort -n | tail -1)
  sed "s/^ABVer=.*/ABVer=$version/" content/demo-update/update-config.ini >"$tmp/update-config.ini"
  start_server cdn-server $out/tools/cdn-server/cdn-server --port 0 --root "$cdn" --config "$tmp/update-config.ini" \
    --channel '{"retcode": 0, "data": ""}'
  echo "run-demo: CDN server on 127.0.0.1:$port offering content version $version" >&2
  content=$out/player-hot/content
  data=$out/player-hot/data
  rm -rf "$out/player-hot"
  mkdir -p "$content"
  cp -r content/demo/. "$content"
  sed -i -e 's/^isHotUpdate=.*/isHotUpdate=1/' \
         -e "s|^updateURL=.*|updateURL=http://127.0.0.1:$port/update/{0}|" "$content/resources/GameConfig.txt"
  # Real time, so the downloads have wall-clock time while the frames run.
  realtime=(--realtime)
fi

"$out/src/player/orlune_player" --content "$content" --streaming "$out/content/demo/streaming" --data "$data" \
  --frames 3000 ${realtime[@]+"${realtime[@]}"} ${input[@]+"${input[@]}"} ${args[@]+"${args[@]}"}
