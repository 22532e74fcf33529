#!/usr/bin/env bash
# Runs the plug-ins in the real hosts on a picture and compares every byte
# with the tool's output on the same picture, for all four option
# combinations. A missing host is a failure that names its package.
#
#   plugin_hosts_check.sh HOST TOOL FREI0R_DIR GST_PLUGIN_DIR SCRATCH
#
# HOST is melt (frei0r, 321x239, parameters by index and by name), ffmpeg
# (frei0r, 320x239: ffmpeg 5.1 reads frames right only at widths that are
# multiples of 16), gst-rawvideoparse (raw RGB at 321x239, rows 963 bytes
# apart) or gst-pngdec (pngdec ! videoconvert into each packed RGB format),
# or install: `cmake --install` of the build with prefix /usr (into a staging
# folder) puts the plug-ins in folders the hosts search by default.
set -euo pipefail
host=$1
tool=$(realpath -m "$2") frei0r_dir=$(realpath -m "$3") gst_dir=$(realpath -m "$4")
scratch=$(realpath -m "$5")

need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 not found: install $2 (scripts/install-deps test)"; exit 1; }
}
need ffmpeg ffmpeg

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch"
# Hosts keep caches and settings under HOME; GStreamer its plug-in registry.
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/cache GST_REGISTRY=$scratch/gst-registry.bin
mkdir -p "$HOME"
export FREI0R_PATH=$frei0r_dir GST_PLUGIN_PATH=$gst_dir

# A test picture of WIDTH x HEIGHT (any size: cropped from an even one in RGB).
make_picture() { # WIDTH HEIGHT OUT.png
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$(($1 + 1))x$(($2 + 1))" \
    -vf "format=rgb24,crop=$1:$2" -frames:v 1 "$3"
}
to_rgb() { # IN OUT.rgb: any picture ffmpeg reads, as packed 8-bit RGB
  ffmpeg -loglevel error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$2"
}
# The tool's bytes for picture.png with the options given.
expected() { # OUT.rgb TOOL-OPTIONS...
  local out=$1; shift
  "$tool" --quiet "$@" picture.png expected.png
  to_rgb expected.png "$out"
}
failures=0
same() { # WHAT EXPECTED ACTUAL
  if cmp -s "$2" "$3"; then
    echo "same bytes: $1"
  else
    echo "FAIL: different bytes: $1 ($(cmp "$2" "$3" 2>&1 | head -1))"
    failures=$((failures + 1))
  fi
}

# Options for the tool, and how each host spells them, one line per combination.
combinations=(
  "|0|0|n|n|false|false"
  "--light|1|0|y|n|true|false"
  "--left-half|0|1|n|y|false|true"
  "--light --left-half|1|1|y|y|true|true"
)

case $host in
melt)
  need melt melt
  width=321 height=239
  make_picture $width $height picture.png
  printf '%s\n' "description=${width}x$height" width=$width height=$height progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=$width display_aspect_den=$height \
    frame_rate_num=25 frame_rate_den=1 colorspace=601 >picture.profile
  melt -query filters 2>/dev/null | grep 'frei0r\.tessapint' >/dev/null ||
    { echo "FAIL: melt does not list frei0r.tessapint from $frei0r_dir"; exit 1; }
  for line in "${combinations[@]}"; do
    IFS='|' read -r options light half _ _ _ _ <<<"$line"
    # shellcheck disable=SC2086
    expected expected.rgb $options
    # By index as 0/1, and by name as numbers either side of 0.5.
    by_name_light=$([ "$light" = 1 ] && echo 0.75 || echo 0.25)
    by_name_half=$([ "$half" = 1 ] && echo 0.5 || echo 0.4)
    for by in index name; do
      args=("0=$light" "1=$half")
      [ $by = name ] && args=("light=$by_name_light" "left half=$by_name_half")
      melt -profile "$PWD/picture.profile" avformat:picture.png out=0 \
        -filter frei0r.tessapint "${args[@]}" \
        -consumer avformat:melt.rgb f=rawvideo pix_fmt=rgb24 >melt.log 2>&1 ||
        { cat melt.log; echo "FAIL: melt failed"; exit 1; }
      same "melt ${width}x$height ${args[*]} against tessapint $options" expected.rgb melt.rgb
    done
  done
  # Twelve frames with four instances on four threads (real_time=-4), each
  # frame the tool's bytes: the instances keep nothing between updates.
  melt -profile "$PWD/picture.profile" avformat:picture.png out=11 \
    -filter frei0r.tessapint 0=1 1=1 \
    -consumer avformat:melt.rgb f=rawvideo pix_fmt=rgb24 real_time=-4 >melt.log 2>&1 ||
    { cat melt.log; echo "FAIL: melt failed"; exit 1; }
  : >twelve.rgb
  for _ in $(seq 12); do cat expected.rgb >>twelve.rgb; done
  if ! cmp -s twelve.rgb melt.rgb; then
    # Which frames differ, and whether they are the full width dithered (a
    # parameter that never reached that frame's instance).
    expected full.rgb --light
    frame_bytes=$(stat -c %s expected.rgb)
    for i in $(seq 0 11); do
      dd if=melt.rgb of=frame.rgb bs="$frame_bytes" skip="$i" count=1 status=none
      cmp -s frame.rgb expected.rgb && continue
      cmp -s frame.rgb full.rgb && echo "frame $i: the whole width dithered" && continue
      echo "frame $i: differs ($(cmp frame.rgb expected.rgb 2>&1 | head -1))"
    done
  fi
  same "melt ${width}x$height, 12 frames on 4 threads" twelve.rgb melt.rgb
  ;;
ffmpeg)
  width=320 height=239
  make_picture $width $height picture.png
  for line in "${combinations[@]}"; do
    IFS='|' read -r options _ _ light half _ _ <<<"$line"
    # shellcheck disable=SC2086
    expected expected.rgb $options
    ffmpeg -loglevel error -y -i picture.png -vf "frei0r=tessapint:$light|$half" \
      -f rawvideo -pix_fmt rgb24 ffmpeg.rgb
    same "ffmpeg ${width}x$height frei0r=tessapint:$light|$half against tessapint $options" \
      expected.rgb ffmpeg.rgb
  done
  # A Y'CbCr video: ffmpeg converts it to RGB before the filter
  # (docs/plugins.md), and the filter dithers those frames as the tool
  # dithers the same frames given as pictures.
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 \
    -c:v libx264 -pix_fmt yuv420p clip.mp4
  convert_rgb="scale=flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24"
  ffmpeg -loglevel error -y -i clip.mp4 -vf "$convert_rgb" converted%d.png
  : >expected.rgb
  for frame in 1 2 3; do
    "$tool" --quiet --light "converted$frame.png" "dithered$frame.png"
    to_rgb "dithered$frame.png" frame.rgb
    cat frame.rgb >>expected.rgb
  done
  ffmpeg -loglevel error -y -i clip.mp4 -vf "$convert_rgb,format=rgba,frei0r=tessapint:y|n" \
    -f rawvideo -pix_fmt rgb24 ffmpeg.rgb
  same "ffmpeg on 3 frames of 320x240 H.264 against tessapint --light on the frames ffmpeg converted" \
    expected.rgb ffmpeg.rgb
  ;;
gst-rawvideoparse | gst-pngdec)
  need gst-launch-1.0 gstreamer1.0-tools
  need gst-inspect-1.0 gstreamer1.0-tools
  gst-inspect-1.0 tessapint >inspect.log 2>&1 ||
    { cat inspect.log; echo "FAIL: gst-inspect-1.0 does not find tessapint in $gst_dir"; exit 1; }
  width=321 height=239
  make_picture $width $height picture.png
  to_rgb picture.png picture.rgb
  if [ "$host" = gst-pngdec ]; then
    # Alpha different at every pixel, which the formats with alpha keep.
    ffmpeg -loglevel error -y -i picture.png \
      -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(7*X+3*Y,256)'" picture-alpha.png
    mv picture-alpha.png picture.png
  fi
  for line in "${combinations[@]}"; do
    IFS='|' read -r options _ _ _ _ light half <<<"$line"
    # shellcheck disable=SC2086
    expected expected.rgb $options
    if [ "$host" = gst-rawvideoparse ]; then
      gst-launch-1.0 -q filesrc location=picture.rgb ! rawvideoparse format=rgb width=$width \
        height=$height plane-strides="<$((3 * width))>" framerate=1/1 ! \
        tessapint light=$light left-half=$half ! filesink location=gst.rgb
      same "gst-launch-1.0 rawvideoparse ${width}x$height light=$light left-half=$half" \
        expected.rgb gst.rgb
    else
      # Taken out as raw RGBA, whose rows are exactly 4 x width bytes: the
      # formats with alpha are compared with the tool's RGBA, the others (whose
      # fourth byte is not alpha) by their colour bytes only.
      ffmpeg -loglevel error -y -i expected.png -f rawvideo -pix_fmt rgba expected.rgba
      for format in RGB BGR RGBx BGRx xRGB xBGR RGBA BGRA ARGB ABGR; do
        gst-launch-1.0 -q filesrc location=picture.png ! pngdec ! videoconvert ! \
          "video/x-raw,format=$format" ! tessapint light=$light left-half=$half ! \
          videoconvert ! video/x-raw,format=RGBA ! filesink location=gst.rgba
        got=gst.rgba want=expected.rgba
        if [[ $format != *A* ]]; then
          ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgba -s ${width}x$height -i gst.rgba \
            -f rawvideo -pix_fmt rgb24 gst.rgb
          got=gst.rgb want=expected.rgb
        fi
        same "gst-launch-1.0 pngdec ${width}x$height $format light=$light left-half=$half" \
          $want $got
      done
    fi
  done
  ;;
install)
  need melt melt
  need pkg-config pkg-config
  build=$(dirname "$tool")
  DESTDIR=$scratch/staging cmake --install "$build" --prefix /usr >install.log ||
    { cat install.log; echo "FAIL: cmake --install failed"; exit 1; }
  frei0r=/usr/lib/frei0r-1 gst=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  for file in "$frei0r/tessapint.so" "$gst/libgsttessapint.so"; do
    [ -f "staging$file" ] && echo "installed: $file" ||
      { echo "FAIL: no $file in the staging folder:"; (cd staging && find . -name '*tessapint*'); exit 1; }
  done
  # The folders the hosts search by default, as built into them.
  libavfilter=$(ldd "$(command -v ffmpeg)" | sed -n 's/.*=> \(.*libavfilter[^ ]*\).*/\1/p')
  libmltfrei0r=$(find /usr/lib -name libmltfrei0r.so -path '*mlt*' | head -1)
  grep -aq "$frei0r/" "$libavfilter" || { echo "FAIL: ffmpeg does not search $frei0r"; exit 1; }
  grep -aq "$frei0r" "$libmltfrei0r" || { echo "FAIL: melt does not search $frei0r"; exit 1; }
  # The installed files work in the hosts.
  FREI0R_PATH=staging$frei0r ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x32 -frames:v 1 \
    -vf "frei0r=tessapint:y|n" -f null - || { echo "FAIL: ffmpeg cannot use the installed filter"; exit 1; }
  GST_PLUGIN_PATH=staging$gst gst-inspect-1.0 tessapint >/dev/null ||
    { echo "FAIL: GStreamer cannot load the installed plug-in"; exit 1; }
  echo "ffmpeg and melt search $frei0r, GStreamer $gst; the installed plug-ins load"
  ;;
*)
  echo "unknown host $host" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] || { echo "FAIL: $failures comparisons differ"; exit 1; }
