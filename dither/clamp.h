/*
 * The one clamp of a channel sum to 0..255, shared by the engine, the
 * stand-in host and the tools.
 */
#ifndef TESSAPINT_DITHER_CLAMP_H
#define TESSAPINT_DITHER_CLAMP_H

inline int clamp_channel(int value)
{
    // Sums outside 0..255 are rare, so test for them with one comparison.
    if (static_cast<unsigned>(value) <= 255u) [[likely]]
        return value;
    return value < 0 ? 0 : 255;
}

// The same, as a byte. The engine's hot loop keeps the int form and narrows
// at the store: returning a byte from the branch costs it about a tenth more
// instructions.
inline unsigned char clamp_byte(int value)
{
    return static_cast<unsigned char>(clamp_channel(value));
}

#endif
