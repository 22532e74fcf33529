#!/usr/bin/env bash
# By hand, not in CI: sends RUNS signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
# SIGUSR1, SIGPIPE or SIGKILL) at random moments to tessapint runs that dither
# a short video into an output that is new or already exists, then checks
# what each run left:
#   - no .tp-* file after a handled signal, or after any signal where the
#     output was new;
#   - a run that reports a signal exits with 128 + that signal's number and
#     never replaced its output, and one that exits 0 always did;
#   - every signal sent stopped some run, so none of them went unseen.
# The tool starts with every signal at its default, as from a terminal: a
# background job of a script would otherwise start with SIGINT and SIGQUIT
# ignored, and the tool leaves ignored signals ignored.
# Prints the counts; exits 1 if any check failed.
# Usage: tests/random_signals.sh path/to/tessapint [RUNS] [FOLDER]
# FOLDER must be on a file system with O_TMPFILE (ext4, xfs, btrfs, tmpfs).
set -euo pipefail
tool=$(realpath "$1")
runs=${2:-4000}
base=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/tessapint-signals-XXXXXX")
trap 'rm -rf "$base"' EXIT

# A 96x64 4:2:0 video of 12 noisy frames, and what the tool makes of it.
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=96x64:rate=25" -frames:v 12 \
  -pix_fmt yuv420p -f yuv4mpegpipe "$base/in.y4m"
"$tool" --quiet --jobs 2 "$base/in.y4m" "$base/expected.y4m"
printf old > "$base/old"

# One run: $1 is its number. Prints one word: what happened.
one_run() {
  local n=$1 dir="$base/run$1"
  mkdir "$dir"
  local signals=(INT TERM HUP QUIT USR1 PIPE KILL)
  local signal=${signals[RANDOM % ${#signals[@]}]}
  local existing=$((RANDOM % 2))
  [ "$existing" = 1 ] && cp "$base/old" "$dir/out.y4m"
  env --default-signal=INT,QUIT "$tool" --quiet --jobs 2 "$base/in.y4m" "$dir/out.y4m" \
    2> "$dir/err" &
  local pid=$!
  # Up to about one run's length, so that every stage is hit, commit included.
  sleep "0.0$(printf %02d $((RANDOM % 16)))"
  kill -"$signal" "$pid" 2> /dev/null || true
  local status=0
  wait "$pid" || status=$?
  local left
  left=$(find "$dir" -name '.tp-*' | wc -l)
  local replaced=0
  cmp -s "$dir/out.y4m" "$base/expected.y4m" && replaced=1
  local outcome
  if [ "$status" = 0 ]; then
    outcome=$([ "$replaced" = 1 ] && echo finished || echo BAD-exit0-not-replaced)
  elif [ "$status" != $((128 + $(kill -l "$signal"))) ]; then
    outcome=BAD-exit$status
  elif [ "$signal" = KILL ]; then
    outcome=killed
  elif [ "$replaced" = 1 ]; then
    outcome=BAD-signal-reported-after-replace
  else
    outcome=stopped
  fi
  if [ "$left" != 0 ]; then
    if [ "$signal" = KILL ] && [ "$existing" = 1 ]; then
      outcome="$outcome+tp-left-by-kill9-over-existing"
    else
      outcome="$outcome+BAD-tp-left"
    fi
  fi
  echo "$signal $outcome"
  rm -rf "$dir"
}
export -f one_run
export tool base

seq "$runs" | xargs -P "$(nproc)" -I{} bash -c "one_run {}" 2> /dev/null | sort | uniq -c | tee "$base/counts"
failed=0
grep -q BAD "$base/counts" && failed=1
for signal in INT TERM HUP QUIT USR1 PIPE KILL; do
  if ! grep -Eq " $signal (stopped|killed)" "$base/counts"; then
    echo "SIG$signal never stopped a run" >&2
    failed=1
  fi
done
exit "$failed"
