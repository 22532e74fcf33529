/*
 * Gives each failure kind its name, exit status and meaning from one table, and quotes message
 * text so a terminal shows it rather than acts on it. describe indexes the table by the enum's
 * value, and a compile-time check keeps that sound by requiring one row per kind in enum order.
 * printable copies printable ASCII and well-formed UTF-8 for non-C1 characters as they stand, and
 * writes every other byte as \xNN. Two helpers build the Failures for a picture over the size
 * limit and for running out of memory.
 */
#include "formats/failure.h"

#include <iterator>

namespace tessapint {

namespace {

// Length of the valid UTF-8 sequence at the start of text (2 to 4 bytes) for
// a printable character, or 0.
size_t printable_utf8_length(std::string_view text)
{
    // The caller passes text starting with a byte of 0x80 or more, so text[0] exists; the later
    // bytes are read only after the size check below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    unsigned code;
    // Lead bytes C2–DF, E0–EF and F0–F4 start 2-, 3- and 4-byte sequences, and the lead's low bits
    // begin the code point; C0, C1, F5–FF and a stray continuation byte (80–BF) get 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for C3 A9, (0x03 << 6) | 0x29 gives 0xE9, é.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The least code point each length may encode rules out overlong forms: E0 80 80 decodes to 0,
    // under 0x800. Surrogates and values past 0x10FFFF are not characters.
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = code >= smallest[length] && code <= 0x10FFFF &&
                       !(code >= 0xD800 && code <= 0xDFFF);
    // Only two-byte sequences reach 0x80 to 0x9F, so this refuses the C1 controls, such as C2 85.
    const bool c1_control = code <= 0x9F;
    return valid && !c1_control ? length : 0;
}

} // namespace

namespace
{

using enum FailureKind;
constexpr Exit processing = Exit::processing_error;

constexpr FailureKindInfo kinds[] = {
    {usage, "usage", Exit::usage_error, "options or operands the tool cannot take"},
    {output_is_input, "output_is_input", Exit::usage_error, "the output would overwrite the input"},
    {output_shared, "output_shared", Exit::usage_error, "two inputs would have the same output"},
    {input_unreadable, "input_unreadable", processing, "the input cannot be opened or read"},
    {input_unknown, "input_unknown", processing, "the input is in no format the tool reads"},
    {input_corrupt, "input_corrupt", processing, "the input is damaged or cut short"},
    {input_unsupported, "input_unsupported", processing,
     "the input is valid but a variant the tool does not read"},
    {input_too_large, "input_too_large", processing, "the input is over the tool's size limits"},
    {bad_ratio, "bad_ratio", processing, "a frame rate or aspect is not a positive N:D"},
    {no_frames, "no_frames", processing, "a video has no frames, and the output needs one"},
    {output_cannot_hold, "output_cannot_hold", processing,
     "the output format cannot hold what was made"},
    {output_unwritable, "output_unwritable", processing,
     "the output cannot be made, written or put in place"},
    {out_of_resources, "out_of_resources", processing, "memory or threads were refused"},
    {internal, "internal", processing, "the tool's own parts disagree"},
};

// The table is in the enum's order.
constexpr bool kinds_in_order()
{
    for (size_t i = 0; i < std::size(kinds); ++i)
        if (static_cast<size_t>(kinds[i].kind) != i)
            return false;
    return true;
}
// describe indexes with no search, so a reordered or missing row fails to compile instead of
// giving a wrong name or exit status.
static_assert(kinds_in_order() && std::size(kinds) == static_cast<size_t>(internal) + 1);

} // namespace

const FailureKindInfo &describe(FailureKind kind)
{
    return kinds[static_cast<size_t>(kind)];
}

std::string printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (const size_t length = c >= 0x80 ? printable_utf8_length(text.substr(i)) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // ESC (0x1B) becomes \x1b: the high nibble, then the low, in lower-case hex.
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++i;
        }
    }
    return out;
}

Failure over_picture_bytes()
{
    return Failure(FailureKind::input_too_large, "over 1 GiB for one picture, more than this tool reads");
}

Failure out_of_memory()
{
    return Failure(FailureKind::out_of_resources, "out of memory");
}

} // namespace tessapint
