#pragma once
// An Apple raster (URF) page header: 32 bytes, big-endian. Byte 0 bits per
// pixel, 1 colour space, 2 duplex, 3 quality, 12 width, 16 height, 20
// resolution; the rest is media and reserved. The file's own header before
// the first page is "UNIRAST\0" and a 32-bit page count.

#include "raster/RasterError.h"
#include "raster/RasterLimits.h"
#include "raster/RasterPage.h"

class UrfPageHeader
{
public:
    static constexpr qsizetype Size = 32;
    static constexpr qsizetype FileHeaderSize = 12;

    // `bytes` holds Size bytes; `pageCount` is the file header's. Fills
    // `page` (all but its number) when the answer is None.
    static RasterError read(const quint8 *bytes, quint32 pageCount, const RasterLimits &limits, RasterPage &page);
};
