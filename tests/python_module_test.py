"""The Python module tessapint against the command-line tool's bytes.

Run by CTest with Debian's Python, PYTHONPATH at the module to test and
TESSAPINT_TOOL at the tool:
    python3 -m unittest python_module_test
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy
from PIL import Image

import tessapint

TOOL = os.environ["TESSAPINT_TOOL"]
OPTIONS = [
    ({}, []),
    ({"light": True}, ["--light"]),
    ({"left_half": True}, ["--left-half"]),
    ({"light": True, "left_half": True}, ["--light", "--left-half"]),
]


def picture(height, width, channels, seed):
    """Noise over smooth ramps, alpha different at every pixel."""
    random = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    image = numpy.empty((height, width, channels), numpy.uint8)
    image[..., 0] = x * 255 // max(width - 1, 1)
    image[..., 1] = y * 255 // max(height - 1, 1)
    image[..., 2] = random.integers(0, 256, (height, width))
    if channels == 4:
        image[..., 3] = (x * 31 + y * 17) % 256
    return image


def tool_output(image, tool_options):
    """The tool's bytes for the picture, through PNG files."""
    mode = "RGBA" if image.shape[2] == 4 else "RGB"
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.png")
        result = os.path.join(folder, "out.png")
        Image.fromarray(image, mode).save(source)
        subprocess.run([TOOL, "--quiet", *tool_options, source, result], check=True)
        with Image.open(result) as written:
            return numpy.array(written.convert(mode))


class SameBytesAsTheTool(unittest.TestCase):
    def test_rgb_and_rgba_for_every_option(self):
        for channels in (3, 4):
            for height, width in ((23, 37), (1, 1), (1, 9), (6, 1)):
                image = picture(height, width, channels, seed=height * width)
                for options, tool_options in OPTIONS:
                    with self.subTest(shape=image.shape, options=options):
                        expected = tool_output(image, tool_options)
                        result = tessapint.dither(image, **options)
                        numpy.testing.assert_array_equal(result, expected)
                        self.assertTrue(result.flags.c_contiguous)
                        in_place = image.copy()
                        self.assertIsNone(tessapint.dither_in_place(in_place, **options))
                        numpy.testing.assert_array_equal(in_place, expected)


# Views of a larger array and the picture each shows.
VIEWS = {
    "rows flipped": lambda a: a[::-1],
    "columns flipped": lambda a: a[:, ::-1],
    "cropped": lambda a: a[2:-3, 1:-2],
    "every other row": lambda a: a[::2],
    "every third column": lambda a: a[:, ::3],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "Fortran order": lambda a: numpy.asfortranarray(a),
    "colour bytes reversed": lambda a: a[..., 2::-1],
    "colour bytes of RGBA": lambda a: a[..., :3],
}


class Strides(unittest.TestCase):
    def test_every_view_gives_the_bytes_of_its_picture_and_touches_nothing_else(self):
        for channels in (3, 4):
            base = picture(29, 41, channels, seed=channels)
            for name, view_of in VIEWS.items():
                if name == "colour bytes of RGBA" and channels == 3:
                    continue
                for options, _ in OPTIONS[:2]:
                    with self.subTest(view=name, channels=channels, options=options):
                        work = base.copy()
                        view = view_of(work)
                        expected = tessapint.dither(numpy.ascontiguousarray(view), **options)
                        numpy.testing.assert_array_equal(tessapint.dither(view, **options), expected)
                        numpy.testing.assert_array_equal(view, view_of(base.copy()),
                                                         "dither() wrote to its input")
                        tessapint.dither_in_place(view, **options)
                        numpy.testing.assert_array_equal(view, expected)
                        # Every byte the view does not show is as it was (all
                        # of them where the "view" is a copy).
                        shown = numpy.zeros(base.shape, bool)
                        shown_view = view_of(shown)
                        if numpy.shares_memory(shown_view, shown):
                            shown_view[...] = True
                        numpy.testing.assert_array_equal(work[~shown], base[~shown])

    def test_the_contiguous_results_match_the_tool(self):
        # The views above are held to dither() on a contiguous copy; this
        # holds one of those copies to the tool, for a non-trivial stride.
        base = picture(29, 41, 4, seed=5)
        view = base[1:-1:2, ::-2]
        numpy.testing.assert_array_equal(tessapint.dither(view), tool_output(
            numpy.ascontiguousarray(view), []))


class BadInput(unittest.TestCase):
    def test_each_bad_input_raises_a_clear_error(self):
        good = picture(4, 5, 3, seed=1)
        read_only = good.copy()
        read_only.flags.writeable = False
        cases = [
            (tessapint.dither, good.astype(numpy.float32), TypeError, "dtype uint8, got float32"),
            (tessapint.dither, good.astype(numpy.int16), TypeError, "dtype uint8, got int16"),
            (tessapint.dither, good.astype(numpy.int8), TypeError, "dtype uint8, got int8"),
            (tessapint.dither, good[..., 0], ValueError, "got shape (4, 5)"),
            (tessapint.dither, good[..., :2], ValueError, "got shape (4, 5, 2)"),
            (tessapint.dither, numpy.zeros((4, 5, 5), numpy.uint8), ValueError,
             "got shape (4, 5, 5)"),
            (tessapint.dither, good[None], ValueError, "got shape (1, 4, 5, 3)"),
            (tessapint.dither, numpy.zeros(3, numpy.uint8), ValueError, "got shape (3,)"),
            (tessapint.dither_in_place, read_only, ValueError, "read-only"),
            (tessapint.dither_in_place, good.tolist(), TypeError, "needs a numpy array, got list"),
            (tessapint.dither_in_place, good.astype(numpy.uint16), TypeError, "dtype uint8"),
            (tessapint.dither_in_place, good[..., :1], ValueError, "got shape (4, 5, 1)"),
            (tessapint.dither_image, good, TypeError, "needs a Pillow image, got ndarray"),
            (tessapint.dither_image, Image.new("CMYK", (3, 2)), ValueError, "mode 'CMYK'"),
            (tessapint.dither_image, Image.new("I;16", (3, 2)), ValueError, "mode 'I;16'"),
            (tessapint.dither_image, Image.new("F", (3, 2)), ValueError, "mode 'F'"),
        ]
        for function, argument, error, message in cases:
            with self.subTest(function=function.__name__, message=message):
                with self.assertRaises(error) as raised:
                    function(argument)
                self.assertIn(message, str(raised.exception))
        numpy.testing.assert_array_equal(read_only, good)

    def test_options_are_keywords(self):
        with self.assertRaises(TypeError):
            tessapint.dither(picture(2, 2, 3, seed=0), True)

    def test_empty_pictures_come_back_empty(self):
        for shape in ((0, 5, 3), (5, 0, 4), (0, 0, 3)):
            with self.subTest(shape=shape):
                empty = numpy.zeros(shape, numpy.uint8)
                self.assertEqual(tessapint.dither(empty, light=True).shape, shape)
                tessapint.dither_in_place(empty, left_half=True)


class Threads(unittest.TestCase):
    def test_the_gil_is_released_while_dithering(self):
        # With a long switch interval a thread that holds the GIL keeps it:
        # the counting thread gets to run during the call only if the call
        # lets go of it.
        image = picture(1500, 1500, 3, seed=3)
        counter = [0]
        stop = threading.Event()

        def count():
            while not stop.is_set():
                counter[0] += 1
                time.sleep(0)  # lets go of the GIL

        interval = sys.getswitchinterval()
        sys.setswitchinterval(30)
        counting = threading.Thread(target=count)
        try:
            counting.start()
            before = counter[0]
            tessapint.dither(image)
            during = counter[0] - before
        finally:
            stop.set()
            counting.join()
            sys.setswitchinterval(interval)
        self.assertGreater(during, 10, "no other thread ran while dither() ran")

    def test_two_threads_at_once_each_get_their_own_bytes(self):
        images = [picture(300, 401, 3, seed=8), picture(257, 300, 4, seed=9)]
        options = [{"light": True}, {"left_half": True}]
        expected = [tessapint.dither(image, **o) for image, o in zip(images, options)]
        results = [[], []]

        def work(i):
            for _ in range(5):
                copy = images[i].copy()
                tessapint.dither_in_place(copy, **options[i])
                results[i].append(copy)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for i in range(2):
            self.assertEqual(len(results[i]), 5)
            for result in results[i]:
                numpy.testing.assert_array_equal(result, expected[i])


class PillowImages(unittest.TestCase):
    def test_rgb_and_rgba_images_give_the_tools_bytes(self):
        for channels, mode in ((3, "RGB"), (4, "RGBA")):
            image = picture(17, 19, channels, seed=channels)
            for options, tool_options in OPTIONS:
                with self.subTest(mode=mode, options=options):
                    result = tessapint.dither_image(Image.fromarray(image, mode), **options)
                    self.assertEqual(result.mode, mode)
                    numpy.testing.assert_array_equal(numpy.array(result),
                                                     tool_output(image, tool_options))

    def test_other_modes_are_converted_first(self):
        rgb = Image.fromarray(picture(12, 14, 3, seed=4), "RGB")
        palette = rgb.quantize(37)
        transparent = palette.copy()
        transparent.info["transparency"] = 0
        # What quantize() gives for an RGBA picture: alpha in the palette,
        # nothing in info.
        alpha_in_palette = Image.fromarray(picture(12, 14, 4, seed=6), "RGBA").quantize(37)
        self.assertNotIn("transparency", alpha_in_palette.info)
        cases = [
            (rgb.convert("L"), "RGB"),
            (rgb.convert("1"), "RGB"),
            (palette, "RGB"),
            (transparent, "RGBA"),
            (alpha_in_palette, "RGBA"),
            (rgb.convert("LA"), "RGBA"),
        ]
        for image, mode in cases:
            with self.subTest(mode=image.mode, becomes=mode):
                result = tessapint.dither_image(image, light=True)
                self.assertEqual(result.mode, mode)
                numpy.testing.assert_array_equal(
                    numpy.array(result), tessapint.dither(numpy.array(image.convert(mode)), light=True))


if __name__ == "__main__":
    unittest.main()
