/*
 * The C interface as a C program sees it, built against the installed
 * header with pkg-config's flags: every pixel layout at strides with padding
 * gives the bytes of packed RGB on the same picture and writes nothing but
 * colour bytes; every bad argument is refused with its code and leaves the
 * buffer as it was. Each image sits in a heap block of exactly its extent,
 * so that under AddressSanitizer a byte written past it stops the run.
 */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tessapint.h>

/* The version macros are numbers the preprocessor can compare. */
#if !defined(TESSAPINT_VERSION_MAJOR) || !defined(TESSAPINT_VERSION_MINOR) || \
    !defined(TESSAPINT_VERSION_PATCH) || !defined(TESSAPINT_VERSION)
#error "tessapint.h gives no version macros"
#elif TESSAPINT_VERSION_MAJOR * 10000 + TESSAPINT_VERSION_MINOR * 100 + TESSAPINT_VERSION_PATCH < 1
#error "tessapint.h's version macros say no release"
#endif

/* Counters shared by every check. main turns a nonzero failure count into exit status 1. */
static int failures;
static int passes;

/* Counts instead of aborting, so every check runs and each failure prints its own description. */
static void expect(int condition, const char *what)
{
    if (condition) {
        ++passes;
    } else {
        ++failures;
        printf("FAIL: %s\n", what);
    }
}

/* A picture with noise and smooth parts, three bytes a pixel. */
static unsigned char *make_rgb(size_t width, size_t height, unsigned seed)
{
    unsigned char *rgb = malloc(width * height * 3);
    /* The seed is scrambled before use, so seed 0 still starts the generator at state 1 and
       neighbouring seeds give unrelated streams. */
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                /* The linear congruential step runs for every byte, even when the byte takes the
                   ramp instead. The noise at a position therefore depends only on how many bytes
                   come before it. */
                state = state * 1664525u + 1013904223u;
                /* A horizontal ramp from 0 to 255 across the width, with each channel shifted by
                   80. For width 7, x = 6 and c = 2: 6 * 255 / 6 = 255, plus 160 gives 415, and 415
                   % 256 = 159. A width of 1 divides by 1, not 0. */
                const unsigned ramp = (unsigned)((x * 255 / (width > 1 ? width - 1 : 1) + c * 80) % 256);
                /* Pixels where (x + y) % 3 == 0 take the top byte of the generator; the rest take
                   the ramp. This gives diagonal stripes of noise through the smooth parts. */
                rgb[(y * width + x) * 3 + c] =
                    (unsigned char)((x + y) % 3 == 0 ? state >> 24 : ramp);
            }
    return rgb;
}

struct layout {
    const char *name;
    unsigned bytes_per_pixel, red, green, blue;
};

/* Seven layouts. GBRx puts green at 0, blue at 1 and red at 2, so the colour order is not the
   plain or reversed order of the others. */
static const struct layout layouts[] = {
    {"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},  {"RGBA", 4, 0, 1, 2}, {"BGRA", 4, 2, 1, 0},
    {"ARGB", 4, 1, 2, 3}, {"ABGR", 4, 3, 2, 1}, {"GBRx", 4, 2, 0, 1},
};

struct size {
    size_t width, height;
};

static void layouts_give_the_bytes_of_packed_rgb(void)
{
    /* Sizes include a single pixel, width 2, a single column, an odd size and a wide, short
       picture. */
    const struct size sizes[] = {{1, 1}, {2, 1}, {1, 7}, {7, 5}, {33, 17}, {130, 3}};
    /* Padding of 0, 1 and 5 bytes per row. With 1 or 5, each row starts at an offset that is not a
       multiple of the pixel size. */
    const size_t paddings[] = {0, 1, 5};
    char what[200];
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
        const size_t width = sizes[s].width, height = sizes[s].height;
        unsigned char *source = make_rgb(width, height, (unsigned)s);
        for (unsigned options = 0; options < 4; ++options) {
            /* The reference is the packed RGB picture dithered through this same C function, at
               stride width * 3. */
            unsigned char *reference = malloc(width * height * 3);
            memcpy(reference, source, width * height * 3);
            const tessapint_status packed = tessapint_dither(
                reference, width * height * 3, width, height, width * 3, 3, 0, 1, 2, options);
            snprintf(what, sizeof what, "packed RGB %zux%zu options %u: status %d", width, height,
                     options, (int)packed);
            expect(packed == TESSAPINT_OK, what);
            /* Without TESSAPINT_LEFT_HALF, every byte must be a multiple of 51 (0, 51, ..., 255).
               With that bit set, nothing clears the flag, so the check passes for any bytes. */
            int palette_only = 1;
            for (size_t i = 0; i < width * height * 3; ++i)
                if (reference[i] % 51 != 0 && !(options & TESSAPINT_LEFT_HALF))
                    palette_only = 0;
            snprintf(what, sizeof what, "packed RGB %zux%zu options %u: palette levels only",
                     width, height, options);
            expect(palette_only, what);

            for (size_t l = 0; l < sizeof layouts / sizeof layouts[0]; ++l) {
                const struct layout *layout = &layouts[l];
                for (size_t p = 0; p < sizeof paddings / sizeof paddings[0]; ++p) {
                    const size_t stride = width * layout->bytes_per_pixel + paddings[p];
                    /* The last row without its padding: the extent, exactly. */
                    const size_t extent = (height - 1) * stride + width * layout->bytes_per_pixel;
                    unsigned char *image = malloc(extent);
                    unsigned char *before = malloc(extent);
                    /* Every byte gets a position-dependent value first, so a write to any spare or
                       padding byte changes it and shows up against before. */
                    for (size_t i = 0; i < extent; ++i)
                        image[i] = (unsigned char)(i * 7 + 3);
                    for (size_t y = 0; y < height; ++y)
                        for (size_t x = 0; x < width; ++x) {
                            unsigned char *pixel = image + y * stride + x * layout->bytes_per_pixel;
                            const unsigned char *rgb = source + (y * width + x) * 3;
                            pixel[layout->red] = rgb[0];
                            pixel[layout->green] = rgb[1];
                            pixel[layout->blue] = rgb[2];
                        }
                    /* Snapshot after the colour bytes are placed, so only what the call changes
                       differs. */
                    memcpy(before, image, extent);
                    const tessapint_status status =
                        tessapint_dither(image, extent, width, height, stride,
                                         layout->bytes_per_pixel, layout->red, layout->green,
                                         layout->blue, options);
                    snprintf(what, sizeof what, "%s %zux%zu stride %zu options %u: status %d",
                             layout->name, width, height, stride, options, (int)status);
                    expect(status == TESSAPINT_OK, what);
                    size_t wrong_colour = 0, wrong_other = 0;
                    /* Each byte of the extent is classified by row, offset in the row, pixel
                       column and byte within the pixel. Bytes at x >= width are row padding. With
                       stride 33 and RGBA, byte 60 is row 1, offset 27, pixel 6, byte 3: a spare
                       byte. */
                    for (size_t i = 0; i < extent; ++i) {
                        const size_t y = i / stride, in_row = i % stride;
                        const size_t x = in_row / layout->bytes_per_pixel;
                        const unsigned byte = (unsigned)(in_row % layout->bytes_per_pixel);
                        const int colour = x < width && (byte == layout->red ||
                                                         byte == layout->green ||
                                                         byte == layout->blue);
                        if (!colour) {
                            wrong_other += image[i] != before[i];
                            continue;
                        }
                        /* Turns the byte offset back into the RGB index 0, 1 or 2 used in the
                           reference. */
                        const size_t channel = byte == layout->red ? 0 : byte == layout->green ? 1 : 2;
                        wrong_colour += image[i] != reference[(y * width + x) * 3 + channel];
                    }
                    snprintf(what, sizeof what,
                             "%s %zux%zu stride %zu options %u: %zu colour bytes differ from "
                             "packed RGB",
                             layout->name, width, height, stride, options, wrong_colour);
                    expect(wrong_colour == 0, what);
                    snprintf(what, sizeof what,
                             "%s %zux%zu stride %zu options %u: %zu alpha or padding bytes written",
                             layout->name, width, height, stride, options, wrong_other);
                    expect(wrong_other == 0, what);
                    free(before);
                    free(image);
                }
            }
            free(reference);
        }
        free(source);
    }
}

/* One call that must be refused. null_pixels replaces the buffer with NULL. buffer_size may claim
   more than the real 64-byte buffer, because the call has to fail before touching it. */
struct bad_call {
    const char *what;
    int null_pixels;
    size_t buffer_size, width, height, stride;
    unsigned bytes_per_pixel, red, green, blue, options;
    tessapint_status expected;
};

static void bad_arguments_are_refused_untouched(void)
{
    /* An enum constant, so before can be a fixed-size array. */
    enum { buffer_bytes = 64 };
    /* The first value above INT_MAX. */
    const size_t huge = (size_t)INT_MAX + 1;
    /* Most rows change one argument of a valid 4x4 packed RGB call (48 bytes, stride 12). For
       example, height 3 at stride SIZE_MAX / 2 needs 2 * (SIZE_MAX / 2) + 16 bytes, which
       overflows size_t. Stride 20 needs 3 * 20 + 12 = 72 bytes, more than 64. Offsets UINT_MAX, 0,
       1 would look adjacent under wrapping unsigned arithmetic. */
    const struct bad_call calls[] = {
        {"null pixels", 1, 48, 4, 4, 12, 3, 0, 1, 2, 0, TESSAPINT_ERROR_NULL_POINTER},
        {"unknown option bit", 0, 48, 4, 4, 12, 3, 0, 1, 2, 4, TESSAPINT_ERROR_BAD_OPTIONS},
        {"high option bit", 0, 48, 4, 4, 12, 3, 0, 1, 2, 0x80000000u, TESSAPINT_ERROR_BAD_OPTIONS},
        {"2 bytes a pixel", 0, 48, 4, 4, 12, 2, 0, 1, 2, 0, TESSAPINT_ERROR_BAD_PIXEL_SIZE},
        {"0 bytes a pixel", 0, 48, 4, 4, 12, 0, 0, 1, 2, 0, TESSAPINT_ERROR_BAD_PIXEL_SIZE},
        {"5 bytes a pixel", 0, 48, 2, 2, 10, 5, 0, 1, 2, 0, TESSAPINT_ERROR_BAD_PIXEL_SIZE},
        {"red and green the same byte", 0, 48, 4, 4, 12, 3, 0, 0, 2, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"colour bytes not adjacent", 0, 64, 4, 4, 16, 4, 0, 1, 3, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"blue past a 3-byte pixel", 0, 48, 4, 4, 12, 3, 1, 2, 3, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"blue past a 4-byte pixel", 0, 64, 4, 4, 16, 4, 2, 3, 4, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"offset wrapping round", 0, 48, 4, 4, 12, 3, UINT_MAX, 0, 1, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"offsets near UINT_MAX", 0, 48, 4, 4, 12, 3, UINT_MAX - 2, UINT_MAX - 1, UINT_MAX, 0,
         TESSAPINT_ERROR_BAD_CHANNEL_OFFSETS},
        {"width 0", 0, 48, 0, 4, 12, 3, 0, 1, 2, 0, TESSAPINT_ERROR_BAD_SIZE},
        {"height 0", 0, 48, 4, 0, 12, 3, 0, 1, 2, 0, TESSAPINT_ERROR_BAD_SIZE},
        {"width over INT_MAX", 0, SIZE_MAX, huge, 1, SIZE_MAX, 3, 0, 1, 2, 0,
         TESSAPINT_ERROR_TOO_LARGE},
        {"height over INT_MAX", 0, SIZE_MAX, 1, huge, 3, 3, 0, 1, 2, 0, TESSAPINT_ERROR_TOO_LARGE},
        {"extent overflowing size_t", 0, SIZE_MAX, 4, 3, SIZE_MAX / 2, 4, 0, 1, 2, 0,
         TESSAPINT_ERROR_TOO_LARGE},
        {"stride a byte short", 0, 48, 4, 4, 11, 3, 0, 1, 2, 0, TESSAPINT_ERROR_STRIDE_TOO_SMALL},
        {"stride 0", 0, 48, 4, 4, 0, 3, 0, 1, 2, 0, TESSAPINT_ERROR_STRIDE_TOO_SMALL},
        {"buffer a byte short", 0, 47, 4, 4, 12, 3, 0, 1, 2, 0, TESSAPINT_ERROR_BUFFER_TOO_SMALL},
        {"padded rows past the buffer", 0, 64, 4, 4, 20, 3, 0, 1, 2, 0,
         TESSAPINT_ERROR_BUFFER_TOO_SMALL},
        {"buffer of 0 bytes", 0, 0, 1, 1, 3, 3, 0, 1, 2, 0, TESSAPINT_ERROR_BUFFER_TOO_SMALL},
    };
    char what[200];
    unsigned char *buffer = malloc(buffer_bytes);
    unsigned char before[buffer_bytes];
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        const struct bad_call *call = &calls[i];
        /* The buffer is refilled before each call, so each case starts from the same bytes. */
        for (size_t b = 0; b < buffer_bytes; ++b)
            buffer[b] = (unsigned char)(b * 37 + 11);
        memcpy(before, buffer, buffer_bytes);
        const tessapint_status status = tessapint_dither(
            call->null_pixels ? NULL : buffer, call->buffer_size, call->width, call->height,
            call->stride, call->bytes_per_pixel, call->red, call->green, call->blue,
            call->options);
        snprintf(what, sizeof what, "%s: status %d, expected %d", call->what, (int)status,
                 (int)call->expected);
        expect(status == call->expected, what);
        snprintf(what, sizeof what, "%s: the buffer was written to", call->what);
        /* All 64 real bytes are compared, whatever size the call claimed. */
        expect(memcmp(buffer, before, buffer_bytes) == 0, what);
    }
    free(buffer);

    /* The smallest valid calls, for contrast with the refusals above. */
    unsigned char pixel[4] = {200, 100, 30, 77};
    expect(tessapint_dither(pixel, 3, 1, 1, 3, 3, 0, 1, 2, 0) == TESSAPINT_OK, "1x1 RGB");
    /* Each channel goes to the nearest multiple of 51: 200 to 204 (4 * 51), 100 to 102 (2 * 51),
       and 30 to 51, since 30 is 21 from 51 but 30 from 0. */
    expect(pixel[0] == 204 && pixel[1] == 102 && pixel[2] == 51 && pixel[3] == 77,
           "1x1 RGB takes the nearest levels and leaves the next byte alone");
    /* Only the status is checked here. The bytes after this ARGB call are not. */
    expect(tessapint_dither(pixel, 4, 1, 1, 4, 4, 1, 2, 3, TESSAPINT_LIGHT |
                            TESSAPINT_LEFT_HALF) == TESSAPINT_OK,
           "1x1 ARGB, left half: nothing to dither is no error");
}

static void messages_name_each_status(void)
{
    /* seen is indexed by status value, so these checks rely on the statuses running from
       TESSAPINT_OK up to TESSAPINT_ERROR_BUFFER_TOO_SMALL. */
    const char *seen[TESSAPINT_ERROR_BUFFER_TOO_SMALL + 1];
    char what[200];
    for (int status = TESSAPINT_OK; status <= TESSAPINT_ERROR_BUFFER_TOO_SMALL; ++status) {
        const char *message = tessapint_status_message(status);
        seen[status] = message;
        snprintf(what, sizeof what, "status %d has a message", status);
        expect(message != NULL && strlen(message) > 0, what);
        /* Each message is compared with every earlier one. A NULL message skips the pairwise
           checks, and a NULL earlier entry counts as distinct. */
        for (int other = 0; other < status && message != NULL; ++other) {
            snprintf(what, sizeof what, "statuses %d and %d share a message", other, status);
            expect(seen[other] == NULL || strcmp(seen[other], message) != 0, what);
        }
    }
    /* 99 lies outside the defined statuses, yet it must still get a message. */
    expect(tessapint_status_message(99) != NULL, "an unknown status has a message");
}

/* The header's version is the library's, and the project's. */
static void versions_agree(const char *expected)
{
    /* Three sources must each match the version given on the command line: the library's string,
       the number macros formatted as major.minor.patch, and the string macro. */
    char what[200], from_numbers[64];
    snprintf(what, sizeof what, "library version %s, expected %s", tessapint_version(), expected);
    expect(strcmp(tessapint_version(), expected) == 0, what);
    snprintf(from_numbers, sizeof from_numbers, "%d.%d.%d", TESSAPINT_VERSION_MAJOR,
             TESSAPINT_VERSION_MINOR, TESSAPINT_VERSION_PATCH);
    snprintf(what, sizeof what, "TESSAPINT_VERSION_MAJOR.MINOR.PATCH %s, expected %s",
             from_numbers, expected);
    expect(strcmp(from_numbers, expected) == 0, what);
    snprintf(what, sizeof what, "TESSAPINT_VERSION %s, expected %s", TESSAPINT_VERSION, expected);
    expect(strcmp(TESSAPINT_VERSION, expected) == 0, what);
}

/* Takes the expected version as its only argument. Exits 2 on wrong usage, 1 if any check failed,
   0 otherwise. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s EXPECTED_VERSION\n", argv[0]);
        return 2;
    }
    versions_agree(argv[1]);
    layouts_give_the_bytes_of_packed_rgb();
    bad_arguments_are_refused_untouched();
    messages_name_each_status();
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
