#pragma once
// How large a raster page may be, and how many of its lines the reader
// holds at once. A page beyond a limit is refused at its header, before
// anything is allocated for it; the memory for a page is one band of output
// rows and one encoded line, never the page.

#include "raster/RasterError.h"

#include <QtGlobal>

struct RasterLimits
{
    int maxWidth = 20000;     // pixels: 2400 dpi across 8.3 inches
    int maxHeight = 60000;    // lines: 25 inches at 2400 dpi
    int maxResolution = 2400; // dots per inch, either direction
    int bandLines = 256;      // the most lines one band holds
    qsizetype maxBandBytes = 16 * 1024 * 1024; // fewer lines when they are wide

    // A header's size and resolution as they stand in it: none may be 0,
    // none beyond the limits.
    RasterError check(quint32 width, quint32 height, quint32 xResolution, quint32 yResolution) const
    {
        if (width == 0 || height == 0 || xResolution == 0 || yResolution == 0)
            return RasterError::MalformedHeader;
        if (width > quint32(maxWidth) || height > quint32(maxHeight) || xResolution > quint32(maxResolution)
            || yResolution > quint32(maxResolution))
            return RasterError::TooLarge;
        return RasterError::None;
    }
};
