#pragma once
// A document that Windows' spooler cannot take as it is (PWG raster, Apple
// raster, JPEG: the spooler converts nothing) drawn through the printer's
// own driver instead: one spooler job, named after the document, made by
// Qt's Windows print engine from the pages DocumentDrawer draws. The bytes
// are drawn as they arrive; the job is ended when the document ended whole,
// and aborted at the spooler otherwise, so nothing of a bad or cut
// document prints.

#include "spool/Spooler.h"

#include <QByteArray>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DocumentDrawer;
class QPrinter;
typedef void *HANDLE;

class WinDrawnDocument
{
public:
    // printer: an open handle of the same printer, for finding the job's
    // number; not owned.
    WinDrawnDocument(HANDLE printer, const std::wstring &printerName, const DocumentInfo &info,
                     const JobCancel &cancel);
    ~WinDrawnDocument(); // a document not ended is aborted
    WinDrawnDocument(const WinDrawnDocument &) = delete;
    WinDrawnDocument &operator=(const WinDrawnDocument &) = delete;

    // The printer's driver could be reached and the document started.
    bool started() const { return m_printer != nullptr; }
    bool write(const char *data, std::uint64_t count, std::uint64_t *written);
    bool end();
    // The spooler's number for the job, once it ended; 0 before.
    int jobId() const { return m_ended ? m_jobId : 0; }

private:
    // The jobs the printer's queue holds now, by number and document name.
    std::vector<std::pair<int, std::wstring>> queuedJobs() const;
    // The job the print engine just started: of those not queued before,
    // the newest of the document's name, else the newest.
    void findJob();
    // SetJob of the job found, if any (JOB_CONTROL_PAUSE, _RESUME, _DELETE).
    void control(unsigned long command);
    bool failed();

    HANDLE m_handle;
    const JobCancel &m_cancel;
    QByteArray m_printerName;
    QByteArray m_documentName;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<DocumentDrawer> m_drawer;
    std::set<int> m_queuedBefore;
    int m_jobId = 0;
    bool m_ended = false;
    bool m_logged = false;
};
