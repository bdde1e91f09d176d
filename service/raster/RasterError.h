#pragma once
// Why a raster reader stopped. The reader takes nothing more after any of
// them; the caller logs it and drops the job.

enum class RasterError {
    None,
    BadSync,         // the first bytes are neither "RaS2" nor "UNIRAST\0"
    MalformedHeader, // a page header contradicts itself (zero size, depth
                     // and line length that do not agree)
    Unsupported,     // a colour space, depth or colour order not decoded here
    TooLarge,        // beyond RasterLimits: width, height or resolution (or
                     // more pages than an int counts)
    RunOverflow,     // a run or literal goes past the end of its line
    LineOverflow,    // a line's repeat count goes past the page's last line
};
