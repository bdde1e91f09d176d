#pragma once
// The printer a port offers over IPP, described as IPP Everywhere asks:
// every attribute of Get-Printer-Attributes, made from what the spooler
// reports of the row's printer (its capabilities and state) and from the
// port's own addresses. Nothing here talks to anyone.

#include "ipp/IppMessage.h"
#include "spool/PrinterCapabilities.h"
#include "spool/PrinterState.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>

struct IppPrinterFacts
{
    QByteArray printerName;  // the row's printer, as the spooler names it
    QByteArray uri;          // "ipp://HOST:PORT/ipp/print"
    QByteArray pageUri;      // the status page, "http://HOST:PORT/"
    QByteArray uuid;         // "urn:uuid:..."
    PrinterCapabilities capabilities;
    PrinterState state;
    int queuedJobs = 0;
    QDateTime started;       // when the port began serving (printer-up-time counts from it)
    QDateTime stateChanged;
    QDateTime configChanged;
};

class IppPrinterDescription
{
public:
    // The document formats offered: PWG raster, Apple raster, JPEG and PDF
    // where the queue converts them, and the printer's own bytes always. A
    // queue without a driver takes only the latter.
    static QList<QByteArray> offeredFormats(const PrinterCapabilities &capabilities);

    // The names requested-attributes asks for, groups ("all",
    // "printer-description", "job-template") expanded; empty asks for all.
    static QSet<QByteArray> expandRequested(const QList<QByteArray> &requested);

    // The printer attributes, those requested only (see expandRequested;
    // media-col-database only when named, as the standard wants).
    static IppGroup attributes(const IppPrinterFacts &facts, const QSet<QByteArray> &wanted);

    // printer-state and its reasons, from the spooler's state.
    static IppPrinterState ippState(const PrinterState &state);
    static QList<QByteArray> ippReasons(const PrinterState &state);

    // The URF keywords and the "pdl" of the DNS-SD record come from the
    // same facts as the attributes.
    static QByteArray urfKeywords(const PrinterCapabilities &capabilities);

    // The operations answered, in the order operations-supported lists them.
    static const QList<IppOperation> &operations();
};
