#pragma once
// Reads a PWG raster or Apple raster (URF) document as its bytes arrive, in
// pieces of any size, and hands out each page's header and then its lines
// in bands of output rows (RasterPage::pixelFormat). It never holds a page:
// one band of rows, one encoded line and a page header's bytes, at most, so
// a page of a hundred megabytes decoded costs a few.
//
// The format is told by the first bytes ("RaS2" or "UNIRAST\0"). Both share
// the line encoding: a byte counting the line's repeats less one, then runs
// up to the line's end, each a byte n and pixels: n 0-127 one pixel n + 1
// times, n 129-255 257 - n pixels as they are, n 128 white to the end of
// the line (URF's rule; PWG writers do not send it, and it means nothing
// else there). A pixel is the page's bits per pixel in whole bytes (8
// pixels a byte at 1 bit). A run or a repeat past its line's or page's end
// is a fault, not cut short: such a writer's other counts cannot be
// trusted either.
//
//     RasterReader reader;
//     for each piece that arrives:
//         for (QByteArrayView rest = piece;;) {
//             const RasterReader::Step step = reader.feed(rest);
//             rest = rest.sliced(step.consumed);
//             if (step.event == RasterReader::Event::NeedMore) break;
//             ... PageStart: reader.page(); Band: reader.band(); Failed: reader.error()
//         }
//     at the end of the bytes: reader.end() is Complete, Cut or Failed

#include "raster/RasterError.h"
#include "raster/RasterLimits.h"
#include "raster/RasterPage.h"

#include <QByteArrayView>

#include <array>
#include <optional>
#include <vector>

class RasterReader
{
public:
    enum class Event {
        NeedMore,  // every byte given was taken and no band waits: give more
        PageStart, // page() describes the page whose bands follow
        Band,      // band() holds the page's next lines
        Failed,    // error() says why; nothing more is taken
    };
    struct Step
    {
        qsizetype consumed; // of the bytes given; call again with the rest
        Event event;
    };
    enum class End {
        Complete, // a page or more, the last ended whole, none the writer announced missing
        Cut,      // the bytes end inside the document
        Failed,
    };

    // Lines of the current page, valid until the next feed().
    struct Band
    {
        int firstLine = 0; // the page's line number of the first, from 0
        int lines = 0;
        qsizetype bytesPerLine = 0; // RasterPage::bytesPerLine()
        QByteArrayView bytes;       // lines * bytesPerLine
        bool endsPage = false;

        QByteArrayView line(int i) const { return bytes.sliced(qsizetype(i) * bytesPerLine, bytesPerLine); }
    };

    // A page header's bytes, the most the reader holds besides a band and a line.
    static constexpr qsizetype HeaderBytes = 1796;

    explicit RasterReader(const RasterLimits &limits = {});

    // Takes what it can of `in` up to the next event. Call it again with the
    // rest (or with nothing) until it answers NeedMore: a band can be ready
    // without new bytes, when one line stands for many.
    Step feed(QByteArrayView in);
    // What the bytes so far make, once feed() answered NeedMore or Failed.
    End end() const;

    std::optional<RasterFormat> format() const { return m_format; }
    const RasterPage &page() const { return m_page; }
    Band band() const;
    int pages() const { return m_pages; } // whose header was read

    RasterError error() const { return m_error; }
    // Where the fault is in the document: the first byte of the page header,
    // the line's repeat byte, or the run's count byte at fault.
    qint64 errorOffset() const { return m_errorOffset; }
    qint64 offset() const { return m_taken; } // the bytes taken so far

    // The bytes the reader's buffers hold: the band's rows, the encoded
    // line, the page header's. At most bandRows() * page().bytesPerLine() +
    // page().encodedBytesPerLine + HeaderBytes.
    qsizetype heldBytes() const;
    // The most lines a band of this page holds.
    int bandRows() const { return m_bandRows; }

private:
    enum class Phase {
        Sync,       // the format's first bytes (URF: and its page count)
        Header,     // a page header
        LineRepeat, // a line's repeat byte
        RunCount,   // a run's count byte
        RunPixel,   // the pixel a run repeats
        Literal,    // pixels as they are
        Failed,
    };

    bool takeSync(quint8 byte);
    Step startPage(qsizetype taken);
    void lineDone();
    void emitLines();
    void nextBand();
    Step fail(RasterError error, qint64 at, qsizetype taken);

    RasterLimits m_limits;
    Phase m_phase = Phase::Sync;
    std::optional<RasterFormat> m_format;
    qint64 m_taken = 0; // document offset of the next byte given

    std::array<quint8, 12> m_sync{};
    int m_syncBytes = 0;
    quint32 m_urfPageCount = 0;

    std::array<quint8, HeaderBytes> m_header{};
    qsizetype m_headerSize = 0;
    qsizetype m_headerBytes = 0;
    qint64 m_headerOffset = 0;

    RasterPage m_page;
    int m_pages = 0;
    quint32 m_announcedPages = 0;
    bool m_pageOpen = false; // from its header until its last band is handed out

    // The line being decoded, in the page's encoding.
    std::vector<quint8> m_line;
    qsizetype m_lineBytes = 0; // filled so far
    int m_repeat = 0;          // lines it stands for
    int m_linesDecoded = 0;    // of the page, repeats counted
    qsizetype m_runLeft = 0;   // bytes of a literal, or pixels of a run
    std::array<quint8, 8> m_pixel{};
    int m_pixelBytes = 0;

    // Output rows of the band being filled.
    std::vector<quint8> m_band;
    int m_bandRows = 0;
    int m_bandFirst = 0;
    int m_bandLines = 0;
    int m_pendingLines = 0;    // copies of the decoded line not yet in a band
    bool m_lineInBand = false; // the decoded line is the band's last row
    bool m_bandOut = false;    // handed out; the next feed starts a new band

    RasterError m_error = RasterError::None;
    qint64 m_errorOffset = -1;
};
