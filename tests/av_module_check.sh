#!/usr/bin/env bash
# The tool links none of FFmpeg's libraries: it loads tessapint-av.so for the
# inputs that need it, and without the module it still reads PNG and says
# what is missing for the rest.
#   av_module_check.sh TOOL WORK_DIR
set -euo pipefail
tool=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"

needed=$(readelf -d "$tool" | grep NEEDED || true)
if grep -qE 'libav|libsw' <<<"$needed"; then
  fail "the tool links FFmpeg's libraries itself: $needed"
fi

"$tool" --quiet --demo "$work/demo.png"
ffmpeg -v error -y -i "$work/demo.png" "$work/demo.jpg" || fail "ffmpeg cannot make a JPEG"
"$tool" --quiet "$work/demo.jpg" "$work/from-jpeg.png" || fail "the tool cannot read a JPEG"

# The tool alone, without the module beside it.
cp "$tool" "$work/lone-tessapint"
"$work/lone-tessapint" --quiet "$work/demo.png" "$work/again.png" ||
  fail "without the module the tool no longer reads PNG"
status=0
"$work/lone-tessapint" --quiet "$work/demo.jpg" "$work/lone.png" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "without the module a JPEG gave exit status $status, not 1"
grep -q "cannot load tessapint-av.so" "$work/err" || fail "unexpected message: $(cat "$work/err")"
[ ! -e "$work/lone.png" ] || fail "without the module an output was written"
echo "ok"
