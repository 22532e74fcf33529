"""The Python module at 1080p against Pillow's quantize onto the same 216
colours with Floyd-Steinberg, and the C interface's share of the call.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_module_bench.py [PICTURE]

Prints the median of 15 runs of each, in milliseconds. Without PICTURE the
picture is smooth ramps under noise, 1920x1080.
"""

import statistics
import sys
import time

import numpy
from PIL import Image

import tessapint


def median_ms(function, runs=15):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    if len(sys.argv) > 1:
        picture = numpy.array(Image.open(sys.argv[1]).convert("RGB").resize((1920, 1080)))
    else:
        y, x = numpy.mgrid[0:1080, 0:1920]
        noise = numpy.random.default_rng(1).integers(-20, 21, (1080, 1920, 3))
        ramps = numpy.stack([x * 255 // 1919, y * 255 // 1079, (x + y) * 255 // 2998], axis=-1)
        picture = numpy.clip(ramps + noise, 0, 255).astype(numpy.uint8)
    image = Image.fromarray(picture, "RGB")
    levels = [0, 51, 102, 153, 204, 255]
    palette = Image.new("P", (1, 1))
    palette.putpalette([c for r in levels for g in levels for b in levels for c in (r, g, b)])

    results = {
        "tessapint.dither, light (Floyd-Steinberg)": lambda: tessapint.dither(picture, light=True),
        "tessapint.dither (Jarvis-Judice-Ninke)": lambda: tessapint.dither(picture),
        "tessapint.dither_in_place, light": lambda: tessapint.dither_in_place(picture.copy(), light=True),
        "numpy copy alone (dither_in_place's copy above)": lambda: picture.copy(),
        "Pillow quantize(palette, dither=FLOYDSTEINBERG)": lambda: image.quantize(
            palette=palette, dither=Image.Dither.FLOYDSTEINBERG),
    }
    for name, function in results.items():
        print(f"{median_ms(function):8.1f} ms  {name}")


if __name__ == "__main__":
    main()
