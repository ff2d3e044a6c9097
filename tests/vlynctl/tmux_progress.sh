#!/usr/bin/env bash
# Runs `vlynctl recover` on an emulated type-35 player inside a tmux terminal,
# captures the pane while it runs and checks that the progress bars advanced
# and the run ended well. The last screen and the bar lines seen on the way are
# kept in SCREEN_FILE.
#   tmux_progress.sh VLYNCTL FILESET_JSON SCREEN_FILE
set -euo pipefail
vlynctl=$1
fileset=$2
screen_file=$3

work=$(mktemp -d)
socket="vlynctl-progress-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$vlynctl" player create "$work/player" --type 35 >/dev/null
tmux -L "$socket" -f /dev/null new-session -d -s progress -x 110 -y 30 "bash --norc --noprofile"
tmux -L "$socket" send-keys -t progress \
  "'$vlynctl' --player '$work/player' --reserve 1024 recover '$fileset'; echo \"RESULT \$?\"" Enter

: >"$work/bars"
for _ in $(seq 1 1200); do
  screen=$(tmux -L "$socket" capture-pane -p -t progress)
  grep -E '\[[#.]+\] +[0-9]+%' <<<"$screen" >>"$work/bars" || true
  grep -q '^RESULT ' <<<"$screen" && break
  sleep 0.1
done

{
  tmux -L "$socket" capture-pane -p -t progress
  echo "--- bar lines seen while the command ran ---"
  awk '!seen[$0]++' "$work/bars"
} >"$screen_file"

final=$(tmux -L "$socket" capture-pane -p -t progress)
if ! grep -q '^RESULT 0' <<<"$final"; then
  echo "recover did not succeed:"; cat "$screen_file"; exit 1
fi
# Bars at values between 0 and 100 were seen: the display advanced while the
# operation ran, not only at its ends.
between=$(grep -Eo '\] +[0-9]+%' "$work/bars" | grep -Eo '[0-9]+' | awk '$1 > 0 && $1 < 100' |
  sort -un | wc -l)
phases=$(grep -Eo 'phase [0-9]+' "$work/bars" | sort -u | wc -l)
if (( between < 2 || phases < 4 )); then
  echo "progress did not advance visibly ($between values between 0 and 100, $phases phases):"
  cat "$screen_file"; exit 1
fi
echo "progress seen: $between values between 0 and 100 over $phases phases ($screen_file)"
