#include "PrintRaw.h"

#include "Log.h"
#include "Messages.h"

namespace {
bool fail(const QByteArray &line)
{
    WriteLog(line, LogFile::Error);
    return false;
}
} // namespace

bool PrintRaw(PrintSpooler &spooler, QByteArrayView printerName, const char *job,
              std::uint64_t count, QByteArrayView client, const JobCancel &cancel)
{
    // 1. Open the printer.
    std::unique_ptr<SpoolerPrinter> printer = spooler.openPrinter(printerName, cancel);
    if (!printer)
        return fail(Msg::openPrinterFailed(client, printerName));

    // 2. Start the document.
    const DocumentInfo info{"Vellomar", "RAW", count};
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

    // 4. The whole job in one write, straight from the caller's block.
    std::uint64_t written = 0;
    if (!printer->writeData(job, count, &written)) {
        printer->endPage();
        printer->endDocument();
        printer.reset();
        return fail(Msg::writeFailed(client));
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
    printer.reset();

    // 8. The spooler must have taken every byte.
    if (written != count)
        return fail(Msg::byteCountMismatch(client));
    return true;
}
