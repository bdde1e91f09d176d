#pragma once
// The print spooler on Windows, through the print API of winspool: the
// printer's handle, a level-1 document of the given data type, one page,
// the bytes, and the ends of page and document.
//
// Names are 8-bit texts in the ANSI code page, as the table holds them; they
// reach the spooler as wide-character names.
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

private:
    std::uint32_t m_writeLimit;
};
