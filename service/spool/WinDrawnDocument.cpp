#include "spool/WinDrawnDocument.h"

#include "log/Log.h"
#include "log/Messages.h"
#include "render/DocumentDrawer.h"
#include "render/DrawingSettings.h"
#include "render/PrintSupportLock.h"

#include <QPrinter>

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <vector>

WinDrawnDocument::WinDrawnDocument(HANDLE printer, const std::wstring &printerName, const DocumentInfo &info,
                                   const JobCancel &cancel)
    : m_handle(printer), m_cancel(cancel),
      m_printerName(QString::fromStdWString(printerName).toUtf8()), m_documentName(info.documentName)
{
    const PrintSupportLock lock(PrintSupportMutex());
    auto qprinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    qprinter->setPrinterName(QString::fromStdWString(printerName));
    if (!qprinter->isValid()) {
        WriteLog(Msg::documentNotDrawn(m_printerName, m_documentName, "the printer's driver cannot be reached"),
                 LogFile::Error);
        return;
    }
    qprinter->setDocName(QString::fromUtf8(info.documentName));
    m_printer = std::move(qprinter);
    m_drawer = std::make_unique<DocumentDrawer>(info.format, *m_printer, DrawingSettings::fromOptions(info.options));
    for (const auto &job : queuedJobs())
        m_queuedBefore.insert(job.first);
    // The spooler may start printing while later pages are still drawn:
    // the job is held until its document is known whole, and deleted if it
    // is given up (Qt's Windows print engine cannot abort a job).
    m_drawer->setOnStarted([this] {
        findJob();
        control(JOB_CONTROL_PAUSE);
    });
    m_drawer->setOnFinishing([this] { control(JOB_CONTROL_RESUME); });
    m_drawer->setOnAbort([this] { control(JOB_CONTROL_DELETE); });
}

WinDrawnDocument::~WinDrawnDocument()
{
    const PrintSupportLock lock(PrintSupportMutex());
    if (m_drawer && !m_ended)
        m_drawer->abort();
    m_drawer.reset();
    m_printer.reset();
}

bool WinDrawnDocument::write(const char *data, std::uint64_t count, std::uint64_t *written)
{
    *written = 0;
    if (!m_drawer || m_cancel.isCancelled())
        return false;
    // Pieces of at most 1 MiB: a cancel is looked at between them.
    constexpr std::uint64_t Piece = 1024 * 1024;
    while (count > 0) {
        if (m_cancel.isCancelled())
            return false;
        const std::uint64_t n = std::min(count, Piece);
        const PrintSupportLock lock(PrintSupportMutex());
        if (!m_drawer->add(QByteArrayView(data, static_cast<qsizetype>(n))))
            return failed();
        data += n;
        count -= n;
        *written += n;
    }
    return true;
}

bool WinDrawnDocument::end()
{
    if (!m_drawer || m_cancel.isCancelled())
        return false;
    const PrintSupportLock lock(PrintSupportMutex());
    if (!m_drawer->finish())
        return failed();
    m_ended = true;
    return true;
}

bool WinDrawnDocument::failed()
{
    if (!m_logged) {
        m_logged = true;
        WriteLog(Msg::documentNotDrawn(m_printerName, m_documentName, m_drawer->error()), LogFile::Error);
    }
    return false;
}

std::vector<std::pair<int, std::wstring>> WinDrawnDocument::queuedJobs() const
{
    std::vector<std::pair<int, std::wstring>> jobs;
    DWORD needed = 0, returned = 0;
    EnumJobsW(m_handle, 0, 0xFFFF, 1, nullptr, 0, &needed, &returned);
    if (needed == 0)
        return jobs;
    std::vector<BYTE> buffer(needed);
    if (!EnumJobsW(m_handle, 0, 0xFFFF, 1, buffer.data(), needed, &needed, &returned))
        return jobs;
    const auto *info = reinterpret_cast<const JOB_INFO_1W *>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
        jobs.emplace_back(static_cast<int>(info[i].JobId), info[i].pDocument ? info[i].pDocument : L"");
    return jobs;
}

void WinDrawnDocument::findJob()
{
    const std::wstring name = QString::fromUtf8(m_documentName).toStdWString();
    int newNamed = 0, newOnes = 0, newest = 0;
    for (const auto &[id, document] : queuedJobs()) {
        if (m_queuedBefore.count(id))
            continue;
        ++newOnes;
        newest = std::max(newest, id);
        if (document == name)
            newNamed = std::max(newNamed, id);
    }
    // A spooler may show the name changed (shortened, another code page):
    // then the one job that is new is ours. Of several new jobs none under
    // its name, none is taken: another program's job is never touched.
    m_jobId = newNamed ? newNamed : newOnes == 1 ? newest : 0;
}

void WinDrawnDocument::control(unsigned long command)
{
    if (m_jobId > 0)
        SetJobW(m_handle, static_cast<DWORD>(m_jobId), 0, nullptr, command);
}
