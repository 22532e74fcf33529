#!/usr/bin/env bash
# Runs the loader check natively and, under Wine, the 32-bit Windows build
# against the real tessapint.auf; both sets of frames must match the
# reference checksums, and so each other.
#   loader_check_under_wine.sh NATIVE_EXE WINDOWS_EXE MODULE WORK_DIR
# Wine runs directly where the kernel allows it and in a QEMU guest where it
# does not (scripts/wine-run), so this never skips.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
native=$1 windows_exe=$2 module=$3 work=$4
references=$here/loader_check_frames.sha256

for file in "$windows_exe" "$module"; do
  [ -f "$file" ] || { echo "$file was not built: install g++-mingw-w64-i686-win32 (scripts/install-deps)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/native" "$work/windows"
"$native" "$work/native" || { echo "the native loader check failed"; exit 1; }

# Copies, so that the guest's writable share holds everything the job needs.
cp "$windows_exe" "$work/loader_check.exe"
cp "$module" "$work/tessapint.auf"
cat >"$work/job.sh" <<'JOB'
wine loader_check.exe windows tessapint.auf
JOB
"$here/../scripts/wine-run" "$work" "$work/job.sh" ||
  { echo "the Windows loader check failed under Wine"; exit 1; }

status=0
for side in native windows; do
  count=$(find "$work/$side" -name '*.yc' | wc -l)
  expected=$(wc -l <"$references")
  if [ "$count" -ne "$expected" ]; then
    echo "$side: $count frame files, expected $expected"
    status=1
  fi
  (cd "$work/$side" && sha256sum --quiet -c "$references") ||
    { echo "$side: frames differ from the reference checksums"; status=1; }
done
[ $status -eq 0 ] && echo "all $(wc -l <"$references") frames of the native build and of tessapint.auf under Wine match the references"
exit $status
