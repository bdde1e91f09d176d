/*
 * Decodes one page header by reading big-endian fields at fixed offsets, and stops at the first
 * one it cannot accept. Size and resolution are checked first, then colour space, depth, colour
 * order and line length, each check relying on values the earlier ones let through. The page is
 * written only after the last check, so a refused header leaves the caller's page as it was. The
 * values computed here, such as unit size and white byte, are what the line decoder and the pixel
 * conversion work from.
 */
#include "raster/PwgPageHeader.h"

#include <QtEndian>

namespace {

// Where the fields stand in the header.
enum Offset : qsizetype {
    MediaType = 128,
    Duplex = 272,
    HwResolution = 276, // x, then y
    NumCopies = 340,
    Orientation = 344,
    PageSize = 352, // width, then length, in points
    Tumble = 368,
    Width = 372,
    Height = 376,
    BitsPerColor = 384,
    BitsPerPixel = 388,
    BytesPerLine = 392,
    ColorOrder = 396,
    ColorSpace = 400,
    TotalPageCount = 452,
    PrintQuality = 484,
    PageSizeName = 1732,
};

// The last string field starts at 1732 and ends at 1732 + 64 = 1796, exactly the header's end, so
// a longer field here would read past it.
constexpr qsizetype StringBytes = 64;

// The colour space codes decoded here.
enum ColorSpaceCode : quint32 {
    W = 0,
    Rgb = 1,
    Black = 3,
    Cmyk = 6,
    SGray = 18,
    SRgb = 19,
};

// A C string field: up to its first NUL, at most the field.
QByteArray stringAt(const quint8 *bytes, qsizetype at)
{
    const char *p = reinterpret_cast<const char *>(bytes + at);
    // A field without a NUL gives all 64 bytes. The bytes are copied, so the page does not depend
    // on the header buffer, which the next header overwrites.
    return QByteArray(p, qsizetype(qstrnlen(p, StringBytes)));
}

} // namespace

RasterError PwgPageHeader::read(const quint8 *bytes, const RasterLimits &limits, RasterPage &page)
{
    const quint32 width = qFromBigEndian<quint32>(bytes + Width);
    const quint32 height = qFromBigEndian<quint32>(bytes + Height);
    const quint32 xResolution = qFromBigEndian<quint32>(bytes + HwResolution);
    const quint32 yResolution = qFromBigEndian<quint32>(bytes + HwResolution + 4);
    // From here on all four values are at least 1 and within int limits, so the casts to int below
    // lose nothing.
    if (const RasterError e = limits.check(width, height, xResolution, yResolution); e != RasterError::None)
        return e;

    const quint32 space = qFromBigEndian<quint32>(bytes + ColorSpace);
    const quint32 bitsPerColor = qFromBigEndian<quint32>(bytes + BitsPerColor);
    const quint32 bitsPerPixel = qFromBigEndian<quint32>(bytes + BitsPerPixel);
    RasterColors colors;
    quint32 channels;
    switch (space) {
    case W:
    case SGray:
        colors = RasterColors::Gray;
        channels = 1;
        break;
    case Black:
        colors = RasterColors::Black;
        channels = 1;
        break;
    case Rgb:
    case SRgb:
        colors = RasterColors::Rgb;
        channels = 3;
        break;
    case Cmyk:
        colors = RasterColors::Cmyk;
        channels = 4;
        break;
    default:
        return RasterError::Unsupported;
    }
    // 1 bit only for one colour: 3- and 4-colour pixels below 8 bits pack
    // into bytes in ways no PWG writer uses.
    if (!(bitsPerColor == 8 || bitsPerColor == 16 || (bitsPerColor == 1 && channels == 1)))
        return RasterError::Unsupported;
    if (qFromBigEndian<quint32>(bytes + ColorOrder) != 0) // banded or planar
        return RasterError::Unsupported;
    // With this the largest pixel is 4 channels of 16 bits, 64 bits or 8 bytes, which is all the
    // room RasterReader has for a run's pixel.
    if (bitsPerPixel != bitsPerColor * channels)
        return RasterError::MalformedHeader;
    // Rounded up to whole bytes: 2550 pixels at 1 bit make 319 bytes, at 24 bits 7650. The product
    // is taken in 64 bits so that a large custom width limit cannot wrap it.
    const qint64 lineBytes = (qint64(width) * bitsPerPixel + 7) / 8;
    if (qint64(qFromBigEndian<quint32>(bytes + BytesPerLine)) != lineBytes)
        return RasterError::MalformedHeader;

    page.format = RasterFormat::Pwg;
    page.width = int(width);
    page.height = int(height);
    page.xResolution = int(xResolution);
    page.yResolution = int(yResolution);
    page.colors = colors;
    page.colorSpace = int(space);
    page.bitsPerColor = int(bitsPerColor);
    page.bitsPerPixel = int(bitsPerPixel);
    page.encodedBytesPerLine = lineBytes;
    // A 1-bit pixel gives 1, a byte of eight pixels; 24 bits give 3.
    page.unitBytes = int((bitsPerPixel + 7) / 8);
    page.whiteByte = colors == RasterColors::Black || colors == RasterColors::Cmyk ? 0x00 : 0xFF;

    const bool duplex = qFromBigEndian<quint32>(bytes + Duplex) != 0;
    const bool tumble = qFromBigEndian<quint32>(bytes + Tumble) != 0;
    // Tumble counts only with duplex; alone it still means one-sided.
    page.sides = !duplex ? RasterSides::OneSided
                         : tumble ? RasterSides::TwoSidedShortEdge : RasterSides::TwoSidedLongEdge;
    page.copies = qFromBigEndian<quint32>(bytes + NumCopies);
    page.orientation = qFromBigEndian<quint32>(bytes + Orientation);
    page.quality = qFromBigEndian<quint32>(bytes + PrintQuality);
    page.pageCount = qFromBigEndian<quint32>(bytes + TotalPageCount);
    page.pageWidthPoints = qFromBigEndian<quint32>(bytes + PageSize);
    page.pageHeightPoints = qFromBigEndian<quint32>(bytes + PageSize + 4);
    page.mediaType = stringAt(bytes, MediaType);
    page.pageSizeName = stringAt(bytes, PageSizeName);
    return RasterError::None;
}
