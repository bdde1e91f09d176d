#pragma once
// Draws an IPP document's pages through a printer's driver, as any program
// prints: the bytes are taken as they arrive, each page is begun on the
// printer with the job's paper, orientation, copies, sides and colour, and
// its image is drawn fitted to the printable area. A raster page goes in
// bands as the reader hands them out, so a page costs a band of rows, not
// the page. A JPEG is one page, decoded once it is whole, at no more
// pixels than the printer can show.
//
// One drawer is one spooler job. Nothing reaches the printer until the
// first page starts; a document that fails or is cut is aborted there, so
// none of it prints.
//
//     QPrinter printer(QPrinter::HighResolution);
//     printer.setPrinterName(...);
//     DocumentDrawer drawer("image/urf", printer, settings);
//     for each piece: if (!drawer.add(piece)) give up (drawer.error());
//     drawer.finish();

#include "raster/RasterReader.h"
#include "render/DrawingSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QPainter>
#include <QRectF>

#include <functional>

class QImage;
class QPrinter;

class DocumentDrawer
{
public:
    // The formats drawn here, by their MIME types.
    static const QList<QByteArray> &formats();
    static bool draws(QByteArrayView mimeType);
    // A JPEG is decoded whole: larger ones are refused.
    static constexpr qsizetype MaxJpegBytes = 128 * 1024 * 1024;
    // Pixels beyond what the paper shows at this many dots per inch are
    // not decoded (a JPEG from a phone camera has far more).
    static constexpr int JpegDotsPerInch = 300;

    DocumentDrawer(QByteArrayView mimeType, QPrinter &printer, DrawingSettings settings);
    ~DocumentDrawer(); // aborts a document not finished
    DocumentDrawer(const DocumentDrawer &) = delete;
    DocumentDrawer &operator=(const DocumentDrawer &) = delete;

    // Called once, as the printer starts the job (before the first page is
    // drawn): the spooler has it from then on.
    void setOnStarted(std::function<void()> onStarted) { m_onStarted = std::move(onStarted); }
    // Called once the document is known whole and good, just before the job
    // is ended at the printer.
    void setOnFinishing(std::function<void()> onFinishing) { m_onFinishing = std::move(onFinishing); }
    // Called when a started job is given up, before the printer is told:
    // where the printer cannot drop a job itself (Windows' print engine
    // ignores QPrinter::abort), this is where the spooler's job is deleted.
    void setOnAbort(std::function<void()> onAbort) { m_onAbort = std::move(onAbort); }

    // false: the document cannot be drawn (error() says why); the job is
    // aborted and nothing more is taken.
    bool add(QByteArrayView bytes);
    // The bytes ended whole: the last page is finished and the job ended
    // at the printer. false when the document is incomplete or the printer
    // failed; the job is aborted then.
    bool finish();
    // Nothing of the document prints.
    void abort();

    QByteArray error() const { return m_error; }
    int pages() const { return m_pages; }

private:
    enum class Kind { Raster, Jpeg };

    bool addRaster(QByteArrayView bytes);
    bool finishJpeg();
    // The next page, on paper that fits an image of this many inches.
    bool startPage(const QSizeF &imageInches, std::optional<QPageSize> headerPaper);
    void drawBand(const RasterPage &page, const RasterReader::Band &band);
    // Draws `image` into `target`, turned half round on reversed pages.
    void drawImage(const QRectF &target, const QImage &image);
    bool fail(QByteArray why);

    Kind m_kind;
    QPrinter &m_printer;
    DrawingSettings m_settings;
    std::function<void()> m_onStarted;
    std::function<void()> m_onFinishing;
    std::function<void()> m_onAbort;

    RasterReader m_reader;
    QByteArray m_jpeg;

    QPainter m_painter;
    QRectF m_target; // the current page's image, in device pixels
    QSizeF m_area;   // the current page's printable area, in device pixels
    int m_pages = 0;
    bool m_done = false; // finished, failed or aborted: nothing more is taken
    QByteArray m_error;
};
