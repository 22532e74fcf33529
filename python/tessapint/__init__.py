"""Reduce images to the 216-colour palette with serpentine error diffusion.

Each channel is brought to the levels 0, 51, 102, 153, 204 and 255, and the
error is spread over the neighbouring pixels (Jarvis-Judice-Ninke, or
Floyd-Steinberg with light=True), giving exactly the bytes of the tessapint
command-line tool.

    >>> import numpy, tessapint
    >>> picture = numpy.zeros((2, 3, 3), numpy.uint8) + 100
    >>> tessapint.dither(picture, light=True)[0, 0].tolist()
    [102, 102, 102]

numpy arrays of shape (height, width, 3) or (height, width, 4) and dtype
uint8 go to dither() (a new array) or dither_in_place(); Pillow images go to
dither_image(). The dithering runs without the GIL, so threads dither
different images at once.
"""

from ._tessapint import dither, dither_in_place, library_version

__all__ = ["dither", "dither_in_place", "dither_image", "library_version"]
__version__ = library_version

# Modes that convert to RGB or RGBA without losing anything the filter uses.
_CONVERTED_MODES = {"1": "RGB", "L": "RGB", "P": "RGB", "LA": "RGBA", "PA": "RGBA"}


def _palette_has_alpha(image):
    # Alpha comes as info["transparency"] or in an RGBA palette, which is
    # what quantize() makes from an RGBA picture.
    palette_mode = getattr(image.palette, "mode", "")
    return "transparency" in image.info or palette_mode.endswith("A")


def dither_image(image, *, light=False, left_half=False):
    """Return a dithered copy of a Pillow image.

    RGB and RGBA images are dithered as they are (alpha kept); 1, L, P, LA
    and PA images are converted to RGB or RGBA first (P to RGBA when it has
    transparency or an RGBA palette). Other modes (CMYK, I;16, F, ...) raise
    ValueError: convert them as you see fit first, e.g. image.convert("RGB").
    Options as for dither().
    """
    try:
        mode = image.mode
    except AttributeError:
        raise TypeError(
            f"dither_image needs a Pillow image, got {type(image).__name__}"
        ) from None
    if mode not in ("RGB", "RGBA"):
        target = _CONVERTED_MODES.get(mode)
        if target is None:
            raise ValueError(
                f"cannot dither a Pillow image of mode {mode!r}: convert it to RGB "
                f"or RGBA first, e.g. image.convert('RGB')"
            )
        if mode == "P" and _palette_has_alpha(image):
            target = "RGBA"
        image = image.convert(target)
    import numpy
    from PIL import Image

    pixels = numpy.array(image, dtype=numpy.uint8)
    dither_in_place(pixels, light=light, left_half=left_half)
    return Image.fromarray(pixels, image.mode)
