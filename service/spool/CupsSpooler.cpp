#include "spool/CupsSpooler.h"

#include "log/Log.h"
#include "log/Messages.h"

#include <QElapsedTimer>

#include <cups/cups.h>
#include <cups/pwg.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

// How the spooler steps map onto CUPS:
//
//   open printer    a connection of our own to the scheduler, then
//                   Get-Printer-Attributes for the printer (or class) and
//                   cupsCopyDestInfo on it; the
//                   connection and the info are kept for the printer's next
//                   job while the printer keeps its URI, its jobs succeed
//                   and it is used at least once a minute
//   start document  Create-Job (cupsCreateDestJob), then Send-Document with
//                   the raw format (cupsStartDestDocument)
//   start page      no call: CUPS has no pages in a raw stream
//   write           cupsWriteRequestData, in pieces
//   end page        no call
//   end document    cupsFinishDestDocument; when its answer is lost, the
//                   job's state says whether the scheduler took the document
//   close printer   frees the destination; a job that was created but not
//                   finished is cancelled (again before the next job when
//                   the scheduler did not answer), because CUPS would otherwise hold
//                   it "job-incoming" for minutes, and its connection is
//                   dropped
//
// CUPS refuses a document without data, while other spoolers queue it. An
// empty job therefore creates no CUPS job: its steps succeed, nothing is
// sent and 0 bytes are taken.
//
// Bounded waits: every connection carries a timeout callback that libcups
// calls whenever a wait on the scheduler has gone on for PollSeconds. It
// lets the wait go on while the current step is younger than the stall
// limit and the job is not cancelled, so a cancel takes effect within a
// second or two. Nothing uses libcups' default
// connection (CUPS_HTTP_DEFAULT): its waits cannot be bounded, which is why
// the printer is looked up with a request of our own rather than
// cupsGetNamedDest, whose fallback waits there for minutes.

namespace {

using Clock = std::chrono::steady_clock;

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

constexpr std::chrono::milliseconds ConnectTimeout{10000};
// How often a wait looks at its limits. libcups also makes this the send and
// receive timeout of the socket, and some of its reads fail outright when a
// response comes in parts further apart than that: under load, a quarter of
// a second lost about one small job in a hundred; a second lost none.
constexpr double PollSeconds = 1.0;
// The cancel of an unfinished job is a courtesy to the scheduler: a short try.
constexpr std::chrono::milliseconds CancelLimit{1500};
// Asking what became of a job whose answer was lost: a little longer, since
// an answer that does not come in time means the job is reported failed.
constexpr std::chrono::milliseconds AskLimit{5000};
// The window waits for the list of printers: briefly.
constexpr std::chrono::milliseconds ListLimit{5000};
// A kept connection unused for this long is made anew, and the printer's
// details with it.
constexpr qint64 SessionIdleMs = 60000;
// Written to the scheduler per call, so that progress is seen between pieces
// and no count exceeds what any platform's write takes.
constexpr std::uint64_t WritePiece = 4 * 1024 * 1024;

// The limits of the waits on one connection.
class WaitLimit
{
public:
    explicit WaitLimit(std::chrono::milliseconds stall) : m_stall(stall) {}

    void watch(const JobCancel *cancel) { m_cancel = cancel; }
    // A new step begins: its wait is measured from now.
    void startStep() { m_since = Clock::now(); }
    bool keepWaiting() const
    {
        if (m_cancel && m_cancel->isCancelled())
            return false;
        return Clock::now() - m_since < m_stall;
    }
    // Time a connect may take.
    int connectMs() const
    {
        return static_cast<int>(std::min(m_stall, ConnectTimeout).count());
    }

    static int callback(http_t *, void *limit)
    {
        return static_cast<const WaitLimit *>(limit)->keepWaiting() ? 1 : 0;
    }

private:
    std::chrono::milliseconds m_stall;
    const JobCancel *m_cancel = nullptr;
    Clock::time_point m_since = Clock::now();
};

// Every destination the scheduler names is printed through that scheduler
// (it makes a temporary queue for a network printer), so the connection goes
// to the server libcups is set to (CUPS_SERVER, a Unix socket included),
// not to the host in the printer's URI. limit must outlive the connection.
HttpPtr connectToScheduler(WaitLimit &limit)
{
    if (!limit.keepWaiting())
        return nullptr;
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              limit.connectMs(), nullptr));
    if (http)
        httpSetTimeout(http.get(), PollSeconds, &WaitLimit::callback, &limit);
    return http;
}

struct IppDeleter
{
    void operator()(ipp_t *ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Get-Printer-Attributes for the printer (or class) of that name: the
// answer, or null when the scheduler has none or does not answer in time.
IppPtr printerAttributes(http_t *http, const QByteArray &name, std::initializer_list<const char *> wanted)
{
    for (const char *folder : {"/printers/", "/classes/"}) {
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "%s%s", folder, name.constData());
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(wanted.size()), nullptr, wanted.begin());
        IppPtr response(cupsDoRequest(http, request, "/"));
        if (response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE)
            return response;
        // Not a printer: perhaps a class. Anything else (no answer) ends here.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            return nullptr;
    }
    return nullptr;
}

// Get-Job-Attributes for the job of that number (job numbers are the
// scheduler's, whatever the queue): the answer, or null without one in time.
IppPtr jobAttributes(http_t *http, int jobId, std::initializer_list<const char *> wanted)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/jobs/%d", jobId);
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.begin());
    return IppPtr(cupsDoRequest(http, request, "/"));
}

// The printer (or class) of that name as a destination with its URI, or
// null when the scheduler has none or does not answer in time.
DestPtr lookUpPrinter(http_t *http, const QByteArray &name)
{
    const IppPtr response = printerAttributes(http, name, {"printer-uri-supported"});
    ipp_attribute_t *attr =
        response ? ippFindAttribute(response.get(), "printer-uri-supported", IPP_TAG_URI) : nullptr;
    const char *supported = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    if (!supported || !*supported)
        return nullptr;
    cups_dest_t *dests = nullptr;
    const int count = cupsAddDest(name.constData(), nullptr, 0, &dests);
    DestPtr dest(count == 1 ? dests : nullptr);
    if (dest)
        dest->num_options = cupsAddOption("printer-uri-supported", supported, dest->num_options, &dest->options);
    return dest;
}

} // namespace

struct CupsSession
{
    explicit CupsSession(std::chrono::milliseconds stall) : limit(stall) {}
    WaitLimit limit; // the connection's callback points here
    HttpPtr http;
    InfoPtr info;
    QByteArray printerUri; // the info describes the printer at this URI
    QElapsedTimer sinceUse;
    bool broken = false; // a job did not end cleanly on it: made anew
};

namespace {

// Cancels a job on a fresh connection, briefly: the printing one may be in
// the middle of a request. Gives false when the scheduler did not answer.
bool cancelJob(const char *printer, int jobId)
{
    WaitLimit limit(CancelLimit);
    HttpPtr fresh = connectToScheduler(limit);
    if (!fresh)
        return false;
    const ipp_status_t status = cupsCancelJob2(fresh.get(), printer, jobId, 0);
    // A job that has ended meanwhile needs no cancel.
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND
        || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

// Whether the scheduler holds the whole document of a job, for when the
// answer to its last part was lost (a broken connection, or an answer later
// than a wait's limit). The job's number of documents says it: a job cut
// inside its document has none (it is kept as incoming, then aborted), on
// any queue, one held at creation too. A job the scheduler no longer knows
// had its document (only ended jobs leave the history). A job cancelled or
// aborted prints nothing; no answer in time counts as not taken. The
// decision is logged.
bool schedulerHasWholeDocument(const QByteArray &printer, int jobId, const JobCancel &cancel)
{
    const auto decided = [&](bool taken, const char *why) {
        WriteLog(Msg::answerLost(printer, jobId, why, taken), LogFile::Error);
        return taken;
    };
    WaitLimit limit(AskLimit);
    limit.watch(&cancel);
    HttpPtr fresh = connectToScheduler(limit);
    if (!fresh)
        return decided(false, "the scheduler did not answer");
    const IppPtr response = jobAttributes(fresh.get(), jobId, {"job-state", "number-of-documents"});
    if (!response)
        return decided(false, "the scheduler did not answer");
    if (ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
        return decided(true, "the scheduler no longer knows the job");
    if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return decided(false, "the scheduler refused to tell");
    ipp_attribute_t *state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    const int value = state ? ippGetInteger(state, 0) : 0;
    if (value == IPP_JSTATE_CANCELED || value == IPP_JSTATE_ABORTED)
        return decided(false, "the job was cancelled or aborted");
    ipp_attribute_t *documents = ippFindAttribute(response.get(), "number-of-documents", IPP_TAG_INTEGER);
    if (!documents)
        return decided(false, "the scheduler did not say how many documents the job has");
    if (ippGetInteger(documents, 0) < 1)
        return decided(false, "the job has no document");
    return decided(true, "the job has its document");
}

struct OptionsDeleter
{
    int count = 0;
    void operator()(cups_option_t *options) const { cupsFreeOptions(count, options); }
};

class CupsPrinter : public SpoolerPrinter
{
public:
    CupsPrinter(CupsSpooler &spooler, DestPtr dest, std::shared_ptr<CupsSession> session,
                const JobCancel &cancel)
        : m_spooler(spooler), m_dest(std::move(dest)), m_session(std::move(session)), m_cancel(cancel)
    {
    }

    ~CupsPrinter() override
    {
        // Only a connection whose last job ended cleanly is used again. One
        // left in the middle of a request is dropped now, so the scheduler
        // sees the end of the document rather than waiting for more.
        if ((!m_finished || m_broken) && !m_empty) {
            m_session->broken = true;
            if (m_jobId > 0)
                m_session->http.reset();
        }
        if (m_jobId > 0 && !m_finished && !cancelJob(m_dest->name, m_jobId))
            m_spooler.cancelLater(m_dest->name, m_jobId);
        m_session->limit.watch(nullptr);
        m_session->sinceUse.start();
    }

    bool startDocument(const DocumentInfo &doc) override
    {
        if (doc.size == 0) {
            m_empty = true;
            return true;
        }
        // A typed document is converted by the queue with the job's options;
        // anything else goes to the printer as it is.
        cups_option_t *options = nullptr;
        int optionCount = 0;
        for (const auto &[option, value] : doc.options)
            optionCount = cupsAddOption(option.constData(), value.constData(), optionCount, &options);
        const std::unique_ptr<cups_option_t, OptionsDeleter> ownedOptions(options, OptionsDeleter{optionCount});
        const QByteArray format = doc.format.isEmpty() ? QByteArray(CUPS_FORMAT_RAW) : doc.format;
        step();
        if (cupsCreateDestJob(http(), m_dest.get(), m_session->info.get(), &m_jobId,
                              doc.documentName.constData(), optionCount, options)
                > IPP_STATUS_OK_EVENTS_COMPLETE
            || m_jobId <= 0)
            return false;
        step();
        return cupsStartDestDocument(http(), m_dest.get(), m_session->info.get(), m_jobId,
                                     doc.documentName.constData(), format.constData(), 0, nullptr,
                                     1)
            == HTTP_STATUS_CONTINUE;
    }

    bool startPage() override { return true; }

    bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
    {
        *written = 0;
        if (m_empty)
            return true;
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t piece = std::min(WritePiece, count - done);
            step();
            if (cupsWriteRequestData(http(), data + done, static_cast<size_t>(piece))
                != HTTP_STATUS_CONTINUE) {
                m_broken = true;
                return false;
            }
            done += piece;
        }
        *written = count;
        return true;
    }

    bool endPage() override { return true; }

    int spoolerJobId() const override { return m_finished ? m_jobId : 0; }

    bool endDocument() override
    {
        if (m_empty)
            return true;
        if (m_jobId <= 0 || m_broken || m_finished)
            return false;
        step();
        // An interrupted request cannot be finished; the close cancels it. A
        // response that never came leaves the IPP status of the request
        // before, so the HTTP status decides too.
        const ipp_status_t status = cupsFinishDestDocument(http(), m_dest.get(), m_session->info.get());
        const bool answered = httpGetStatus(http()) == HTTP_STATUS_OK;
        if (answered && status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
            m_finished = true;
            return true;
        }
        m_broken = true;
        // Without an answer the whole document may still be in: a job
        // reported failed then would print twice when its client sends it
        // again, so the scheduler is asked.
        if (!answered && schedulerHasWholeDocument(QByteArray(m_dest->name), m_jobId, m_cancel)) {
            m_finished = true;
            return true;
        }
        return false;
    }

private:
    http_t *http() const { return m_session->http.get(); }
    void step() { m_session->limit.startStep(); }

    CupsSpooler &m_spooler;
    DestPtr m_dest;
    std::shared_ptr<CupsSession> m_session;
    const JobCancel &m_cancel;
    int m_jobId = 0;
    bool m_empty = false;
    bool m_broken = false;
    bool m_finished = false;
};

} // namespace

CupsSpooler::CupsSpooler(std::chrono::milliseconds stallLimit) : m_stallLimit(stallLimit) {}
CupsSpooler::~CupsSpooler() = default;

QList<QByteArray> CupsSpooler::installedPrinters()
{
    QList<QByteArray> names;
    WaitLimit limit(std::min(m_stallLimit, ListLimit));
    HttpPtr http = connectToScheduler(limit);
    if (!http)
        return names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    for (int i = 0; i < count; ++i) {
        // Instances ("NAME/INSTANCE") are option presets of one queue.
        if (!dests[i].instance)
            names.append(QByteArray(dests[i].name));
    }
    cupsFreeDests(count, dests);
    return names;
}

// Get-Printer-Attributes on a connection of its own, given up after a few
// seconds like the list; null without an answer.
namespace {
IppPtr askPrinter(std::chrono::milliseconds stallLimit, QByteArrayView name,
                  std::initializer_list<const char *> wanted)
{
    if (name.isEmpty() || name.contains('\0'))
        return nullptr;
    WaitLimit limit(std::min(stallLimit, ListLimit));
    HttpPtr http = connectToScheduler(limit);
    if (!http)
        return nullptr;
    return printerAttributes(http.get(), name.toByteArray(), wanted);
}
} // namespace

PrinterFacts CupsSpooler::printerFacts(QByteArrayView name)
{
    PrinterFacts facts;
    const IppPtr response = askPrinter(m_stallLimit, name, {"printer-location", "printer-make-and-model", "printer-device-id"});
    const auto text = [&response](const char *attribute) {
        ipp_attribute_t *a = response ? ippFindAttribute(response.get(), attribute, IPP_TAG_TEXT) : nullptr;
        const char *value = a ? ippGetString(a, 0, nullptr) : nullptr;
        return value ? QByteArray(value) : QByteArray();
    };
    facts.location = text("printer-location");
    facts.makeAndModel = text("printer-make-and-model");
    facts.deviceId = text("printer-device-id");
    return facts;
}

namespace {
QList<QByteArray> strings(ipp_t *response, const char *name)
{
    QList<QByteArray> values;
    ipp_attribute_t *a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0, n = a ? ippGetCount(a) : 0; i < n; ++i)
        if (const char *value = ippGetString(a, i, nullptr))
            values.append(QByteArray(value));
    return values;
}

QByteArray firstString(ipp_t *response, const char *name)
{
    const QList<QByteArray> values = strings(response, name);
    return values.isEmpty() ? QByteArray() : values.first();
}

// Puts the default at the front, where the lists keep it.
template <typename T>
void defaultFirst(QList<T> &values, const T &preferred)
{
    const qsizetype at = values.indexOf(preferred);
    if (at > 0)
        values.move(at, 0);
}

int memberInteger(ipp_t *collection, const char *name)
{
    ipp_attribute_t *a = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return a ? ippGetInteger(a, 0) : 0;
}

// One entry of media-col-database: its size (a range stands for custom
// sizes and is left out) and margins, named by the PWG table.
std::optional<MediaSize> mediaOf(ipp_t *col)
{
    ipp_attribute_t *size = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t *dimensions = size ? ippGetCollection(size, 0) : nullptr;
    if (!dimensions)
        return std::nullopt;
    MediaSize media;
    media.width = memberInteger(dimensions, "x-dimension");
    media.length = memberInteger(dimensions, "y-dimension");
    if (media.width <= 0 || media.length <= 0)
        return std::nullopt;
    pwg_media_t *known = pwgMediaForSize(media.width, media.length);
    if (!known || !known->pwg)
        return std::nullopt;
    media.name = known->pwg;
    media.bottom = memberInteger(col, "media-bottom-margin");
    media.left = memberInteger(col, "media-left-margin");
    media.right = memberInteger(col, "media-right-margin");
    media.top = memberInteger(col, "media-top-margin");
    return media;
}
} // namespace

PrinterCapabilities CupsSpooler::printerCapabilities(QByteArrayView name)
{
    PrinterCapabilities caps;
    const IppPtr response = askPrinter(
        m_stallLimit, name,
        {"document-format-supported", "media-col-database", "media-default", "media-ready",
         "media-source-supported", "media-type-supported", "printer-resolution-supported",
         "printer-resolution-default", "color-supported", "print-color-mode-supported",
         "print-color-mode-default", "sides-supported", "sides-default", "copies-supported",
         "pwg-raster-document-type-supported", "urf-supported", "printer-make-and-model",
         "printer-device-id", "printer-location"});
    if (!response)
        return caps;
    ipp_t *r = response.get();
    caps.known = true;
    caps.documentFormats = strings(r, "document-format-supported");
    if (ipp_attribute_t *database = ippFindAttribute(r, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0, n = ippGetCount(database); i < n; ++i) {
            const std::optional<MediaSize> media = mediaOf(ippGetCollection(database, i));
            if (media && std::none_of(caps.media.begin(), caps.media.end(),
                                      [&](const MediaSize &m) { return m.name == media->name; }))
                caps.media.append(*media);
        }
    }
    // Only a queue with a driver describes its media: one without passes
    // the bytes to the printer as they are.
    caps.hasDriver = !caps.media.isEmpty();
    const QByteArray defaultMedia = firstString(r, "media-default");
    const auto at = std::find_if(caps.media.begin(), caps.media.end(),
                                 [&](const MediaSize &m) { return m.name == defaultMedia; });
    if (at != caps.media.end() && at != caps.media.begin())
        std::rotate(caps.media.begin(), at, at + 1);
    caps.mediaReady = strings(r, "media-ready");
    caps.mediaSources = strings(r, "media-source-supported");
    caps.mediaTypes = strings(r, "media-type-supported");
    if (ipp_attribute_t *res = ippFindAttribute(r, "printer-resolution-supported", IPP_TAG_RESOLUTION)) {
        for (int i = 0, n = ippGetCount(res); i < n; ++i) {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            int x = ippGetResolution(res, i, &y, &units);
            if (units == IPP_RES_PER_CM)
                x = static_cast<int>(x * 2.54 + 0.5);
            if (x > 0 && !caps.resolutions.contains(x))
                caps.resolutions.append(x);
        }
    }
    if (ipp_attribute_t *res = ippFindAttribute(r, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        defaultFirst(caps.resolutions, ippGetResolution(res, 0, &y, &units));
    }
    ipp_attribute_t *color = ippFindAttribute(r, "color-supported", IPP_TAG_BOOLEAN);
    caps.color = color && ippGetBoolean(color, 0);
    caps.colorModes = strings(r, "print-color-mode-supported");
    defaultFirst(caps.colorModes, firstString(r, "print-color-mode-default"));
    caps.sides = strings(r, "sides-supported");
    defaultFirst(caps.sides, firstString(r, "sides-default"));
    if (ipp_attribute_t *copies = ippFindAttribute(r, "copies-supported", IPP_TAG_RANGE)) {
        int upper = 1;
        ippGetRange(copies, 0, &upper);
        caps.maxCopies = std::max(1, upper);
    }
    caps.rasterTypes = strings(r, "pwg-raster-document-type-supported");
    caps.urfSupported = strings(r, "urf-supported");
    caps.makeAndModel = firstString(r, "printer-make-and-model");
    caps.deviceId = firstString(r, "printer-device-id");
    caps.location = firstString(r, "printer-location");
    return caps;
}

std::unique_ptr<SpoolerPrinter> CupsSpooler::openPrinter(QByteArrayView name,
                                                         const JobCancel &cancel)
{
    // An empty name would make CUPS pick its default printer.
    if (name.isEmpty() || name.contains('\0'))
        return nullptr;
    retryCancels();
    const QByteArray nameZ = name.toByteArray();
    auto fail = [&] {
        const std::lock_guard lock(m_sessionsMutex);
        m_sessions.erase(nameZ);
        return nullptr;
    };

    std::shared_ptr<CupsSession> session;
    {
        const std::lock_guard lock(m_sessionsMutex);
        const auto it = m_sessions.find(nameZ);
        if (it != m_sessions.end())
            session = it->second;
    }
    auto connectAnew = [&] {
        session = std::make_shared<CupsSession>(m_stallLimit);
        session->limit.watch(&cancel);
        session->limit.startStep();
        session->http = connectToScheduler(session->limit);
        session->sinceUse.start();
        const std::lock_guard lock(m_sessionsMutex);
        m_sessions[nameZ] = session;
        return session->http != nullptr;
    };
    // A kept connection that the scheduler has closed meanwhile is opened
    // again by libcups with the next request. One still held by an open
    // printer (beyond the map's hold and ours) is never shared: its requests
    // would interleave.
    const bool reused = session && session.use_count() == 2 && !session->broken
        && !session->sinceUse.hasExpired(SessionIdleMs);
    if (!reused && !connectAnew())
        return fail();
    session->limit.watch(&cancel);

    // Asked every time: a printer removed or changed is noticed at the open.
    session->limit.startStep();
    DestPtr dest = lookUpPrinter(session->http.get(), nameZ);
    // A kept connection can fail in between jobs (the scheduler closed it as
    // the request went out): once more on a new one, unless the scheduler
    // said there is no such printer.
    if (!dest && reused && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND && !cancel.isCancelled()) {
        if (!connectAnew())
            return fail();
        dest = lookUpPrinter(session->http.get(), nameZ);
    }
    if (!dest)
        return fail();
    const QByteArray uri(cupsGetOption("printer-uri-supported", dest->num_options, dest->options));
    if (!session->info || session->printerUri != uri) {
        session->limit.startStep();
        session->info.reset(cupsCopyDestInfo(session->http.get(), dest.get()));
        if (!session->info)
            return fail();
        session->printerUri = uri;
    }
    return std::make_unique<CupsPrinter>(*this, std::move(dest), session, cancel);
}

void CupsSpooler::letGo(QByteArrayView name)
{
    std::shared_ptr<CupsSession> kept;
    {
        const std::lock_guard lock(m_sessionsMutex);
        const auto it = m_sessions.find(name.toByteArray());
        if (it == m_sessions.end())
            return;
        kept = std::move(it->second);
        m_sessions.erase(it);
    }
    // Closed here, outside the lock, unless a printer still holds it.
}

struct CupsWatchLink
{
    WaitLimit limit{CupsSpooler::StateLimit};
    HttpPtr http;
};

namespace {

SpoolerJobState::Stage stageOf(int jobState)
{
    using Stage = SpoolerJobState::Stage;
    switch (jobState) {
    case IPP_JSTATE_PENDING: return Stage::Pending;
    case IPP_JSTATE_HELD: return Stage::Held;
    case IPP_JSTATE_STOPPED: return Stage::Stopped;
    case IPP_JSTATE_PROCESSING: return Stage::Processing;
    case IPP_JSTATE_COMPLETED: return Stage::Completed;
    case IPP_JSTATE_ABORTED: return Stage::Aborted;
    case IPP_JSTATE_CANCELED: return Stage::Cancelled;
    default: return Stage::Unknown;
    }
}

void addReasons(ipp_attribute_t *attr, QList<QByteArray> &to)
{
    for (int i = 0; i < ippGetCount(attr); ++i) {
        const char *value = ippGetString(attr, i, nullptr);
        if (value && *value && qstrcmp(value, "none") != 0)
            to += QByteArray(value);
    }
}

// The jobs of an answer by their numbers: each job group's job-id,
// job-state and job-state-reasons, in whatever order they come.
std::map<int, SpoolerJobState> jobGroups(ipp_t *response)
{
    std::map<int, SpoolerJobState> jobs;
    int id = 0;
    SpoolerJobState state;
    const auto close = [&] {
        if (id > 0)
            jobs[id] = state;
        id = 0;
        state = {};
    };
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char *name = ippGetName(a);
        if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) {
            close(); // a separator: the next group begins
            continue;
        }
        if (qstrcmp(name, "job-id") == 0)
            id = ippGetInteger(a, 0);
        else if (qstrcmp(name, "job-state") == 0)
            state.stage = stageOf(ippGetInteger(a, 0));
        else if (qstrcmp(name, "job-state-reasons") == 0)
            addReasons(a, state.reasons);
        else if (qstrcmp(name, "job-printer-state-message") == 0 && ippGetString(a, 0, nullptr))
            state.message = QByteArray(ippGetString(a, 0, nullptr));
    }
    close();
    return jobs;
}

// A job's Get-Job-Attributes: not found is Gone; nothing when the scheduler
// did not answer.
std::optional<SpoolerJobState> askJob(http_t *http, int id)
{
    const IppPtr response =
        jobAttributes(http, id, {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"});
    if (!response)
        return std::nullopt;
    if (ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
        return SpoolerJobState{SpoolerJobState::Stage::Gone, {}, {}};
    if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return SpoolerJobState{};
    const std::map<int, SpoolerJobState> jobs = jobGroups(response.get());
    const auto it = jobs.find(id);
    return it == jobs.end() ? SpoolerJobState{} : it->second;
}

} // namespace

// The watch's connection, made (again) when there is none; the wait of the
// call begins now.
static http_t *watchConnection(std::unique_ptr<CupsWatchLink> &link)
{
    if (!link)
        link = std::make_unique<CupsWatchLink>();
    link->limit.startStep();
    if (!link->http)
        link->http = connectToScheduler(link->limit);
    return link->http.get();
}

PrinterState CupsSpooler::printerState(QByteArrayView name)
{
    PrinterState state;
    if (name.isEmpty() || name.contains('\0'))
        return state;
    const std::lock_guard lock(m_watchMutex);
    http_t *http = watchConnection(m_watch);
    if (!http)
        return state;
    const IppPtr response = printerAttributes(http, name.toByteArray(),
                                              {"printer-state", "printer-state-reasons",
                                               "printer-state-message", "printer-is-accepting-jobs"});
    if (!response) {
        // No answer in time: the next call connects anew.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            m_watch->http.reset();
        return state;
    }
    ipp_attribute_t *printerState = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
    switch (printerState ? ippGetInteger(printerState, 0) : 0) {
    case IPP_PSTATE_IDLE: state.activity = PrinterState::Activity::Idle; break;
    case IPP_PSTATE_PROCESSING: state.activity = PrinterState::Activity::Printing; break;
    case IPP_PSTATE_STOPPED: state.activity = PrinterState::Activity::Stopped; break;
    default: return state;
    }
    ipp_attribute_t *accepting =
        ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    state.accepting = !accepting || ippGetBoolean(accepting, 0);
    if (ipp_attribute_t *reasons = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
        addReasons(reasons, state.reasons);
    ipp_attribute_t *message = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT);
    if (const char *text = message ? ippGetString(message, 0, nullptr) : nullptr)
        state.message = QByteArray(text);
    return state;
}

std::vector<SpoolerJobState> CupsSpooler::jobStates(QByteArrayView printer, const std::vector<int> &ids)
{
    (void)printer; // the scheduler numbers all its jobs as one
    std::vector<SpoolerJobState> states(ids.size());
    if (ids.empty())
        return states;
    const std::lock_guard lock(m_watchMutex);
    http_t *http = watchConnection(m_watch);
    if (!http)
        return states;
    // All in one Get-Jobs naming them (job numbers are the scheduler's,
    // whatever the queue); the scheduler refuses the whole request when it
    // no longer knows one of them, and then each is asked on its own.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/");
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-ids", static_cast<int>(ids.size()),
                   ids.data());
    static const char *const wanted[] = {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    const IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response) {
        m_watch->http.reset(); // the next call connects anew
        return states;
    }
    if (ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        const std::map<int, SpoolerJobState> jobs = jobGroups(response.get());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto it = jobs.find(ids[i]);
            if (it != jobs.end())
                states[i] = it->second;
        }
        return states;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        m_watch->limit.startStep();
        const std::optional<SpoolerJobState> state = askJob(http, ids[i]);
        if (!state) {
            m_watch->http.reset();
            break;
        }
        states[i] = *state;
    }
    return states;
}

bool CupsSpooler::cancelSpooledJob(QByteArrayView printer, int spoolerJobId)
{
    if (printer.isEmpty() || printer.contains('\0') || spoolerJobId <= 0)
        return false;
    return cancelJob(printer.toByteArray().constData(), spoolerJobId);
}

void CupsSpooler::cancelLater(QByteArray printerName, int jobId)
{
    // The scheduler drops unfinished jobs of its own accord in the end; the
    // list only speeds that up, so it stays short.
    constexpr std::size_t Kept = 16;
    const std::lock_guard lock(m_cancelMutex);
    if (m_toCancel.size() == Kept)
        m_toCancel.erase(m_toCancel.begin());
    m_toCancel.emplace_back(std::move(printerName), jobId);
}

void CupsSpooler::retryCancels()
{
    // Oldest first; a scheduler that still does not answer keeps the rest.
    const std::lock_guard lock(m_cancelMutex);
    while (!m_toCancel.empty()
           && cancelJob(m_toCancel.front().first.constData(), m_toCancel.front().second))
        m_toCancel.erase(m_toCancel.begin());
}
