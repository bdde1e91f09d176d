/*
 * Builds one capability record by asking Qt about the named printer, with the print support's lock
 * held from the first question to the return. Media, resolutions, colour modes and sides are each
 * ordered with the default first, since readers of the record take the first entry as the default.
 * The document formats are not asked of the driver but copied from the caller.
 */
#include "spool/DriverCapabilities.h"

#include "render/DrawingSettings.h"
#include "render/PrintSupportLock.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

int hundredthsOfMm(qreal mm)
{
    // Rounded, not truncated: a product that lands just under a whole number would lose a
    // hundredth. 215.9 mm gives 21590.
    return qRound(mm * 100);
}

// A size and the margins the driver keeps blank on it.
MediaSize mediaOf(QPrinter &printer, const QPageSize &size)
{
    MediaSize media;
    media.name = PwgNameOfPageSize(size);
    const QSizeF mm = size.size(QPageSize::Millimeter);
    media.width = hundredthsOfMm(mm.width());
    media.length = hundredthsOfMm(mm.height());
    // Must come before the layout is read, as the minimum margins belong to the size set. The
    // printer is left at this size.
    printer.setPageSize(size);
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QMarginsF margins = layout.minimumMargins();
    media.left = hundredthsOfMm(margins.left());
    media.top = hundredthsOfMm(margins.top());
    media.right = hundredthsOfMm(margins.right());
    media.bottom = hundredthsOfMm(margins.bottom());
    return media;
}

QByteArray sidesOf(QPrinter::DuplexMode mode)
{
    switch (mode) {
    case QPrinter::DuplexLongSide: return "two-sided-long-edge";
    case QPrinter::DuplexShortSide: return "two-sided-short-edge";
    case QPrinter::DuplexNone:
    case QPrinter::DuplexAuto: break;
    }
    return "one-sided";
}

} // namespace

PrinterCapabilities DriverCapabilities(const QString &printerName, const QList<QByteArray> &drawnFormats)
{
    PrinterCapabilities caps;
    const PrintSupportLock lock(PrintSupportMutex());
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    // The record goes back with known still false.
    if (info.isNull())
        return caps;
    caps.known = true;
    caps.hasDriver = true;
    caps.documentFormats = drawnFormats;
    caps.makeAndModel = info.makeAndModel().toUtf8();
    caps.location = info.location().toUtf8();

    QPrinter printer(info, QPrinter::HighResolution);
    const QPageSize defaultSize = info.defaultPageSize();
    if (defaultSize.isValid())
        caps.media.append(mediaOf(printer, defaultSize));
    // The default is already in the list, so a size with the same dimensions is skipped, even
    // under another name.
    for (const QPageSize &size : info.supportedPageSizes())
        if (size.isValid() && !(defaultSize.isValid() && size.isEquivalentTo(defaultSize)))
            caps.media.append(mediaOf(printer, size));
    if (!caps.media.isEmpty())
        caps.mediaReady.append(caps.media.first().name);

    // Some drivers list no resolutions (Wine's PostScript driver): the one
    // the driver prints at is then the only one told.
    caps.resolutions = info.supportedResolutions();
    const int printsAt = printer.resolution();
    // Moves the printing resolution to the front without listing it twice: 300, 600, 1200 printing
    // at 600 becomes 600, 300, 1200.
    caps.resolutions.removeAll(printsAt);
    caps.resolutions.prepend(printsAt);

    caps.color = info.supportedColorModes().contains(QPrinter::Color);
    if (caps.color) {
        caps.colorModes = {"color", "monochrome"};
        if (info.defaultColorMode() == QPrinter::GrayScale)
            std::swap(caps.colorModes[0], caps.colorModes[1]);
        caps.rasterTypes = {"sgray_8", "srgb_8"};
    } else {
        caps.colorModes = {"monochrome"};
        caps.rasterTypes = {"sgray_8"};
    }

    caps.sides.append(sidesOf(info.defaultDuplexMode()));
    // Automatic and no duplex both read as one-sided, so the check keeps it from appearing twice.
    for (QPrinter::DuplexMode mode : info.supportedDuplexModes())
        if (!caps.sides.contains(sidesOf(mode)))
            caps.sides.append(sidesOf(mode));

    // Qt answers only yes or no here, so 999 is a fixed ceiling, not the driver's figure.
    caps.maxCopies = printer.supportsMultipleCopies() ? 999 : 1;
    return caps;
}
