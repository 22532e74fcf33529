#!/usr/bin/env bash
# The recipes of docs/many-machines.md, run as written there (the fenced
# block after each "<!-- recipe: NAME -->"), against two hosts on this
# machine: a stand-in for ssh (GNU parallel's PARALLEL_SSH) gives each host
# its own folder as its home, and a stand-in for sbatch runs an array's tasks
# one after another. Every output must be byte for byte what one local
# `tessapint -o` run makes of the same files; a failed file must fail alone,
# be told in its chunk's summary, and be the only one the re-run list holds.
#   many_machines_check.sh TOOL DOC FFMPEG WORK_DIR
set -uo pipefail
tool=$1 doc=$2 ffmpeg=$3 work=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stop() { echo "FAIL: $*"; exit 1; }

# A missing GNU parallel (or moreutils' parallel in its place) or rsync is
# a failure, never a skip.
parallel --version 2>/dev/null | grep -q '^GNU parallel' ||
  stop "GNU parallel is missing (sudo scripts/install-deps test installs it)"
command -v rsync >/dev/null || stop "rsync is missing (sudo scripts/install-deps test installs it)"

# GNU parallel runs every remote command with $SHELL, which a login sets but
# a bare CI or chroot environment may not; without it every job runs nothing.
export SHELL=${SHELL:-/bin/bash}

rm -rf "$work" && mkdir -p "$work"/{bin,blocks,home,run}
work=$(cd "$work" && pwd)
run=$work/run

# The recipes.
names=("repeated stems" versions shared copied dither-array.sh sbatch again)
for name in "${names[@]}"; do
  awk -v marker="<!-- recipe: $name -->" '$0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$doc" >"$work/blocks/$name"
  [ -s "$work/blocks/$name" ] || stop "$doc has no recipe '$name'"
done
cp "$work/blocks/dither-array.sh" "$run/dither-array.sh"

# ssh HOST COMMAND: runs COMMAND with bash in HOST's folder, its home, with
# HOST's own bin/ first on the PATH; each call is logged with its host.
cat >"$work/bin/ssh-standin" <<'EOF'
#!/usr/bin/env bash
host=
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -*) shift ;;
    *) [ -z "$host" ] || break; host=$1; shift ;;
  esac
done
home=$HOSTS/$host
[ -d "$home" ] || { echo "ssh: Could not resolve hostname $host" >&2; exit 255; }
echo "$host" >>"$HOSTS/calls"
cd "$home" && HOME=$home PATH=$home/bin:$PATH exec bash -c "$*"
EOF
# sbatch --array=FIRST-LAST[%N] SCRIPT ARGS: runs each task in turn, its
# output in slurm-JOB_TASK.out, and notes "TASK STATUS" in sbatch-tasks.
cat >"$work/bin/sbatch" <<'EOF'
#!/usr/bin/env bash
array=
while [[ $1 == -* ]]; do
  case $1 in --array=*) array=${1#--array=} ;; esac
  shift
done
range=${array%%\%*}
echo "Submitted batch job 7"
for ((task = ${range%-*}; task <= ${range#*-}; task++)); do
  SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=$task bash "$@" >"slurm-7_$task.out" 2>&1
  echo "$task $?" >>sbatch-tasks
done
EOF
chmod +x "$work/bin/ssh-standin" "$work/bin/sbatch"

export HOSTS=$work/hosts PARALLEL_SSH=$work/bin/ssh-standin HOME=$work/home
export PATH=$(dirname "$(realpath "$tool")"):$work/bin:$PATH
export hosts=2/nodeA,2/nodeB list=photos.list out=dithered batch=2
new_hosts() { rm -rf "$HOSTS" && mkdir -p "$HOSTS"/{nodeA,nodeB}/bin && : >"$HOSTS/calls"; }
new_hosts

# Pictures and a video, under awkward names: a newline, a space and a
# quote, a leading dash, two dots, a subfolder.
cd "$run" || exit 1
mkdir -p photos/sub
make() { "$ffmpeg" -v error -y -f lavfi -i "$1" "${@:2}" || stop "ffmpeg cannot make ${*: -1}"; }
make testsrc2=size=64x48 -frames:v 1 photos/a.jpg
make testsrc=size=40x30 -frames:v 1 photos/b.png
make mandelbrot=size=50x40 -frames:v 1 photos/sub/c.jpg
make smptebars=size=48x32 -frames:v 1 "photos/sub/new
line.jpg"
make rgbtestsrc=size=32x32 -frames:v 1 "photos/sp ace's.png"
make testsrc=size=24x24 -frames:v 1 photos/sub/v1.2.jpg
make testsrc2=size=36x20 -frames:v 1 photos/-dash.webp
make testsrc2=size=32x24:rate=10 -frames:v 3 -f yuv4mpegpipe photos/clip.y4m
make cellauto=size=56x40 -frames:v 1 photos/late.jpg
find photos -type f -print0 | sort -z >photos.list
mapfile -d '' inputs <photos.list
chunks=$(((${#inputs[@]} + batch - 1) / batch))

# Files, whatever their names hold.
count() { find "$1" -type f -printf . | wc -c; }

# One machine, the names as operands: what every recipe must give.
tessapint --quiet -o "$work/reference" -- "${inputs[@]}" || stop "the local run failed"
[ "$(count "$work/reference")" -eq "${#inputs[@]}" ] ||
  stop "the local run made $(count "$work/reference") files of ${#inputs[@]}"

run_block() { (cd "$run" && bash -c "$(cat "$work/blocks/$1")"); }

# The stems that repeat: none in the list; "a" among a.jpg, sub/a.png and
# .a, whose stem is ".a".
got=$(run_block "repeated stems") || fail "the stem check failed"
[ -z "$got" ] || fail "the stem check found repeats in a list with none: $got"
printf 'photos/a.jpg\0photos/sub/a.png\0photos/.a\0photos/b.png\0' >"$run/clash.list"
got=$(list=clash.list run_block "repeated stems")
[ "$got" = a ] || fail "the stem check printed '$got' for a.jpg, sub/a.png, .a and b.png, not 'a'"

# The versions: the same everywhere; then one host with another version,
# and one where the tool is missing.
got=$(run_block versions 2>&1) || fail "the version check failed with the same tool everywhere: $got"
[ -z "$got" ] || fail "the version check printed '$got' with the same tool everywhere"
printf '#!/bin/sh\necho "tessapint 0.0.1"\n' >"$HOSTS/nodeB/bin/tessapint"
chmod +x "$HOSTS/nodeB/bin/tessapint"
got=$(run_block versions 2>&1) && fail "the version check passed with another version on nodeB"
[ "$got" = $'nodeB\ttessapint 0.0.1' ] || fail "the version check printed '$got' for nodeB's other version"
printf '#!/bin/sh\necho "tessapint: not found" >&2\nexit 127\n' >"$HOSTS/nodeB/bin/tessapint"
run_block versions >/dev/null 2>&1 && fail "the version check passed with no tool on nodeB"
new_hosts

# Runs a recipe into an empty $out; its stderr, with every task's log for
# the Slurm array, in $run/err.
run_recipe() { # NAME [BLOCK RUN FIRST, IN THE SAME SHELL]
  rm -rf "$run/$out" "$run"/slurm-* "$run/sbatch-tasks"
  (cd "$run" && bash -c "${2:+$(cat "$work/blocks/$2")
}$(cat "$work/blocks/$1")") 2>"$run/err" >/dev/null
  local status=$?
  [ "$1" != sbatch ] || cat "$run"/slurm-* >>"$run/err" 2>/dev/null
  return "$status"
}
same_as_reference() { # NAME
  diff -r "$work/reference" "$run/$out" >/dev/null ||
    fail "$1: the outputs differ from one machine's: $(diff -rq "$work/reference" "$run/$out" | head -3)"
}
summaries() { grep -c 'files dithered into' "$run/err"; }

for recipe in shared copied sbatch; do
  new_hosts
  run_recipe "$recipe" || fail "$recipe: failed: $(head -5 "$run/err")"
  same_as_reference "$recipe"
  [ "$(summaries)" -eq "$chunks" ] ||
    fail "$recipe: $(summaries) summary lines for $chunks chunks: $(head -5 "$run/err")"
  case $recipe in
    shared | copied)
      for host in nodeA nodeB; do
        grep -qx "$host" "$HOSTS/calls" || fail "$recipe: nothing ran on $host"
      done
      left=$(find "$HOSTS" -type f ! -name calls)
      [ -z "$left" ] || fail "$recipe: left on the hosts: $left" ;;
    sbatch)
      expected=$(for ((task = 0; task < chunks; task++)); do echo "$task 0"; done)
      [ "$(cat "$run/sbatch-tasks")" = "$expected" ] ||
        fail "sbatch: tasks and statuses '$(cat "$run/sbatch-tasks")', not '$expected'" ;;
  esac

  # One file cut short: it fails alone, its chunk says so, and the re-run
  # list holds it and nothing else.
  cp photos/late.jpg "$work/late.jpg"
  head -c 300 "$work/late.jpg" >photos/late.jpg
  if [ "$recipe" = sbatch ]; then
    run_recipe sbatch || fail "sbatch: the submission failed: $(head -5 "$run/err")"
    grep -q ' 1$' "$run/sbatch-tasks" || fail "sbatch: no task failed: $(cat "$run/sbatch-tasks")"
    [ "$(grep -vc ' 0$' "$run/sbatch-tasks")" -eq 1 ] ||
      fail "sbatch: not one failed task: $(cat "$run/sbatch-tasks")"
  else
    run_recipe "$recipe" && fail "$recipe: succeeded with a file cut short"
  fi
  grep -q '^tessapint: photos/late\.jpg: ' "$run/err" ||
    fail "$recipe: no line names the file cut short: $(head -5 "$run/err")"
  grep -qE '^tessapint: [0-9]+ of [0-9]+ files dithered into dithered, 1 failed$' "$run/err" ||
    fail "$recipe: no chunk's summary counts the failure: $(grep 'dithered into' "$run/err")"
  [ "$(summaries)" -eq "$chunks" ] || fail "$recipe: $(summaries) summary lines for $chunks chunks"
  [ "$(count "$run/$out")" -eq $((${#inputs[@]} - 1)) ] ||
    fail "$recipe: $(count "$run/$out") outputs, not all but the one that failed"
  diff -r "$work/reference" "$run/$out" | grep -v '^Only in .*: late\.png$' | grep -q . &&
    fail "$recipe: the outputs of the files that did not fail differ from one machine's"

  # The re-run: the list of what has no output, then the same recipe on it
  # (into the same $out, which keeps the others).
  cp "$work/late.jpg" photos/late.jpg
  run_block again >/dev/null 2>&1 || fail "$recipe: the re-run list failed"
  [ "$(cat -v "$run/failed.list")" = 'photos/late.jpg^@' ] ||
    fail "$recipe: the re-run list is '$(cat -v "$run/failed.list")', not photos/late.jpg"
  (cd "$run" && bash -c "$(cat "$work/blocks/again")
$(cat "$work/blocks/$recipe")") 2>"$run/err" >/dev/null ||
    fail "$recipe: the re-run failed: $(head -5 "$run/err")"
  same_as_reference "$recipe, after the re-run"
done

[ "$failures" -eq 0 ] || exit 1
echo "the recipes of docs/many-machines.md give one machine's bytes for ${#inputs[@]} files in $chunks chunks"
