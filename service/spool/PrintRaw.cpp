#include "spool/PrintRaw.h"

#include "job/DocumentFeed.h"
#include "job/JobStore.h"
#include "log/Log.h"
#include "log/Messages.h"

#include <functional>

namespace {
bool fail(const QByteArray &line)
{
    WriteLog(line, LogFile::Error);
    return false;
}

// Hands each piece of a job to write, front to back; false when write
// refused one (or the job could not be read).
using Pieces = std::function<bool(const PieceWriter &write)>;
// The job's size once its pieces are given (a document still arriving has
// none before).
using Count = std::function<std::uint64_t()>;
// Whether the job's source itself gave out (a document cut short): then
// nothing of it may be printed.
using SourceCut = std::function<bool()>;

bool printPieces(PrintSpooler &spooler, QByteArrayView printerName, const Pieces &pieces,
                 const DocumentInfo &info, QByteArrayView client, const JobCancel &cancel,
                 int *spoolerJobId, const Count &count = {}, const SourceCut &sourceCut = {})
{
    // 1. Open the printer.
    std::unique_ptr<SpoolerPrinter> printer = spooler.openPrinter(printerName, cancel);
    if (!printer)
        return fail(Msg::openPrinterFailed(client, printerName));

    // 2. Start the document.
    if (!printer->startDocument(info)) {
        printer.reset();
        return fail(Msg::startDocFailed(client));
    }

    // 3. Start the page.
    if (!printer->startPage()) {
        printer->endDocument();
        printer.reset();
        return fail(Msg::startPageFailed(client));
    }

    // 4. The job, straight from where it is kept: one write for a job in
    // memory, piece by piece for one partly in a file.
    std::uint64_t written = 0;
    const bool wrote = pieces([&](const char *data, std::size_t size) {
        std::uint64_t taken = 0;
        const bool ok = printer->writeData(data, size, &taken);
        written += taken;
        return ok;
    });
    if (!wrote) {
        // A job given up (cut short at its source, or cancelled) is never
        // ended: the spooler drops a document that was not finished rather
        // than print the part it has.
        const bool cutShort = sourceCut && sourceCut();
        if (!cutShort && !cancel.isCancelled()) {
            printer->endPage();
            printer->endDocument();
        }
        printer.reset();
        return fail(cutShort ? Msg::documentCutAtSpooler(client, printerName, written) : Msg::writeFailed(client));
    }

    // 5. End the page.
    if (!printer->endPage()) {
        printer->endDocument();
        printer.reset();
        return fail(Msg::endPageFailed(client));
    }

    // 6. End the document.
    if (!printer->endDocument()) {
        printer.reset();
        return fail(Msg::endDocFailed(client));
    }

    // 7. Release the printer.
    const int jobId = printer->spoolerJobId();
    printer.reset();

    // 8. The spooler must have taken every byte.
    if (written != (count ? count() : info.size))
        return fail(Msg::byteCountMismatch(client));
    if (spoolerJobId)
        *spoolerJobId = jobId;
    return true;
}
DocumentInfo rawDocument(std::uint64_t size)
{
    DocumentInfo info;
    info.documentName = "Vellomar";
    info.dataType = "RAW";
    info.size = size;
    return info;
}
} // namespace

bool PrintRaw(PrintSpooler &spooler, QByteArrayView printerName, const char *job,
              std::uint64_t count, QByteArrayView client, const JobCancel &cancel)
{
    const Pieces whole = [&](const PieceWriter &write) {
        return write(job, static_cast<std::size_t>(count));
    };
    return printPieces(spooler, printerName, whole, rawDocument(count), client, cancel, nullptr);
}

bool PrintRaw(PrintSpooler &spooler, QByteArrayView printerName, const JobStore &job,
              QByteArrayView client, const JobCancel &cancel, int *spoolerJobId)
{
    const Pieces pieces = [&job](const PieceWriter &write) { return job.forEachPiece(write); };
    return printPieces(spooler, printerName, pieces, rawDocument(job.size()), client, cancel, spoolerJobId);
}

bool PrintDocumentAsItComes(PrintSpooler &spooler, QByteArrayView printerName, DocumentFeed &feed,
                            DocumentFeed::Keep keep, DocumentInfo info, QByteArrayView client, JobCancel &cancel,
                            int *spoolerJobId)
{
    info.size = DocumentInfo::StillArriving;
    bool cut = false;
    const Pieces pieces = [&](const PieceWriter &write) {
        const DocumentFeed::Fed fed = feed.forEachPieceAsItComes(write, [&] { return cancel.isCancelled(); }, FeedStall, keep);
        // Cut short, or waited for in vain: given up at once, and the
        // spooler's steps with it.
        cut = fed == DocumentFeed::Fed::Cut;
        if (cut)
            cancel.cancelNow();
        return fed == DocumentFeed::Fed::Whole;
    };
    return printPieces(spooler, printerName, pieces, info, client, cancel, spoolerJobId,
                       [&feed] { return feed.size(); }, [&cut] { return cut; });
}
