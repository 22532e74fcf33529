#!/usr/bin/env bash
# pip install of the source tree with Debian's Python and its packages only
# (setuptools, pybind11, numpy: no network), into a virtual environment that
# sees the system's packages, then the module tests against what pip built.
#   python_pip_install_check.sh PYTHON SOURCE_DIR TOOL WORK_DIR
set -uo pipefail
python=$1 source_dir=$2 tool=$3 work=$4
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv" ||
  fail "$python cannot make a virtual environment: install python3-venv"
# A copy of the tree without build folders, which pip builds in.
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work" --one-top-level=source -xf - ||
  fail "cannot copy the source tree"
"$work/venv/bin/pip" install --no-build-isolation --no-index "$work/source" >"$work/pip.log" 2>&1 ||
  fail "pip install failed: $(tail -n 20 "$work/pip.log")"
cd "$work" || exit 1
installed=$("$work/venv/bin/python" -c 'import tessapint; print(tessapint.__file__)') ||
  fail "the installed module does not import"
[[ $installed == "$work/venv/"* ]] || fail "python imported tessapint from $installed, not the venv"
cd "$source_dir/tests" &&
  TESSAPINT_TOOL=$tool "$work/venv/bin/python" -m unittest -v python_module_test
