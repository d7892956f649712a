#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented) and runs each for a
# bounded time from its seed corpus in the repository. A crash, a leak or a sanitizer report
# fails the run and leaves the input that caused it in build/fuzz/findings/.
# Usage: scripts/run-fuzz.sh [seconds per target, default 8]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-8}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
list=build/fuzz/fuzz/targets.txt
findings=build/fuzz/findings
mkdir -p "$findings"
failed=0
while read -r name seeds; do
  [ -n "$name" ] || continue
  corpus=$(mktemp -d)
  # New inputs go to a scratch folder; the seeds in the repository stay as they are.
  if ! build/fuzz/fuzz/"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 -artifact_prefix="$findings/$name-" "$corpus" "$seeds" \
       >"$findings/$name.log" 2>&1; then
    echo "FAIL $name (see $findings/$name.log)"; tail -n 30 "$findings/$name.log"; failed=1
  else
    echo "ok   $name: $(grep -Eo 'DONE .*|#[0-9]+ +DONE.*' "$findings/$name.log" | tail -n 1)"
  fi
  rm -rf "$corpus"
done <"$list"
exit $failed
