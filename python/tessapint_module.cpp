// tessapint._tessapint: the C interface for numpy arrays. The arrays are
// checked with the GIL held; copies and dithering run with it released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "tessapint.h"

namespace py = pybind11;

namespace {

// An HxWxC uint8 array's memory as numpy describes it, strides in bytes and
// possibly negative or zero.
struct Pixels {
    // Points at element (0, 0, 0). With negative strides, other elements lie at lower addresses
    // than this.
    uint8_t *data;
    py::ssize_t height, width, channels;
    py::ssize_t row_step, pixel_step, channel_step;

    // Address of one channel of one pixel. For example, with strides (30, 3, 1), at(1, 2, 0) is
    // data + 30 + 6 = data + 36.
    uint8_t *at(py::ssize_t y, py::ssize_t x, py::ssize_t c) const
    {
        return data + y * row_step + x * pixel_step + c * channel_step;
    }
    // Channels are never zero, since pixels_of accepts only 3 or 4.
    bool empty() const { return height == 0 || width == 0; }
    // Rows of packed pixels one after another, as the C interface takes them.
    bool packed_rows() const
    {
        // Needs adjacent channels, adjacent pixels and rows that ascend without overlap. A crop of
        // a wider array qualifies, with width 4, 3 channels and row_step 30 ≥ 12. Flipped rows
        // (negative row_step) fail. A single row ignores row_step.
        return channel_step == 1 && pixel_step == channels &&
               (height == 1 || row_step >= width * channels);
    }
};

// Formats the shape like a Python tuple: (5,) for one dimension, (2, 3) for two, () for none.
std::string shape_of(const py::array &array)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

Pixels pixels_of(const py::array &array)
{
    // The dtype is checked before the shape, so a float array of the wrong shape raises TypeError.
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("expected an array of dtype uint8, got " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
        throw py::value_error("expected an array of shape (height, width, 3) or "
                              "(height, width, 4), got shape " + shape_of(array));
    // Writes through this pointer come only from dither_in_place, after its writeable check. The
    // source in dither() is only read.
    return {static_cast<uint8_t *>(const_cast<void *>(array.data())),
            array.shape(0), array.shape(1), array.shape(2),
            array.strides(0), array.strides(1), array.strides(2)};
}

unsigned options_of(bool light, bool left_half)
{
    return (light ? TESSAPINT_LIGHT : 0u) | (left_half ? TESSAPINT_LEFT_HALF : 0u);
}

// Runs without the GIL: returns the status for the caller to raise.
tessapint_status dither_packed(const Pixels &pixels, unsigned options)
{
    // Counts bytes from the first byte to the end of the last row. For height 2, row_step 30,
    // width 4 and 3 channels, that is 30 + 12 = 42. For one row the first term is zero.
    const size_t extent = static_cast<size_t>(pixels.height - 1) * size_t(pixels.row_step) +
                          static_cast<size_t>(pixels.width * pixels.channels);
    const unsigned pixel_bytes = static_cast<unsigned>(pixels.channels);
    // A single row passes its own byte length as the stride, because its row_step may be zero or
    // negative. Offsets 0, 1, 2 name the red, green and blue bytes within a pixel.
    return tessapint_dither(pixels.data, extent, size_t(pixels.width), size_t(pixels.height),
                            pixels.height == 1 ? size_t(pixels.width * pixels.channels)
                                               : size_t(pixels.row_step),
                            pixel_bytes, 0, 1, 2, options);
}

// Goes element by element through at(), so either side may have any strides. Sizes come from
// `from`, and callers always build `to` with the same shape.
void copy(const Pixels &from, const Pixels &to)
{
    for (py::ssize_t y = 0; y < from.height; ++y)
        for (py::ssize_t x = 0; x < from.width; ++x)
            for (py::ssize_t c = 0; c < from.channels; ++c)
                *to.at(y, x, c) = *from.at(y, x, c);
}

void raise_for(tessapint_status status)
{
    if (status == TESSAPINT_OK)
        return;
    // Every check of shape and type came first: what is left is size.
    throw py::value_error(std::string("cannot dither the array: ") +
                          tessapint_status_message(status));
}

// A fresh array is C-contiguous, so packed_rows() holds for it.
py::array_t<uint8_t> packed_array(py::ssize_t height, py::ssize_t width, py::ssize_t channels)
{
    return py::array_t<uint8_t>({height, width, channels});
}

Pixels pixels_of_packed(py::array_t<uint8_t> &array)
{
    return {array.mutable_data(), array.shape(0), array.shape(1), array.shape(2),
            array.strides(0), array.strides(1), array.strides(2)};
}

py::array_t<uint8_t> dither(const py::object &image, bool light, bool left_half)
{
    // numpy.asarray may return the caller's own array, and `source` may then share its memory,
    // which is only read.
    const py::array source = py::module_::import("numpy").attr("asarray")(image);
    const Pixels from = pixels_of(source);
    // The result is allocated before the GIL is released, because creating numpy arrays needs it.
    py::array_t<uint8_t> result = packed_array(from.height, from.width, from.channels);
    const Pixels to = pixels_of_packed(result);
    tessapint_status status = TESSAPINT_OK;
    {
        py::gil_scoped_release unlocked;
        copy(from, to);
        // An empty image is copied (nothing) and returned without calling the library.
        if (!to.empty())
            status = dither_packed(to, options_of(light, left_half));
    }
    // Raised after the block, once the GIL is held again.
    raise_for(status);
    return result;
}

void dither_in_place(const py::object &image, bool light, bool left_half)
{
    // No asarray here: converting a list would dither a temporary copy and lose the result.
    if (!py::isinstance<py::array>(image))
        throw py::type_error("dither_in_place needs a numpy array, got " +
                             std::string(py::str(py::type::of(image).attr("__name__"))) +
                             "; use dither() for other images");
    // Borrowed, not copied: this is the caller's memory.
    const py::array array = py::reinterpret_borrow<py::array>(image);
    const Pixels pixels = pixels_of(array);
    // Checked after dtype and shape, so those errors take precedence.
    if (!array.writeable())
        throw py::value_error("the array is read-only: dither_in_place needs a writable array "
                              "(or use dither(), which returns a new one)");
    if (pixels.empty())
        return;
    const unsigned options = options_of(light, left_half);
    // Packed rows are dithered directly in the caller's memory.
    if (pixels.packed_rows()) {
        tessapint_status status;
        {
            py::gil_scoped_release unlocked;
            status = dither_packed(pixels, options);
        }
        raise_for(status);
        return;
    }
    // Any other strides: through a packed copy, and back.
    py::array_t<uint8_t> packed = packed_array(pixels.height, pixels.width, pixels.channels);
    const Pixels work = pixels_of_packed(packed);
    tessapint_status status;
    {
        py::gil_scoped_release unlocked;
        copy(pixels, work);
        status = dither_packed(work, options);
        // The result is copied back only on success, so a failed dither leaves the caller's array
        // untouched.
        if (status == TESSAPINT_OK)
            copy(work, pixels);
    }
    raise_for(status);
}

} // namespace

PYBIND11_MODULE(_tessapint, module)
{
    module.doc() = "The C interface of libtessapint for numpy arrays.";
    // The options are keyword-only, so positional booleans after the array are rejected.
    module.def("dither", &dither, py::arg("array"), py::kw_only(), py::arg("light") = false,
               py::arg("left_half") = false,
               R"(Return a dithered copy of an image.

array: anything numpy.asarray turns into a uint8 array of shape
(height, width, 3) (RGB) or (height, width, 4) (RGBA, alpha kept), with
any strides. The result is a new C-contiguous array of the same shape.
light: Floyd-Steinberg instead of Jarvis-Judice-Ninke.
left_half: dither only the left width // 2 columns.

Raises TypeError for another dtype, ValueError for another shape.)");
    module.def("dither_in_place", &dither_in_place, py::arg("array"), py::kw_only(),
               py::arg("light") = false, py::arg("left_half") = false,
               R"(Dither a writable uint8 numpy array of shape (height, width, 3)
or (height, width, 4) in place, with any strides (views, crops, flips).

Options as for dither(). Raises TypeError for another type or dtype,
ValueError for another shape or a read-only array.)");
    // Read from the library once, when the module is imported.
    module.attr("library_version") = tessapint_version();
}
