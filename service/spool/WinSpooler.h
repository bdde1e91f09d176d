#pragma once
// The print spooler on Windows, through the print API of winspool: the
// printer's handle, a level-1 document of the given data type, one page,
// the bytes, and the ends of page and document.
//
// Names are 8-bit texts in the ANSI code page, as the table (the settings
// file) holds them. Inside, a name is wide from the one conversion of the
// table's bytes to the spooler's call; a spooler's name that the code page
// cannot hold exactly is left out of the installed printers (with a line in
// the error log) rather than changed, since a changed name opens nothing.
//
// What the cancel of a job can do here: every step looks at it before it
// calls the spooler, and a job's bytes are written in pieces that each look
// at it again, so a cancelled job stops at the next step or piece; a
// document that was started is then thrown away (AbortPrinter, and the job
// deleted with SetJob) rather than ended, so nothing half-written is printed. A single call into the spooler
// cannot be interrupted: the Windows print API offers no timeout, so a
// spooler service that hangs inside one call holds the job until it returns.

#include "spool/Spooler.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class WinSpooler : public PrintSpooler
{
public:
    // The most one WritePrinter call is given: its count is a 32-bit DWORD.
    static constexpr std::uint32_t DefaultWriteLimit = 1u << 30;

    // writeLimit caps every single WritePrinter call; a larger block goes in
    // several calls.
    explicit WinSpooler(std::uint32_t writeLimit = DefaultWriteLimit);

    // The local printers and the user's connections to shared printers,
    // in the order the spooler gives them.
    QList<QByteArray> installedPrinters() override;
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name,
                                                const JobCancel &cancel) override;
    // The location and the driver's name (its make and model) of GetPrinter's
    // level 2; no device ID.
    PrinterFacts printerFacts(QByteArrayView name) override;
    // What the printer's driver reports (page sizes and margins, colour,
    // sides, resolution); the documents offered are those drawn through it.
    PrinterCapabilities printerCapabilities(QByteArrayView name) override;
    // GetPrinter's level 2 Status and Attributes, and each job's GetJob
    // level 1 Status (WinPrinterStatus). A job no longer in the queue is
    // Gone: Windows keeps no history of ended jobs. These calls have no
    // timeout either.
    PrinterState printerState(QByteArrayView name) override;
    std::vector<SpoolerJobState> jobStates(QByteArrayView printer, const std::vector<int> &ids) override;
    // SetJob's JOB_CONTROL_CANCEL; a job no longer in the queue has ended.
    bool cancelSpooledJob(QByteArrayView printer, int spoolerJobId) override;

    // The system's ANSI code page (CP_ACP), the one the table is written in.
    static constexpr unsigned AnsiCodePage = 0;
    // A table's name as the spooler's wide name; nothing when the bytes are
    // not text of the code page.
    static std::optional<std::wstring> wideName(QByteArrayView name, unsigned codePage = AnsiCodePage);
    // A spooler's name as the table holds it; nothing when the code page
    // cannot hold it exactly (no replacement or look-alike characters).
    static std::optional<QByteArray> tableName(std::wstring_view name, unsigned codePage = AnsiCodePage);

private:
    std::uint32_t m_writeLimit;
};
