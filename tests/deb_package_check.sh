#!/usr/bin/env bash
# Makes the Debian packages with cpack and checks them as a user would get
# them: their names, the files where Debian puts them, the unpacked tool
# dithering the test card as the built one does, the tool alone (without
# tessapint-ffmpeg) reading PNG and naming the package that reads JPEG, man
# finding and rendering the page, the plug-ins (where built) in the folders
# their hosts search and loading there, the Python module importing, and
# each package's Depends naming the package of every library it loads.
#   deb_package_check.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR FREI0R GSTREAMER PYTHON LOAD_PLUGINS
# FREI0R, GSTREAMER and PYTHON are 1 where that part was built; LOAD_PLUGINS
# is 0 in sanitizer builds, whose plug-ins and module no ordinary host loads.
set -uo pipefail
build=$1 source_dir=$2 version=$3 work=$4 frei0r_built=$5 gstreamer_built=$6 python_built=$7
load_plugins=$8
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file man readelf; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: install dpkg-dev, file, man-db and binutils (scripts/install-deps test)"
done

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack did not make the package: see $work/cpack.log"
arch=$(dpkg --print-architecture)
packages=(tessapint tessapint-ffmpeg libtessapint1 libtessapint-dev)
[ "$frei0r_built" = 1 ] && packages+=(frei0r-plugins-tessapint)
[ "$gstreamer_built" = 1 ] && packages+=(gstreamer1.0-tessapint)
[ "$python_built" = 1 ] && packages+=(python3-tessapint)
deb_of() { echo "$work/${1}_${version}_$arch.deb"; }
for package in "${packages[@]}"; do
  [ -f "$(deb_of "$package")" ] || fail "no $(deb_of "$package"); cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"
done
[ "$(ls "$work"/*.deb | wc -l)" -eq "${#packages[@]}" ] ||
  fail "cpack made other packages too: $(cd "$work" && ls ./*.deb)"
deb=$(deb_of tessapint)

# The tool's package alone: PNG in, and for JPEG the name of the package to install.
alone=$work/tool-alone
dpkg-deb -x "$deb" "$alone" || fail "dpkg-deb cannot unpack $deb"
"$alone/usr/bin/tessapint" --quiet --demo "$work/alone-demo.png" ||
  fail "the tool without tessapint-ffmpeg failed on --demo"
"$alone/usr/bin/tessapint" --quiet "$work/alone-demo.png" "$work/alone-again.png" ||
  fail "the tool without tessapint-ffmpeg does not read PNG"
ffmpeg -v error -y -i "$work/alone-demo.png" "$work/alone.jpg" || fail "ffmpeg cannot make a JPEG"
"$alone/usr/bin/tessapint" --quiet "$work/alone.jpg" "$work/alone-jpeg.png" 2>"$work/alone.err" &&
  fail "the tool without tessapint-ffmpeg read a JPEG"
grep -q "tessapint-ffmpeg" "$work/alone.err" ||
  fail "without tessapint-ffmpeg the tool does not name the package: $(cat "$work/alone.err")"

# Everything installed together, as in one root.
root=$work/root
for package in "${packages[@]}"; do
  dpkg-deb -x "$(deb_of "$package")" "$root" || fail "dpkg-deb cannot unpack $package"
done
# What each package holds, where Debian puts it.
multiarch=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A files_of=(
  [tessapint]="usr/bin/tessapint usr/share/man/man1/tessapint.1.gz usr/share/doc/tessapint/LICENSE"
  [tessapint-ffmpeg]="usr/lib/tessapint/tessapint-av.so"
  [libtessapint1]="$multiarch/libtessapint.so.$version $multiarch/libtessapint.so.1"
  [libtessapint-dev]="usr/include/tessapint.h usr/include/tessapint_version.h $multiarch/libtessapint.so $multiarch/pkgconfig/tessapint.pc"
  [frei0r-plugins-tessapint]="usr/lib/frei0r-1/tessapint.so"
  [gstreamer1.0-tessapint]="$(pkg-config --variable=pluginsdir gstreamer-1.0 | cut -c2-)/libgsttessapint.so"
  [python3-tessapint]="usr/lib/python3/dist-packages/tessapint/__init__.py"
)
for package in "${packages[@]}"; do
  contents=$(dpkg-deb -c "$(deb_of "$package")" | awk '{ print $6 }')
  for file in ${files_of[$package]}; do
    grep -qx "\./$file" <<<"$contents" || fail "$package has no /$file"
  done
  grep -qx "\./usr/share/doc/$package/copyright" <<<"$contents" ||
    fail "$package has no /usr/share/doc/$package/copyright"
done
# Debian's copyright file, machine-readable, its licence being LICENSE word for word.
for package in "${packages[@]}"; do
  copyright=$root/usr/share/doc/$package/copyright
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright file is not in Debian's machine-readable format"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" ||
    fail "$package's copyright file does not name LICENSE's copyright holder"
  sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
    cmp -s - "$source_dir/LICENSE" || fail "$package's copyright file does not hold LICENSE as it is"
done
if dpkg-deb -f "$deb" Depends | grep -qE 'libav|libsw'; then
  fail "the tool's package depends on FFmpeg's libraries: $(dpkg-deb -f "$deb" Depends)"
fi
relation() { # PACKAGE FIELD EXPECTED-ENTRY
  dpkg-deb -f "$(deb_of "$1")" "$2" | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$3" ||
    fail "$1's $2 ($(dpkg-deb -f "$(deb_of "$1")" "$2")) lacks '$3'"
}
relation tessapint Recommends "tessapint-ffmpeg (= $version)"
relation tessapint-ffmpeg Depends "tessapint (= $version)"
relation libtessapint-dev Depends "libtessapint1 (= $version)"
if [ "$python_built" = 1 ]; then
  relation python3-tessapint Depends python3-numpy
  relation python3-tessapint Recommends python3-pil
  if [ "$load_plugins" = 1 ]; then
    PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import numpy, tessapint
assert tessapint.__file__.startswith("'"$root"'"), tessapint.__file__
out = tessapint.dither(numpy.full((3, 4, 3), 100, numpy.uint8), light=True)
assert out[0, 0].tolist() == [102, 102, 102], out[0, 0]' ||
      fail "the packaged Python module does not work"
  fi
fi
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

# Every library a package's programs load must come from a package named in
# its Depends, so that dpkg -i pulls it in on a system that lacks it.
libraries=$(ldconfig -p)
checked=0
for package in "${packages[@]}"; do
  one=$work/alone-$package
  dpkg-deb -x "$(deb_of "$package")" "$one"
  depends=$(dpkg-deb -f "$(deb_of "$package")" Depends)
  depends_names=" $(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */ /g' <<<"$depends") "
  declare -A loaded_by=()  # library soname -> the first file that loads it
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    for library in $(readelf -d "$file" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
      [ -n "${loaded_by[$library]:-}" ] || loaded_by[$library]=${file#"$one"}
    done
  done < <(find "$one" -type f -print0)
  if [ "${#loaded_by[@]}" -eq 0 ]; then
    unset loaded_by
    continue  # headers and scripts only
  fi
  # Where each library is on this system, then one dpkg -S for all of them
  # (it is slow): under merged /usr, dpkg may know a library by either path.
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
      fail "$package: ${loaded_by[$library]} loads $library from $owner, which Depends ($depends) does not name"
    checked=$((checked + 1))
  done
  unset loaded_by library_path owner_of
done
[ "$checked" -gt 0 ] || fail "no packaged program loads a shared library: nothing was checked"
echo "${packages[*]}: files in place, tool runs as built and alone names tessapint-ffmpeg," \
     "man page renders, plug-ins (frei0r $frei0r_built, GStreamer $gstreamer_built) where their" \
     "hosts look, Python module $python_built imports, Depends names all $checked libraries' packages"
