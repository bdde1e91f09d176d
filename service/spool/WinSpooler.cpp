#include "spool/WinSpooler.h"

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// 8-bit text of the ANSI code page to a wide string, and back.
std::wstring wide(QByteArrayView text)
{
    if (text.isEmpty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
    return out;
}

QByteArray narrow(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    QByteArray out(n - 1, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

class WinPrinter : public SpoolerPrinter
{
public:
    WinPrinter(HANDLE printer, const JobCancel &cancel, std::uint32_t writeLimit)
        : m_printer(printer), m_cancel(cancel), m_writeLimit(writeLimit)
    {
    }

    ~WinPrinter() override
    {
        // Whatever is still open is closed in reverse order; a document of a
        // cancelled job is thrown away instead of being ended.
        if (m_pageOpen)
            EndPagePrinter(m_printer);
        if (m_docOpen) {
            if (m_cancel.isCancelled())
                abort();
            else
                EndDocPrinter(m_printer);
        }
        ClosePrinter(m_printer);
    }

    bool startDocument(const DocumentInfo &info) override
    {
        if (m_cancel.isCancelled())
            return false;
        std::wstring name = wide(info.documentName);
        std::wstring type = wide(info.dataType);
        DOC_INFO_1W doc{};
        doc.pDocName = name.data();
        doc.pOutputFile = nullptr; // to the printer's own port
        doc.pDatatype = type.data();
        m_jobId = StartDocPrinterW(m_printer, 1, reinterpret_cast<LPBYTE>(&doc));
        if (m_jobId == 0)
            return false;
        m_docOpen = true;
        return true;
    }

    bool startPage() override
    {
        if (m_cancel.isCancelled() || !StartPagePrinter(m_printer))
            return false;
        m_pageOpen = true;
        return true;
    }

    bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
    {
        *written = 0;
        // A write the spooler took only in part is not tried again: the rest
        // of the job stays out, and the count tells the caller.
        if (m_short)
            return true;
        // An empty job still makes its one call, with a count of 0.
        do {
            if (m_cancel.isCancelled())
                return false;
            const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(count, m_writeLimit));
            DWORD taken = 0;
            if (!WritePrinter(m_printer, const_cast<char *>(data), chunk, &taken))
                return false;
            *written += taken;
            if (taken != chunk) {
                m_short = true;
                return true;
            }
            data += chunk;
            count -= chunk;
        } while (count > 0);
        return true;
    }

    bool endPage() override
    {
        // Ending is attempted even for a cancelled job: the clean-up of a
        // failed step comes through here.
        if (!m_pageOpen)
            return false;
        m_pageOpen = false;
        return EndPagePrinter(m_printer) != 0;
    }

    bool endDocument() override
    {
        if (!m_docOpen)
            return false;
        if (m_pageOpen) {
            EndPagePrinter(m_printer);
            m_pageOpen = false;
        }
        m_docOpen = false;
        if (m_cancel.isCancelled()) {
            abort();
            return false;
        }
        return EndDocPrinter(m_printer) != 0;
    }

private:
    // Throws the open document away: its spool file is deleted, and the job
    // is deleted where the spooler already lists it.
    void abort()
    {
        AbortPrinter(m_printer);
        SetJobW(m_printer, m_jobId, 0, nullptr, JOB_CONTROL_DELETE);
    }

    HANDLE m_printer;
    const JobCancel &m_cancel;
    std::uint32_t m_writeLimit;
    DWORD m_jobId = 0;
    bool m_docOpen = false;
    bool m_pageOpen = false;
    bool m_short = false;
};
} // namespace

WinSpooler::WinSpooler(std::uint32_t writeLimit) : m_writeLimit(std::max<std::uint32_t>(writeLimit, 1)) {}

QList<QByteArray> WinSpooler::installedPrinters()
{
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    std::vector<BYTE> buffer;
    // The list may grow between the two calls: ask again while it does.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : buffer.data(),
                          static_cast<DWORD>(buffer.size()), &needed, &returned))
            break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return {};
        buffer.assign(needed, 0);
        returned = 0;
    }
    QList<QByteArray> names;
    if (returned == 0 || buffer.empty())
        return names;
    const auto *info = reinterpret_cast<const PRINTER_INFO_4W *>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (info[i].pPrinterName)
            names << narrow(info[i].pPrinterName);
    }
    return names;
}

std::unique_ptr<SpoolerPrinter> WinSpooler::openPrinter(QByteArrayView name, const JobCancel &cancel)
{
    if (cancel.isCancelled())
        return nullptr;
    std::wstring printerName = wide(name);
    HANDLE printer = nullptr;
    // No defaults: the handle is open for printing with the default access.
    if (!OpenPrinterW(printerName.data(), &printer, nullptr) || !printer)
        return nullptr;
    return std::make_unique<WinPrinter>(printer, cancel, m_writeLimit);
}
