#!/usr/bin/env bash
# Runs the loader check natively and, under Wine, the 32-bit Windows build
# against the real tessapint.auf, then compares the frames the two wrote byte
# for byte.
#   loader_check_under_wine.sh NATIVE_EXE WINDOWS_EXE MODULE WORK_DIR
# Exit 77 (reported as skipped) only when Wine is installed but this machine's
# kernel cannot run 32-bit programs; a missing Wine is a failure.
set -uo pipefail
native=$1 windows_exe=$2 module=$3 work=$4

if ! command -v wine >/dev/null; then
  echo "Wine is missing, so tessapint.auf cannot be checked in a Windows loader. Install it with:"
  echo "  dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32"
  echo "(scripts/install-deps does this)."
  exit 1
fi
if ! version=$(wine --version 2>&1); then
  if [[ $version == *"Exec format error"* ]]; then
    echo "SKIPPED, NOT PASSED: Wine is installed but this machine's kernel cannot run 32-bit"
    echo "programs (32-bit emulation is off: boot with ia32_emulation=on to enable it)."
    echo "tessapint.auf was built and its tables checked, but not loaded."
    exit 77
  fi
  echo "Wine does not start: $version"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/native" "$work/windows"
"$native" "$work/native" || { echo "the native loader check failed"; exit 1; }

# A throw-away prefix, no debug chatter, no offer to install Mono or Gecko.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
module_path="Z:${module//\//\\}"
(cd "$work" && timeout 600 wine "$windows_exe" windows "$module_path") ||
  { echo "the Windows loader check failed under Wine"; exit 1; }

status=0
count=0
for frame in "$work"/native/*.yc; do
  name=$(basename "$frame")
  count=$((count + 1))
  if ! cmp -s "$frame" "$work/windows/$name"; then
    echo "$name: tessapint.auf under Wine and the native build disagree"
    status=1
  fi
done
extra=$(cd "$work/windows" && ls | grep -c '\.yc$')
if [ "$count" -eq 0 ] || [ "$extra" -ne "$count" ]; then
  echo "expected the same frame files from both builds: native $count, Windows $extra"
  status=1
fi
[ $status -eq 0 ] && echo "$count frames identical from the native build and tessapint.auf under Wine"
exit $status
