#!/usr/bin/env bash
# Runs the C and Python examples of docs/library.md as they are written there
# (the fenced block after each "<!-- example: LANGUAGE -->") and compares
# what they print with the output docs/library.md shows under them.
#   library_examples_check.sh SOURCE_DIR LIBRARY_DIR PYTHON PYTHONPATH WORK_DIR
set -uo pipefail
source_dir=$1 library_dir=$2 python=$3 python_path=$4 work=$5
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
readme=$source_dir/docs/library.md

block_after() { # MARKER: the first fenced block after the marker line
  awk -v marker="$1" '$0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}
shown_output() { # FILE: the lines of the "# " comments at the end of a block
  sed -n 's/^# //p' "$1"
}

block_after '<!-- example: c -->' >"$work/example.c"
[ -s "$work/example.c" ] || fail "docs/library.md has no C example"
# The shell block that follows the C example shows its output.
awk '/<!-- example: c -->/ { found = 1 } found && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit } inside { print }' "$readme" >"$work/c-run.sh"
cc -std=c11 -Wall -Wextra -Werror "$work/example.c" -I"$source_dir/libtessapint" -L"$library_dir" \
  -ltessapint -o "$work/example" 2>"$work/cc.log" || fail "the C example does not build: $(cat "$work/cc.log")"
got=$(LD_LIBRARY_PATH=$library_dir "$work/example") || fail "the C example failed"
[ "$got" = "$(shown_output "$work/c-run.sh")" ] ||
  fail "the C example printed '$got', docs/library.md shows '$(shown_output "$work/c-run.sh")'"

block_after '<!-- example: python -->' >"$work/example.py"
[ -s "$work/example.py" ] || fail "docs/library.md has no Python example"
got=$(cd "$work" && PYTHONPATH=$python_path "$python" example.py) || fail "the Python example failed"
[ "$got" = "$(shown_output "$work/example.py")" ] ||
  fail "the Python example printed '$got', docs/library.md shows '$(shown_output "$work/example.py")'"
echo "the C and Python examples print what docs/library.md shows"
