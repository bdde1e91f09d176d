/*
 * Converts a line sample by sample to 8-bit gray or RGB, with one loop for packed 1-bit pixels and
 * a template for 8 and 16 bits. The page's depth picks the routine and its colours pick the
 * arithmetic. Nothing is kept between calls, and neither buffer's size is checked, so the caller
 * must size both from the same page.
 */
#include "raster/RasterPixels.h"

namespace {

// The index counts samples, not bytes; 16-bit samples are read high byte first.
template <int Bits>
quint8 sample(const quint8 *samples, qsizetype i)
{
    if constexpr (Bits == 8) {
        return samples[i];
    } else {
        const unsigned v = unsigned(samples[2 * i]) << 8 | samples[2 * i + 1];
        // Adding 128, half of 257, rounds to nearest: 32768 gives 32896 / 257 = 128, and 65535
        // gives 255.
        return quint8((v + 128) / 257); // 257 * x is x's 16-bit value
    }
}

quint8 lessInk(quint8 ink, quint8 black)
{
    // Adding 127 rounds the division: ink 100 with black 55 gives (155 * 200 + 127) / 255 = 122.
    // Full black gives 0 whatever the ink.
    return quint8(((255 - ink) * (255 - black) + 127) / 255);
}

template <int Bits>
void convert(const RasterPage &page, const quint8 *in, quint8 *out)
{
    const qsizetype width = page.width;
    switch (page.colors) {
    case RasterColors::Gray:
        for (qsizetype x = 0; x < width; ++x)
            out[x] = sample<Bits>(in, x);
        break;
    case RasterColors::Black:
        for (qsizetype x = 0; x < width; ++x)
            out[x] = quint8(255 - sample<Bits>(in, x));
        break;
    case RasterColors::Rgb:
        for (qsizetype i = 0; i < 3 * width; ++i)
            out[i] = sample<Bits>(in, i);
        break;
    case RasterColors::Cmyk:
        for (qsizetype x = 0; x < width; ++x) {
            const quint8 k = sample<Bits>(in, 4 * x + 3);
            out[3 * x] = lessInk(sample<Bits>(in, 4 * x), k);
            out[3 * x + 1] = lessInk(sample<Bits>(in, 4 * x + 1), k);
            out[3 * x + 2] = lessInk(sample<Bits>(in, 4 * x + 2), k);
        }
        break;
    }
}

// One colour at 1 bit, the first pixel in the high bit. A set bit is ink
// for black and light for gray.
void convertBits(const RasterPage &page, const quint8 *in, quint8 *out)
{
    const quint8 set = page.colors == RasterColors::Black ? 0 : 255;
    for (qsizetype x = 0; x < page.width; ++x) {
        // Pixel 10 is in byte 1, shifted right by 7 - 2 = 5.
        const bool bit = (in[x >> 3] >> (7 - (x & 7))) & 1;
        out[x] = bit ? set : quint8(255 - set);
    }
}

} // namespace

void RasterPixels::toOutput(const RasterPage &page, const quint8 *encoded, quint8 *out)
{
    switch (page.bitsPerColor) {
    case 1:
        convertBits(page, encoded, out);
        break;
    case 8:
        convert<8>(page, encoded, out);
        break;
    case 16:
        convert<16>(page, encoded, out);
        break;
    default:
        break; // the header readers let no other depth through
    }
}
