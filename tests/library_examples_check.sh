#!/usr/bin/env bash
# Runs the C and Python examples of docs/library.md as they are written there
# (the fenced block after each "<!-- example: LANGUAGE -->") and compares
# what they print with the output docs/library.md shows under them. The C
# example is built and run by the shell lines shown under it, against the
# library installed with cmake --install into a scratch prefix, found through
# pkg-config as there.
#   library_examples_check.sh SOURCE_DIR BUILD_DIR PYTHON PYTHONPATH WORK_DIR
set -uo pipefail
source_dir=$1 build=$2 python=$3 python_path=$4 work=$5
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
prefix=$work/prefix
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component $component >>"$work/install.log" 2>&1 ||
    fail "cmake --install --component $component failed: see $work/install.log"
done
libdir=$prefix/lib/$(cc -print-multiarch)
grep -v '^#' "$work/c-run.sh" >"$work/c-commands.sh"
[ -s "$work/c-commands.sh" ] || fail "docs/library.md shows no command for the C example"
# The scratch prefix stands where pkg-config and, after ldconfig, the loader look.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$work/example.c" $(pkg-config --cflags --libs tessapint) \
  -o "$work/example-strict" 2>"$work/cc.log" || fail "the C example does not build cleanly: $(cat "$work/cc.log")"
got=$(cd "$work" && LD_LIBRARY_PATH=$libdir bash -e c-commands.sh 2>"$work/c-run.log") ||
  fail "the C example's commands failed: $(cat "$work/c-run.log")"
# In a sanitizer build the library brings the sanitizers' runtime, whose own
# link-time warnings (tmpnam and the like) are not the example's.
grep -v -E '/lib(a|ub)san\.so[^:]*: warning: ' "$work/c-run.log" >"$work/c-warnings.log" || true
[ ! -s "$work/c-warnings.log" ] || fail "the C example's commands warn: $(cat "$work/c-warnings.log")"
[ "$got" = "$(shown_output "$work/c-run.sh")" ] ||
  fail "the C example printed '$got', docs/library.md shows '$(shown_output "$work/c-run.sh")'"

block_after '<!-- example: python -->' >"$work/example.py"
[ -s "$work/example.py" ] || fail "docs/library.md has no Python example"
got=$(cd "$work" && PYTHONPATH=$python_path "$python" example.py) || fail "the Python example failed"
[ "$got" = "$(shown_output "$work/example.py")" ] ||
  fail "the Python example printed '$got', docs/library.md shows '$(shown_output "$work/example.py")'"
echo "the C and Python examples print what docs/library.md shows"
