// Raster documents as IPP clients send them, PWG raster and Apple raster
// (URF), read as their bytes arrive: decoded equal, pixel for pixel, to what
// Ghostscript renders of the same pages; the same result however the bytes
// are split; the line encoding's corners by hand-made pages; the page
// headers' fields; malformed and oversized pages refused with their reason;
// a cut document told from a whole one; and the reader's memory, one band
// and one line however large the page.

#include "raster/RasterReader.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>

using Event = RasterReader::Event;
using End = RasterReader::End;
using Pages = QList<QByteArray>;

namespace {

// --- documents made by hand --------------------------------------------------

QByteArray be32(quint32 v)
{
    // Most significant byte first, as both formats' header fields are written here: 300 is 0x012C
    // and becomes 00 00 01 2C. The length is given to the array because zero bytes are part of the
    // number and must not end it.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// Takes ints, not chars, so that a test can write 0xFF or 200 in the braces without a narrowing
// error; the cast below keeps the low eight bits of each.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

// A PWG page header, by the field offsets of the format's 1796 bytes.
struct PwgHeader
{
    // The defaults make a header the reader accepts: one line of four 8-bit gray pixels at 300
    // dpi, printed once. A test changes just the fields it is about, and two bytes of line data,
    // 0x00 0x80, complete such a page.
    quint32 width = 4;
    quint32 height = 1;
    quint32 xResolution = 300;
    quint32 yResolution = 300;
    quint32 colorSpace = 18; // sGray
    quint32 bitsPerColor = 8;
    quint32 bitsPerPixel = 0; // 0: bitsPerColor times the colour space's colours
    quint32 bytesPerLine = 0; // 0: what width and depth make
    // Zero is the one order the tests expect to be read; the row for banded colours sets 1 and
    // expects Unsupported.
    quint32 colorOrder = 0;
    quint32 duplex = 0;
    quint32 tumble = 0;
    quint32 copies = 1;
    quint32 orientation = 0;
    quint32 quality = 0;
    quint32 totalPages = 0;
    quint32 pageWidth = 0;
    quint32 pageHeight = 0;
    QByteArray mediaType;
    QByteArray pageSizeName;

    QByteArray bytes() const
    {
        // Starting from zeros means that a field no test sets reads as 0 and that a name shorter
        // than its field is ended by a NUL.
        QByteArray h(1796, '\0');
        const auto put = [&](qsizetype at, quint32 v) { h.replace(at, 4, be32(v)); };
        // Replaces as many bytes as the text has, so the header keeps its 1796 bytes and later
        // offsets stay right. A name of 64 characters at 128 fills its field to the last byte and
        // leaves no NUL behind it.
        const auto putString = [&](qsizetype at, const QByteArray &s) { h.replace(at, s.size(), s); };
        // Colours for the codes the tests use: three for 1, 19 and 20, four for 6, one for any
        // other. A space of four colours that isn't listed, such as 51, needs bitsPerPixel set by
        // hand, or the header would say 8 bits where 32 are meant.
        const quint32 colours = colorSpace == 1 || colorSpace == 19 || colorSpace == 20 ? 3 : colorSpace == 6 ? 4 : 1;
        const quint32 bpp = bitsPerPixel ? bitsPerPixel : bitsPerColor * colours;
        putString(0, "PwgRaster");
        putString(128, mediaType);
        put(272, duplex);
        put(276, xResolution);
        put(280, yResolution);
        put(340, copies);
        put(344, orientation);
        put(352, pageWidth);
        put(356, pageHeight);
        put(368, tumble);
        put(372, width);
        put(376, height);
        put(384, bitsPerColor);
        put(388, bpp);
        // Rounded up to whole bytes: 17 pixels of one bit give (17 + 7) / 8 = 3. The product is
        // made in 64 bits because the test of a page 2^32 - 1 pixels wide would overflow 32 bits
        // at eight bits a pixel; its result, 4294967295, fits the field again.
        put(392, bytesPerLine ? bytesPerLine : quint32((quint64(width) * bpp + 7) / 8));
        put(396, colorOrder);
        put(400, colorSpace);
        put(420, colours);
        put(452, totalPages);
        put(484, quality);
        putString(1732, pageSizeName);
        return h;
    }
};

// An Apple raster page header: 32 bytes.
struct UrfHeader
{
    // The defaults are a valid page as in PwgHeader, but in colour: four pixels of three bytes on
    // one line. A test that turns it gray must change bitsPerPixel too, since 24 bits with a gray
    // code is refused.
    quint8 bitsPerPixel = 24;
    quint8 colorSpace = 1; // sRGB
    quint8 duplex = 1;
    quint8 quality = 4;
    quint32 width = 4;
    quint32 height = 1;
    quint32 resolution = 300;

    QByteArray bytes() const
    {
        // What is not set below, bytes 4 to 11 and 24 to 31, stays zero. The single resolution
        // written at 20 stands for both directions.
        QByteArray h(32, '\0');
        h[0] = char(bitsPerPixel);
        h[1] = char(colorSpace);
        h[2] = char(duplex);
        h[3] = char(quality);
        h.replace(12, 4, be32(width));
        h.replace(16, 4, be32(height));
        h.replace(20, 4, be32(resolution));
        return h;
    }
};

QByteArray pwg(std::initializer_list<QByteArray> pages) // each a header and its lines
{
    // Four bytes of sync word, so the first page header is at offset 4. Pages follow one another
    // with nothing between them: where one ends can be told only by decoding its lines, so a page
    // with a line missing would make the next header read as line data.
    QByteArray doc = "RaS2";
    for (const QByteArray &page : pages)
        doc += page;
    return doc;
}

QByteArray urf(quint32 pageCount, std::initializer_list<QByteArray> pages)
{
    // The length 8 takes the literal's closing NUL along, which is the eighth byte of the sync
    // word. With the four bytes of the page count the first page header is at offset 12. A count
    // of 0 stands for a writer that did not know it.
    QByteArray doc = QByteArray("UNIRAST", 8) + be32(pageCount);
    for (const QByteArray &page : pages)
        doc += page;
    return doc;
}

// Rows drawn with letters, a pixel each: W white, K black, R G B, Y yellow.
QByteArray rgbRows(const char *rows)
{
    // Three bytes a pixel and nothing for a character that is not one of the letters, so "KW"
    // gives 0 0 0 255 255 255. A mistyped letter makes the expected rows shorter instead of
    // failing here.
    QByteArray out;
    for (const char *c = rows; *c; ++c) {
        switch (*c) {
        case 'W': out += bytes({255, 255, 255}); break;
        case 'K': out += bytes({0, 0, 0}); break;
        case 'R': out += bytes({255, 0, 0}); break;
        case 'G': out += bytes({0, 255, 0}); break;
        case 'B': out += bytes({0, 0, 255}); break;
        case 'Y': out += bytes({255, 255, 0}); break;
        default: break; // '/' between rows, for the eye
        }
    }
    return out;
}

// An 8 by 8 image in 89 bytes of the line encoding PWG raster and URF
// share, as the format's public description draws it: white, yellow, blue,
// green and red runs and literals, and a line that stands for two.
const QByteArray SampleLines = bytes({
    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0x00, 0x03, 0xFF, 0xFF, 0xFF,
    0x00, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF,
    0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0x00,
    0x00, 0x02, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0x00, 0x03, 0xFF, 0xFF, 0xFF,
    0x00, 0x07, 0xFF, 0xFF, 0xFF,
    0x01, 0x07, 0xFF, 0x00, 0x00,
});
// What SampleLines must decode to, 8 rows of 24 bytes. Its first record reads: 00, the line once;
// 00 and one white pixel; 02 and three yellow; 03 and four white. Its last, 01 07 FF 00 00, is a
// run of eight red pixels used for two lines, which is why seven records make eight rows.
const QByteArray SamplePixels = rgbRows("WYYYWWWW/YBYWWWGW/YYWWWGGG/YYYWWWGW/WYYYWWWW/WWWWWWWW/RRRRRRRR/RRRRRRRR");

// --- reading -----------------------------------------------------------------

// How the bytes arrive: the size of the piece that starts at `at`.
using Pieces = std::function<qsizetype(qsizetype at)>;

Pieces wholeDocument()
{
    // More than any document holds; decode() cuts the size down to what is left, so this gives the
    // document in a single piece.
    return [](qsizetype) { return std::numeric_limits<qsizetype>::max(); };
}

Pieces byteByByte()
{
    // Puts a piece's edge between every two bytes, hence inside each header field, each count and
    // each pixel the document has.
    return [](qsizetype) { return qsizetype(1); };
}

// Random sizes from 1 to `most` (byte by byte when `most` is 1).
Pieces randomPieces(quint32 seed, int most)
{
    // A fixed seed makes a failing split come back at the next run. The generator is shared by
    // pointer because std::function copies what it holds: copies then go on with one sequence, and
    // the lambda need not be mutable.
    auto random = std::make_shared<QRandomGenerator>(seed);
    // bounded(n) gives 0 to n - 1, so adding one makes it 1 to `most`. A piece is never empty,
    // which decode() needs to get on through the document.
    return [random, most](qsizetype) { return qsizetype(random->bounded(std::max(1, most))) + 1; };
}

// What one reading of a document came to, in a form two readings can be compared in. When decode()
// gives up early, `end` and `error` keep their defaults, so a test looks at `fault` before it
// believes them.
struct Decoded
{
    QList<RasterPage> pages;
    Pages pixels; // each page's rows, one after another
    End end = End::Cut;
    RasterError error = RasterError::None;
    // Compared with the reader's own errorOffset() in the tests; -1 can't be mistaken for a fault
    // in the first byte, which is offset 0.
    qint64 errorOffset = -1;
    qint64 consumed = 0;
    // The largest heldBytes() seen after any feed, not what is held at the end.
    qsizetype mostHeld = 0;
    QString fault; // a promise of the reader's broken on the way
};

// Feeds `doc` as `pieces` say and checks on the way what the reader
// promises every caller: bytes taken within those given, NeedMore only with
// all of them taken, bands in order and within their page, held memory
// within a band, a line and a header, nothing taken after a failure.
Decoded decode(QByteArrayView doc, const Pieces &pieces, const RasterLimits &limits = {})
{
    Decoded d;
    RasterReader reader(limits);
    // Keeps the first broken promise alone, since later ones may just follow from it. The count of
    // bytes taken says where in the document to look.
    const auto broken = [&](const QString &what) {
        if (d.fault.isEmpty())
            d.fault = what + QStringLiteral(" (at byte %1)").arg(d.consumed);
    };
    // Records the peak in every case but judges it only once a page is known, as the bound is made
    // of that page's line sizes. Before the first page there is nothing to work it out from.
    const auto checkHeld = [&] {
        d.mostHeld = std::max(d.mostHeld, reader.heldBytes());
        if (d.pages.isEmpty())
            return;
        const RasterPage &page = reader.page();
        // The three things the reader may keep at once: a full band of decoded rows, one line
        // still encoded, and a header in the making. The product is made in qsizetype, as a large
        // page's band could be more than an int holds.
        const qsizetype bound = qsizetype(reader.bandRows()) * page.bytesPerLine() + page.encodedBytesPerLine
            + RasterReader::HeaderBytes;
        if (reader.heldBytes() > bound)
            broken(QStringLiteral("holds %1 bytes, more than %2").arg(reader.heldBytes()).arg(bound));
    };

    bool failed = false;
    qsizetype at = 0;
    while (!failed) {
        // The last piece is cut to what is left. An empty document gives a size of 0 and is still
        // fed once, so a reader that has seen nothing at all is asked for its end as well.
        const qsizetype size = std::min(pieces(at), doc.size() - at);
        QByteArrayView rest = doc.sliced(at, size);
        at += size;
        // One piece can hold several events, so the rest of it is fed again until the reader has
        // no more use for it. A step that reports a page or a band may leave bytes untaken, and
        // may also come without taking any.
        for (;;) {
            const RasterReader::Step step = reader.feed(rest);
            // Checked before the slicing below, which must not go beyond the view. After such a
            // count the position is unknown, so the reading stops here.
            if (step.consumed < 0 || step.consumed > rest.size()) {
                broken(QStringLiteral("took %1 of %2 bytes").arg(step.consumed).arg(rest.size()));
                return d;
            }
            rest = rest.sliced(step.consumed);
            d.consumed += step.consumed;
            // Held against a count of our own because errorOffset() is given in the same terms:
            // were offset() to start again with each piece, the offsets of faults would depend on
            // how the document was split.
            if (d.consumed != reader.offset())
                broken(QStringLiteral("offset %1 is not the bytes taken").arg(reader.offset()));
            checkHeld();
            // Only this event ends the work on a piece. Were bytes left over at this point they
            // would be lost, as the next round starts with a new piece; that is why leftovers
            // count as a fault.
            if (step.event == Event::NeedMore) {
                if (!rest.isEmpty())
                    broken(QStringLiteral("asks for more with bytes left"));
                break;
            }
            if (step.event == Event::Failed) {
                failed = true;
                break;
            }
            if (step.event == Event::PageStart) {
                // Measured by what has been collected: the last page must have its full height in
                // rows before another may start. The first page has none before it.
                const bool lastWhole = d.pages.isEmpty()
                    || d.pixels.last().size() == d.pages.last().bytesPerLine() * d.pages.last().height;
                if (!lastWhole)
                    broken(QStringLiteral("a page starts before the last one ended"));
                d.pages.append(reader.page());
                d.pixels.append(QByteArray());
                // Numbers start at 1 and the page was appended just above, so the number equals
                // the size of the list: the second page is number 2 when the list holds two.
                if (reader.page().number != d.pages.size())
                    broken(QStringLiteral("page numbered %1").arg(reader.page().number));
                if (reader.pages() != d.pages.size())
                    broken(QStringLiteral("pages() says %1").arg(reader.pages()));
                // A second time for this step, because the call before the events ran while the
                // list was still without this page; for a document's first page it could not apply
                // the bound then.
                checkHeld();
                continue;
            }
            // Without this the lookups of the last page and its pixels would reach into empty
            // lists.
            if (d.pages.isEmpty()) {
                broken(QStringLiteral("a band before any page"));
                return d;
            }
            const RasterPage &page = d.pages.last();
            const RasterReader::Band band = reader.band();
            QByteArray &pixels = d.pixels.last();
            // The rows collected so far are also the number of the line the next band has to start
            // with, counted from 0.
            const qsizetype linesSoFar = pixels.size() / page.bytesPerLine();
            if (band.firstLine != linesSoFar || band.lines < 1 || band.lines > reader.bandRows()
                || band.bytesPerLine != page.bytesPerLine() || band.bytes.size() != band.lines * band.bytesPerLine
                || band.firstLine + band.lines > page.height
                || band.endsPage != (band.firstLine + band.lines == page.height)
                || band.line(band.lines - 1).size() != page.bytesPerLine()) {
                broken(QStringLiteral("band of %1 lines from %2, %3 bytes a line, on page %4 (%5 lines so far)")
                           .arg(band.lines)
                           .arg(band.firstLine)
                           .arg(band.bytesPerLine)
                           .arg(page.number)
                           .arg(linesSoFar));
                return d;
            }
            // Copied, as the band gives a view only and its bytes need not outlast the next feed.
            pixels += band.bytes.toByteArray();
        }
        // Asked after the piece was fed and not in the loop's condition, which is what gives an
        // empty document its one feed.
        if (at == doc.size())
            break;
    }
    // Read once no bytes are left or the reader has failed. End is the reader's own word on
    // whether the document is whole, so it must be asked after the last piece, not at some event.
    d.end = reader.end();
    d.error = reader.error();
    d.errorOffset = reader.errorOffset();
    // The failure shows in three places, the last event, end() and error(), and a caller may look
    // at any of them, so they must agree both when there was a fault and when there was none.
    if (failed != (d.end == End::Failed) || failed != (d.error != RasterError::None))
        broken(QStringLiteral("end, error and the last event disagree"));
    if (failed) {
        // The bytes offered are of no matter: a reader that has failed must take none of them and
        // say Failed again, or a caller that feeds on would get pages out of a broken document.
        const RasterReader::Step after = reader.feed("more");
        if (after.consumed != 0 || after.event != Event::Failed)
            broken(QStringLiteral("takes bytes after failing"));
    }
    return d;
}

QString describe(const RasterPage &p)
{
    // One string for all the fields, so that a single comparison covers them and a failure shows
    // both pages in full. Each arg() fills the lowest marker left, so the calls must keep the
    // order of the numbers. Enumerators are printed as their integers, which is how
    // readsPageFields_data() spells them.
    return QStringLiteral("%1 page %2: %3x%4 at %5x%6 dpi, colours %7 (code %8), %9/%10 bits, line %11 bytes "
                          "in units of %12, white %13; sides %14, copies %15, orientation %16, quality %17, "
                          "of %18 pages, %19x%20 points, media \"%21\", size \"%22\"")
        .arg(p.format == RasterFormat::Pwg ? QStringLiteral("PWG") : QStringLiteral("URF"))
        .arg(p.number)
        .arg(p.width)
        .arg(p.height)
        .arg(p.xResolution)
        .arg(p.yResolution)
        .arg(int(p.colors))
        .arg(p.colorSpace)
        .arg(p.bitsPerColor)
        .arg(p.bitsPerPixel)
        .arg(p.encodedBytesPerLine)
        .arg(p.unitBytes)
        .arg(int(p.whiteByte))
        .arg(int(p.sides))
        .arg(p.copies)
        .arg(p.orientation)
        .arg(p.quality)
        .arg(p.pageCount)
        .arg(p.pageWidthPoints)
        .arg(p.pageHeightPoints)
        .arg(QString::fromLatin1(p.mediaType))
        .arg(QString::fromLatin1(p.pageSizeName));
}

// Whether two readings are the same: pages, pixels, end and where it ended.
QString difference(const Decoded &a, const Decoded &b)
{
    // First, because the loop below uses one index for both lists.
    if (a.pages.size() != b.pages.size())
        return QStringLiteral("%1 pages against %2").arg(a.pages.size()).arg(b.pages.size());
    for (qsizetype i = 0; i < a.pages.size(); ++i) {
        if (describe(a.pages[i]) != describe(b.pages[i]))
            return describe(a.pages[i]) + QStringLiteral(" against ") + describe(b.pages[i]);
        if (a.pixels[i] != b.pixels[i])
            return QStringLiteral("the pixels of page %1 differ").arg(i + 1);
    }
    // Where a reading ended counts as much as its pixels: a fault must be found at the same byte,
    // with the same number taken, however the document was split. The peak of held memory is left
    // out, as this also compares readings with bands of different sizes.
    if (a.end != b.end || a.error != b.error || a.errorOffset != b.errorOffset || a.consumed != b.consumed)
        return QStringLiteral("ends %1/%2 at %3 after %4 bytes against %5/%6 at %7 after %8 bytes")
            .arg(int(a.end))
            .arg(int(a.error))
            .arg(a.errorOffset)
            .arg(a.consumed)
            .arg(int(b.end))
            .arg(int(b.error))
            .arg(b.errorOffset)
            .arg(b.consumed);
    return {};
}

// --- Ghostscript -------------------------------------------------------------

// The pages used with every device: colour patches, ramps, text, thin
// lines, a page of another size (125 by 75 pixels at 75 dpi: odd both
// ways) and a blank page. Sizes are whole pixels at the resolutions used,
// so every device puts the page at the same place.
const QByteArray ColourPages = R"(%!PS
<< /PageSize [144 96] >> setpagedevice
/patch { setrgbcolor rectfill } def
8 60 24 24 1 0 0 patch
36 60 24 24 0 1 0 patch
64 60 24 24 0 0 1 patch
92 60 24 24 1 1 0 patch
120 60 16 24 0 1 1 patch
0 1 127 { dup 2 mul 255 div setgray 8 add 8 1 20 rectfill } for
0 1 127 { dup 2 mul 255 div 0 1 index 1 exch sub setrgbcolor 8 add 30 1 20 rectfill } for
/Helvetica findfont 11 scalefont setfont 0 0 0 setrgbcolor 10 84 moveto (Vellomar 0123) show
showpage
<< /PageSize [120 72] >> setpagedevice
0.2 setlinewidth 0 0 0 setrgbcolor
0 4 120 { 0 moveto 120 72 lineto stroke } for
51 255 div 102 255 div 153 255 div setrgbcolor 20 20 40 10 rectfill
showpage
showpage
)";

// The same for gray pages, in even levels only: the gray image devices
// round odd ones down where the raster devices do not.
const QByteArray GrayPages = R"(%!PS
<< /PageSize [144 96] >> setpagedevice
/patch { 255 div setgray rectfill } def
8 60 24 24 52 patch
36 60 24 24 102 patch
64 60 24 24 154 patch
92 60 24 24 204 patch
120 60 16 24 250 patch
0 1 127 { dup 2 mul 255 div setgray 8 add 8 1 20 rectfill } for
0 1 127 { dup 254 exch 2 mul sub 255 div setgray 8 add 30 1 20 rectfill } for
/Helvetica findfont 11 scalefont setfont 0 setgray 10 84 moveto (Vellomar 0123) show
showpage
<< /PageSize [120 72] >> setpagedevice
0.2 setlinewidth 0 setgray
0 4 120 { 0 moveto 120 72 lineto stroke } for
76 255 div setgray 20 20 40 10 rectfill
showpage
showpage
)";

QString ghostscript()
{
    // Empty when there is no gs on the PATH, which is how the tests learn that they have to do
    // without it.
    return QStandardPaths::findExecutable(QStringLiteral("gs"));
}

// Renders `postscript` through Ghostscript: the output file, or with
// `perPage` one file a page. Empty when it fails.
Pages render(const QByteArray &postscript, const QStringList &arguments, bool perPage = false)
{
    // Deleted with its files when this returns, so what is handed back is the files' contents and
    // not their paths.
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.ps"));
    writeFile(input, postscript);
    QProcess gs;
    // Ghostscript's messages come through either channel; merged, they all show up in the warning
    // below.
    gs.setProcessChannelMode(QProcess::MergedChannels);
    gs.start(ghostscript(),
             QStringList{QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                         QStringLiteral("-dSAFER"),
                         QStringLiteral("-sOutputFile=") + dir.filePath(perPage ? "page-%03d" : "out")}
                 + arguments + QStringList{input});
    // False from waitForFinished covers both a program that did not start and one still running
    // after five minutes. Exit status and code are looked at separately, since a crash has no
    // meaningful code.
    if (!gs.waitForFinished(300000) || gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0) {
        qWarning("gs %s: %s", qPrintable(arguments.join(' ')), gs.readAll().constData());
        return {};
    }
    Pages out;
    if (!perPage)
        return {readFile(dir.filePath(QStringLiteral("out")))};
    // Ghostscript puts the page's number in place of %03d, starting with page-001. Counting up to
    // the first name that does not exist finds all the pages without knowing beforehand how many
    // there are.
    for (int page = 1; QFile::exists(dir.filePath(QString::asprintf("page-%03d", page))); ++page)
        out.append(readFile(dir.filePath(QString::asprintf("page-%03d", page))));
    return out;
}

QByteArray renderDocument(const QByteArray &postscript, const QStringList &arguments)
{
    // A failed rendering becomes an empty document. The tests check for that first, so that it
    // shows as such and not as an odd result of the reader's.
    const Pages out = render(postscript, arguments);
    return out.isEmpty() ? QByteArray() : out.first();
}

// A picture from Ghostscript's image devices, as the reader's rows: P4
// (1 bit, set is black), P5 gray, P6 RGB, P7 CMYK made RGB by the reader's
// naive rule.
struct Picture
{
    // The rows are kept the way the reader gives them, one byte a sample with 255 for white and no
    // padding at a row's end, so that the two can be compared byte by byte.
    int width = 0;
    int height = 0;
    QByteArray rows;
};

// The header of a PNM file: its tokens up to the one whitespace byte
// before the samples.
qsizetype pnmHeader(const QByteArray &file, int count, QList<QByteArray> &tokens)
{
    // Tokens may be parted by any whitespace, and a line that starts with # between them is a
    // comment to skip. `count` is how many the kind of file has, and it has to be right: the
    // samples follow at once, and asking for one more would read them as text.
    qsizetype at = 0;
    while (tokens.size() < count && at < file.size()) {
        if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n')
                ++at;
        } else if (QChar(file[at]).isSpace()) {
            ++at;
        } else {
            const qsizetype start = at;
            while (at < file.size() && !QChar(file[at]).isSpace())
                ++at;
            tokens.append(file.mid(start, at - start));
        }
    }
    // The loop stops on the whitespace after the last token and exactly one such byte is skipped,
    // as the next may be a sample that happens to equal a space. In "P5\n150 100\n255\n" the last
    // token ends at 14, so the samples start at 15.
    return at + 1;
}

quint8 lessInk(int ink, int black)
{
    // The light the ink leaves times the light black leaves, with 127 added so that the division
    // rounds to the nearest. Ink 64 under black 64: (191 * 191 + 127) / 255 = 143. No ink at all
    // gives 255, and full ink or full black gives 0.
    return quint8(((255 - ink) * (255 - black) + 127) / 255);
}

Picture readPicture(const QByteArray &file)
{
    Picture p;
    QList<QByteArray> tokens;
    // This kind has named header lines instead of bare tokens, so it is read apart from the
    // others. Its samples have four inks a pixel and come out as three bytes.
    if (file.startsWith("P7")) {
        // WIDTH, HEIGHT, DEPTH 4, MAXVAL 255, TUPLTYPE CMYK, ENDHDR
        const qsizetype end = file.indexOf("ENDHDR\n");
        for (const QByteArray &line : file.left(end).split('\n')) {
            if (line.startsWith("WIDTH "))
                p.width = line.mid(6).toInt();
            if (line.startsWith("HEIGHT "))
                p.height = line.mid(7).toInt();
        }
        // The 7 is the length of "ENDHDR\n"; the samples start right after it.
        const QByteArray cmyk = file.mid(end + 7);
        // Steps through whole pixels. C, M and Y each become one of R, G and B, and K, the fourth
        // byte, darkens all three.
        for (qsizetype i = 0; i + 3 < cmyk.size(); i += 4) {
            const int k = quint8(cmyk[i + 3]);
            for (int c = 0; c < 3; ++c)
                p.rows += char(lessInk(quint8(cmyk[i + c]), k));
        }
        return p;
    }
    // A bitmap's header has no largest value, so it has three tokens (kind, width, height) where
    // the other kinds have four.
    const bool bits = file.startsWith("P4");
    const qsizetype start = pnmHeader(file, bits ? 3 : 4, tokens);
    // Too short for a size: the picture stays 0 by 0 and pictureDifference() reports that, since
    // no page has such a size.
    if (tokens.size() < 3)
        return p;
    p.width = tokens[1].toInt();
    p.height = tokens[2].toInt();
    const QByteArray samples = file.mid(start);
    if (!bits) {
        p.rows = samples;
        return p;
    }
    // Each row of a bitmap starts in a new byte, so ten pixels take two bytes and the last six
    // bits are padding. Working out the place of each pixel from its row, as below, leaves the
    // padding out.
    const qsizetype rowBytes = (p.width + 7) / 8;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // The leftmost pixel is the high bit: pixel 10 is in the row's byte 1, shifted down by
            // 7 - 2 = 5. A set bit is ink and becomes 0, a clear one 255.
            const bool set = (quint8(samples[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
            p.rows += char(set ? 0 : 255);
        }
    return p;
}

// Where a decoded page first differs from Ghostscript's picture of it.
QString pictureDifference(const RasterPage &page, const QByteArray &pixels, const Picture &picture)
{
    // The sizes are compared before the samples because the loop below uses one index for both and
    // names places by the page's width.
    if (page.width != picture.width || page.height != picture.height)
        return QStringLiteral("page %1 is %2x%3, the picture %4x%5")
            .arg(page.number)
            .arg(page.width)
            .arg(page.height)
            .arg(picture.width)
            .arg(picture.height);
    if (pixels.size() != picture.rows.size())
        return QStringLiteral("page %1 has %2 bytes, the picture %3")
            .arg(page.number)
            .arg(pixels.size())
            .arg(picture.rows.size());
    for (qsizetype i = 0; i < pixels.size(); ++i)
        if (pixels[i] != picture.rows[i]) {
            // Turns the place in the bytes into one on the page. In an RGB page 4 pixels wide,
            // byte 17 is pixel 5, so column 1 of row 1, and sample 2, the blue one.
            const qsizetype pixel = i / page.bytesPerPixel();
            return QStringLiteral("page %1 at (%2, %3), sample %4: %5, Ghostscript %6")
                .arg(page.number)
                .arg(pixel % page.width)
                .arg(pixel / page.width)
                .arg(i % page.bytesPerPixel())
                .arg(quint8(pixels[i]))
                .arg(quint8(picture.rows[i]));
        }
    return {};
}

QStringList colourArgs(const char *device, int space, int bits, int dpi)
{
    // The resolution has to stay second: decodesGhostscriptDocuments() takes it from there to know
    // what the header should say.
    return {QStringLiteral("-sDEVICE=") + QLatin1String(device), QStringLiteral("-r%1").arg(dpi),
            QStringLiteral("-dcupsColorSpace=%1").arg(space), QStringLiteral("-dcupsBitsPerColor=%1").arg(bits)};
}

} // namespace

// Holds the reader to two kinds of evidence: documents and pictures made by Ghostscript, and small
// pages made by hand whose pixels can be worked out on paper. Almost every test goes through
// decode(), which checks the reader's promises along the way; the memory test drives the reader
// itself, because it must not collect the page.
class RasterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void decodesGhostscriptDocuments_data();
    void decodesGhostscriptDocuments();
    void everySplitReadsTheSame_data();
    void everySplitReadsTheSame();
    void decodesLineEncoding_data();
    void decodesLineEncoding();
    void readsPageFields_data();
    void readsPageFields();

    void refusesMalformedDocuments_data();
    void refusesMalformedDocuments();
    void limitsAtTheirEdges_data();
    void limitsAtTheirEdges();
    void tellsCutDocumentsFromWholeOnes_data();
    void tellsCutDocumentsFromWholeOnes();

    void bandMemoryStaysBounded();

private:
    // Set in initTestCase(), which runs before any of the data functions, so those can use it to
    // leave out rows that need Ghostscript. The tests made by hand run without it.
    bool m_haveGhostscript = false;
};

void RasterTest::initTestCase()
{
    m_haveGhostscript = !ghostscript().isEmpty();
}

// --- Ghostscript's documents -------------------------------------------------

void RasterTest::decodesGhostscriptDocuments_data()
{
    QTest::addColumn<QByteArray>("postscript");
    QTest::addColumn<QStringList>("arguments");
    // The device's name and its resolution argument in one string with a space between; the test
    // splits it into the two.
    QTest::addColumn<QString>("pictureDevice");
    QTest::addColumn<RasterFormat>("format");
    QTest::addColumn<int>("colorSpace"); // as the header says it
    QTest::addColumn<RasterColors>("colors");
    QTest::addColumn<int>("bitsPerColor");

    // One row for each kind of page. `space` is what Ghostscript is asked for and `headerSpace`
    // what the page's header must then say. For PWG they are the same, while URF has codes of its
    // own: 19 becomes 1, 18 becomes 0, 1 becomes 5 and 0 becomes 4.
    struct Row
    {
        const char *name;
        const char *device;
        int space; // Ghostscript's cupsColorSpace
        int bits;
        int dpi;
        RasterFormat format;
        int headerSpace;
        RasterColors colors;
    };
    const Row rows[] = {
        {"PWG sRGB 8, 75 dpi", "pwgraster", 19, 8, 75, RasterFormat::Pwg, 19, RasterColors::Rgb},
        {"PWG sRGB 8, 300 dpi (pages over several bands)", "pwgraster", 19, 8, 300, RasterFormat::Pwg, 19,
         RasterColors::Rgb},
        {"PWG RGB 8, 150 dpi", "pwgraster", 1, 8, 150, RasterFormat::Pwg, 1, RasterColors::Rgb},
        {"PWG sRGB 16", "pwgraster", 19, 16, 75, RasterFormat::Pwg, 19, RasterColors::Rgb},
        {"PWG CMYK 8", "pwgraster", 6, 8, 75, RasterFormat::Pwg, 6, RasterColors::Cmyk},
        {"PWG CMYK 16", "pwgraster", 6, 16, 75, RasterFormat::Pwg, 6, RasterColors::Cmyk},
        {"PWG sGray 8", "pwgraster", 18, 8, 75, RasterFormat::Pwg, 18, RasterColors::Gray},
        {"PWG sGray 8, 300 dpi", "pwgraster", 18, 8, 300, RasterFormat::Pwg, 18, RasterColors::Gray},
        {"PWG W 8", "pwgraster", 0, 8, 75, RasterFormat::Pwg, 0, RasterColors::Gray},
        {"PWG sGray 16", "pwgraster", 18, 16, 75, RasterFormat::Pwg, 18, RasterColors::Gray},
        {"PWG black 8", "pwgraster", 3, 8, 75, RasterFormat::Pwg, 3, RasterColors::Black},
        {"PWG black 16", "pwgraster", 3, 16, 150, RasterFormat::Pwg, 3, RasterColors::Black},
        {"PWG black 1", "pwgraster", 3, 1, 150, RasterFormat::Pwg, 3, RasterColors::Black},
        {"URF sRGB 8", "urf", 19, 8, 75, RasterFormat::Urf, 1, RasterColors::Rgb},
        {"URF sRGB 8, 300 dpi", "urf", 19, 8, 300, RasterFormat::Urf, 1, RasterColors::Rgb},
        {"URF RGB 8", "urf", 1, 8, 75, RasterFormat::Urf, 5, RasterColors::Rgb},
        {"URF sRGB 16", "urf", 19, 16, 75, RasterFormat::Urf, 1, RasterColors::Rgb},
        {"URF CMYK 8", "urf", 6, 8, 75, RasterFormat::Urf, 6, RasterColors::Cmyk},
        {"URF sGray 8", "urf", 18, 8, 75, RasterFormat::Urf, 0, RasterColors::Gray},
        {"URF sGray 8, 150 dpi", "urf", 18, 8, 150, RasterFormat::Urf, 0, RasterColors::Gray},
        {"URF W 8", "urf", 0, 8, 75, RasterFormat::Urf, 4, RasterColors::Gray},
        {"URF sGray 16", "urf", 18, 16, 75, RasterFormat::Urf, 0, RasterColors::Gray},
    };
    for (const Row &r : rows) {
        // Black at 8 or 16 bits is a gray picture with its scale turned round, so it is drawn from
        // the gray pages. Black at one bit is not: it uses the colour pages and is compared with a
        // bitmap device, where both sides have pure black and white.
        const bool gray = r.colors == RasterColors::Gray || (r.colors == RasterColors::Black && r.bits > 1);
        const char *picture = r.colors == RasterColors::Cmyk ? "pamcmyk32"
            : r.bits == 1                                    ? "pbmraw"
            : gray                                           ? "pgmraw"
                                                             : "ppmraw";
        // The picture is made at the page's own resolution but with eight bits or one bit a
        // sample, also for the 16-bit rows: those match only if the reader brings 16 bits down to
        // the 8 Ghostscript would have written.
        QTest::newRow(r.name) << (gray ? GrayPages : ColourPages) << colourArgs(r.device, r.space, r.bits, r.dpi)
                              << QString::fromLatin1(picture) + QStringLiteral(" -r%1").arg(r.dpi) << r.format
                              << r.headerSpace << r.colors << r.bits;
    }
}

// The same PostScript goes through Ghostscript twice, once as a raster document that the reader
// decodes and once as plain pictures, one file a page. Neither comes from this program, so a
// mistake the reader makes can't hide in the expected pixels.
void RasterTest::decodesGhostscriptDocuments()
{
    QFETCH(QByteArray, postscript);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pictureDevice);
    QFETCH(RasterFormat, format);
    QFETCH(int, colorSpace);
    QFETCH(RasterColors, colors);
    QFETCH(int, bitsPerColor);
    if (!m_haveGhostscript)
        QSKIP("no gs (scripts/install-deps.sh installs ghostscript)");

    const QByteArray doc = renderDocument(postscript, arguments);
    const QStringList picture = pictureDevice.split(' ');
    const Pages pictures = render(postscript, {"-sDEVICE=" + picture[0], picture[1]}, true);
    QVERIFY(!doc.isEmpty());
    // Both page sets have three showpage operators, the last for a blank page. A missing file
    // would otherwise only show as an index out of range further down.
    QCOMPARE(pictures.size(), 3);

    const Decoded d = decode(doc, wholeDocument());
    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    QCOMPARE(d.error, RasterError::None);
    QCOMPARE(d.end, End::Complete);
    // The reader must take the document to its last byte: nothing that Ghostscript writes may be
    // left over after the last page.
    QCOMPARE(d.consumed, doc.size());
    QCOMPARE(d.pages.size(), 3);
    for (qsizetype i = 0; i < d.pages.size(); ++i) {
        const RasterPage &page = d.pages[i];
        QCOMPARE(page.format, format);
        QCOMPARE(page.colorSpace, colorSpace);
        QCOMPARE(page.colors, colors);
        QCOMPARE(page.bitsPerColor, bitsPerColor);
        // The second argument is "-r75" or the like; without its first two characters it is the
        // number.
        QCOMPARE(page.xResolution, arguments[1].mid(2).toInt());
        const QString diff = pictureDifference(page, d.pixels[i], readPicture(pictures[i]));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
    // The second page's own size: 120 by 72 points.
    QCOMPARE(d.pages[1].width, 120 * d.pages[1].xResolution / 72);
    // Multiplied before dividing, as 75 / 72 in integers would be 1: the height is 72 * 75 / 72 =
    // 75 pixels and the width above 120 * 75 / 72 = 125. The first page is larger, so a reader
    // that kept its size would fail here.
    QCOMPARE(d.pages[1].height, 72 * d.pages[1].yResolution / 72);
}

void RasterTest::everySplitReadsTheSame_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("mostPiece"); // 1: byte by byte
    QTest::addColumn<int>("bandLines");
    // Each document of this test is rendered by Ghostscript or starts with one that is, so without
    // it there are no rows to add.
    if (!m_haveGhostscript)
        return;

    // At 36 dpi a page is at most 72 by 48 pixels, small enough to feed one byte at a time. The
    // larger documents below are split at random instead.
    const QByteArray smallPwg = renderDocument(ColourPages, colourArgs("pwgraster", 19, 8, 36));
    const QByteArray smallUrf = renderDocument(GrayPages, colourArgs("urf", 18, 8, 36));
    const QByteArray pwg150 = renderDocument(ColourPages, colourArgs("pwgraster", 19, 8, 150));
    const QByteArray urf150 = renderDocument(ColourPages, colourArgs("urf", 19, 8, 150));
    const QByteArray gray1 = renderDocument(GrayPages, colourArgs("pwgraster", 3, 1, 300));
    // A good page, then one whose second line's run goes past its end.
    const QByteArray faulty = smallPwg + PwgHeader{}.bytes() + bytes({0x00, 0x02, 0x10, 0x01, 0x20}); // 3 + 2 of 4
    QTest::newRow("PWG, byte by byte") << smallPwg << 1 << 256;
    QTest::newRow("URF, byte by byte") << smallUrf << 1 << 256;
    // Five does not divide the 48 lines of the first page, so its last band is a short one, and
    // records that repeat a line fall across band edges.
    QTest::newRow("PWG, byte by byte, bands of 5 lines") << smallPwg << 1 << 5;
    QTest::newRow("PWG 150 dpi, random pieces") << pwg150 << 3000 << 256;
    QTest::newRow("PWG 150 dpi, random small pieces, bands of 7 lines") << pwg150 << 40 << 7;
    QTest::newRow("URF 150 dpi, random pieces") << urf150 << 3000 << 256;
    QTest::newRow("URF 150 dpi, random small pieces, bands of 1 line") << urf150 << 20 << 1;
    QTest::newRow("PWG 1 bit, random pieces") << gray1 << 500 << 100;
    // The document ends in a fault after three good pages. Pages, pixels, kind of error and offset
    // must come out the same however it is split, not just those of a document that can be read to
    // its end.
    QTest::newRow("a fault after a good page, byte by byte") << faulty << 1 << 256;
    QTest::newRow("a fault after a good page, random pieces") << faulty << 100 << 3;
}

void RasterTest::everySplitReadsTheSame()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, mostPiece);
    QFETCH(int, bandLines);
    if (!m_haveGhostscript)
        QSKIP("no gs (scripts/install-deps.sh installs ghostscript)");
    // Catches a rendering that failed; the reader would call an empty document cut, which is not
    // what is tested here.
    QVERIFY(!doc.isEmpty());

    RasterLimits limits;
    limits.bandLines = bandLines;
    const Decoded whole = decode(doc, wholeDocument(), limits);
    QVERIFY2(whole.fault.isEmpty(), qPrintable(whole.fault));
    // The three pages Ghostscript made, and a fourth that was started where the document ends in a
    // fault.
    QVERIFY(whole.pages.size() >= 3);
    // And the bands' size does not change the pixels either.
    const Decoded wideBands = decode(doc, wholeDocument());
    // `whole` was read with the row's own band size and the other with the default one, and
    // neither the pixels nor the place where the reading ended may depend on that.
    QCOMPARE(difference(whole, wideBands), QString());

    // Byte by byte there is just one way to split, so one round is enough; random pieces get five
    // rounds, each with its own seed.
    for (quint32 seed = 1; seed <= (mostPiece == 1 ? 1u : 5u); ++seed) {
        const Decoded split = decode(doc, mostPiece == 1 ? byteByByte() : randomPieces(seed, mostPiece), limits);
        QVERIFY2(split.fault.isEmpty(), qPrintable(split.fault));
        QCOMPARE(difference(split, whole), QString());
    }
}

// --- the line encoding, by hand ----------------------------------------------

void RasterTest::decodesLineEncoding_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("bandLines");
    QTest::addColumn<Pages>("pixels"); // each page's rows

    // A header for pages of one colour. As it stands it is gray, where 255 is white; with space 3
    // the samples are ink, so the same bytes decode the other way round.
    const auto gray = [](quint32 width, quint32 height, quint32 space = 18, quint32 bits = 8) {
        PwgHeader h;
        h.width = width;
        h.height = height;
        h.colorSpace = space;
        h.bitsPerColor = bits;
        return h.bytes();
    };
    PwgHeader sample;
    sample.width = 8;
    sample.height = 8;
    sample.colorSpace = 19;
    UrfHeader urfSample;
    urfSample.width = 8;
    urfSample.height = 8;

    // The two formats differ in their headers but share the line encoding, so the same line bytes
    // must give the same pixels in both.
    QTest::newRow("PWG sRGB: the sample image") << pwg({sample.bytes() + SampleLines}) << 256 << Pages{SamplePixels};
    QTest::newRow("URF sRGB: the sample image") << urf(1, {urfSample.bytes() + SampleLines}) << 256
                                                << Pages{SamplePixels};
    // Three does not divide eight, so the last band has two lines. They are the two red ones,
    // which come from a single record.
    QTest::newRow("the sample image in bands of 3 lines") << pwg({sample.bytes() + SampleLines}) << 3
                                                          << Pages{SamplePixels};
    // Its last line record stands for lines 7 and 8: one in each band.
    QTest::newRow("the sample image, a repeated line over a band's edge")
        << urf(1, {urfSample.bytes() + SampleLines}) << 7 << Pages{SamplePixels};

    // The largest counts there are: 0x7F is a run of 127 + 1 = 128 pixels, and 0x81 a literal of
    // 257 - 129 = 128 pixels, which here count from 0 to 127. Together they fill the 256 pixels of
    // the line exactly.
    QTest::newRow("longest run and longest literal")
        << pwg({gray(256, 1) + bytes({0x00, 0x7F, 0x11, 0x81}) + [] {
                    QByteArray b;
                    for (int i = 0; i < 128; ++i)
                        b += char(i);
                    return b;
                }()})
        << 256 << Pages{QByteArray(128, 0x11) + [] {
                           QByteArray b;
                           for (int i = 0; i < 128; ++i)
                               b += char(i);
                           return b;
                       }()};
    // The first byte of a record says how many more times its line is used: FF, FF and 57 make 256
    // + 256 + 88 = 600 lines. In bands of 100 each of the long records goes on through several
    // bands, so the reader must remember both the line and how many are still due. The pixels are
    // a literal of two, a run of two and white.
    QTest::newRow("one line for 256, then more, over band edges")
        << pwg({gray(2, 600) + bytes({0xFF, 0xFF, 0x01, 0x02, 0xFF, 0x01, 0x03, 0x57, 0x80})}) << 100
        << Pages{bytes({1, 2}).repeated(256) + QByteArray(256 * 2, 3) + QByteArray(88 * 2, char(255))};

    // 0x80 is neither a run nor a literal: it makes the rest of the line white. Here a run of two
    // zeros comes first, and the two pixels that are left become 255.
    QTest::newRow("white to the line's end, gray") << pwg({gray(4, 1) + bytes({0x00, 0x01, 0x00, 0x80})}) << 256
                                                   << Pages{bytes({0, 0, 255, 255})};
    // 0x80 as a line's first code, with nothing before it. The literal on the second line shows
    // that the reader starts the next record at the right byte.
    QTest::newRow("white for a whole line") << pwg({gray(3, 2) + bytes({0x00, 0x80, 0x00, 0xFE, 1, 2, 3})}) << 256
                                            << Pages{bytes({255, 255, 255, 1, 2, 3})};
    // White is 0 in the encoded line here, since the samples are ink, and comes out as 255.
    // Filling with 255 before the turn to gray would give black instead.
    QTest::newRow("white to the line's end, black is ink")
        << pwg({gray(4, 1, 3) + bytes({0x00, 0x01, 0xFF, 0x80})}) << 256 << Pages{bytes({0, 0, 255, 255})};
    QTest::newRow("white to the line's end, CMYK")
        << pwg({[] {
                    PwgHeader h;
                    // Two pixels of four bytes. The first is full black ink alone and decodes to 0
                    // 0 0; the rest of the line is filled with no ink, which is white.
                    h.width = 2;
                    h.colorSpace = 6;
                    return h.bytes();
                }()
                + bytes({0x00, 0x00, 0, 0, 0, 255, 0x80})})
        << 256 << Pages{rgbRows("KW")};
    QTest::newRow("white to the line's end, URF CMYK")
        << urf(1, {[] {
                       // The same line bytes as in the PWG row before it; only the way the header
                       // says 32 bits of CMYK is different.
                       UrfHeader h;
                       h.bitsPerPixel = 32;
                       h.colorSpace = 6;
                       h.width = 2;
                       return h.bytes();
                   }()
                   + bytes({0x00, 0x00, 0, 0, 0, 255, 0x80})})
        << 256 << Pages{rgbRows("KW")};
    QTest::newRow("white to the line's end, URF gray")
        << urf(0, {[] {
                       UrfHeader h;
                       h.bitsPerPixel = 8;
                       h.colorSpace = 0;
                       h.width = 3;
                       return h.bytes();
                   }()
                   + bytes({0x00, 0x00, 0x07, 0x80})})
        << 256 << Pages{bytes({7, 255, 255})};

    // The first pixel in a byte's high bit; 10 pixels in 2 bytes.
    QTest::newRow("black at 1 bit") << pwg({gray(10, 1, 3, 1) + bytes({0x00, 0xFF, 0xA0, 0xC0})}) << 256
                                    << Pages{bytes({0, 255, 0, 255, 255, 255, 255, 255, 0, 0})};
    // At one bit the codes count bytes, not pixels: FF is a literal of two bytes, A0 C0, bits 1010
    // 0000 11. In this colour space a 1 is white, so the result is the opposite of the row before.
    // The six bits after the tenth pixel are padding and must not appear.
    QTest::newRow("sGray at 1 bit") << pwg({gray(10, 1, 18, 1) + bytes({0x00, 0xFF, 0xA0, 0xC0})}) << 256
                                    << Pages{bytes({255, 0, 255, 0, 0, 0, 0, 0, 255, 255})};
    // A run of one byte, eight black pixels, then white to the end. Two pixels are left of the
    // line's second byte, and just those two come out.
    QTest::newRow("black at 1 bit, white to the end") << pwg({gray(10, 1, 3, 1) + bytes({0x00, 0x00, 0xFF, 0x80})})
                                                      << 256 << Pages{bytes({0, 0, 0, 0, 0, 0, 0, 0, 255, 255})};

    // 16 bits to the nearest 8: 0x0080 is 0.498, 0x0081 0.502, 0x1234 18.1.
    QTest::newRow("gray at 16 bits")
        << pwg({gray(4, 1, 18, 16) + bytes({0x00, 0xFD, 0x00, 0x80, 0x00, 0x81, 0x12, 0x34, 0xFF, 0xFF})}) << 256
        << Pages{bytes({0, 1, 18, 255})};
    // The same samples as in the gray row, brought to 8 bits first and then turned round: 0, 1, 18
    // and 255 of ink give 255, 254, 237 and 0.
    QTest::newRow("black at 16 bits")
        << pwg({gray(4, 1, 3, 16) + bytes({0x00, 0xFD, 0x00, 0x80, 0x00, 0x81, 0x12, 0x34, 0xFF, 0xFF})}) << 256
        << Pages{bytes({255, 254, 237, 0})};
    QTest::newRow("URF RGB at 16 bits, a run of 2")
        << urf(1, {[] {
                       // The run repeats a whole pixel, here six bytes, and not a sample or a
                       // byte. Divided by 257, 0x0101 is 1, 0x8080 is 128, and 0xFEFF is nearest
                       // to 254.
                       UrfHeader h;
                       h.bitsPerPixel = 48;
                       h.colorSpace = 5;
                       h.width = 2;
                       return h.bytes();
                   }()
                   + bytes({0x00, 0x01, 0x01, 0x01, 0x80, 0x80, 0xFE, 0xFF})})
        << 256 << Pages{bytes({1, 128, 254, 1, 128, 254})};
    // Each of R, G and B: 255 less its ink, times the white black leaves.
    QTest::newRow("CMYK the naive way")
        << pwg({[] {
                    // Four pixels in one literal (257 - 0xFD = 4): full cyan, half magenta, half
                    // black, and a mixture. In the last one red is (255 - 64) * (255 - 64) / 255,
                    // rounded to 143, green has no ink of its own and keeps the 191 that black
                    // leaves, and yellow takes all of the blue.
                    PwgHeader h;
                    h.width = 4;
                    h.colorSpace = 6;
                    return h.bytes();
                }()
                + bytes({0x00, 0xFD, 255, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 128, 64, 0, 255, 64})})
        << 256 << Pages{bytes({0, 255, 255, 255, 127, 255, 127, 127, 127, 143, 191, 0})};

    QTest::newRow("pages of their own sizes and colours")
        << pwg({gray(2, 1) + bytes({0x00, 0x01, 0x42}),
                [] {
                    // Follows a gray page of 2 by 1, so size, colours and bytes a pixel all change
                    // in mid-document. Nothing of the first page's line may carry over into this
                    // one.
                    PwgHeader h;
                    h.width = 3;
                    h.height = 2;
                    h.colorSpace = 1;
                    return h.bytes();
                }() + bytes({0x01, 0x00, 255, 0, 0, 0x01, 0, 0, 255})})
        << 256 << Pages{bytes({0x42, 0x42}), rgbRows("RBB/RBB")};
}

void RasterTest::decodesLineEncoding()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, bandLines);
    QFETCH(Pages, pixels);

    RasterLimits limits;
    limits.bandLines = bandLines;
    // Each document is read twice, as one piece and byte by byte, with the same pixels expected
    // both times. Comparing the whole list of pages also catches a page too many or too few.
    for (const Pieces &pieces : {wholeDocument(), byteByByte()}) {
        const Decoded d = decode(doc, pieces, limits);
        QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
        QCOMPARE(d.error, RasterError::None);
        QCOMPARE(d.end, End::Complete);
        QCOMPARE(d.pixels, pixels);
    }
}

// --- page headers ------------------------------------------------------------

void RasterTest::readsPageFields_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("page"); // describe() of the first page

    // The values are chosen to differ from one another and from the defaults wherever they can, so
    // that two fields read from each other's place would show: 600 by 300 dpi, for one.
    PwgHeader all;
    all.width = 4;
    all.height = 3;
    all.xResolution = 600;
    all.yResolution = 300;
    all.colorSpace = 19;
    all.duplex = 1;
    all.tumble = 1;
    all.copies = 7;
    all.orientation = 3;
    all.quality = 5;
    all.totalPages = 12;
    all.pageWidth = 612;
    all.pageHeight = 792;
    all.mediaType = "stationery";
    all.pageSizeName = "na_letter_8.5x11in";
    // One record for all three lines: 0x02 uses its line three times and 0x80 makes it white. It
    // has to go with the height of 3 set above.
    const QByteArray lines = bytes({0x02, 0x80});
    QTest::newRow("PWG, every field")
        << pwg({all.bytes() + lines})
        << "PWG page 1: 4x3 at 600x300 dpi, colours 1 (code 19), 8/24 bits, line 12 bytes in units of 3, white 255; "
           "sides 3, copies 7, orientation 3, quality 5, of 12 pages, 612x792 points, media \"stationery\", size "
           "\"na_letter_8.5x11in\"";
    // Two-sided without tumble must be read as sides 2, the long edge; with tumble, as in the row
    // before, it is 3. The white byte is 0 in this one because the samples are ink.
    PwgHeader longEdge;
    longEdge.duplex = 1;
    longEdge.colorSpace = 3;
    longEdge.mediaType = QByteArray(64, 'm'); // no NUL: the field's end ends it
    QTest::newRow("PWG long edge, black, a name filling its field")
        << pwg({longEdge.bytes() + bytes({0x00, 0x80})})
        << "PWG page 1: 4x1 at 300x300 dpi, colours 2 (code 3), 8/8 bits, line 4 bytes in units of 1, white 0; "
           "sides 2, copies 1, orientation 0, quality 0, of 0 pages, 0x0 points, media \""
               + QString(64, 'm') + "\", size \"\"";
    // One pixel more than two bytes hold, so the line's length must be rounded up. The unit is one
    // byte, though a pixel is only one bit.
    PwgHeader oneBit;
    oneBit.width = 17;
    oneBit.colorSpace = 3;
    oneBit.bitsPerColor = 1;
    QTest::newRow("PWG 1 bit: 17 pixels in 3 bytes")
        << pwg({oneBit.bytes() + bytes({0x00, 0x80})})
        << "PWG page 1: 17x1 at 300x300 dpi, colours 2 (code 3), 1/1 bits, line 3 bytes in units of 1, white 0; "
           "sides 1, copies 1, orientation 0, quality 0, of 0 pages, 0x0 points, media \"\", size \"\"";

    // 1 one-sided, 2 short edge, 3 long edge.
    const std::initializer_list<std::pair<int, int>> duplexToSides = {{1, 1}, {2, 3}, {3, 2}, {0, 0}, {9, 0}};
    // Pairs of the header's duplex code and the reader's number for it. URF numbers the two edges
    // the other way round from the reader, so 2 becomes 3 and 3 becomes 2. A code that is 0 or out
    // of range gives 0, not known, and is no reason to refuse the page.
    for (const std::pair<int, int> &duplexSides : duplexToSides) {
        const int duplex = duplexSides.first;
        const int sides = duplexSides.second;
        UrfHeader h;
        h.duplex = quint8(duplex);
        h.quality = 3;
        h.width = 5;
        h.height = 2;
        // URF has this one field for the resolution, and the reader reports it for both
        // directions. It has no field here for copies either, which are therefore reported as 0
        // and not as 1.
        h.resolution = 1200;
        QTest::newRow(qPrintable(QStringLiteral("URF duplex %1").arg(duplex)))
            << urf(9, {h.bytes() + bytes({0x01, 0x80})})
            << QStringLiteral("URF page 1: 5x2 at 1200x1200 dpi, colours 1 (code 1), 8/24 bits, line 15 bytes in "
                              "units of 3, white 255; sides %1, copies 0, orientation 0, quality 3, of 9 pages, 0x0 "
                              "points, media \"\", size \"\"")
                   .arg(sides);
    }
    // 64 bits over four colours are 16 for each. Four pixels then make a line of 32 bytes, in
    // units of 8.
    UrfHeader cmyk;
    cmyk.bitsPerPixel = 64;
    cmyk.colorSpace = 6;
    cmyk.quality = 0;
    QTest::newRow("URF CMYK 16")
        << urf(0, {cmyk.bytes() + bytes({0x00, 0x80})})
        << "URF page 1: 4x1 at 300x300 dpi, colours 3 (code 6), 16/64 bits, line 32 bytes in units of 8, white 0; "
           "sides 1, copies 0, orientation 0, quality 0, of 0 pages, 0x0 points, media \"\", size \"\"";

    if (!m_haveGhostscript)
        return;
    // Settings that Ghostscript writes into its header, so that the offsets used by PwgHeader
    // above are not the only witness for the fields. The value 3 is expected back as the number of
    // pages, and Duplex together with Tumble as the short edge.
    const QStringList finishing = {"-dDuplex", "-dTumble", "-dNumCopies=2", "-dcupsInteger0=3",
                                   "-sMediaType=stationery", "-scupsPageSizeName=iso_a7_74x105mm"};
    QTest::newRow("Ghostscript's PWG, two-sided")
        << renderDocument(GrayPages, colourArgs("pwgraster", 18, 8, 75) + finishing)
        << "PWG page 1: 150x100 at 75x75 dpi, colours 0 (code 18), 8/8 bits, line 150 bytes in units of 1, white "
           "255; sides 3, copies 2, orientation 0, quality 0, of 3 pages, 144x96 points, media \"stationery\", "
           "size \"iso_a7_74x105mm\"";
    // GrayPages drawn as sRGB: 144 points at 75 dpi are 150 pixels, so a line is 450 bytes.
    // Without Tumble the sides are the long edge, 2.
    QTest::newRow("Ghostscript's URF, two-sided")
        << renderDocument(GrayPages, colourArgs("urf", 19, 8, 75) + QStringList{"-dDuplex", "-dcupsInteger0=3",
                                                                                  "-dcupsInteger8=5"})
        << "URF page 1: 150x100 at 75x75 dpi, colours 1 (code 1), 8/24 bits, line 450 bytes in units of 3, white "
           "255; sides 2, copies 0, orientation 0, quality 5, of 3 pages, 0x0 points, media \"\", size \"\"";
}

void RasterTest::readsPageFields()
{
    QFETCH(QByteArray, doc);
    QFETCH(QString, page);
    // The rows from Ghostscript hold an empty document when the rendering failed.
    QVERIFY(!doc.isEmpty());
    const Decoded d = decode(doc, byteByByte());
    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    QCOMPARE(d.error, RasterError::None);
    QVERIFY(!d.pages.isEmpty());
    // Just the first page is described, and the rows made by hand may claim more pages than they
    // have: the URF ones say 9 and hold one. So how the document ends is not checked here.
    QCOMPARE(describe(d.pages.first()), page);
}

// --- refusals ----------------------------------------------------------------

void RasterTest::refusesMalformedDocuments_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<RasterError>("error");
    QTest::addColumn<qint64>("errorOffset");
    QTest::addColumn<int>("pagesBefore"); // read whole before the fault

    // Starts from a header that would be accepted and breaks it in one place, so the refusal can
    // be put down to that change. The white line after it fits the default page; a header that is
    // refused never gets to it.
    const auto pwgWith = [](const std::function<void(PwgHeader &)> &change) {
        PwgHeader h;
        change(h);
        return pwg({h.bytes() + bytes({0x00, 0x80})});
    };
    const auto urfWith = [](const std::function<void(UrfHeader &)> &change) {
        UrfHeader h;
        change(h);
        return urf(1, {h.bytes() + bytes({0x00, 0x80})});
    };
    const qint64 header = 4;     // where PWG's first page header starts
    const qint64 urfHeader = 12; // and URF's

    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n") << RasterError::BadSync << qint64(0) << 0;
    QTest::newRow("PDF") << QByteArray("%PDF-1.7\n") << RasterError::BadSync << qint64(0) << 0;
    // A proper header follows the sync word, so the refusal can come from the sync word alone.
    QTest::newRow("uncompressed raster (RaS3)") << QByteArray("RaS3") + PwgHeader{}.bytes() << RasterError::BadSync
                                               << qint64(0) << 0;
    QTest::newRow("PWG's sync in the other byte order") << QByteArray("2SaR") << RasterError::BadSync << qint64(0)
                                                        << 0;
    QTest::newRow("URF's sync without its NUL") << QByteArray("UNIRAST!") << RasterError::BadSync << qint64(0) << 0;

    // For a fault in a header the offset is where that header starts, 4 here, not where the wrong
    // field is.
    QTest::newRow("PWG width 0") << pwgWith([](PwgHeader &h) { h.width = 0; }) << RasterError::MalformedHeader
                                 << header << 0;
    QTest::newRow("PWG height 0") << pwgWith([](PwgHeader &h) { h.height = 0; }) << RasterError::MalformedHeader
                                  << header << 0;
    // Only one of the two directions is 0, and that must be enough to refuse the page.
    QTest::newRow("PWG resolution 0") << pwgWith([](PwgHeader &h) { h.yResolution = 0; })
                                      << RasterError::MalformedHeader << header << 0;
    // The header contradicts itself: one colour of 8 bits can't take 16 bits a pixel. That counts
    // as malformed, while what is consistent but not read by this reader is Unsupported.
    QTest::newRow("PWG bits per pixel not the colours' bits")
        << pwgWith([](PwgHeader &h) { h.bitsPerPixel = 16; }) << RasterError::MalformedHeader << header << 0;
    // Four 8-bit pixels take 4 bytes. Trusting the 5 would shift every line after the first.
    QTest::newRow("PWG bytes per line not the pixels'")
        << pwgWith([](PwgHeader &h) { h.bytesPerLine = 5; }) << RasterError::MalformedHeader << header << 0;
    QTest::newRow("PWG banded colours") << pwgWith([](PwgHeader &h) { h.colorOrder = 1; })
                                        << RasterError::Unsupported << header << 0;
    QTest::newRow("PWG AdobeRGB") << pwgWith([](PwgHeader &h) { h.colorSpace = 20; }) << RasterError::Unsupported
                                  << header << 0;
    // PwgHeader counts one colour for this code, but the answer must still be Unsupported, because
    // of the colour space.
    QTest::newRow("PWG CIELab") << pwgWith([](PwgHeader &h) { h.colorSpace = 16; }) << RasterError::Unsupported
                                << header << 0;
    QTest::newRow("PWG Device4") << pwgWith([](PwgHeader &h) {
        // The bits a pixel are set for four colours, as PwgHeader would count one for this code.
        h.colorSpace = 51;
        h.bitsPerPixel = 32;
    }) << RasterError::Unsupported << header
                                 << 0;
    // The line's length follows from the depth, 2 bytes for the 4 pixels, so the header agrees
    // with itself and just the depth is not one that is read.
    QTest::newRow("PWG 4 bits a colour") << pwgWith([](PwgHeader &h) { h.bitsPerColor = 4; })
                                         << RasterError::Unsupported << header << 0;
    QTest::newRow("PWG sRGB at 1 bit") << pwgWith([](PwgHeader &h) {
        // One bit is read for a single colour, as in decodesLineEncoding_data(), but not for
        // three.
        h.colorSpace = 19;
        h.bitsPerColor = 1;
    }) << RasterError::Unsupported << header
                                       << 0;

    QTest::newRow("URF width 0") << urfWith([](UrfHeader &h) { h.width = 0; }) << RasterError::MalformedHeader
                                 << urfHeader << 0;
    QTest::newRow("URF resolution 0") << urfWith([](UrfHeader &h) { h.resolution = 0; })
                                      << RasterError::MalformedHeader << urfHeader << 0;
    QTest::newRow("URF at 1 bit") << urfWith([](UrfHeader &h) {
        // PWG pages of one bit are read, URF ones are not. The colour space is set to gray so that
        // the depth is what is left to refuse.
        h.bitsPerPixel = 1;
        h.colorSpace = 0;
    }) << RasterError::Unsupported << urfHeader
                                  << 0;
    QTest::newRow("URF CIELab") << urfWith([](UrfHeader &h) { h.colorSpace = 2; }) << RasterError::Unsupported
                                << urfHeader << 0;
    QTest::newRow("URF AdobeRGB") << urfWith([](UrfHeader &h) { h.colorSpace = 3; }) << RasterError::Unsupported
                                  << urfHeader << 0;
    QTest::newRow("URF gray at 24 bits") << urfWith([](UrfHeader &h) { h.colorSpace = 0; })
                                         << RasterError::Unsupported << urfHeader << 0;
    // Three colours can't share 32 bits evenly. In URF such a pair of colour space and depth is
    // Unsupported, where PWG's separate fields make it a malformed header.
    QTest::newRow("URF sRGB at 32 bits") << urfWith([](UrfHeader &h) { h.bitsPerPixel = 32; })
                                         << RasterError::Unsupported << urfHeader << 0;

    // Lines: 4 gray pixels a line, 2 lines; the fault's offset is the byte
    // that counts too many.
    PwgHeader twoLines;
    twoLines.height = 2;
    // The line data starts at 4 + 1796 = 1800. The rows below add the place of the count at fault
    // within their own bytes to that.
    const QByteArray page = "RaS2" + twoLines.bytes();
    const qint64 data = page.size();
    // 0x04 is a run of five pixels on a line of four. The fault lies with the count, one byte into
    // the record, not with the pixel after it.
    QTest::newRow("a run past the line's end") << page + bytes({0x00, 0x04, 0x10}) << RasterError::RunOverflow
                                               << data + 1 << 0;
    // 0xFB is a literal of 257 - 251 = 6 pixels. It is refused on the count alone, before its
    // pixels are read.
    QTest::newRow("a literal past the line's end") << page + bytes({0x00, 0xFB, 1, 2, 3, 4, 5})
                                                   << RasterError::RunOverflow << data + 1 << 0;
    // Two pixels fit and leave room for two, then 0x02 asks for three. Such a run would fit an
    // empty line, so the reader has to count what is left and not the line's width.
    QTest::newRow("a run past what is left of the line")
        << page + bytes({0x00, 0x01, 0x10, 0x02, 0x20}) << RasterError::RunOverflow << data + 3 << 0;
    // The first line is white and takes two bytes. The second has two pixels and a run of three,
    // whose count is byte 5 of the data, so what is left must be counted anew for each line.
    QTest::newRow("a run past the end of the second line")
        << page + bytes({0x00, 0x80, 0x00, 0x01, 5, 0x02, 6}) << RasterError::RunOverflow << data + 5 << 0;
    // 0x02 stands for three lines on a page of two. The fault is the record's first byte, at the
    // start of the data.
    QTest::newRow("a line repeated past the page's end") << page + bytes({0x02, 0x80}) << RasterError::LineOverflow
                                                         << data << 0;
    // The first record uses one line and the second wants two where one is left; its first byte is
    // at 2.
    QTest::newRow("the last line repeated once too often")
        << page + bytes({0x00, 0x80, 0x01, 0x80}) << RasterError::LineOverflow << data + 2 << 0;
    UrfHeader wide;
    wide.width = 2;
    const QByteArray urfPage = urf(1, {wide.bytes()});
    // Counted in pixels, not bytes: the first run takes one pixel of two, and the count 0x01 at
    // byte 5 asks for two more.
    QTest::newRow("URF: a 3-byte pixel's run past the line's end")
        << urfPage + bytes({0x00, 0x00, 1, 2, 3, 0x01, 4, 5, 6}) << RasterError::RunOverflow
        << qint64(urfPage.size() + 5) << 0;

    // A whole page in two bytes of lines: 0x01 uses one white line twice. What comes after it is
    // therefore read as another header.
    const QByteArray good = page + bytes({0x01, 0x80});
    QTest::newRow("a second page's header malformed")
        << good + [] {
               // A line length of 3 for four pixels, in the second header. The offset has to be
               // that of this header in the document, and the page before it has to come out
               // whole.
               PwgHeader h;
               h.bytesPerLine = 3;
               return h.bytes();
           }() << RasterError::MalformedHeader
        << qint64(good.size()) << 1;
    // Padding after the last page is not passed over: 1796 zeros are read as a header, and a width
    // of 0 makes it malformed. The page before them has already been given.
    QTest::newRow("zeros after the last page") << good + QByteArray(1796, '\0') << RasterError::MalformedHeader
                                               << qint64(good.size()) << 1;

    if (!m_haveGhostscript)
        return;
    // Ghostscript's URF by default: 1 bit, its ink the other way round from
    // the colour space the header names.
    QTest::newRow("Ghostscript's URF at 1 bit") << renderDocument(GrayPages, {"-sDEVICE=urf", "-r72"})
                                                << RasterError::Unsupported << urfHeader << 0;
}

void RasterTest::refusesMalformedDocuments()
{
    QFETCH(QByteArray, doc);
    QFETCH(RasterError, error);
    QFETCH(qint64, errorOffset);
    QFETCH(int, pagesBefore);
    QVERIFY(!doc.isEmpty());

    // The same fault at the same offset has to come out when the faulty header or count arrives
    // one byte at a time.
    for (const Pieces &pieces : {wholeDocument(), byteByByte()}) {
        const Decoded d = decode(doc, pieces);
        QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
        QCOMPARE(d.error, error);
        QCOMPARE(d.errorOffset, errorOffset);
        QCOMPARE(d.end, End::Failed);
        // A page whose lines are at fault was started.
        const bool inLines = error == RasterError::RunOverflow || error == RasterError::LineOverflow;
        QCOMPARE(d.pages.size(), pagesBefore + (inLines ? 1 : 0));
        // The byte that showed the fault was taken, nothing after it.
        QVERIFY(d.consumed > d.errorOffset);
        // A header's fault is placed at its start but seen only with later bytes, so the number
        // taken lies somewhere between the offset and the document's end and is not pinned to one
        // value.
        QVERIFY(d.consumed <= doc.size());
    }
}

void RasterTest::limitsAtTheirEdges_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<int>("maxWidth"); // 0: the default
    QTest::addColumn<RasterError>("error");

    // The edges below are worked out from the reader's defaults, so they move along when a default
    // is changed.
    const RasterLimits defaults;
    // White lines, 256 to a line record; none for a page refused anyway.
    const auto whiteLines = [](quint32 height) {
        // A record's first byte is its number of lines less one, so 600 lines become FF 80, FF 80
        // and 57 80. The cap of 100000 keeps a page of 2^32 - 1 lines from being written out; it
        // has to stay above the default maxHeight, or the tallest page allowed would get no lines
        // and end as cut.
        QByteArray lines;
        for (quint32 left = height; left > 0 && height <= 100000; left -= std::min(left, 256u))
            lines += bytes({int(std::min(left, 256u) - 1), 0x80});
        return lines;
    };
    // Sets the resolution across only, the other stays at 300, so one direction beyond the limit
    // is enough for a refusal.
    const auto pwgPage = [&](quint32 width, quint32 height, quint32 resolution) {
        PwgHeader h;
        h.width = width;
        h.height = height;
        h.xResolution = resolution;
        return pwg({h.bytes() + whiteLines(height)});
    };
    const auto urfPage = [&](quint32 width, quint32 height, quint32 resolution) {
        UrfHeader h;
        h.width = width;
        h.height = height;
        h.resolution = resolution;
        return urf(1, {h.bytes() + whiteLines(height)});
    };
    const auto w = quint32(defaults.maxWidth);
    const auto h = quint32(defaults.maxHeight);
    const auto r = quint32(defaults.maxResolution);
    // For each limit the value itself must pass and the next one up must not, which is what would
    // catch a < in place of a <=.
    QTest::newRow("PWG widest") << pwgPage(w, 1, 300) << 0 << RasterError::None;
    QTest::newRow("PWG one pixel wider") << pwgPage(w + 1, 1, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("PWG tallest") << pwgPage(1, h, 300) << 0 << RasterError::None;
    QTest::newRow("PWG one line taller") << pwgPage(1, h + 1, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("PWG finest") << pwgPage(1, 1, r) << 0 << RasterError::None;
    QTest::newRow("PWG one dot per inch finer") << pwgPage(1, 1, r + 1) << 0 << RasterError::TooLarge;
    // A width that is negative or wraps when it is put into an int. It must be refused as too
    // large and must not get past the limit that way.
    QTest::newRow("PWG width of 2^32 - 1") << pwgPage(0xFFFFFFFF, 1, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("URF widest") << urfPage(w, 1, 300) << 0 << RasterError::None;
    QTest::newRow("URF one pixel wider") << urfPage(w + 1, 1, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("URF tallest") << urfPage(1, h, 300) << 0 << RasterError::None;
    QTest::newRow("URF one line taller") << urfPage(1, h + 1, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("URF one dot per inch finer") << urfPage(1, 1, r + 1) << 0 << RasterError::TooLarge;
    QTest::newRow("URF height of 2^32 - 1") << urfPage(1, 0xFFFFFFFF, 300) << 0 << RasterError::TooLarge;
    QTest::newRow("a limit of the caller's own") << pwgPage(100, 1, 300) << 100 << RasterError::None;
    QTest::newRow("past a limit of the caller's own") << pwgPage(101, 1, 300) << 100 << RasterError::TooLarge;
    // -1 is not 0, so the test sets it as the limit. Even a page one pixel wide is then too large;
    // a negative limit does not stand for no limit.
    QTest::newRow("a limit below 0 refuses every page") << pwgPage(1, 1, 300) << -1 << RasterError::TooLarge;
}

void RasterTest::limitsAtTheirEdges()
{
    QFETCH(QByteArray, doc);
    QFETCH(int, maxWidth);
    QFETCH(RasterError, error);
    RasterLimits limits;
    if (maxWidth)
        limits.maxWidth = maxWidth;
    const Decoded d = decode(doc, wholeDocument(), limits);
    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    QCOMPARE(d.error, error);
    if (error == RasterError::None) {
        QCOMPARE(d.end, End::Complete);
        // A page at the limit is not just let through but decoded to its end: the lines are all
        // white, which is 255 in every sample for gray and for sRGB alike.
        QCOMPARE(d.pixels.size(), 1);
        QCOMPARE(d.pixels[0], QByteArray(d.pages[0].bytesPerLine() * d.pages[0].height, char(255)));
    } else {
        // The header's start, 4 in PWG and 12 in URF, since it is the header that is refused.
        QCOMPARE(d.errorOffset, qint64(doc.startsWith("RaS2") ? 4 : 12));
        QVERIFY(d.pages.isEmpty());
        // The size must be judged before memory is set aside for it. With no page started decode()
        // has no bound to check, so the peak is held to a header's size here.
        QVERIFY2(d.mostHeld <= RasterReader::HeaderBytes, "nothing allocated for a page refused");
    }
}

// --- the document's end ------------------------------------------------------

void RasterTest::tellsCutDocumentsFromWholeOnes_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QList<qsizetype>>("pageEnds"); // where pages end, the last included
    QTest::addColumn<bool>("countKnown");

    // Two pages, each made on its own, put together behind one sync word or
    // file header: where each ends is known without reading it.
    PwgHeader first;
    first.width = 5;
    first.height = 3;
    PwgHeader second;
    second.width = 2;
    second.height = 2;
    second.colorSpace = 19;
    // Three lines of five gray pixels: a literal of 257 - 0xFC = 5, then a line used twice with
    // three pixels of 9 and the rest white. Literal, run, repeat and fill are all there, so a cut
    // can fall inside each of them.
    const QByteArray firstLines = bytes({0x00, 0xFC, 1, 2, 3, 4, 5, 0x01, 0x02, 9, 0x80});
    // Two lines of two RGB pixels, the first a run of two and the second white. The page's last
    // code is 0x80, so the page is whole with that very byte.
    const QByteArray secondLines = bytes({0x00, 0x01, 1, 2, 3, 0x00, 0x80});
    for (const quint32 count : {0u, 2u}) {
        // The count goes into both headers, as each PWG page carries it.
        first.totalPages = second.totalPages = count;
        const QByteArray a = first.bytes() + firstLines;
        const QByteArray b = second.bytes() + secondLines;
        // The sync word's 4 bytes come before the first page, so it ends at 4 plus its own size.
        // The last end must be the document's size, which the test checks.
        QTest::newRow(count ? "PWG, its pages counted" : "PWG, its pages not counted")
            << pwg({a, b}) << QList<qsizetype>{4 + a.size(), 4 + a.size() + b.size()} << (count != 0);
    }
    UrfHeader urfFirst;
    urfFirst.width = 3;
    urfFirst.height = 2;
    UrfHeader urfSecond;
    urfSecond.width = 1;
    urfSecond.height = 4;
    // One record with a run of three pixels, used for both lines.
    const QByteArray a = urfFirst.bytes() + bytes({0x01, 0x02, 1, 2, 3});
    // A white line, then one pixel used for the other three lines. This time the page's last byte
    // is a sample and not a code.
    const QByteArray b = urfSecond.bytes() + bytes({0x00, 0x80, 0x02, 0x00, 7, 8, 9});
    for (const quint32 count : {0u, 2u})
        QTest::newRow(count ? "URF, its pages counted" : "URF, its pages not counted")
            << urf(count, {a, b}) << QList<qsizetype>{12 + a.size(), 12 + a.size() + b.size()} << (count != 0);

    if (!m_haveGhostscript)
        return;
    // Ghostscript's pages, one document each, joined the same way.
    const QByteArray one = renderDocument("%!PS\n<< /PageSize [40 30] >> setpagedevice 1 0 0 setrgbcolor 5 5 20 10 "
                                          "rectfill showpage\n",
                                          colourArgs("urf", 19, 8, 72) + QStringList{"-dcupsInteger0=2"});
    // Rendered with the same count of 2 as the first page, though each file holds one page. Its
    // first 12 bytes, sync word and count, are dropped when the two are joined, and the first
    // file's count then holds for both.
    const QByteArray two = renderDocument("%!PS\n<< /PageSize [20 50] >> setpagedevice 0 0 1 setrgbcolor 5 5 10 30 "
                                          "rectfill showpage\n",
                                          colourArgs("urf", 19, 8, 72) + QStringList{"-dcupsInteger0=2"});
    QTest::newRow("Ghostscript's URF pages, counted")
        << one + two.mid(12) << QList<qsizetype>{one.size(), one.size() + two.size() - 12} << true;
}

void RasterTest::tellsCutDocumentsFromWholeOnes()
{
    QFETCH(QByteArray, doc);
    QFETCH(QList<qsizetype>, pageEnds);
    QFETCH(bool, countKnown);
    QVERIFY(doc.size() > 12);
    // Guards the rows themselves: if the ends were added up wrongly, the cuts below would be
    // tested against the wrong places.
    QCOMPARE(pageEnds.last(), doc.size());

    const Decoded whole = decode(doc, wholeDocument());
    QVERIFY2(whole.fault.isEmpty(), qPrintable(whole.fault));
    QCOMPARE(whole.end, End::Complete);
    QCOMPARE(whole.pages.size(), 2);
    // Every shorter piece is cut, but one that ends where a page ends while
    // the writer did not say how many come: nothing tells it from a whole
    // document then.
    for (qsizetype k = 0; k < doc.size(); ++k) {
        // Goes through every length from 0 up, so a document that stops inside the sync word, a
        // header or a pixel is tried, as well as one with nothing after the sync word.
        const Decoded d = decode(doc.first(k), wholeDocument());
        // With the count unknown, a document that stops after its first page looks whole; with a
        // count of 2 the same bytes are cut. The last page's end never comes up here, as k stays
        // below the document's size.
        const End expected = !countKnown && pageEnds.contains(k) ? End::Complete : End::Cut;
        QVERIFY2(d.end == expected, qPrintable(QStringLiteral("cut after %1 bytes: ends %2").arg(k).arg(int(d.end))));
        // A cut document is no fault: the bytes that came were good and were all taken. That the
        // end is missing is told by end() alone.
        QCOMPARE(d.error, RasterError::None);
        QCOMPARE(d.consumed, k);
    }
    // The pages that were there are whole, whatever followed.
    const Decoded firstPage = decode(doc.first(pageEnds.first()), byteByByte());
    QCOMPARE(firstPage.pages.size(), 1);
    // Whoever uses the pages as they come may rely on a page that was given to its end, even when
    // the document breaks off right after it.
    QCOMPARE(firstPage.pixels.first(), whole.pixels.first());
}

// --- memory ------------------------------------------------------------------

void RasterTest::bandMemoryStaysBounded()
{
    // decode() is not used here, since it keeps every page's pixels; the rows are compared as they
    // come and then let go.
    if (!m_haveGhostscript)
        QSKIP("no gs (scripts/install-deps.sh installs ghostscript)");
    // An A4 page at 600 dpi in colour (near enough: whole points that are
    // whole pixels, 4950 by 7025): 104 MB of rows. Ghostscript's own
    // picture of it is compared band by band, read from its file as the
    // bands come.
    const QByteArray page = R"(%!PS
<< /PageSize [594 843] >> setpagedevice
0 1 255 { dup 255 div 1 1 index sub 0.5 setrgbcolor 2 mul 40 add 100 2 600 rectfill } for
0 0 1 setrgbcolor 100 750 395 40 rectfill
/Helvetica findfont 48 scalefont setfont 0 setgray 72 720 moveto (Vellomar) show
showpage
)";
    QTemporaryDir dir;
    // A row is 4950 * 3 = 14850 bytes, and 7025 of them make 104321250. The encoded document is
    // held in memory as a whole, but the bound is on what the reader keeps, not on the test.
    const QByteArray doc = renderDocument(page, colourArgs("pwgraster", 19, 8, 600));
    QVERIFY(!doc.isEmpty());
    const QString picturePath = dir.filePath(QStringLiteral("page.ppm"));
    QProcess gs;
    gs.start(ghostscript(), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r600",
                             "-sOutputFile=" + picturePath, "-"});
    gs.write(page);
    // Ghostscript reads the page from its input, the "-" among its arguments, up to the end.
    // Without closing the channel that end never comes and the wait below runs out.
    gs.closeWriteChannel();
    QVERIFY(gs.waitForFinished(300000));
    QFile picture(picturePath);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QList<QByteArray> tokens;
    // peek() leaves the position where it was, and 200 bytes are enough for the header's four
    // tokens. What comes back is where the samples start, which is needed again for each round.
    const qsizetype start = pnmHeader(picture.peek(200), 4, tokens);
    QCOMPARE(tokens.value(0), QByteArray("P6"));
    QVERIFY(picture.seek(start));

    // Two limits, so that each of the two rules for a band's height decides once. With 16 MB there
    // is room for 1129 rows, and the limit of 256 lines holds; with 1 MB there is room for 1048576
    // / 14850 = 70 rows, and the bytes decide.
    for (const qsizetype maxBandBytes : {qsizetype(16 << 20), qsizetype(1 << 20)}) {
        RasterLimits limits;
        limits.maxBandBytes = maxBandBytes;
        RasterReader reader(limits);
        // Back to the first sample, because the round before has read the picture to its end.
        QVERIFY(picture.seek(start));
        qsizetype mostHeld = 0;
        qsizetype pageBytes = 0;
        qsizetype rowBytes = 0;
        int bands = 0;
        for (QByteArrayView rest = doc;;) {
            // At most 64 KB at a time, as bytes might come from a connection. What the step did
            // not take stays in `rest` and is offered again.
            const RasterReader::Step step = reader.feed(rest.first(std::min<qsizetype>(rest.size(), 65536)));
            rest = rest.sliced(step.consumed);
            mostHeld = std::max(mostHeld, reader.heldBytes());
            QVERIFY(step.event != Event::Failed);
            // The reader also asks for more at the end of each 64 KB piece. The document is over
            // only when nothing is left to offer.
            if (step.event == Event::NeedMore && rest.isEmpty())
                break;
            if (step.event == Event::PageStart) {
                rowBytes = reader.page().bytesPerLine();
                pageBytes = rowBytes * reader.page().height;
                QCOMPARE(QByteArray::number(reader.page().width), tokens.value(1));
                QCOMPARE(QByteArray::number(reader.page().height), tokens.value(2));
                QCOMPARE(reader.bandRows(), int(std::min<qsizetype>(256, maxBandBytes / rowBytes)));
            } else if (step.event == Event::Band) {
                ++bands;
                const RasterReader::Band band = reader.band();
                // Reads as many bytes as the band has, so the file's position moves along with the
                // page. A band that was skipped, repeated or out of order would be compared with
                // the wrong rows and fail.
                const QByteArray expected = picture.read(band.bytes.size());
                if (band.bytes != expected)
                    QFAIL(qPrintable(QStringLiteral("the band from line %1 differs from Ghostscript's")
                                         .arg(band.firstLine)));
            }
        }
        QCOMPARE(reader.end(), End::Complete);
        // The bands together were as long as the picture: matching each band would not notice rows
        // missing at the end.
        QVERIFY(picture.atEnd());
        // Rounded up, as the last band may be short: 7025 lines are 28 bands of 256 or 101 bands
        // of 70.
        QCOMPARE(bands, int((reader.page().height + reader.bandRows() - 1) / reader.bandRows()));
        // A band of rows, one encoded line and a header: no more.
        const qsizetype bound =
            reader.bandRows() * rowBytes + reader.page().encodedBytesPerLine + RasterReader::HeaderBytes;
        QVERIFY2(mostHeld <= bound, qPrintable(QStringLiteral("held %1 bytes, bound %2").arg(mostHeld).arg(bound)));
        // A bound that does not rest on the reader's own figures. A band of 256 rows is about 3.8
        // MB, and 25 times that is still below the page's 104 MB, so a reader that collected the
        // page would fail even if its band sizes allowed for it.
        QVERIFY2(mostHeld * 25 < pageBytes,
                 qPrintable(QStringLiteral("held %1 of a %2-byte page").arg(mostHeld).arg(pageBytes)));
    }
}

// Runs without a window system: the tests need files and processes, but nothing is drawn on a
// screen.
QTEST_GUILESS_MAIN(RasterTest)
#include "tst_raster.moc"
