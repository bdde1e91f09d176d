#pragma once
// The small interface over the system's print spooler. The steps mirror the
// spooler calls a raw job goes through; each gives true on success.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include "spool/JobCancel.h"
#include "spool/PrinterCapabilities.h"
#include "spool/PrinterState.h"

#include <cstdint>
#include <memory>
#include <vector>

struct DocumentInfo
{
    QByteArray documentName; // shown in the printer's queue
    QByteArray dataType;     // "RAW": passed to the printer unchanged
    std::uint64_t size = 0;  // the number of bytes the document will carry
    // The size of a document handed on while it still arrives: not known
    // yet, and not empty.
    static constexpr std::uint64_t StillArriving = UINT64_MAX;
    // A document the spooler converts for the printer: its MIME type, and
    // the job's options by their IPP names ("copies", "media", "sides",
    // "print-color-mode"). Empty: the bytes go to the printer as they are.
    QByteArray format;
    QList<QPair<QByteArray, QByteArray>> options;
};

// An open printer. Destroying it releases the printer handle, ending and
// cleaning up whatever its steps left open.
class SpoolerPrinter
{
public:
    virtual ~SpoolerPrinter() = default;
    virtual bool startDocument(const DocumentInfo &info) = 0;
    virtual bool startPage() = 0;
    virtual bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) = 0;
    virtual bool endPage() = 0;
    virtual bool endDocument() = 0;
    // The spooler's number for the job the document went into, once the
    // document has ended; 0 where the spooler made none (an empty job).
    virtual int spoolerJobId() const { return 0; }
};

// What the spooler knows of a printer that clients are told when the port is
// announced on the network; UTF-8, each empty where the spooler has nothing.
struct PrinterFacts
{
    QByteArray location;
    QByteArray makeAndModel;
    QByteArray deviceId; // IEEE 1284: "MFG:...;MDL:...;CMD:...;"
};

// Where a job handed to the spooler stands.
struct SpoolerJobState
{
    enum class Stage { Unknown, Pending, Held, Processing, Stopped, Completed, Aborted, Cancelled, Gone };
    Stage stage = Stage::Unknown; // Gone: the spooler no longer knows the job
    QList<QByteArray> reasons;    // the spooler's keywords, "none" left out
    QByteArray message;           // what the printer said of it, UTF-8

    bool ended() const
    {
        return stage == Stage::Completed || stage == Stage::Aborted || stage == Stage::Cancelled
            || stage == Stage::Gone;
    }
    bool operator==(const SpoolerJobState &) const = default;
};

class PrintSpooler
{
public:
    virtual ~PrintSpooler() = default;
    // The installed printers, under the names openPrinter() takes, in the
    // spooler's own order; empty when the list cannot be had.
    virtual QList<QByteArray> installedPrinters() = 0;
    // Null when the printer cannot be opened. Every wait of the printer's
    // steps is bounded, and gives up early once cancel says so.
    virtual std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name,
                                                        const JobCancel &cancel) = 0;
    // Asked away from the event loop, bounded like every other call; a
    // spooler that keeps no such facts has none.
    virtual PrinterFacts printerFacts(QByteArrayView name)
    {
        (void)name;
        return {};
    }
    // Away from the event loop and bounded like printerFacts(): what the
    // printer can do; known is false when the spooler did not answer.
    virtual PrinterCapabilities printerCapabilities(QByteArrayView name)
    {
        (void)name;
        return {};
    }
    // The printer has had no job for a while: whatever is kept open for it
    // (a connection to the scheduler) is closed. Its next job opens anew.
    virtual void letGo(QByteArrayView name) { (void)name; }

    // Away from the event loop, each bounded by a few seconds: a spooler
    // that does not answer in time gives Unknown.
    virtual PrinterState printerState(QByteArrayView name)
    {
        (void)name;
        return {};
    }
    // The jobs of that printer with these numbers (spoolerJobId()), in the
    // same order; Unknown for each when the spooler did not answer.
    virtual std::vector<SpoolerJobState> jobStates(QByteArrayView printer, const std::vector<int> &ids)
    {
        (void)printer;
        return std::vector<SpoolerJobState>(ids.size());
    }
    // Cancels a job the spooler took (spoolerJobId()), away from the event
    // loop and bounded like the others; false when the spooler refused or
    // did not answer. A job that has ended meanwhile needs no cancel (true).
    virtual bool cancelSpooledJob(QByteArrayView printer, int spoolerJobId)
    {
        (void)printer;
        (void)spoolerJobId;
        return false;
    }
};
