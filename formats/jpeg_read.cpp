#include "formats/jpeg_read.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>

#include "formats/big_buffer.h"
#include "formats/failure.h"
#include "formats/size_limits.h"

namespace tessapint {

bool looks_like_jpeg(std::span<const uint8_t> start)
{
    return start.size() >= 3 && start[0] == 0xff && start[1] == 0xd8 && start[2] == 0xff;
}

namespace {

// libjpeg reports errors by calling back, and a C library cannot be unwound
// through: every call into it is made under setjmp, its errors jump back
// there, and the C++ side throws once it is out.
// Nothing in the callbacks owns memory, since the jump skips destructors:
// the message is put together once back in C++.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    FailureKind kind = FailureKind::input_corrupt;
    const char *prefix = "";
    char detail[JMSG_LENGTH_MAX] = "";
    int read_errno = 0;
    long long declared_width = 0, declared_height = 0; // past libjpeg's own limit
    // Once the rows are being read, a file that ends where the scan does
    // (only its end marker missing) loses nothing: the decoder says so
    // itself (a premature end of the scan's data) where bits were missing.
    bool reading_rows = false;
    bool hit_end = false;

    [[noreturn]] void throw_failure() const
    {
        if (kind == FailureKind::input_too_large) {
            if (declared_width > 0)
                check_dimensions(declared_width, declared_height, "JPEG image");
            throw over_picture_bytes();
        }
        if (kind == FailureKind::input_unreadable)
            throw Failure(kind, std::string("cannot read: ") + std::strerror(read_errno));
        throw Failure(kind, std::string(prefix) + detail);
    }
};

Errors &errors_of(j_common_ptr cinfo) { return *reinterpret_cast<Errors *>(cinfo->err); }

// `prefix` then, with `with_detail`, the library's own message.
[[noreturn]] void fail_with(j_common_ptr cinfo, FailureKind kind, const char *prefix,
                            bool with_detail = false)
{
    Errors &errors = errors_of(cinfo);
    errors.kind = kind;
    errors.prefix = prefix;
    errors.detail[0] = '\0';
    if (with_detail) {
        // The library's warnings about damaged data start with the same words.
        char message[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, message);
        constexpr char corrupt[] = "Corrupt JPEG data: ";
        const bool repeated = std::strncmp(message, corrupt, sizeof corrupt - 1) == 0;
        std::strcpy(errors.detail, message + (repeated ? sizeof corrupt - 1 : 0));
    }
    std::longjmp(errors.jump, 1);
}

constexpr const char *truncated = "truncated JPEG: the file ends before the image does";

[[noreturn]] void on_error(j_common_ptr cinfo)
{
    const int code = cinfo->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY)
        fail_with(cinfo, FailureKind::out_of_resources, "out of memory");
    if (code == JERR_IMAGE_TOO_BIG) {
        const auto *decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
        errors_of(cinfo).declared_width = decompress->image_width;
        errors_of(cinfo).declared_height = decompress->image_height;
        fail_with(cinfo, FailureKind::input_too_large, "");
    }
    if (code == JERR_INPUT_EOF)
        fail_with(cinfo, FailureKind::input_corrupt, truncated);
    if (code == JERR_NOTIMPL || code == JERR_BAD_PRECISION || code == JERR_CONVERSION_NOTIMPL ||
        code == JERR_ARITH_NOTIMPL)
        fail_with(cinfo, FailureKind::input_unsupported, "unsupported JPEG: ", true);
    fail_with(cinfo, FailureKind::input_corrupt, "corrupt JPEG data: ", true);
}

// Warnings that mean the pixels would be made up (a cut file filled with
// grey, a damaged scan) are errors here; those about harmless oddities of
// the file's metadata pass.
void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        // Before the rows, the end came in the headers or between the
        // scans of a progressive picture.
        if (!errors_of(cinfo).reading_rows)
            fail_with(cinfo, FailureKind::input_corrupt, truncated);
        errors_of(cinfo).hit_end = true;
        return;
    case JWRN_HIT_MARKER: // the scan's data ends before its pixels do
        if (errors_of(cinfo).hit_end)
            fail_with(cinfo, FailureKind::input_corrupt, truncated);
        [[fallthrough]];
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        fail_with(cinfo, FailureKind::input_corrupt, "corrupt JPEG data: ", true);
    default:
        return;
    }
}

// The bytes already read, then the rest of the stream, a buffer at a time,
// up to the size limit; or, with no stream, a whole file in memory at once.
struct Source {
    jpeg_source_mgr manager;
    std::FILE *file = nullptr;
    std::vector<uint8_t> start;
    std::span<const uint8_t> memory;
    bool start_given = false;
    long long bytes_read = 0;
    uint8_t buffer[1 << 16];
};

Source &source_of(j_decompress_ptr cinfo) { return *reinterpret_cast<Source *>(cinfo->src); }

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo)
{
    Source &source = source_of(cinfo);
    const uint8_t *bytes;
    size_t count;
    if (!source.start_given && !source.start.empty()) {
        source.start_given = true;
        bytes = source.start.data();
        count = source.start.size();
    } else if (!source.file) {
        bytes = source.memory.data();
        count = source.memory.size();
        source.memory = {};
    } else {
        count = std::fread(source.buffer, 1, sizeof source.buffer, source.file);
        bytes = source.buffer;
        if (count == 0 && std::ferror(source.file)) {
            errors_of(reinterpret_cast<j_common_ptr>(cinfo)).read_errno = errno;
            fail_with(reinterpret_cast<j_common_ptr>(cinfo), FailureKind::input_unreadable, "");
        }
    }
    source.bytes_read += static_cast<long long>(count);
    if (source.bytes_read > max_picture_bytes)
        fail_with(reinterpret_cast<j_common_ptr>(cinfo), FailureKind::input_too_large, "");
    if (count == 0) {
        // The library's own way with a cut file: warn, then a fake end marker.
        static const uint8_t end_of_image[2] = {0xff, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        bytes = end_of_image;
        count = sizeof end_of_image;
    }
    source.manager.next_input_byte = bytes;
    source.manager.bytes_in_buffer = count;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count)
{
    Source &source = source_of(cinfo);
    while (count > 0) {
        if (source.manager.bytes_in_buffer == 0)
            source_fill(cinfo);
        const size_t step = std::min(source.manager.bytes_in_buffer, static_cast<size_t>(count));
        source.manager.next_input_byte += step;
        source.manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void source_term(j_decompress_ptr) {}

// EXIF's orientation tag (1 to 8) from an APP1 segment; 1 where there is none.
int exif_orientation(j_decompress_ptr cinfo)
{
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
        const uint8_t *data = marker->data;
        const size_t size = marker->data_length;
        if (marker->marker != JPEG_APP0 + 1 || size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
            continue;
        const uint8_t *tiff = data + 6;
        const size_t tiff_size = size - 6;
        const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
        if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I'))
            continue;
        auto u16 = [&](size_t at) -> unsigned {
            return big_endian ? tiff[at] << 8 | tiff[at + 1] : tiff[at + 1] << 8 | tiff[at];
        };
        auto u32 = [&](size_t at) -> size_t {
            const size_t high = u16(big_endian ? at : at + 2), low = u16(big_endian ? at + 2 : at);
            return high << 16 | low;
        };
        const size_t directory = u32(4);
        if (directory > tiff_size - 2)
            continue;
        const size_t entries = u16(directory);
        for (size_t i = 0; i < entries; ++i) {
            const size_t entry = directory + 2 + 12 * i;
            if (entry + 12 > tiff_size)
                break;
            // Tag 0x0112, one SHORT.
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const unsigned value = u16(entry + 8);
                return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
            }
        }
    }
    return 1;
}

// Where output pixel (x, y) of a picture shown in `orientation` comes from
// in the stored one, `width` x `height` as stored.
struct Orientation {
    int value = 1;
    bool turns_sideways() const { return value >= 5; }

    size_t source_index(size_t x, size_t y, size_t width, size_t height) const
    {
        size_t sx = x, sy = y;
        switch (value) {
        case 2: sx = width - 1 - x; break;                    // mirrored
        case 3: sx = width - 1 - x; sy = height - 1 - y; break; // turned 180
        case 4: sy = height - 1 - y; break;                   // flipped
        case 5: sx = y; sy = x; break;                        // transposed
        case 6: sx = y; sy = height - 1 - x; break;           // turned 90 clockwise
        case 7: sx = width - 1 - y; sy = height - 1 - x; break; // transversed
        case 8: sx = width - 1 - y; sy = x; break;            // turned 270 clockwise
        default: break;
        }
        return sy * width + sx;
    }
};

// Destroyed with its owner, also when the owner's constructor throws.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

class JpegRows final : public RowSource {
public:
    JpegRows(std::FILE *file, std::vector<uint8_t> start, std::span<const uint8_t> memory = {})
    {
        source_.file = file;
        source_.start = std::move(start);
        source_.memory = memory;
        source_.manager.init_source = source_init;
        source_.manager.fill_input_buffer = source_fill;
        source_.manager.skip_input_data = source_skip;
        source_.manager.resync_to_restart = jpeg_resync_to_restart;
        source_.manager.term_source = source_term;
        source_.manager.bytes_in_buffer = 0;
        source_.manager.next_input_byte = nullptr;

        cinfo_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = on_error;
        errors_.manager.emit_message = on_message;
        if (setjmp(errors_.jump))
            errors_.throw_failure();
        jpeg_create_decompress(&cinfo_);
        decompressor_.created = true;
        cinfo_.src = &source_.manager;
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xffff);
        jpeg_read_header(&cinfo_, TRUE);

        check_dimensions(cinfo_.image_width, cinfo_.image_height, "JPEG image");
        cmyk_ = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        cinfo_.out_color_space = cmyk_ ? JCS_CMYK : JCS_RGB;
        orientation_.value = exif_orientation(&cinfo_);
        jpeg_start_decompress(&cinfo_);
        errors_.reading_rows = true;
        stored_width_ = cinfo_.output_width;
        stored_height_ = cinfo_.output_height;
        if (cmyk_)
            cmyk_row_.resize(static_cast<size_t>(stored_width_) * 4);
    }

    JpegRows(const JpegRows &) = delete;
    JpegRows &operator=(const JpegRows &) = delete;

    int width() const override
    {
        return static_cast<int>(orientation_.turns_sideways() ? stored_height_ : stored_width_);
    }
    int height() const override
    {
        return static_cast<int>(orientation_.turns_sideways() ? stored_width_ : stored_height_);
    }

    void read_row(uint8_t *rgb) override
    {
        if (orientation_.value <= 2) {
            decode_row(rgb);
            if (orientation_.value == 2)
                mirror(rgb);
        } else {
            // Turned or flipped: the first row shown may be the last one stored.
            if (stored_.empty())
                decode_all();
            const size_t w = static_cast<size_t>(width());
            const size_t y = static_cast<size_t>(rows_given_++);
            for (size_t x = 0; x < w; ++x)
                std::memcpy(rgb + 3 * x,
                            &stored_[3 * orientation_.source_index(x, y, stored_width_, stored_height_)], 3);
        }
    }

    void finish() override
    {
        if (finished_)
            return;
        if (setjmp(errors_.jump))
            errors_.throw_failure();
        jpeg_finish_decompress(&cinfo_);
        finished_ = true;
    }

private:
    void decode_row(uint8_t *rgb)
    {
        if (!cmyk_) {
            read_scanline(rgb);
            return;
        }
        read_scanline(cmyk_row_.data());
        cmyk_to_rgb(cmyk_row_.data(), rgb, stored_width_);
    }

    void read_scanline(JSAMPROW row)
    {
        if (setjmp(errors_.jump))
            errors_.throw_failure();
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1)
            throw Failure(FailureKind::input_corrupt, truncated);
    }

    void decode_all()
    {
        const size_t row_bytes = static_cast<size_t>(stored_width_) * 3;
        stored_.resize(row_bytes * stored_height_);
        for (size_t y = 0; y < stored_height_; ++y)
            decode_row(&stored_[y * row_bytes]);
        finish();
    }

    void mirror(uint8_t *rgb) const
    {
        for (size_t left = 0, right = stored_width_ - 1; left < right; ++left, --right)
            for (int c = 0; c < 3; ++c)
                std::swap(rgb[3 * left + c], rgb[3 * right + c]);
    }

    // Adobe's CMYK and YCCK JPEGs hold each ink inverted (255 is none), so
    // a channel is its inverted ink times the inverted black.
    static void cmyk_to_rgb(const uint8_t *cmyk, uint8_t *rgb, size_t count)
    {
        for (size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
            const unsigned k = cmyk[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<uint8_t>((cmyk[c] * k + 127) / 255);
        }
    }

    Errors errors_;
    Source source_;
    Decompressor decompressor_;
    jpeg_decompress_struct &cinfo_ = decompressor_.cinfo;
    bool finished_ = false;
    bool cmyk_ = false;
    Orientation orientation_;
    size_t stored_width_ = 0, stored_height_ = 0;
    int rows_given_ = 0;
    Bytes cmyk_row_;
    Bytes stored_;
};

} // namespace

std::unique_ptr<RowSource> jpeg_rows(std::FILE *file, std::vector<uint8_t> start)
{
    return std::make_unique<JpegRows>(file, std::move(start));
}

std::unique_ptr<RowSource> jpeg_rows(std::span<const uint8_t> file)
{
    return std::make_unique<JpegRows>(nullptr, std::vector<uint8_t>(), file);
}

} // namespace tessapint
