#!/usr/bin/env bash
# Makes the Debian package with cpack and checks it as a user would get it:
# its name, the files where Debian puts them, the unpacked tool dithering the
# test card as the built one does, man finding and rendering the page, the
# plug-ins (where built) in the folders their hosts search and loading there,
# and a Depends field naming the package of every library the programs load.
#   deb_package_check.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR FREI0R GSTREAMER LOAD_PLUGINS
# FREI0R and GSTREAMER are 1 where that plug-in was built; LOAD_PLUGINS is 0
# in sanitizer builds, whose plug-ins no ordinary host can load.
set -uo pipefail
build=$1 source_dir=$2 version=$3 work=$4 frei0r_built=$5 gstreamer_built=$6 load_plugins=$7
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file man readelf; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: install dpkg-dev, file, man-db and binutils (scripts/install-deps test)"
done

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack did not make the package: see $work/cpack.log"
deb=$work/tessapint_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb cannot unpack $deb"
for file in usr/bin/tessapint usr/lib/tessapint/tessapint-av.so usr/share/man/man1/tessapint.1.gz \
            usr/share/doc/tessapint/LICENSE; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
cmp -s "$source_dir/LICENSE" "$root/usr/share/doc/tessapint/LICENSE" ||
  fail "the packaged licence is not LICENSE"

"$root/usr/bin/tessapint" --quiet --demo "$work/installed-demo.png" ||
  fail "the installed tool failed on --demo"
"$build/tessapint" --quiet --demo "$work/built-demo.png" || fail "the built tool failed on --demo"
cmp -s "$work/installed-demo.png" "$work/built-demo.png" ||
  fail "the installed tool's test card differs from the built tool's"
# A JPEG goes through the module the installed tool loads from /usr/lib/tessapint.
ffmpeg -v error -y -i "$work/built-demo.png" "$work/demo.jpg" || fail "ffmpeg cannot make a JPEG"
"$root/usr/bin/tessapint" --quiet "$work/demo.jpg" "$work/installed-jpeg.png" ||
  fail "the installed tool failed on a JPEG"
"$build/tessapint" --quiet "$work/demo.jpg" "$work/built-jpeg.png" ||
  fail "the built tool failed on a JPEG"
cmp -s "$work/installed-jpeg.png" "$work/built-jpeg.png" ||
  fail "the installed tool's JPEG output differs from the built tool's"
"$root/usr/bin/tessapint" --version | grep -qx "tessapint $version" ||
  fail "the installed tool does not say version $version"

# man finds the page through MANPATH, as it would under /usr/share/man.
found=$(MANPATH=$root/usr/share/man man -w tessapint 2>&1) ||
  fail "man does not find the page: $found"
[ "$found" = "$root/usr/share/man/man1/tessapint.1.gz" ] || fail "man found $found"
page=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man -l "$found" 2>"$work/man.err" | col -b) ||
  fail "man cannot render the page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man warns while rendering: $(cat "$work/man.err")"
for text in "tessapint - reduce images and videos" SYNOPSIS --light --left-half --jobs --demo \
            EXAMPLES "tessapint $version"; do
  grep -qF -- "$text" <<<"$page" || fail "the rendered page lacks '$text'"
done

# The plug-ins where their hosts look without being told: ffmpeg and MLT search
# /usr/lib/frei0r-1, GStreamer the plug-in folder it was built with.
export HOME=$work/home XDG_CACHE_HOME=$work/cache GST_REGISTRY=$work/gst-registry.bin
if [ "$frei0r_built" = 1 ]; then
  frei0r_dir=$root/usr/lib/frei0r-1
  [ -f "$frei0r_dir/tessapint.so" ] || fail "the package has no /usr/lib/frei0r-1/tessapint.so"
  if [ "$load_plugins" = 1 ]; then
    command -v ffmpeg >/dev/null || fail "ffmpeg is missing: install ffmpeg (scripts/install-deps test)"
    FREI0R_PATH=$frei0r_dir ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240 \
      -vf frei0r=tessapint -frames:v 1 -f null - ||
      fail "ffmpeg cannot run the packaged frei0r plug-in"
  fi
fi
if [ "$gstreamer_built" = 1 ]; then
  gst_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0) ||
    fail "pkg-config does not know GStreamer's plug-in folder: install libgstreamer1.0-dev"
  [ -f "$root$gst_dir/libgsttessapint.so" ] || fail "the package has no $gst_dir/libgsttessapint.so"
  if [ "$load_plugins" = 1 ]; then
    command -v gst-inspect-1.0 >/dev/null ||
      fail "gst-inspect-1.0 is missing: install gstreamer1.0-tools (scripts/install-deps test)"
    GST_PLUGIN_SYSTEM_PATH_1_0=$root$gst_dir gst-inspect-1.0 tessapint >"$work/gst-inspect.log" 2>&1 ||
      fail "GStreamer does not load the packaged plug-in: see $work/gst-inspect.log"
  fi
fi

# Every library an installed program loads must come from a package named
# in Depends, so that dpkg -i pulls it in on a system that lacks it.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends field"
depends_names=" $(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */ /g' <<<"$depends") "
declare -A loaded_by=()  # library soname -> the first installed file that loads it
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  for library in $(readelf -d "$file" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
    [ -n "${loaded_by[$library]:-}" ] || loaded_by[$library]=${file#"$root"}
  done
done < <(find "$root" -type f -print0)
[ "${#loaded_by[@]}" -gt 0 ] || fail "no installed program loads a shared library: nothing was checked"
# Where each library is on this system, then one dpkg -S for all of them (it
# is slow): under merged /usr, dpkg may know a library by either path.
libraries=$(ldconfig -p)
declare -A library_path=()
queries=()
for library in "${!loaded_by[@]}"; do
  path=$(awk -v lib="$library" '$1 == lib && /x86-64/ { print $NF; exit }' <<<"$libraries")
  [ -n "$path" ] || path=$(awk -v lib="$library" '$1 == lib { print $NF; exit }' <<<"$libraries")
  [ -n "$path" ] || fail "$library, loaded by ${loaded_by[$library]}, is not on this system"
  library_path[$library]=$path
  queries+=("/usr${path#/usr}" "${path#/usr}")
done
declare -A owner_of=()
while IFS= read -r line; do
  owner_of[${line#*: }]=${line%%:*}
done < <(dpkg -S "${queries[@]}" 2>/dev/null | grep -v '^diversion')
for library in "${!loaded_by[@]}"; do
  path=${library_path[$library]}
  owner=${owner_of["/usr${path#/usr}"]:-${owner_of["${path#/usr}"]:-}}
  [ -n "$owner" ] || fail "no installed package owns $path ($library)"
  [[ $depends_names == *" $owner "* ]] ||
    fail "${loaded_by[$library]} loads $library from $owner, which Depends ($depends) does not name"
done
checked=${#loaded_by[@]}
echo "$(basename "$deb"): files in place, tool runs as built, man page renders," \
     "plug-ins (frei0r $frei0r_built, GStreamer $gstreamer_built) where their hosts look," \
     "Depends names all $checked libraries' packages"
