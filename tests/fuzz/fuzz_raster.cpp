// Fuzzes service/raster with any bytes as a raster document, read by a
// RasterReader within small limits (pages up to 128 by 128, bands of 1 to
// 16 lines, both from the input):
// - fed whole and in pieces whose sizes the input chooses (byte by byte too
//   when it is short), the reader gives the same events: the same pages,
//   the same bands with the same rows, the same end, the same fault at the
//   same offset, the same bytes taken;
// - every page within the limits and its layout consistent; every band in
//   order, within its page, its rows as wide as the page says, never more
//   than bandRows(); 1-bit pages only black and white;
// - the memory held never beyond a band, a line and a header;
// - every byte given taken unless it failed, and nothing taken after a
//   failure.

#include "FuzzCheck.h"

#include "raster/RasterReader.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int MaxSide = 128;

// One event as both feedings must see it.
struct Seen
{
    RasterReader::Event event;
    std::string what; // the page's fields, or the band's place and a hash of its rows

    bool operator==(const Seen &other) const { return event == other.event && what == other.what; }
};

struct Reading
{
    std::vector<Seen> events;
    RasterReader::End end = RasterReader::End::Cut;
    RasterError error = RasterError::None;
    qint64 errorOffset = -1;
    qint64 consumed = 0;
};

std::uint64_t hashOf(QByteArrayView bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::string pageFields(const RasterPage &p)
{
    return std::to_string(int(p.format)) + " " + std::to_string(p.number) + " " + std::to_string(p.width) + "x"
        + std::to_string(p.height) + " " + std::to_string(p.xResolution) + "x" + std::to_string(p.yResolution) + " "
        + std::to_string(int(p.colors)) + "/" + std::to_string(p.colorSpace) + " " + std::to_string(p.bitsPerColor)
        + "/" + std::to_string(p.bitsPerPixel) + " " + std::to_string(p.encodedBytesPerLine) + "/"
        + std::to_string(p.unitBytes) + "/" + std::to_string(p.whiteByte) + " " + std::to_string(int(p.sides)) + " "
        + std::to_string(p.copies) + " " + std::to_string(p.orientation) + " " + std::to_string(p.quality) + " "
        + std::to_string(p.pageCount) + " " + std::to_string(p.pageWidthPoints) + "x"
        + std::to_string(p.pageHeightPoints) + " " + p.mediaType.toStdString() + "|" + p.pageSizeName.toStdString();
}

void checkPage(const RasterPage &p, const RasterLimits &limits, int number)
{
    FUZZ_CHECK(p.number == number);
    FUZZ_CHECK(p.width >= 1 && p.width <= limits.maxWidth && p.height >= 1 && p.height <= limits.maxHeight);
    FUZZ_CHECK(p.xResolution >= 1 && p.xResolution <= limits.maxResolution);
    FUZZ_CHECK(p.yResolution >= 1 && p.yResolution <= limits.maxResolution);
    FUZZ_CHECK(p.bitsPerColor == 1 || p.bitsPerColor == 8 || p.bitsPerColor == 16);
    FUZZ_CHECK(p.unitBytes >= 1 && p.unitBytes <= 8);
    FUZZ_CHECK(p.encodedBytesPerLine % p.unitBytes == 0);
    FUZZ_CHECK(p.encodedBytesPerLine == (qsizetype(p.width) * p.bitsPerPixel + 7) / 8);
    FUZZ_CHECK(p.bytesPerLine() == qsizetype(p.width) * (p.pixelFormat() == RasterPixelFormat::Gray8 ? 1 : 3));
}

// xorshift64*: the piece sizes, from a seed the input gives.
struct Sizes
{
    std::uint64_t state;
    int most;
    qsizetype next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return qsizetype((state * 2685821657736338717ull) >> 33) % most + 1;
    }
};

// Feeds `in` in pieces of `sizes` (all at once when null).
Reading read(QByteArrayView in, const RasterLimits &limits, Sizes *sizes)
{
    Reading r;
    RasterReader reader(limits);
    qsizetype at = 0;
    bool failed = false;
    while (!failed) {
        const qsizetype size = sizes ? std::min(sizes->next(), in.size() - at) : in.size() - at;
        QByteArrayView rest = in.sliced(at, size);
        at += size;
        for (;;) {
            const RasterReader::Step step = reader.feed(rest);
            FUZZ_CHECK(step.consumed >= 0 && step.consumed <= rest.size());
            rest = rest.sliced(step.consumed);
            r.consumed += step.consumed;
            FUZZ_CHECK(reader.offset() == r.consumed);
            if (reader.pages() > 0) {
                const RasterPage &page = reader.page();
                const qsizetype bound = qsizetype(reader.bandRows()) * page.bytesPerLine() + page.encodedBytesPerLine
                    + RasterReader::HeaderBytes;
                FUZZ_CHECK_MSG(reader.heldBytes() <= bound,
                               std::to_string(reader.heldBytes()) + " held, bound " + std::to_string(bound));
            } else {
                FUZZ_CHECK(reader.heldBytes() <= RasterReader::HeaderBytes);
            }
            if (step.event == RasterReader::Event::NeedMore) {
                FUZZ_CHECK(rest.isEmpty());
                break;
            }
            if (step.event == RasterReader::Event::Failed) {
                failed = true;
                break;
            }
            if (step.event == RasterReader::Event::PageStart) {
                checkPage(reader.page(), limits, reader.pages());
                FUZZ_CHECK(reader.bandRows() >= 1 && reader.bandRows() <= limits.bandLines
                           && reader.bandRows() <= reader.page().height);
                r.events.push_back({step.event, pageFields(reader.page())});
                continue;
            }
            const RasterPage &page = reader.page();
            const RasterReader::Band band = reader.band();
            FUZZ_CHECK(band.lines >= 1 && band.lines <= reader.bandRows());
            FUZZ_CHECK(band.firstLine >= 0 && band.firstLine + band.lines <= page.height);
            FUZZ_CHECK(band.bytesPerLine == page.bytesPerLine());
            FUZZ_CHECK(band.bytes.size() == qsizetype(band.lines) * band.bytesPerLine);
            FUZZ_CHECK(band.endsPage == (band.firstLine + band.lines == page.height));
            if (page.bitsPerColor == 1)
                for (const char c : band.bytes)
                    FUZZ_CHECK(c == 0 || c == char(255));
            r.events.push_back({step.event, std::to_string(band.firstLine) + "+" + std::to_string(band.lines) + " "
                                                + std::to_string(hashOf(band.bytes))});
        }
        if (at == in.size())
            break;
    }
    r.end = reader.end();
    r.error = reader.error();
    r.errorOffset = reader.errorOffset();
    FUZZ_CHECK(failed == (r.end == RasterReader::End::Failed));
    FUZZ_CHECK(failed == (r.error != RasterError::None));
    if (failed) {
        FUZZ_CHECK(r.errorOffset >= 0 && r.errorOffset < r.consumed);
        const RasterReader::Step after = reader.feed(in);
        FUZZ_CHECK(after.consumed == 0 && after.event == RasterReader::Event::Failed);
    } else {
        FUZZ_CHECK(r.consumed == in.size());
    }
    return r;
}

void checkSame(const Reading &a, const Reading &b, const char *how, QByteArrayView in)
{
    const std::string where = std::string(how) + ", input " + shown(in.toByteArray());
    FUZZ_CHECK_MSG(a.events.size() == b.events.size(), std::to_string(a.events.size()) + " events against "
                                                           + std::to_string(b.events.size()) + ", " + where);
    for (std::size_t i = 0; i < a.events.size(); ++i)
        FUZZ_CHECK_MSG(a.events[i] == b.events[i], "event " + std::to_string(i) + ": " + a.events[i].what + " against "
                                                       + b.events[i].what + ", " + where);
    FUZZ_CHECK_MSG(a.end == b.end && a.error == b.error && a.errorOffset == b.errorOffset && a.consumed == b.consumed,
                   "ends otherwise, " + where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView in(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::uint64_t hash = hashOf(in);

    RasterLimits limits;
    limits.maxWidth = MaxSide;
    limits.maxHeight = MaxSide;
    limits.bandLines = int(hash % 16) + 1;

    const Reading whole = read(in, limits, nullptr);
    Sizes sizes{hash | 1, int((hash >> 8) % 300) + 1};
    checkSame(read(in, limits, &sizes), whole, "in pieces", in);
    if (size <= 512) {
        Sizes one{1, 1};
        checkSame(read(in, limits, &one), whole, "byte by byte", in);
    }
    return 0;
}
