#include "render/DocumentDrawer.h"

#include "render/PageFit.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPrintEngine>
#include <QPrinter>

#include <cmath>

namespace {

QByteArray describe(RasterError error)
{
    switch (error) {
    case RasterError::None: break;
    case RasterError::BadSync: return "not a raster document";
    case RasterError::MalformedHeader: return "a page header contradicts itself";
    case RasterError::Unsupported: return "a colour space or depth not printed here";
    case RasterError::TooLarge: return "a page larger than the limits";
    case RasterError::RunOverflow: return "a run past the end of its line";
    case RasterError::LineOverflow: return "lines past the end of the page";
    }
    return "unreadable raster data";
}

// Portrait paper of the given size: orientation is set apart.
QPageSize portrait(const QSizeF &size, QPageSize::Unit unit)
{
    return QPageSize(QSizeF(qMin(size.width(), size.height()), qMax(size.width(), size.height())), unit,
                     QString(), QPageSize::FuzzyMatch);
}

// The paper a raster page was made for, where its header says.
std::optional<QPageSize> headerPaper(const RasterPage &page)
{
    if (page.pageWidthPoints > 0 && page.pageHeightPoints > 0)
        return portrait(QSizeF(page.pageWidthPoints, page.pageHeightPoints), QPageSize::Point);
    return std::nullopt;
}

} // namespace

const QList<QByteArray> &DocumentDrawer::formats()
{
    static const QList<QByteArray> all{"image/pwg-raster", "image/urf", "image/jpeg"};
    return all;
}

bool DocumentDrawer::draws(QByteArrayView mimeType)
{
    return !mimeType.isEmpty() && formats().contains(mimeType);
}

DocumentDrawer::DocumentDrawer(QByteArrayView mimeType, QPrinter &printer, DrawingSettings settings)
    : m_kind(mimeType == "image/jpeg" ? Kind::Jpeg : Kind::Raster), m_printer(printer),
      m_settings(std::move(settings))
{
    m_printer.setFullPage(false); // the painter's origin is the printable area's corner
    m_printer.setCopyCount(m_settings.copies);
    if (m_settings.color)
        m_printer.setColorMode(*m_settings.color ? QPrinter::Color : QPrinter::GrayScale);
    if (m_settings.sides == "one-sided")
        m_printer.setDuplex(QPrinter::DuplexNone);
    else if (m_settings.sides == "two-sided-long-edge")
        m_printer.setDuplex(QPrinter::DuplexLongSide);
    else if (m_settings.sides == "two-sided-short-edge")
        m_printer.setDuplex(QPrinter::DuplexShortSide);
}

DocumentDrawer::~DocumentDrawer()
{
    if (!m_done)
        abort();
}

bool DocumentDrawer::add(QByteArrayView bytes)
{
    if (m_done)
        return false;
    if (m_kind == Kind::Raster)
        return addRaster(bytes);
    if (m_jpeg.size() + bytes.size() > MaxJpegBytes)
        return fail("a JPEG larger than " + QByteArray::number(MaxJpegBytes / (1024 * 1024)) + " MiB");
    m_jpeg.append(bytes);
    return true;
}

bool DocumentDrawer::addRaster(QByteArrayView bytes)
{
    for (QByteArrayView rest = bytes;;) {
        const RasterReader::Step step = m_reader.feed(rest);
        rest = rest.sliced(step.consumed);
        switch (step.event) {
        case RasterReader::Event::NeedMore:
            return true;
        case RasterReader::Event::PageStart: {
            const RasterPage &page = m_reader.page();
            if (!startPage(ImageInches(page.width, page.height, page.xResolution, page.yResolution),
                           headerPaper(page)))
                return false;
            break;
        }
        case RasterReader::Event::Band:
            drawBand(m_reader.page(), m_reader.band());
            break;
        case RasterReader::Event::Failed:
            return fail(describe(m_reader.error()) + " at byte " + QByteArray::number(m_reader.errorOffset()));
        }
    }
}

bool DocumentDrawer::finish()
{
    if (m_done)
        return false;
    if (m_kind == Kind::Raster) {
        switch (m_reader.end()) {
        case RasterReader::End::Complete:
            break;
        case RasterReader::End::Cut:
            return fail("the document ends inside a page, or before its pages");
        case RasterReader::End::Failed:
            return fail(describe(m_reader.error()));
        }
    } else if (!finishJpeg()) {
        return false;
    }
    if (m_pages == 0)
        return fail("no page");
    if (m_onFinishing)
        m_onFinishing();
    m_done = true;
    if (!m_painter.end())
        return fail("the printer did not take the end of the document");
    return true;
}

void DocumentDrawer::abort()
{
    m_done = true;
    if (m_painter.isActive()) {
        if (m_onAbort)
            m_onAbort();
        m_printer.abort();
        m_painter.end();
    }
}

bool DocumentDrawer::fail(QByteArray why)
{
    if (m_error.isEmpty())
        m_error = std::move(why);
    abort();
    return false;
}

namespace {
// Whether a JPEG's bytes run to its end: its last end-of-image marker
// comes after its last start-of-scan. Qt's decoder makes up the missing
// end of a cut file (gray rows) rather than fail; inside a scan's coded
// data 0xFF is never followed by these marker bytes.
bool jpegEnds(const QByteArray &jpeg)
{
    const qsizetype end = jpeg.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    const qsizetype scan = jpeg.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return end > scan && scan >= 0;
}
} // namespace

bool DocumentDrawer::finishJpeg()
{
    if (!jpegEnds(m_jpeg))
        return fail("the JPEG image ends before its last scan is complete (or is no JPEG image)");
    QBuffer buffer(&m_jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true); // a phone's photo stands as it was taken
    const QSize stored = reader.size();
    if (!stored.isValid())
        return fail("not a JPEG image: " + reader.errorString().toUtf8());
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = turned ? stored.transposed() : stored;
    // A photo has no size of its own on paper: it fills the printable area.
    if (!startPage(QSizeF(shown), std::nullopt))
        return false;
    // No more pixels than the paper shows at JpegDotsPerInch.
    const qreal deviceToJpegDpi = qMin<qreal>(1.0, qreal(JpegDotsPerInch) / qMax(1, m_printer.resolution()));
    const QSizeF wanted = m_target.size() * deviceToJpegDpi;
    if (shown.width() > wanted.width() || shown.height() > wanted.height()) {
        const QSize scaledShown = shown.scaled(wanted.toSize(), Qt::KeepAspectRatio);
        reader.setScaledSize(turned ? scaledShown.transposed() : scaledShown);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return fail("the JPEG image cannot be decoded: " + reader.errorString().toUtf8());
    m_jpeg.clear();
    m_jpeg.squeeze();
    drawImage(m_target, image);
    return true;
}

bool DocumentDrawer::startPage(const QSizeF &imageInches, std::optional<QPageSize> headerSize)
{
    // The job's paper first, then what the page was made for, then the
    // printer's own default.
    const std::optional<QPageSize> paper = m_settings.media ? m_settings.media : headerSize;
    const QPageLayout::Orientation orientation =
        m_settings.orientation ? *m_settings.orientation : OrientationFor(imageInches);
    // Changed only where a page differs from the one before. Once the job
    // runs, QPrinter refuses a new paper on a real printer; its print
    // engine takes one for the next page.
    const bool newPaper = paper && !paper->isEquivalentTo(m_printer.pageLayout().pageSize());
    const bool turned = orientation != m_printer.pageLayout().orientation();
    if (m_pages == 0) {
        if (newPaper)
            m_printer.setPageSize(*paper);
        if (turned)
            m_printer.setPageOrientation(orientation);
    } else {
        QPrintEngine *engine = m_printer.printEngine();
        if (newPaper)
            engine->setProperty(QPrintEngine::PPK_QPageSize, QVariant::fromValue(*paper));
        if (turned)
            engine->setProperty(QPrintEngine::PPK_Orientation, int(orientation));
    }

    if (m_pages == 0) {
        if (!m_painter.begin(&m_printer))
            return fail("the printer did not start the job");
        if (m_onStarted)
            m_onStarted();
    } else if (!m_printer.newPage()) {
        return fail("the printer did not start page " + QByteArray::number(m_pages + 1));
    }
    ++m_pages;

    m_area = m_printer.pageRect(QPrinter::DevicePixel).size();
    m_target = FitInto(QRectF(QPointF(0, 0), m_area), imageInches);
    return true;
}

void DocumentDrawer::drawImage(const QRectF &target, const QImage &image)
{
    // Turned by hand, not by the painter's transform: print engines draw
    // images under a turned transform each in a way of its own.
    if (m_settings.reversed) {
        const QRectF turned(m_area.width() - target.right(), m_area.height() - target.bottom(), target.width(),
                            target.height());
        m_painter.drawImage(turned, image.mirrored(true, true));
    } else {
        m_painter.drawImage(target, image);
    }
}

void DocumentDrawer::drawBand(const RasterPage &page, const RasterReader::Band &band)
{
    const QImage::Format format =
        page.pixelFormat() == RasterPixelFormat::Gray8 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    // The band's rows as they are, not copied.
    const QImage rows(reinterpret_cast<const uchar *>(band.bytes.data()), page.width, band.lines,
                      band.bytesPerLine, format);
    // Bands meet on whole device pixels: engines that round each band's
    // place on their own would leave a blank line between two.
    const qreal lineHeight = m_target.height() / page.height;
    const qreal top = std::round(m_target.y() + band.firstLine * lineHeight);
    const qreal bottom = std::round(m_target.y() + (band.firstLine + band.lines) * lineHeight);
    drawImage(QRectF(m_target.x(), top, m_target.width(), bottom - top), rows);
}
