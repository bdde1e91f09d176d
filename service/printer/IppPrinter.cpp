/*
 * Turns each decoded IPP request into a response and keeps the jobs those requests create.
 * handle() checks the request's frame and dispatches on the operation code; a request that brings
 * a document gets an Answer telling the caller to receive it. The caller then reports progress
 * through documentComing(), documentHandedOn() or documentCut(), and handedOver() builds the final
 * reply. After that spoolerJobChanged() drives the job until it ends. The methods share m_jobs,
 * held in order of creation, and m_facts, whose URIs are rebuilt at the start of each handle().
 */
#include "printer/IppPrinter.h"

#include "http/HttpAuthority.h"

#include <QSet>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>

namespace {

using Options = QList<QPair<QByteArray, QByteArray>>;

// Starts each reply with the operation group in front, which setStatus() relies on. The version is
// narrowed to 1.1 or 2.0: a 1.0 request is answered as 1.1, a 2.2 request as 2.0, and an
// unsupported major version such as 3 also as 2.0.
IppMessage responseTo(const IppMessage &request)
{
    IppMessage response;
    response.majorVersion = request.majorVersion == 1 ? 1 : 2;
    response.minorVersion = request.majorVersion == 1 ? 1 : 0;
    response.requestId = request.requestId;
    IppGroup &operation = response.addGroup(IppTag::OperationGroup);
    operation.add("attributes-charset", IppValue::string(IppTag::Charset, "utf-8"));
    operation.add("attributes-natural-language", IppValue::string(IppTag::NaturalLanguage, "en"));
    return response;
}

// The code is overwritten, so a later call wins, but a message is added and not replaced: give one
// at most once per response. The response must come from responseTo(), as front() needs a group.
void setStatus(IppMessage &response, IppStatus status, QByteArrayView message = {})
{
    response.code = static_cast<std::uint16_t>(status);
    if (!message.isEmpty())
        response.groups.front().add("status-message", IppValue::text(message));
}

// Finds the group or creates it, so that several refused attributes of one request end up in a
// single group. Call it before job groups are pushed, to keep the unsupported group ahead of them.
IppGroup &unsupportedGroup(IppMessage &response)
{
    for (IppGroup &group : response.groups)
        if (group.tag == IppTag::UnsupportedGroup)
            return group;
    return response.addGroup(IppTag::UnsupportedGroup);
}

const IppAttribute *operationAttribute(const IppMessage &request, QByteArrayView name)
{
    return request.find(IppTag::OperationGroup, name);
}

// An absent attribute and an empty one both give an empty string; callers that must tell them
// apart use operationAttribute() and test for null.
QByteArray operationString(const IppMessage &request, QByteArrayView name)
{
    const IppAttribute *a = operationAttribute(request, name);
    return a ? a->first().toString() : QByteArray();
}

// An empty list means the client did not say; each caller puts its own default in its place.
QList<QByteArray> requestedAttributes(const IppMessage &request)
{
    QList<QByteArray> names;
    if (const IppAttribute *a = operationAttribute(request, "requested-attributes"))
        for (const IppValue &v : a->values)
            names.append(v.toString());
    return names;
}

// Seconds since the printer started, counted from 1: the moment of the start gives 1, and 90
// seconds later gives 91. The lower bound keeps the value positive if the clock was set back and
// the time lies before the start.
int upTime(const QDateTime &started, const QDateTime &when)
{
    return static_cast<int>(std::max<qint64>(1, started.secsTo(when) + 1));
}

// A user name fit for a job: UTF-8 text without control characters.
QByteArray userOf(const IppMessage &request)
{
    // Bytes that are not valid UTF-8 decode to replacement characters, so encoding the text again
    // gives something else; such a name counts as anonymous, like a missing one. The limit of 255
    // is in bytes.
    QByteArray user = operationString(request, "requesting-user-name");
    if (user.isEmpty() || QString::fromUtf8(user).toUtf8() != user)
        return "anonymous";
    return user.left(255);
}

// The job's reasons and state, as the spooler tells them.
IppJobState stateFromSpooler(const SpoolerJobState &state, QList<QByteArray> &reasons)
{
    // The spooler's reasons are taken first, then adjusted by stage: a completed job drops them
    // for the success keyword, while an aborted or cancelled one keeps them and adds its own.
    reasons = state.reasons;
    using Stage = SpoolerJobState::Stage;
    IppJobState result = IppJobState::Processing;
    switch (state.stage) {
    case Stage::Pending: result = IppJobState::Pending; break;
    case Stage::Held: result = IppJobState::PendingHeld; break;
    case Stage::Processing: result = IppJobState::Processing; break;
    case Stage::Stopped: result = IppJobState::ProcessingStopped; break;
    case Stage::Completed: result = IppJobState::Completed; reasons = {"job-completed-successfully"}; break;
    case Stage::Aborted: result = IppJobState::Aborted; reasons.append("aborted-by-system"); break;
    case Stage::Cancelled: result = IppJobState::Canceled; reasons.append("job-canceled-by-user"); break;
    // A job the spooler no longer lists is taken as done; otherwise it would never end here and
    // would hold its place in m_jobs for good.
    case Stage::Gone: result = IppJobState::Completed; reasons = {"job-completed-successfully"}; break;
    case Stage::Unknown: result = IppJobState::Processing; break;
    }
    // The list must not stay empty, since job-state-reasons is sent with one value per entry.
    if (reasons.isEmpty())
        reasons = {"none"};
    return result;
}

} // namespace

// A version 5 UUID is computed from its input, so the same machine, printer name and port give the
// same UUID after each restart. Changing the namespace or the layout of the key would make every
// printer look like a new one to clients.
QByteArray IppPrinter::uuidFor(const QByteArray &printerName, std::int32_t port)
{
    static const QUuid space("{5b0e8c52-3f6a-4d5e-9a41-7c1f2d9e8b63}");
    // The line breaks keep the parts apart: without them "Lab1" on port 1 and "Lab" on port 11
    // would both end in "Lab11" and share a UUID.
    const QByteArray key = QSysInfo::machineUniqueId() + '\n' + printerName + '\n' + QByteArray::number(port);
    return "urn:uuid:" + QUuid::createUuidV5(space, key).toByteArray(QUuid::WithoutBraces);
}

IppMessage IppPrinter::statusResponse(const IppMessage &request, IppStatus status, QByteArrayView message)
{
    IppMessage response = responseTo(request);
    setStatus(response, status, message);
    return response;
}

IppPrinter::IppPrinter(QByteArray printerName, std::int32_t port, QByteArray uuid, QObject *parent)
    : QObject(parent), m_printerName(std::move(printerName)), m_port(port)
{
    // Copied from the member, because the parameter was already moved from in the initialiser
    // list.
    m_facts.printerName = m_printerName;
    m_facts.uuid = std::move(uuid);
    // The zero point for the up times that jobAttributes() reports; it must not change while jobs
    // are kept, or their times would shift.
    m_facts.started = QDateTime::currentDateTimeUtc();
    m_facts.stateChanged = m_facts.started;
    m_facts.configChanged = m_facts.started;
    // Forgotten jobs are looked for at this interval, so one may outlive its waiting time by up to
    // about ten seconds.
    m_forgottenCheck.setInterval(std::chrono::seconds(10));
    connect(&m_forgottenCheck, &QTimer::timeout, this, &IppPrinter::abortForgottenJobs);
    m_forgottenCheck.start();
}

// Equal capabilities return early, so that configChanged moves only when something really changed
// and not at each repeated report.
void IppPrinter::setCapabilities(const PrinterCapabilities &capabilities)
{
    if (capabilities == m_facts.capabilities)
        return;
    m_facts.capabilities = capabilities;
    m_facts.configChanged = QDateTime::currentDateTimeUtc();
}

// Works as setCapabilities() does: stateChanged keeps its time while the same state is reported
// again.
void IppPrinter::setState(const PrinterState &state)
{
    if (state == m_facts.state)
        return;
    m_facts.state = state;
    m_facts.stateChanged = QDateTime::currentDateTimeUtc();
}

// The URIs are built from the host given with the current request, so that the client gets back an
// address it can reach. It must run before anything reads m_facts.uri, which is why handle() calls
// it first.
void IppPrinter::refreshFacts(const QByteArray &host)
{
    const QByteArray authority = HttpAuthority::withPort(host, m_port);
    m_facts.uri = "ipp://" + authority + "/ipp/print";
    m_facts.pageUri = "http://" + authority + "/";
    // Counted afresh at each request instead of being kept in step at every place where a job may
    // end.
    m_facts.queuedJobs = static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(),
                                                        [](const IppJob &j) { return !j.ended(); }));
}

// The printer's URI with the job's number behind it: job 7 ends in "/ipp/print/7". It reads
// m_facts.uri, so refreshFacts() must have run.
QByteArray IppPrinter::jobUri(const IppJob &job, const QByteArray &host) const
{
    (void)host;
    return m_facts.uri + "/" + QByteArray::number(job.id);
}

// The pointer leads into m_jobs, or is null for an unknown number. Do not keep it across newJob(),
// which erases and appends entries; keep the job's id and look it up again.
const IppJob *IppPrinter::job(int id) const
{
    for (const IppJob &j : m_jobs)
        if (j.id == id)
            return &j;
    return nullptr;
}

// Casting const away is sound here, since this method is not const itself and so m_jobs may be
// changed.
IppJob *IppPrinter::findJob(int id)
{
    return const_cast<IppJob *>(std::as_const(*this).job(id));
}

// Gives the new job, or null when all kept jobs are still going; the callers answer Busy then. The
// job starts as Pending, and the caller sets whether its document is expected or already on its
// way.
IppJob *IppPrinter::newJob(const IppMessage &request, const QByteArray &client)
{
    // The oldest ended jobs make room; jobs still going are never dropped.
    while (static_cast<int>(m_jobs.size()) >= KeptJobs) {
        // The list is in order of creation, so the first match is the ended job that was created
        // earliest, not the one that ended earliest.
        const auto ended = std::find_if(m_jobs.begin(), m_jobs.end(), [](const IppJob &j) { return j.ended(); });
        if (ended == m_jobs.end())
            return nullptr;
        m_jobs.erase(ended);
    }
    IppJob &job = m_jobs.emplace_back();
    // Numbers only go up, so a client holding the id of a job that was dropped gets NotFound and
    // not somebody else's job.
    job.id = m_nextJobId++;
    job.name = operationString(request, "job-name").left(255);
    if (job.name.isEmpty())
        job.name = "Untitled";
    job.user = userOf(request);
    job.client = client;
    job.created = QDateTime::currentDateTimeUtc();
    return &job;
}

void IppPrinter::setDocumentWaitForTests(std::chrono::milliseconds wait)
{
    m_documentWait = wait;
    // Checks four times per waiting time, but no more often than every 50 ms: a wait of 1000 ms is
    // checked every 250 ms, while 100 ms would give 25 and is raised to 50.
    m_forgottenCheck.setInterval(std::max<std::chrono::milliseconds>(wait / 4, std::chrono::milliseconds(50)));
}

// A job made by Create-Job whose document did not come in time is aborted,
// as multiple-operation-time-out-action says.
void IppPrinter::abortForgottenJobs()
{
    // One time for the whole pass, so that all jobs are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (IppJob &job : m_jobs) {
        // The age counts from the job's creation. sendDocument() clears documentExpected when it
        // accepts a document, so a slow transfer that has begun is not cut off here.
        if (!job.ended() && job.documentExpected && job.created.msecsTo(now) >= m_documentWait.count()) {
            // With the flag cleared and the job ended, a Send-Document that comes too late is
            // refused as not possible.
            job.documentExpected = false;
            job.state = IppJobState::Aborted;
            job.reasons = {"aborted-by-system"};
            job.message = "No document came for the job in time.";
            job.completed = now;
        }
    }
}

// The checks run from the outside in: version, shape of the operation group, charset, target. The
// first that fails decides the status, so the operations below can count on a well-formed
// operation group in front.
IppPrinter::Answer IppPrinter::handle(const IppMessage &request, const QByteArray &client, const QByteArray &host)
{
    refreshFacts(host);
    Answer answer;
    IppMessage &response = answer.response;
    response = responseTo(request);
    if (request.majorVersion != 1 && request.majorVersion != 2) {
        setStatus(response, IppStatus::VersionNotSupported);
        return answer;
    }
    // The operation group first, its first attributes the charset and the
    // language, each once.
    const IppGroup *operation = request.groups.empty() ? nullptr : &request.groups.front();
    // The order of the conditions matters: the null test and the count of at least two attributes
    // come before anything is indexed. The last condition turns away a request with a second
    // operation group.
    const bool wellFormed = request.requestId > 0 && operation && operation->tag == IppTag::OperationGroup
        && operation->attributes.size() >= 2 && operation->attributes[0].name == "attributes-charset"
        && operation->attributes[0].tag() == IppTag::Charset && operation->attributes[0].values.size() == 1
        && operation->attributes[1].name == "attributes-natural-language"
        && operation->attributes[1].tag() == IppTag::NaturalLanguage
        && std::count_if(request.groups.begin(), request.groups.end(),
                         [](const IppGroup &g) { return g.tag == IppTag::OperationGroup; }) == 1;
    if (!wellFormed) {
        setStatus(response, IppStatus::BadRequest, "The request lacks its charset, language or request id.");
        return answer;
    }
    // Compared in lower case, as charset names ignore case. ASCII text is valid UTF-8 as it
    // stands, so both are handled alike and the reply says utf-8 either way.
    const QByteArray charset = operation->attributes[0].first().toString().toLower();
    if (charset != "utf-8" && charset != "us-ascii") {
        setStatus(response, IppStatus::CharsetNotSupported);
        unsupportedGroup(response).add("attributes-charset", operation->attributes[0].values);
        return answer;
    }
    // printer-uri must be exactly one value of the uri type. If it is missing or malformed, the
    // request goes on only when it carries a job-uri.
    const IppAttribute *target = operation->find("printer-uri");
    if (!target || target->tag() != IppTag::Uri || target->values.size() != 1) {
        if (!operation->find("job-uri")) {
            setStatus(response, IppStatus::BadRequest, "The request names no printer.");
            return answer;
        }
    }
    // Success is the starting point; an operation sets a status only where its outcome differs.
    // cancelJob() and closeJob() set none on success and depend on this line.
    setStatus(response, IppStatus::Ok);
    switch (static_cast<IppOperation>(request.code)) {
    case IppOperation::GetPrinterAttributes:
        getPrinterAttributes(request, response, host);
        break;
    case IppOperation::PrintJob:
        // printOrValidate() and sendDocument() move the response into an Answer of their own.
        // Their result must be returned directly, because the local answer holds only a moved-from
        // response afterwards.
        return printOrValidate(request, response, client, true);
    case IppOperation::ValidateJob:
        return printOrValidate(request, response, client, false);
    case IppOperation::CreateJob:
        createJob(request, response, client, host);
        break;
    case IppOperation::SendDocument:
        return sendDocument(request, response, host);
    case IppOperation::CancelJob:
        cancelJob(request, response);
        break;
    case IppOperation::CancelMyJobs:
        cancelMyJobs(request, response, client);
        break;
    case IppOperation::CloseJob:
        closeJob(request, response);
        break;
    case IppOperation::GetJobAttributes:
        getJobAttributes(request, response, host);
        break;
    case IppOperation::GetJobs:
        getJobs(request, response, host);
        break;
    case IppOperation::IdentifyPrinter:
        identifyPrinter(request, response);
        break;
    default:
        setStatus(response, IppStatus::OperationNotSupported);
        break;
    }
    return answer;
}

void IppPrinter::getPrinterAttributes(const IppMessage &request, IppMessage &response, const QByteArray &host)
{
    (void)host;
    // When the client asks for nothing in particular, expandRequested() is given an empty list.
    const QSet<QByteArray> wanted = IppPrinterDescription::expandRequested(requestedAttributes(request));
    response.groups.push_back(IppPrinterDescription::attributes(m_facts, wanted));
}

// No value means the document can be taken. On a refusal the offending value is already in the
// unsupported group, but setting the returned status is left to the caller.
std::optional<IppStatus> IppPrinter::checkFormat(const IppMessage &request, IppMessage &response,
                                                 QByteArray &format) const
{
    const IppAttribute *given = operationAttribute(request, "document-format");
    // The format is filled in even when it is refused. Without the attribute it is
    // application/octet-stream, which must then be among the offered formats like any other.
    format = given ? given->first().toString() : QByteArray("application/octet-stream");
    if (!IppPrinterDescription::offeredFormats(m_facts.capabilities).contains(format)) {
        unsupportedGroup(response).add("document-format", IppValue::mimeType(format));
        return IppStatus::DocumentFormatNotSupported;
    }
    const QByteArray compression = operationString(request, "compression");
    // An absent compression is fine. This only vets the keyword; the document itself is not
    // touched here.
    if (!compression.isEmpty() && compression != "none" && compression != "gzip" && compression != "deflate") {
        unsupportedGroup(response).add("compression", IppValue::keyword(compression));
        return IppStatus::CompressionNotSupported;
    }
    return std::nullopt;
}

// Sorts the job attributes into options for the spooler and refusals for the unsupported group.
// With copies 5 where one is the maximum, copies is reported back and left out of the options; the
// result is then OkIgnoredOrSubstituted, or a refusal of the request if the client insisted on
// fidelity.
IppStatus IppPrinter::checkJobTemplate(const IppMessage &request, IppMessage &response, Options &options) const
{
    const PrinterCapabilities &caps = m_facts.capabilities;
    bool ignored = false;
    // Records the attribute with all its values as sent and carries on, so that the client learns
    // of every refusal in one reply.
    const auto refuse = [&](const IppAttribute &a) {
        unsupportedGroup(response).add(a.name, a.values);
        ignored = true;
    };
    const IppGroup *job = request.group(IppTag::JobGroup);
    if (job) {
        for (const IppAttribute &a : job->attributes) {
            const IppValue &v = a.first();
            if (a.name == "copies") {
                // A printer that reports a maximum of 0 still takes one copy, thanks to the lower
                // bound of 1.
                if (a.values.size() != 1 || v.tag != IppTag::Integer || v.toInteger() < 1
                    || v.toInteger() > std::max(1, caps.maxCopies))
                    refuse(a);
                else
                    options.append({"copies", QByteArray::number(v.toInteger())});
            } else if (a.name == "media") {
                const bool known = std::any_of(caps.media.begin(), caps.media.end(),
                                               [&](const MediaSize &m) { return m.name == v.toString(); });
                if (a.values.size() != 1 || !known)
                    refuse(a);
                else
                    options.append({"media", v.toString()});
            } else if (a.name == "media-col") {
                // Each step may come up empty, so a null stands for a missing member. Without both
                // dimensions the search below matches nothing.
                const IppAttribute *size = v.isCollection() ? findMember(v, "media-size") : nullptr;
                const IppAttribute *x = size ? findMember(size->first(), "x-dimension") : nullptr;
                const IppAttribute *y = size ? findMember(size->first(), "y-dimension") : nullptr;
                // Sizes may differ by up to 100 units in each dimension, which absorbs rounding by
                // clients: 20950 x 29700 matches a medium of 21000 x 29700, while 20850 is 150 off
                // and does not. The first medium within the tolerance wins, so the order of
                // caps.media counts.
                const auto match = std::find_if(caps.media.begin(), caps.media.end(), [&](const MediaSize &m) {
                    return x && y && std::abs(m.width - x->first().toInteger()) <= 100
                        && std::abs(m.length - y->first().toInteger()) <= 100;
                });
                // A size that matches no medium is refused. A collection without media-size passes
                // all three branches: it is neither refused nor turned into an option.
                if (!v.isCollection())
                    refuse(a);
                else if (size && match == caps.media.end())
                    refuse(a);
                else if (match != caps.media.end())
                    options.append({"media", match->name});
            } else if (a.name == "sides") {
                // A printer that names no sides is treated as one that prints on one side only.
                const QList<QByteArray> sides = caps.sides.isEmpty() ? QList<QByteArray>{"one-sided"} : caps.sides;
                if (a.values.size() != 1 || !sides.contains(v.toString()))
                    refuse(a);
                else
                    options.append({"sides", v.toString()});
            } else if (a.name == "print-color-mode") {
                // Without a list of modes the colour flag gives the single mode allowed. "auto" is
                // accepted on any printer but not passed on, which leaves the choice to the
                // spooler.
                const QList<QByteArray> modes = caps.colorModes.isEmpty()
                    ? QList<QByteArray>{caps.color ? "color" : "monochrome"} : caps.colorModes;
                const QByteArray mode = v.toString();
                if (a.values.size() != 1 || (!modes.contains(mode) && mode != "auto"))
                    refuse(a);
                else if (mode != "auto")
                    options.append({"print-color-mode", mode});
            } else if (a.name == "print-quality") {
                // Type and range are both checked, so an integer 4 is refused where an enum 4 is
                // taken.
                if (a.values.size() != 1 || v.tag != IppTag::Enum || v.toInteger() < 3 || v.toInteger() > 5)
                    refuse(a);
                else
                    options.append({"print-quality", QByteArray::number(v.toInteger())});
            } else if (a.name == "printer-resolution") {
                // Only the form is checked; a resolution that is accepted does not become an
                // option. The same holds for job-priority below.
                if (a.values.size() != 1 || v.tag != IppTag::Resolution)
                    refuse(a);
            } else if (a.name == "orientation-requested") {
                if (a.values.size() != 1 || v.tag != IppTag::Enum || v.toInteger() < 3 || v.toInteger() > 6)
                    refuse(a);
                else
                    options.append({"orientation-requested", QByteArray::number(v.toInteger())});
            } else if (a.name == "job-priority") {
                if (a.values.size() != 1 || v.tag != IppTag::Integer || v.toInteger() < 1 || v.toInteger() > 100)
                    refuse(a);
            } else if (a.name == "job-hold-until" || a.name == "job-sheets") {
                if (v.toString() != "none" && v.toString() != "no-hold")
                    refuse(a);
            } else if (a.name == "finishings") {
                if (a.values.size() != 1 || v.toInteger() != 3)
                    refuse(a);
            } else if (a.name == "multiple-document-handling" || a.name == "print-content-optimize"
                       || a.name == "print-rendering-intent" || a.name == "page-ranges"
                       || a.name == "number-up" || a.name == "output-bin" || a.name == "print-scaling"
                       || a.name == "job-account-id" || a.name == "job-accounting-user-id") {
                // Taken and left to the spooler's defaults.
            } else {
                // Unknown attributes are reported back and not dropped in silence; a new attribute
                // needs a branch above before clients can use it.
                refuse(a);
            }
        }
    }
    if (!ignored)
        return IppStatus::Ok;
    // A missing ipp-attribute-fidelity counts as false, so the job goes ahead without the refused
    // attributes.
    const IppAttribute *fidelity = operationAttribute(request, "ipp-attribute-fidelity");
    return fidelity && fidelity->first().toBoolean() ? IppStatus::AttributesOrValuesNotSupported
                                                       : IppStatus::OkIgnoredOrSubstituted;
}

// Print-Job and Validate-Job share the format and template checks, so validation foretells what
// printing would say about them. Whether the printer accepts jobs is asked only when printing.
// Every path moves the response into the answer, so it must not be used afterwards.
IppPrinter::Answer IppPrinter::printOrValidate(const IppMessage &request, IppMessage &response,
                                               const QByteArray &client, bool print)
{
    Answer answer;
    QByteArray format;
    if (const std::optional<IppStatus> refused = checkFormat(request, response, format)) {
        setStatus(response, *refused);
        answer.response = std::move(response);
        return answer;
    }
    Options options;
    const IppStatus status = checkJobTemplate(request, response, options);
    setStatus(response, status);
    if (status != IppStatus::Ok && status != IppStatus::OkIgnoredOrSubstituted) {
        answer.response = std::move(response);
        return answer;
    }
    if (print) {
        if (!m_facts.state.accepting) {
            setStatus(response, IppStatus::NotAcceptingJobs);
            answer.response = std::move(response);
            return answer;
        }
        // The job is made only after all checks have passed, so a refused request leaves no entry
        // in m_jobs.
        IppJob *made = newJob(request, client);
        if (!made) {
            setStatus(response, IppStatus::Busy);
            answer.response = std::move(response);
            return answer;
        }
        IppJob &job = *made;
        job.format = format;
        job.options = options;
        // Set before the bytes arrive: the request carries the document, so a Send-Document for
        // this job is refused as a second one.
        job.hasDocument = true;
        job.reasons = {"job-incoming"};
        // Asks the caller to take in the document. The client's reply with the job's attributes
        // comes later, from handedOver().
        answer.receiveDocument = true;
        answer.jobId = job.id;
        answer.document.documentName = job.name;
        answer.document.dataType = "RAW";
        // The general type says nothing about the content, so the spooler's side gets an empty
        // format; job.format keeps what the client declared.
        answer.document.format = format == "application/octet-stream" ? QByteArray() : format;
        answer.document.options = options;
    }
    answer.response = std::move(response);
    return answer;
}

// The format is not checked here, since it comes with Send-Document. The template check goes
// first, which also puts the unsupported group ahead of the job group.
void IppPrinter::createJob(const IppMessage &request, IppMessage &response, const QByteArray &client,
                           const QByteArray &host)
{
    Options options;
    const IppStatus status = checkJobTemplate(request, response, options);
    setStatus(response, status);
    if (status != IppStatus::Ok && status != IppStatus::OkIgnoredOrSubstituted)
        return;
    if (!m_facts.state.accepting) {
        setStatus(response, IppStatus::NotAcceptingJobs);
        return;
    }
    IppJob *made = newJob(request, client);
    if (!made) {
        setStatus(response, IppStatus::Busy);
        return;
    }
    IppJob &job = *made;
    job.options = options;
    // This lets sendDocument() accept the document and at the same time starts the waiting time
    // that abortForgottenJobs() enforces.
    job.documentExpected = true;
    job.reasons = {"job-incoming"};
    response.groups.push_back(jobAttributes(job, {"job-id", "job-uri", "job-state", "job-state-reasons"}, host));
}

// A job takes one document: the first one accepted clears documentExpected, whatever last-document
// says, though that attribute must be there.
IppPrinter::Answer IppPrinter::sendDocument(const IppMessage &request, IppMessage &response, const QByteArray &host)
{
    Answer answer;
    // Moves the response away, so it may run only once and its result has to be returned at once.
    const auto finish = [&](IppStatus status, QByteArrayView message = {}) {
        setStatus(response, status, message);
        answer.response = std::move(response);
        return answer;
    };
    const IppAttribute *id = operationAttribute(request, "job-id");
    const IppAttribute *last = operationAttribute(request, "last-document");
    if (!id || id->tag() != IppTag::Integer || !last || last->tag() != IppTag::Boolean)
        return finish(IppStatus::BadRequest, "Send-Document needs job-id and last-document.");
    IppJob *job = findJob(id->first().toInteger());
    if (!job)
        return finish(IppStatus::NotFound);
    // A job that already has its document reports that a second is not supported; one that was
    // cancelled, closed or timed out before any document came answers not possible.
    if (job->ended() || !job->documentExpected)
        return finish(job->hasDocument ? IppStatus::MultipleDocumentJobsNotSupported : IppStatus::NotPossible);
    QByteArray format;
    // A refused format leaves the job as it was, still expecting its document, so the client may
    // try another format until the waiting time is over.
    if (const std::optional<IppStatus> refused = checkFormat(request, response, format))
        return finish(*refused);
    (void)host;
    job->format = format;
    job->hasDocument = true;
    job->documentExpected = false;
    setStatus(response, IppStatus::Ok);
    answer.receiveDocument = true;
    answer.jobId = job->id;
    answer.document.documentName = job->name;
    answer.document.dataType = "RAW";
    answer.document.format = format == "application/octet-stream" ? QByteArray() : format;
    // The options were settled at Create-Job; job attributes in this request are not looked at.
    answer.document.options = job->options;
    answer.response = std::move(response);
    return answer;
}

// True only once the job has ended as cancelled. A job whose cancellation the spooler has yet to
// confirm gives false, as does an unknown number.
bool IppPrinter::isCancelled(int jobId) const
{
    const IppJob *j = job(jobId);
    return j && j->state == IppJobState::Canceled;
}

void IppPrinter::documentComing(int jobId, quint64 queueId)
{
    if (IppJob *job = findJob(jobId)) {
        job->queueId = queueId;
        // While this is set, requestCancel() ends the job on the spot even though it already has a
        // queue number.
        job->documentComing = true;
        job->reasons = {"job-incoming"};
    }
}

// The document has come whole. From here a cancellation has to go through the spooler, because
// queueId is set and documentComing is not.
void IppPrinter::documentHandedOn(int jobId, std::uint64_t size, quint64 queueId)
{
    if (IppJob *job = findJob(jobId)) {
        job->size = size;
        job->queueId = queueId;
        job->documentComing = false;
        // A job cancelled while its document was arriving keeps the reasons of its end.
        if (!job->ended())
            job->reasons = {"none"};
    }
}

void IppPrinter::documentCut(int jobId)
{
    // An ended job is left alone, so that a transfer broken off because of a cancellation does not
    // turn the cancelled job into an aborted one.
    if (IppJob *job = findJob(jobId); job && !job->ended()) {
        job->documentComing = false;
        job->state = IppJobState::Aborted;
        job->reasons = {"aborted-by-system"};
        job->message = "The document did not arrive whole.";
        job->completed = QDateTime::currentDateTimeUtc();
    }
}

// Builds the reply that Print-Job or Send-Document has been waiting for; the original request is
// needed for its version and request id.
IppMessage IppPrinter::handedOver(int jobId, const IppMessage &request, bool printed, int spoolerJobId)
{
    IppMessage response = responseTo(request);
    IppJob *job = findJob(jobId);
    if (!job) {
        setStatus(response, IppStatus::InternalError);
        return response;
    }
    // The job has left the line, so from now on spoolerJobId alone tells whether there is
    // something to cancel.
    job->queueId = 0;
    if (job->ended()) {
        // Cancelled while it waited: it stays so.
        setStatus(response, IppStatus::Ok);
    } else if (printed && spoolerJobId <= 0) {
        // Handed over, but the spooler gave no job to follow (a document
        // with no bytes, or a job it did not name): nothing more will be
        // heard of it, so it is done here.
        job->state = IppJobState::Completed;
        job->reasons = {"job-completed-successfully"};
        job->processing = job->completed = QDateTime::currentDateTimeUtc();
        setStatus(response, IppStatus::Ok);
    } else if (printed) {
        // Stored before the signal below goes out: spoolerJobChanged() finds the job by this
        // number, even if a slot reports a change straight away.
        job->spoolerJobId = spoolerJobId;
        job->state = IppJobState::Processing;
        job->processing = QDateTime::currentDateTimeUtc();
        setStatus(response, IppStatus::Ok);
        // Cancelled on its way: now that the spooler has it, there.
        if (job->cancelAsked && spoolerJobId > 0)
            emit cancelAtSpooler(m_printerName, spoolerJobId);
    } else {
        job->state = IppJobState::Aborted;
        job->reasons = {"aborted-by-system"};
        job->message = "The spooler did not take the document.";
        job->completed = QDateTime::currentDateTimeUtc();
        setStatus(response, IppStatus::DeviceError, "The spooler did not take the document.");
    }
    // The host may stay empty, because jobUri() takes the address from m_facts.uri.
    response.groups.push_back(
        jobAttributes(*job, {"job-id", "job-uri", "job-state", "job-state-reasons", "job-state-message"}, {}));
    return response;
}

// Expects a number the spooler really gave, since jobs not yet handed over carry 0.
void IppPrinter::spoolerJobChanged(int spoolerJobId, const SpoolerJobState &state)
{
    for (IppJob &job : m_jobs) {
        // Ended jobs are skipped, so a late report cannot revive one or move its time of
        // completion.
        if (job.spoolerJobId != spoolerJobId || job.ended())
            continue;
        job.state = stateFromSpooler(state, job.reasons);
        job.message = state.message;
        // The spooler's report has just replaced the reasons, so the pending cancellation is noted
        // again. "none" goes first, as it cannot stand beside a real reason: {"none"} becomes
        // {"processing-to-stop-point"}.
        if (job.cancelAsked && !job.ended()) {
            job.reasons.removeAll("none");
            job.reasons.append("processing-to-stop-point");
        }
        if (job.ended())
            job.completed = QDateTime::currentDateTimeUtc();
    }
}

// Ends the job here without telling the spooler; requestCancel() decides when that is enough.
void IppPrinter::cancel(IppJob &job)
{
    job.state = IppJobState::Canceled;
    job.reasons = {"job-canceled-by-user"};
    job.completed = QDateTime::currentDateTimeUtc();
    job.documentExpected = false;
}

void IppPrinter::cancelJob(const IppMessage &request, IppMessage &response)
{
    const IppAttribute *id = operationAttribute(request, "job-id");
    if (!id || id->tag() != IppTag::Integer) {
        setStatus(response, IppStatus::BadRequest, "Cancel-Job needs job-id.");
        return;
    }
    IppJob *job = findJob(id->first().toInteger());
    if (!job) {
        setStatus(response, IppStatus::NotFound);
        return;
    }
    if (job->ended()) {
        setStatus(response, IppStatus::NotPossible, "The job has ended.");
        return;
    }
    // Cancelling may only have been asked for at this point: the reply is Ok while the job may
    // still be processing at the spooler.
    requestCancel(*job);
}

// Until its document has come whole a job is cancelled here and now (one
// still coming is given up at the spooler, and nothing of it prints). From
// then on the spooler has it (or is about to), and it is cancelled there:
// it stays processing, on its way to the stop point, until the spooler says
// it ended, as cancelled or, when the cancel came too late, as whatever it
// became.
void IppPrinter::requestCancel(IppJob &job)
{
    if (job.ended())
        return;
    // With neither number set, nothing has been handed on. With queueId 12 and the document still
    // arriving, the job also ends here; with queueId 12 and the document complete, it goes on
    // below.
    if ((job.queueId == 0 && job.spoolerJobId == 0) || job.documentComing) {
        cancel(job);
        return;
    }
    job.cancelAsked = true;
    if (!job.reasons.contains("processing-to-stop-point"))
        job.reasons = {"processing-to-stop-point"};
    // Without a spooler number yet, cancelAsked is enough: handedOver() sends the signal as soon
    // as the number is known.
    if (job.spoolerJobId > 0)
        emit cancelAtSpooler(m_printerName, job.spoolerJobId);
}

// A job belongs to the client if both address and user name match; requests without a name count
// as anonymous, as their jobs did. The reply is Ok even if nothing matched.
void IppPrinter::cancelMyJobs(const IppMessage &request, IppMessage &response, const QByteArray &client)
{
    const QByteArray user = userOf(request);
    // Jobs already being cancelled are passed over, so the spooler is not asked twice.
    // cancelAtSpooler may be emitted inside this loop, so a directly connected slot must not add
    // or remove jobs.
    for (IppJob &job : m_jobs)
        if (!job.cancelAsked && job.client == client && job.user == user)
            requestCancel(job);
    setStatus(response, IppStatus::Ok);
}

void IppPrinter::closeJob(const IppMessage &request, IppMessage &response)
{
    const IppAttribute *id = operationAttribute(request, "job-id");
    if (!id || id->tag() != IppTag::Integer) {
        setStatus(response, IppStatus::BadRequest, "Close-Job needs job-id.");
        return;
    }
    IppJob *job = findJob(id->first().toInteger());
    if (!job) {
        setStatus(response, IppStatus::NotFound);
        return;
    }
    // A job that has its document may be closed at any time, even after its end, and nothing
    // changes. Only one that ended without a document is refused.
    if (job->ended() && !job->hasDocument) {
        setStatus(response, IppStatus::NotPossible);
        return;
    }
    if (job->documentExpected) {
        // Closed without a document: there is nothing to print.
        job->documentExpected = false;
        job->state = IppJobState::Aborted;
        job->reasons = {"aborted-by-system"};
        job->message = "The job was closed without a document.";
        job->completed = QDateTime::currentDateTimeUtc();
    }
}

// Adds the wanted attributes in a fixed order, whatever order the client used; names it does not
// know add nothing. Each of the three group names selects everything.
IppGroup IppPrinter::jobAttributes(const IppJob &job, const QSet<QByteArray> &wanted, const QByteArray &host) const
{
    IppGroup group;
    group.tag = IppTag::JobGroup;
    const bool all = wanted.contains("all") || wanted.contains("job-description") || wanted.contains("job-status");
    const auto want = [&](const char *name) { return all || wanted.contains(name); };
    // A point the job has not reached yet is sent as no-value and not left out, so the client can
    // tell "not yet" from "not known".
    const auto time = [&](const char *name, const QDateTime &when) {
        if (want(name))
            group.add(name, when.isValid() ? IppValue::integer(upTime(m_facts.started, when))
                                            : IppValue::outOfBand(IppTag::NoValue));
    };
    const auto date = [&](const char *name, const QDateTime &when) {
        if (want(name))
            group.add(name, when.isValid() ? IppValue::dateTime(when) : IppValue::outOfBand(IppTag::NoValue));
    };
    if (want("date-time-at-completed"))
        date("date-time-at-completed", job.completed);
    if (want("date-time-at-creation"))
        date("date-time-at-creation", job.created);
    if (want("date-time-at-processing"))
        date("date-time-at-processing", job.processing);
    if (want("document-format") && !job.format.isEmpty())
        group.add("document-format", IppValue::mimeType(job.format));
    if (want("job-id"))
        group.add("job-id", IppValue::integer(job.id));
    if (want("job-impressions-completed"))
        group.add("job-impressions-completed", IppValue::integer(0));
    // Rounded up to whole units of 1024 bytes: 0 stays 0, 1 and 1024 give 1, and 1025 gives 2.
    if (want("job-k-octets"))
        group.add("job-k-octets", IppValue::integer(static_cast<std::int32_t>((job.size + 1023) / 1024)));
    if (want("job-name"))
        group.add("job-name", IppValue::name(job.name));
    if (want("job-originating-user-name"))
        group.add("job-originating-user-name", IppValue::name(job.user));
    if (want("job-printer-up-time"))
        group.add("job-printer-up-time", IppValue::integer(upTime(m_facts.started, QDateTime::currentDateTimeUtc())));
    if (want("job-printer-uri"))
        group.add("job-printer-uri", IppValue::uri(m_facts.uri));
    if (want("job-state"))
        group.add("job-state", IppValue::enumeration(static_cast<std::int32_t>(job.state)));
    if (want("job-state-message"))
        group.add("job-state-message", IppValue::text(job.message));
    if (want("job-state-reasons"))
        group.add("job-state-reasons", [&] {
            // All reasons go into one attribute with several values, not into one attribute each.
            std::vector<IppValue> out;
            for (const QByteArray &r : job.reasons)
                out.push_back(IppValue::keyword(r));
            return out;
        }());
    if (want("job-uri"))
        group.add("job-uri", IppValue::uri(jobUri(job, host)));
    if (want("number-of-documents"))
        group.add("number-of-documents", IppValue::integer(job.hasDocument ? 1 : 0));
    time("time-at-completed", job.completed);
    time("time-at-creation", job.created);
    time("time-at-processing", job.processing);
    return group;
}

void IppPrinter::getJobAttributes(const IppMessage &request, IppMessage &response, const QByteArray &host)
{
    const IppAttribute *id = operationAttribute(request, "job-id");
    if (!id || id->tag() != IppTag::Integer) {
        setStatus(response, IppStatus::BadRequest, "Get-Job-Attributes needs job-id.");
        return;
    }
    const IppJob *job = findJob(id->first().toInteger());
    if (!job) {
        setStatus(response, IppStatus::NotFound);
        return;
    }
    QList<QByteArray> requested = requestedAttributes(request);
    // A single job is described in full by default, unlike the list in getJobs().
    if (requested.isEmpty())
        requested = {"all"};
    // Const, so that begin() and end() do not detach the list.
    const QList<QByteArray> list = requested;
    response.groups.push_back(jobAttributes(*job, QSet<QByteArray>(list.begin(), list.end()), host));
}

// Without which-jobs only jobs that have not ended are listed. An unknown keyword is refused
// before any job is added.
void IppPrinter::getJobs(const IppMessage &request, IppMessage &response, const QByteArray &host)
{
    const QByteArray which = operationString(request, "which-jobs");
    if (!which.isEmpty() && which != "completed" && which != "not-completed" && which != "all") {
        setStatus(response, IppStatus::AttributesOrValuesNotSupported);
        unsupportedGroup(response).add("which-jobs", IppValue::keyword(which));
        return;
    }
    const IppAttribute *limitAttribute = operationAttribute(request, "limit");
    // A missing limit, zero or a negative number all mean no limit.
    const int limit = limitAttribute ? limitAttribute->first().toInteger() : 0;
    const IppAttribute *mine = operationAttribute(request, "my-jobs");
    // Here the user name alone decides, while cancelMyJobs() compares the address as well.
    const bool myJobs = mine && mine->first().toBoolean();
    const QByteArray user = userOf(request);
    QList<QByteArray> requested = requestedAttributes(request);
    if (requested.isEmpty())
        requested = {"job-id", "job-uri"};
    const QSet<QByteArray> wanted(requested.begin(), requested.end());
    int listed = 0;
    // Newest first, as clients show them.
    for (auto it = m_jobs.rbegin(); it != m_jobs.rend(); ++it) {
        const IppJob &job = *it;
        const bool completed = job.ended();
        if ((which.isEmpty() || which == "not-completed") && completed)
            continue;
        if (which == "completed" && !completed)
            continue;
        if (myJobs && job.user != user)
            continue;
        // Tested after the filters, so only jobs that are really listed count: with limit 2 and
        // three matches the two newest are sent, however many others lie between them.
        if (limit > 0 && listed >= limit)
            break;
        response.groups.push_back(jobAttributes(job, wanted, host));
        ++listed;
    }
}

// Only "display" can be done, which is also assumed when no action is named. One other value among
// several refuses the whole request, and no signal goes out.
void IppPrinter::identifyPrinter(const IppMessage &request, IppMessage &response)
{
    const IppAttribute *actions = operationAttribute(request, "identify-actions");
    if (actions) {
        for (const IppValue &v : actions->values) {
            if (v.toString() != "display") {
                unsupportedGroup(response).add("identify-actions", actions->values);
                setStatus(response, IppStatus::AttributesOrValuesNotSupported);
                return;
            }
        }
    }
    // The message may be empty; it is cut to 255 bytes like the job names.
    emit identifyRequested(m_printerName, operationString(request, "message").left(255));
}
