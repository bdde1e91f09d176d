#pragma once
// Turns one decoded line of a page, in the page's own colours and depth,
// into a row of the reader's output (RasterPage::pixelFormat): gray stays
// gray, black is inverted to gray, RGB stays RGB, CMYK becomes RGB by the
// naive rule (each of R, G, B is 255 less its ink, scaled down by black).
// 16-bit samples are rounded to the nearest 8-bit value.

#include "raster/RasterPage.h"

class RasterPixels
{
public:
    // `encoded` holds page.encodedBytesPerLine bytes, `out` has room for
    // page.bytesPerLine().
    static void toOutput(const RasterPage &page, const quint8 *encoded, quint8 *out);
};
