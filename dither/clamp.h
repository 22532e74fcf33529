/*
 * The one clamp of a channel sum to 0..255, shared by the engine, the
 * stand-in host and the tools.
 */
#ifndef TESSAPINT_DITHER_CLAMP_H
#define TESSAPINT_DITHER_CLAMP_H

inline unsigned char clamp_byte(int value)
{
    // Sums outside 0..255 are rare, so test for them with one comparison.
    if (static_cast<unsigned>(value) <= 255u) [[likely]]
        return static_cast<unsigned char>(value);
    return value < 0 ? 0 : 255;
}

#endif
