#pragma once
// A PWG raster page header: 1796 bytes, big-endian, numbers and fixed
// strings at fixed places. Read into a RasterPage with the checks that make
// the page's lines decodable: a colour space and depth decoded here, chunky
// colour order, and a line length that agrees with width and depth.

#include "raster/RasterError.h"
#include "raster/RasterLimits.h"
#include "raster/RasterPage.h"

class PwgPageHeader
{
public:
    static constexpr qsizetype Size = 1796;

    // `bytes` holds Size bytes. Fills `page` (all but its number) when the
    // answer is None.
    static RasterError read(const quint8 *bytes, const RasterLimits &limits, RasterPage &page);
};
