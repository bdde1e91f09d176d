#pragma once
// What a page of a raster document says about itself, told the same way for
// both formats the reader knows: PWG raster ("RaS2", 1796-byte page headers)
// and Apple raster ("UNIRAST", 32-byte page headers). A field the format's
// header does not carry stays 0 (or empty).

#include <QByteArray>
#include <QtGlobal>

enum class RasterFormat { Pwg, Urf };

// The colours of the page's samples, as far as decoding cares.
enum class RasterColors {
    Gray,  // luminance, 0 is black: PWG sGray and W, URF sGray and Gray
    Rgb,   // PWG sRGB and RGB, URF sRGB and RGB, red green blue in this order
    Black, // ink, 0 is white: PWG black
    Cmyk,  // ink: cyan magenta yellow black, in this order
};

// The rows the reader hands out: 8 bits a sample, no padding between
// pixels or rows. Gray8 is QImage::Format_Grayscale8's pixel, Rgb8
// QImage::Format_RGB888's (R, G, B).
enum class RasterPixelFormat { Gray8, Rgb8 };

enum class RasterSides { Unknown, OneSided, TwoSidedLongEdge, TwoSidedShortEdge };

struct RasterPage
{
    RasterFormat format = RasterFormat::Pwg;
    int number = 0; // 1 for the document's first page

    int width = 0;  // pixels
    int height = 0; // lines
    int xResolution = 0; // dots per inch
    int yResolution = 0;

    RasterColors colors = RasterColors::Gray;
    int colorSpace = 0;   // the header's own code (PWG ColorSpace, URF colour space byte)
    int bitsPerColor = 0; // 1 (gray and black in PWG only), 8 or 16
    int bitsPerPixel = 0;

    // The encoded line: its bytes, the bytes one run or literal count
    // counts (a pixel, or 8 pixels at 1 bit), and the byte a line ended
    // early is filled with (white).
    qsizetype encodedBytesPerLine = 0;
    int unitBytes = 0;
    quint8 whiteByte = 0xFF;

    // Finishing and media, where the header has them.
    RasterSides sides = RasterSides::Unknown;
    quint32 copies = 0;      // PWG NumCopies
    quint32 orientation = 0; // PWG Orientation: 0 portrait, 1 landscape, 2 and 3 reversed
    quint32 quality = 0;     // 3 draft, 4 normal, 5 high (PWG PrintQuality, URF quality byte)
    quint32 pageCount = 0;   // the document's pages as the writer announced them; 0 unknown
    quint32 pageWidthPoints = 0;  // PWG PageSize
    quint32 pageHeightPoints = 0;
    QByteArray mediaType;    // PWG MediaType
    QByteArray pageSizeName; // PWG PageSizeName

    RasterPixelFormat pixelFormat() const
    {
        return colors == RasterColors::Gray || colors == RasterColors::Black ? RasterPixelFormat::Gray8
                                                                              : RasterPixelFormat::Rgb8;
    }
    // Of the rows handed out.
    int bytesPerPixel() const { return pixelFormat() == RasterPixelFormat::Gray8 ? 1 : 3; }
    qsizetype bytesPerLine() const { return qsizetype(width) * bytesPerPixel(); }
};
