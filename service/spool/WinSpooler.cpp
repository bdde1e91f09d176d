#include "spool/WinSpooler.h"

#include "log/Log.h"
#include "log/Messages.h"
#include "log/SystemCodePage.h"
#include "spool/DriverCapabilities.h"
#include "spool/WinDrawnDocument.h"
#include "spool/WinPrinterStatus.h"
#include "render/DocumentDrawer.h"

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Only for the texts of our own, which are plain ASCII.
std::wstring wideAscii(QByteArrayView text)
{
    return QString::fromLatin1(text).toStdWString();
}

// A name as the error log can show it whatever its code page: characters
// beyond ASCII as U+ numbers.
QByteArray shownName(std::wstring_view name)
{
    QByteArray out;
    const QString text = QString::fromWCharArray(name.data(), static_cast<qsizetype>(name.size()));
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else
            out += "<U+" + QByteArray::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, '0') + '>';
    }
    return out;
}

class WinPrinter : public SpoolerPrinter
{
public:
    WinPrinter(HANDLE printer, std::wstring name, const JobCancel &cancel, std::uint32_t writeLimit)
        : m_printer(printer), m_name(std::move(name)), m_cancel(cancel), m_writeLimit(writeLimit)
    {
    }

    ~WinPrinter() override
    {
        m_drawn.reset(); // aborted there unless it ended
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
        // What the spooler cannot take as it is goes through the driver.
        if (DocumentDrawer::draws(info.format)) {
            m_drawn = std::make_unique<WinDrawnDocument>(m_printer, m_name, info, m_cancel);
            return m_drawn->started();
        }
        std::wstring name = wideAscii(info.documentName);
        std::wstring type = wideAscii(info.dataType);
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
        if (m_drawn) // the drawn document makes its own pages
            return !m_cancel.isCancelled();
        if (m_cancel.isCancelled() || !StartPagePrinter(m_printer))
            return false;
        m_pageOpen = true;
        return true;
    }

    bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
    {
        *written = 0;
        if (m_drawn)
            return m_drawn->write(data, count, written);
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
        if (m_drawn)
            return true;
        if (!m_pageOpen)
            return false;
        m_pageOpen = false;
        return EndPagePrinter(m_printer) != 0;
    }

    bool endDocument() override
    {
        if (m_drawn)
            return m_drawn->end();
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
        m_ended = EndDocPrinter(m_printer) != 0;
        return m_ended;
    }

    int spoolerJobId() const override
    {
        if (m_drawn)
            return m_drawn->jobId();
        return m_ended ? static_cast<int>(m_jobId) : 0;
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
    std::wstring m_name;
    const JobCancel &m_cancel;
    std::unique_ptr<WinDrawnDocument> m_drawn;
    std::uint32_t m_writeLimit;
    DWORD m_jobId = 0;
    bool m_docOpen = false;
    bool m_pageOpen = false;
    bool m_short = false;
    bool m_ended = false;
};

// An open printer handle, closed when it goes.
struct PrinterHandle
{
    HANDLE handle = nullptr;
    explicit PrinterHandle(QByteArrayView name)
    {
        std::optional<std::wstring> wide = WinSpooler::wideName(name);
        if (!wide || name.isEmpty() || !OpenPrinterW(wide->data(), &handle, nullptr))
            handle = nullptr;
    }
    ~PrinterHandle()
    {
        if (handle)
            ClosePrinter(handle);
    }
    PrinterHandle(const PrinterHandle &) = delete;
    PrinterHandle &operator=(const PrinterHandle &) = delete;
};

// One GetPrinter or GetJob answer of the given level, or an empty buffer.
template <typename Get>
std::vector<BYTE> askWindows(Get get)
{
    DWORD needed = 0;
    get(nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !get(buffer.data(), needed, &needed))
        buffer.clear();
    return buffer;
}
} // namespace

PrinterState WinSpooler::printerState(QByteArrayView name)
{
    const PrinterHandle printer(name);
    if (!printer.handle)
        return {};
    const std::vector<BYTE> buffer = askWindows([&](LPBYTE data, DWORD size, DWORD *needed) {
        return GetPrinterW(printer.handle, 2, data, size, needed);
    });
    if (buffer.empty())
        return {};
    const auto *info = reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data());
    return PrinterStateFromWindows(info->Status, info->Attributes, info->cJobs);
}

bool WinSpooler::cancelSpooledJob(QByteArrayView name, int spoolerJobId)
{
    const PrinterHandle printer(name);
    if (!printer.handle || spoolerJobId <= 0)
        return false;
    if (SetJobW(printer.handle, static_cast<DWORD>(spoolerJobId), 0, nullptr, JOB_CONTROL_CANCEL))
        return true;
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

std::vector<SpoolerJobState> WinSpooler::jobStates(QByteArrayView name, const std::vector<int> &ids)
{
    std::vector<SpoolerJobState> states(ids.size());
    const PrinterHandle printer(name);
    if (!printer.handle)
        return states;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SetLastError(ERROR_SUCCESS);
        const std::vector<BYTE> buffer = askWindows([&](LPBYTE data, DWORD size, DWORD *needed) {
            return GetJobW(printer.handle, static_cast<DWORD>(ids[i]), 1, data, size, needed);
        });
        if (buffer.empty()) {
            // Not in the queue (any more): ended, how is not known. Windows
            // says so with ERROR_INVALID_PARAMETER, Wine with no error at all.
            const DWORD error = GetLastError();
            if (error == ERROR_INVALID_PARAMETER || error == ERROR_SUCCESS)
                states[i].stage = SpoolerJobState::Stage::Gone;
            continue;
        }
        const auto *info = reinterpret_cast<const JOB_INFO_1W *>(buffer.data());
        states[i] = JobStateFromWindows(info->Status, info->pStatus ? QString::fromWCharArray(info->pStatus).toUtf8()
                                                                    : QByteArray());
    }
    return states;
}

WinSpooler::WinSpooler(std::uint32_t writeLimit) : m_writeLimit(std::max<std::uint32_t>(writeLimit, 1)) {}

std::optional<std::wstring> WinSpooler::wideName(QByteArrayView name, unsigned codePage)
{
    if (name.isEmpty())
        return std::wstring();
    const int size = static_cast<int>(name.size());
    // Bytes that are no text of the code page fail rather than turn into
    // replacement characters.
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name.data(), size, out.data(), n) != n)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> WinSpooler::tableName(std::wstring_view name, unsigned codePage)
{
    if (name.empty())
        return QByteArray();
    const int size = static_cast<int>(name.size());
    // No best fit (a letter with a stroke as the bare letter); UTF-8 takes no such flag and fails on
    // unpaired surrogates instead.
    const UINT page = codePage == CP_ACP ? GetACP() : codePage;
    const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(codePage, flags, name.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    QByteArray out(n, Qt::Uninitialized);
    if (WideCharToMultiByte(codePage, flags, name.data(), size, out.data(), n, nullptr, nullptr) != n)
        return std::nullopt;
    // Whatever the page put in place of a character it lacks (its default
    // character, or a look-alike) does not read back as the same name.
    if (wideName(out, codePage) != std::wstring(name))
        return std::nullopt;
    return out;
}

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
        if (!info[i].pPrinterName)
            continue;
        const std::wstring_view wide(info[i].pPrinterName);
        if (const std::optional<QByteArray> name = tableName(wide))
            names << *name;
        else
            WriteLog(Msg::printerNameOutsideCodePage(shownName(wide), SystemCharsetName()), LogFile::Error);
    }
    return names;
}

std::unique_ptr<SpoolerPrinter> WinSpooler::openPrinter(QByteArrayView name, const JobCancel &cancel)
{
    if (cancel.isCancelled())
        return nullptr;
    std::optional<std::wstring> printerName = wideName(name);
    if (!printerName)
        return nullptr;
    HANDLE printer = nullptr;
    // No defaults: the handle is open for printing with the default access.
    if (!OpenPrinterW(printerName->data(), &printer, nullptr) || !printer)
        return nullptr;
    return std::make_unique<WinPrinter>(printer, std::move(*printerName), cancel, m_writeLimit);
}

PrinterFacts WinSpooler::printerFacts(QByteArrayView name)
{
    PrinterFacts facts;
    std::optional<std::wstring> printerName = wideName(name);
    HANDLE printer = nullptr;
    if (!printerName || !OpenPrinterW(printerName->data(), &printer, nullptr) || !printer)
        return facts;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed > 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
        const auto *info = reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data());
        const auto utf8 = [](const wchar_t *text) {
            return text ? QString::fromWCharArray(text).toUtf8() : QByteArray();
        };
        facts.location = utf8(info->pLocation);
        facts.makeAndModel = utf8(info->pDriverName);
    }
    ClosePrinter(printer);
    return facts;
}

PrinterCapabilities WinSpooler::printerCapabilities(QByteArrayView name)
{
    const std::optional<std::wstring> printerName = wideName(name);
    if (!printerName || name.isEmpty())
        return {};
    PrinterCapabilities caps = DriverCapabilities(QString::fromStdWString(*printerName), DocumentDrawer::formats());
    // Qt says every Windows printer makes copies; the driver says how many.
    const int copies = DeviceCapabilitiesW(printerName->c_str(), nullptr, DC_COPIES, nullptr, nullptr);
    caps.maxCopies = copies > 1 ? copies : 1;
    return caps;
}
