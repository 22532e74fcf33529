#!/usr/bin/env bash
# The tool links none of FFmpeg's libraries: it loads tessapint-av.so for the
# inputs that need it, and without the module it still reads PNG and JPEG
# and says what is missing for the rest.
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
ffmpeg -v error -y -i "$work/demo.png" "$work/demo.bmp" || fail "ffmpeg cannot make a BMP"

# A still the tool reads itself never loads the module, whatever it is made
# into; the loader's own log says which files it opened. The BMP, which
# only FFmpeg reads, shows that the log would tell.
loads_module() { LD_DEBUG=files "$tool" --quiet "$@" 2>&1 >/dev/null | grep -q 'file=.*tessapint-av\.so'; }
for run in "demo.png out1.png" "demo.jpg out2.png" "--light demo.jpg out3.gif" "--through-plugin demo.jpg out4.png"; do
  # shellcheck disable=SC2086
  (cd "$work" && ! loads_module $run) || fail "tessapint $run loaded tessapint-av.so"
done
(cd "$work" && ! LD_DEBUG=files "$tool" --quiet - out5.png <demo.jpg 2>&1 >/dev/null |
  grep -q 'file=.*tessapint-av\.so') || fail "a JPEG on standard input loaded tessapint-av.so"
(cd "$work" && loads_module demo.bmp out6.png) || fail "a BMP did not load tessapint-av.so"

# The tool alone, without the module beside it.
cp "$tool" "$work/lone-tessapint"
for picture in demo.png demo.jpg; do
  "$work/lone-tessapint" --quiet "$work/$picture" "$work/again-$picture.png" ||
    fail "without the module the tool no longer reads $picture"
done
status=0
"$work/lone-tessapint" --quiet "$work/demo.bmp" "$work/lone.png" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "without the module a BMP gave exit status $status, not 1"
grep -q "cannot load tessapint-av.so" "$work/err" || fail "unexpected message: $(cat "$work/err")"
[ ! -e "$work/lone.png" ] || fail "without the module an output was written"
echo "ok"
