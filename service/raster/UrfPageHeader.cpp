/*
 * Turns one page header into a RasterPage. The limits are checked first, then colour space and
 * depth, and the page is written only after both pass, so a refused header leaves it untouched.
 * Fields not read from the header are zeroed or cleared, so a reused page does not keep an earlier
 * one's copies or paper size.
 */
#include "raster/UrfPageHeader.h"

#include <QtEndian>

namespace {

enum Offset : qsizetype {
    BitsPerPixel = 0,
    ColorSpace = 1,
    Duplex = 2,
    Quality = 3,
    Width = 12,
    Height = 16,
    Resolution = 20,
};

enum ColorSpaceCode : quint8 {
    SGray = 0,
    SRgb = 1,
    Gray = 4,
    Rgb = 5,
    Cmyk = 6,
};

} // namespace

RasterError UrfPageHeader::read(const quint8 *bytes, quint32 pageCount, const RasterLimits &limits,
                                RasterPage &page)
{
    const quint32 width = qFromBigEndian<quint32>(bytes + Width);
    const quint32 height = qFromBigEndian<quint32>(bytes + Height);
    const quint32 resolution = qFromBigEndian<quint32>(bytes + Resolution);
    // Checked while still unsigned, before the narrowing to int below; the one resolution serves
    // both axes.
    if (const RasterError e = limits.check(width, height, resolution, resolution); e != RasterError::None)
        return e;

    const quint8 space = bytes[ColorSpace];
    const int bitsPerPixel = bytes[BitsPerPixel];
    RasterColors colors;
    int channels;
    switch (space) {
    case SGray:
    case Gray:
        colors = RasterColors::Gray;
        channels = 1;
        break;
    case SRgb:
    case Rgb:
        colors = RasterColors::Rgb;
        channels = 3;
        break;
    case Cmyk:
        colors = RasterColors::Cmyk;
        channels = 4;
        break;
    default: // CIELab, AdobeRGB and the unknown
        return RasterError::Unsupported;
    }
    // Whole bytes only: 8 or 16 bits a colour.
    if (bitsPerPixel != 8 * channels && bitsPerPixel != 16 * channels)
        return RasterError::Unsupported;

    page.format = RasterFormat::Urf;
    page.width = int(width);
    page.height = int(height);
    page.xResolution = int(resolution);
    page.yResolution = int(resolution);
    page.colors = colors;
    page.colorSpace = space;
    // Divides evenly after the depth check: 48 bits of RGB give 16 a colour and 6 bytes a pixel.
    page.bitsPerColor = bitsPerPixel / channels;
    page.bitsPerPixel = bitsPerPixel;
    page.unitBytes = bitsPerPixel / 8;
    page.encodedBytesPerLine = qsizetype(width) * page.unitBytes;
    // CMYK counts ink, so zero is white; gray and RGB count light, so full is white.
    page.whiteByte = colors == RasterColors::Cmyk ? 0x00 : 0xFF;

    switch (bytes[Duplex]) {
    case 1:
        page.sides = RasterSides::OneSided;
        break;
    case 2:
        page.sides = RasterSides::TwoSidedShortEdge;
        break;
    case 3:
        page.sides = RasterSides::TwoSidedLongEdge;
        break;
    default:
        page.sides = RasterSides::Unknown;
        break;
    }
    page.copies = 0;
    page.orientation = 0;
    page.quality = bytes[Quality];
    page.pageCount = pageCount;
    // DocumentDrawer takes header paper only when both sides are above zero, so these leave the
    // choice to the job or printer.
    page.pageWidthPoints = 0;
    page.pageHeightPoints = 0;
    page.mediaType.clear();
    page.pageSizeName.clear();
    return RasterError::None;
}
