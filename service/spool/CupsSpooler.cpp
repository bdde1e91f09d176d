#include "CupsSpooler.h"

#include <QElapsedTimer>

#include <cups/cups.h>

// How the spooler steps map onto CUPS:
//
//   open printer    cupsGetNamedDest, then a connection of our own to the
//                   scheduler and cupsCopyDestInfo; the connection and the
//                   info are kept for the printer's next job while the
//                   printer keeps its URI, its jobs succeed and it is used
//                   at least once a minute
//   start document  Create-Job (cupsCreateDestJob), then Send-Document with
//                   the raw format (cupsStartDestDocument)
//   start page      no call: CUPS has no pages in a raw stream
//   write           one cupsWriteRequestData for the whole block
//   end page        no call
//   end document    cupsFinishDestDocument
//   close printer   frees the destination; a job that was created but not
//                   finished is cancelled, because CUPS would otherwise hold
//                   it "job-incoming" for minutes, and its connection is
//                   dropped
//
// CUPS refuses a document without data, while other spoolers queue it. An
// empty job therefore creates no CUPS job: its steps succeed, nothing is
// sent and 0 bytes are taken.

namespace {

struct DestDeleter
{
    void operator()(cups_dest_t *dest) const { cupsFreeDests(1, dest); }
};
struct InfoDeleter
{
    void operator()(cups_dinfo_t *info) const { cupsFreeDestInfo(info); }
};
struct HttpDeleter
{
    void operator()(http_t *http) const { httpClose(http); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;
using InfoPtr = std::unique_ptr<cups_dinfo_t, InfoDeleter>;
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

constexpr int ConnectTimeoutMs = 30000;
// A kept connection unused for this long is made anew, and the printer's
// details with it.
constexpr qint64 SessionIdleMs = 60000;

// Every destination the scheduler names is printed through that scheduler
// (it makes a temporary queue for a network printer), so the connection goes
// to the server libcups is set to (CUPS_SERVER, a Unix socket included),
// not to the host in the printer's URI.
HttpPtr connectToScheduler()
{
    return HttpPtr(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                ConnectTimeoutMs, nullptr));
}

} // namespace

struct CupsSession
{
    HttpPtr http;
    InfoPtr info;
    QByteArray printerUri; // the info describes the printer at this URI
    QElapsedTimer sinceUse;
    bool broken = false; // a job did not end cleanly on it: made anew
};

namespace {

class CupsPrinter : public SpoolerPrinter
{
public:
    CupsPrinter(DestPtr dest, std::shared_ptr<CupsSession> session)
        : m_dest(std::move(dest)), m_session(std::move(session))
    {
    }

    ~CupsPrinter() override
    {
        if (m_jobId > 0 && !m_finished)
            cancelJob();
        // Only a connection whose last job ended cleanly is used again.
        if (!m_finished && !m_empty)
            m_session->broken = true;
        m_session->sinceUse.start();
    }

    bool startDocument(const DocumentInfo &doc) override
    {
        if (doc.size == 0) {
            m_empty = true;
            return true;
        }
        if (cupsCreateDestJob(http(), m_dest.get(), m_session->info.get(), &m_jobId,
                              doc.documentName.constData(), 0, nullptr)
                > IPP_STATUS_OK_EVENTS_COMPLETE
            || m_jobId <= 0)
            return false;
        return cupsStartDestDocument(http(), m_dest.get(), m_session->info.get(), m_jobId,
                                     doc.documentName.constData(), CUPS_FORMAT_RAW, 0, nullptr,
                                     1)
            == HTTP_STATUS_CONTINUE;
    }

    bool startPage() override { return true; }

    bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
    {
        *written = 0;
        if (m_empty)
            return true;
        if (count > 0
            && cupsWriteRequestData(http(), data, static_cast<size_t>(count))
                != HTTP_STATUS_CONTINUE) {
            m_broken = true;
            return false;
        }
        *written = count;
        return true;
    }

    bool endPage() override { return true; }

    bool endDocument() override
    {
        if (m_empty)
            return true;
        if (m_jobId <= 0 || m_broken || m_finished)
            return false;
        // An interrupted request cannot be finished; the close cancels it.
        if (cupsFinishDestDocument(http(), m_dest.get(), m_session->info.get())
            > IPP_STATUS_OK_EVENTS_COMPLETE) {
            m_broken = true;
            return false;
        }
        m_finished = true;
        return true;
    }

private:
    http_t *http() const { return m_session->http.get(); }

    void cancelJob()
    {
        // The printing connection may be in the middle of a request: cancel
        // on a fresh one.
        HttpPtr fresh = connectToScheduler();
        if (fresh)
            cupsCancelDestJob(fresh.get(), m_dest.get(), m_jobId);
    }

    DestPtr m_dest;
    std::shared_ptr<CupsSession> m_session;
    int m_jobId = 0;
    bool m_empty = false;
    bool m_broken = false;
    bool m_finished = false;
};

} // namespace

CupsSpooler::CupsSpooler() = default;
CupsSpooler::~CupsSpooler() = default;

QList<QByteArray> CupsSpooler::installedPrinters()
{
    QList<QByteArray> names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        // Instances ("NAME/INSTANCE") are option presets of one queue.
        if (!dests[i].instance)
            names.append(QByteArray(dests[i].name));
    }
    cupsFreeDests(count, dests);
    return names;
}

std::unique_ptr<SpoolerPrinter> CupsSpooler::openPrinter(QByteArrayView name)
{
    // An empty name would make CUPS pick its default printer.
    if (name.isEmpty() || name.contains('\0'))
        return nullptr;
    const QByteArray nameZ = name.toByteArray();
    // Asked every time: a printer removed or changed is noticed at the open.
    DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nameZ.constData(), nullptr));
    if (!dest) {
        m_sessions.erase(nameZ);
        return nullptr;
    }
    const QByteArray uri(cupsGetOption("printer-uri-supported", dest->num_options, dest->options));

    std::shared_ptr<CupsSession> &session = m_sessions[nameZ];
    // A kept connection that the scheduler has closed meanwhile is opened
    // again by libcups with the next request. One still held by an open
    // printer is never shared: its requests would interleave.
    const bool reused = session && session.use_count() == 1 && !session->broken
        && session->printerUri == uri && !session->sinceUse.hasExpired(SessionIdleMs);
    if (!reused) {
        HttpPtr http = connectToScheduler();
        InfoPtr info(http ? cupsCopyDestInfo(http.get(), dest.get()) : nullptr);
        if (!info) {
            m_sessions.erase(nameZ);
            return nullptr;
        }
        session = std::make_shared<CupsSession>();
        session->http = std::move(http);
        session->info = std::move(info);
        session->printerUri = uri;
        session->sinceUse.start();
    }
    return std::make_unique<CupsPrinter>(std::move(dest), session);
}
