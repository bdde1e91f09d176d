/*
 * Decodes the document with a state machine that can pause after any byte, since everything
 * half-read (sync, header, pixel, literal, line) is kept in members. Each decoded line is held
 * once in its own encoding and converted into band rows as room allows, its repeats being copied
 * from the row above. feed() drives it all: it first places rows still owed, then reads bytes, and
 * returns at each page start, finished band or fault. Rows owed must be placed before more bytes
 * are read, because the next line reuses the line buffer and a new page resets the counters.
 */
#include "raster/RasterReader.h"

#include "raster/PwgPageHeader.h"
#include "raster/RasterPixels.h"
#include "raster/UrfPageHeader.h"

#include <algorithm>
#include <cstring>
#include <limits>

// One header buffer serves both formats, so it must hold the larger header.
static_assert(RasterReader::HeaderBytes == PwgPageHeader::Size && PwgPageHeader::Size > UrfPageHeader::Size);

namespace {
constexpr char PwgSync[] = "RaS2";
constexpr qsizetype PwgSyncBytes = 4;
constexpr char UrfSync[] = "UNIRAST"; // and its NUL
constexpr qsizetype UrfSyncBytes = 8;

constexpr quint8 RunWhite = 128;
} // namespace

RasterReader::RasterReader(const RasterLimits &limits) : m_limits(limits)
{
    // A limit below 0 refuses every page (as unsigned it would let all in).
    m_limits.maxWidth = std::max(0, m_limits.maxWidth);
    m_limits.maxHeight = std::max(0, m_limits.maxHeight);
    m_limits.maxResolution = std::max(0, m_limits.maxResolution);
    // With no rows a band would count as full at once, and feed() would hand out empty bands
    // without end.
    m_limits.bandLines = std::max(1, m_limits.bandLines);
}

RasterReader::Band RasterReader::band() const
{
    Band b;
    b.firstLine = m_bandFirst;
    b.lines = m_bandLines;
    b.bytesPerLine = m_page.bytesPerLine();
    b.bytes = QByteArrayView(reinterpret_cast<const char *>(m_band.data()), m_bandLines * b.bytesPerLine);
    // After the last band is let go, the first line equals the height and no lines are held; the
    // test for lines keeps that empty band from claiming to end the page.
    b.endsPage = m_bandLines > 0 && m_bandFirst + m_bandLines == m_page.height;
    return b;
}

qsizetype RasterReader::heldBytes() const
{
    return qsizetype(m_band.capacity() + m_line.capacity() + m_header.size());
}

// The Header phase alone does not prove a page finished: it is set once the last line is decoded,
// while rows may still wait for a band. m_pageOpen covers that gap.
RasterReader::End RasterReader::end() const
{
    if (m_phase == Phase::Failed)
        return End::Failed;
    // No page at all is no document: the bytes ended before it began.
    const bool betweenPages = m_phase == Phase::Header && m_headerBytes == 0 && !m_pageOpen && m_pages > 0;
    // A count of 0 means the writer announced none. With 3 announced, ending after 2 is Cut; more
    // pages than announced is still Complete.
    if (betweenPages && (m_announcedPages == 0 || quint32(m_pages) >= m_announcedPages))
        return End::Complete;
    return End::Cut;
}

RasterReader::Step RasterReader::fail(RasterError error, qint64 at, qsizetype taken)
{
    m_phase = Phase::Failed;
    m_error = error;
    m_errorOffset = at;
    // The bytes of this call up to the fault count as taken, so offset() can lie beyond
    // errorOffset().
    m_taken += taken;
    return {taken, Event::Failed};
}

// One byte of the first ones; false when they can be neither format's.
bool RasterReader::takeSync(quint8 byte)
{
    m_sync[std::size_t(m_syncBytes++)] = byte;
    const auto matches = [&](const char *sync, qsizetype size) {
        // Compares only as many bytes as have arrived, so a prefix still matches; the page count
        // bytes after the URF sync are left out of the comparison.
        const qsizetype n = std::min<qsizetype>(m_syncBytes, size);
        return std::memcmp(m_sync.data(), sync, std::size_t(n)) == 0;
    };
    if (matches(PwgSync, PwgSyncBytes)) {
        if (m_syncBytes == PwgSyncBytes) {
            m_format = RasterFormat::Pwg;
            m_headerSize = PwgPageHeader::Size;
            m_phase = Phase::Header;
        }
        return true;
    }
    if (!matches(UrfSync, UrfSyncBytes))
        return false;
    if (m_syncBytes == UrfPageHeader::FileHeaderSize) {
        const quint8 *count = m_sync.data() + UrfSyncBytes;
        m_urfPageCount = quint32(count[0]) << 24 | quint32(count[1]) << 16 | quint32(count[2]) << 8 | count[3];
        m_announcedPages = m_urfPageCount;
        m_format = RasterFormat::Urf;
        m_headerSize = UrfPageHeader::Size;
        m_phase = Phase::Header;
    }
    return true;
}

RasterReader::Step RasterReader::startPage(qsizetype taken)
{
    // Read into a local page, so a refused header leaves page() describing the one before.
    RasterPage page;
    const RasterError error = m_format == RasterFormat::Pwg
        ? PwgPageHeader::read(m_header.data(), m_limits, page)
        : UrfPageHeader::read(m_header.data(), m_urfPageCount, m_limits, page);
    if (error != RasterError::None)
        return fail(error, m_headerOffset, taken);
    // Pages of 34 bytes reach it after 73 GB: a stream that never ends.
    if (m_pages == std::numeric_limits<int>::max())
        return fail(RasterError::TooLarge, m_headerOffset, taken);

    page.number = ++m_pages;
    // Each PWG header carries its own count, so the latest one read decides; the URF count was set
    // once with the sync.
    if (m_format == RasterFormat::Pwg)
        m_announcedPages = page.pageCount;
    const qsizetype rowBytes = page.bytesPerLine();
    // A 20000-pixel RGB row is 60000 bytes: 16 MiB fit 279 rows, so the default 256 lines decide,
    // while 1 MiB would fit 17. At least one row is held even when it alone exceeds the limit.
    const qsizetype fit = std::max<qsizetype>(1, m_limits.maxBandBytes / rowBytes);
    const int rows = int(std::min<qsizetype>({qsizetype(m_limits.bandLines), qsizetype(page.height), fit}));
    const auto bandBytes = std::size_t(rows * rowBytes);
    // Exactly the page's size: a smaller page after a large one lets the
    // large one's memory go.
    if (m_band.size() != bandBytes)
        std::vector<quint8>(bandBytes).swap(m_band);
    if (m_line.size() != std::size_t(page.encodedBytesPerLine))
        std::vector<quint8>(std::size_t(page.encodedBytesPerLine)).swap(m_line);

    m_page = std::move(page);
    m_pageOpen = true;
    m_bandRows = rows;
    m_bandFirst = 0;
    m_bandLines = 0;
    m_linesDecoded = 0;
    m_pendingLines = 0;
    m_lineInBand = false;
    m_headerBytes = 0;
    m_phase = Phase::LineRepeat;
    m_taken += taken;
    return {taken, Event::PageStart};
}

// The line is whole: its copies wait for the band.
void RasterReader::lineDone()
{
    // Assigned rather than added: feed() reads no byte while rows are owed, so the count was 0.
    m_pendingLines = m_repeat;
    m_linesDecoded += m_repeat;
    m_lineInBand = false;
    m_phase = m_linesDecoded == m_page.height ? Phase::Header : Phase::LineRepeat;
}

void RasterReader::emitLines()
{
    const qsizetype rowBytes = m_page.bytesPerLine();
    while (m_pendingLines > 0 && m_bandLines < m_bandRows) {
        quint8 *row = m_band.data() + qsizetype(m_bandLines) * rowBytes;
        // A line repeated 5 times with 2 rows left fills those 2, then the other 3 go to the next
        // band, where the first is converted again because there is no row above to copy.
        if (m_lineInBand) {
            std::memcpy(row, row - rowBytes, std::size_t(rowBytes));
        } else {
            RasterPixels::toOutput(m_page, m_line.data(), row);
            m_lineInBand = true;
        }
        ++m_bandLines;
        --m_pendingLines;
    }
}

void RasterReader::nextBand()
{
    m_bandFirst += m_bandLines;
    m_bandLines = 0;
    m_lineInBand = false;
    m_bandOut = false;
}

RasterReader::Step RasterReader::feed(QByteArrayView in)
{
    if (m_phase == Phase::Failed)
        return {0, Event::Failed};
    // Put off until now so that the view band() gave stays valid between the two calls.
    if (m_bandOut)
        nextBand();

    const auto *data = reinterpret_cast<const quint8 *>(in.data());
    const qsizetype n = in.size();
    qsizetype i = 0;
    for (;;) {
        if (m_pendingLines > 0) {
            emitLines();
            // The last band may be short: 600 lines in bands of 256 come as 256, 256 and 88.
            const bool pageEnds = m_bandFirst + m_bandLines == m_page.height;
            if (m_bandLines == m_bandRows || pageEnds) {
                m_bandOut = true;
                if (pageEnds)
                    m_pageOpen = false;
                m_taken += i;
                return {i, Event::Band};
            }
        }
        if (i == n) {
            m_taken += i;
            return {i, Event::NeedMore};
        }

        const qint64 at = m_taken + i;
        switch (m_phase) {
        case Phase::Sync:
            if (!takeSync(data[i++]))
                return fail(RasterError::BadSync, 0, i);
            break;
        case Phase::Header: {
            // A header may arrive over several calls, so its start is remembered for reporting
            // faults.
            if (m_headerBytes == 0)
                m_headerOffset = at;
            const qsizetype take = std::min(n - i, m_headerSize - m_headerBytes);
            std::memcpy(m_header.data() + m_headerBytes, data + i, std::size_t(take));
            m_headerBytes += take;
            i += take;
            if (m_headerBytes == m_headerSize)
                return startPage(i);
            break;
        }
        case Phase::LineRepeat:
            m_repeat = data[i++] + 1;
            // Refusing the excess here keeps the decoded count from passing the height, which
            // lineDone() tests for by equality.
            if (m_linesDecoded + m_repeat > m_page.height)
                return fail(RasterError::LineOverflow, at, i);
            m_lineBytes = 0;
            m_phase = Phase::RunCount;
            break;
        case Phase::RunCount: {
            const quint8 count = data[i++];
            // Counted in whole units: an RGB line of 300 bytes with 240 filled has 20 left, so
            // count byte 19 (20 pixels) fits and 20 is a fault.
            const qsizetype unitsLeft = (m_page.encodedBytesPerLine - m_lineBytes) / m_page.unitBytes;
            if (count == RunWhite) {
                std::memset(m_line.data() + m_lineBytes, m_page.whiteByte,
                            std::size_t(m_page.encodedBytesPerLine - m_lineBytes));
                m_lineBytes = m_page.encodedBytesPerLine;
                lineDone();
            } else if (count < RunWhite) {
                m_runLeft = count + 1;
                if (m_runLeft > unitsLeft)
                    return fail(RasterError::RunOverflow, at, i);
                m_pixelBytes = 0;
                m_phase = Phase::RunPixel;
            } else {
                const qsizetype units = 257 - count;
                if (units > unitsLeft)
                    return fail(RasterError::RunOverflow, at, i);
                // Turned into bytes because a literal can be split anywhere between pieces: count
                // 254 is 3 pixels, 9 bytes in RGB.
                m_runLeft = units * m_page.unitBytes;
                m_phase = Phase::Literal;
            }
            break;
        }
        case Phase::RunPixel: {
            // The pixel is gathered aside first, as its bytes may come in different pieces; the
            // line is written only once it is whole.
            const int unit = m_page.unitBytes;
            const int take = int(std::min<qsizetype>(n - i, unit - m_pixelBytes));
            std::memcpy(m_pixel.data() + m_pixelBytes, data + i, std::size_t(take));
            m_pixelBytes += take;
            i += take;
            if (m_pixelBytes < unit)
                break;
            quint8 *to = m_line.data() + m_lineBytes;
            if (unit == 1) {
                std::memset(to, m_pixel[0], std::size_t(m_runLeft));
            } else {
                for (qsizetype k = 0; k < m_runLeft; ++k)
                    std::memcpy(to + k * unit, m_pixel.data(), std::size_t(unit));
            }
            m_lineBytes += m_runLeft * unit;
            // Equality is enough, since the run was checked against the units left before it
            // began.
            if (m_lineBytes == m_page.encodedBytesPerLine)
                lineDone();
            else
                m_phase = Phase::RunCount;
            break;
        }
        case Phase::Literal: {
            const qsizetype take = std::min(n - i, m_runLeft);
            std::memcpy(m_line.data() + m_lineBytes, data + i, std::size_t(take));
            m_lineBytes += take;
            m_runLeft -= take;
            i += take;
            // The piece ran out inside the literal; the phase stays, and the next call goes on at
            // the same place in the line.
            if (m_runLeft > 0)
                break;
            if (m_lineBytes == m_page.encodedBytesPerLine)
                lineDone();
            else
                m_phase = Phase::RunCount;
            break;
        }
        case Phase::Failed:
            return {i, Event::Failed};
        }
    }
}
