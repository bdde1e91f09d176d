#include "CupsTools.h"

#include "BenchUtil.h"

#include <cstdio>
#include <fstream>
#include <thread>

#include <signal.h>

namespace bench {

int activeJobs(const std::string &printer)
{
    cups_job_t *jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    // No jobs and a failed request can both come back as 0, so the last error tells them apart.
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        return -1;
    return n;
}

bool waitIdle(const std::string &printer, int timeoutMs, std::int64_t *idleNs, int pollUs)
{
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    for (;;) {
        const int active = activeJobs(printer);
        const std::int64_t now = nowNs();
        if (active == 0) {
            *idleNs = now;
            return true;
        }
        // Checked after the poll, so even a timeout of 0 asks once. An activeJobs result of -1 is
        // not idle either: it is retried until the deadline.
        if (now > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(pollUs));
    }
}

bool printerExists(const std::string &printer)
{
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
    cupsFreeDests(dest ? 1 : 0, dest);
    return dest != nullptr;
}

SchedulerPause::SchedulerPause(const std::string &cupsDir)
{
    std::ifstream in(cupsDir + "/cupsd.pid");
    int pid = -1;
    // The check for a positive pid matters because kill() takes 0 and negative numbers as process
    // groups. m_pid is set only once the signal was sent, so paused() stays false after a missing
    // or unreadable pid file.
    if (in >> pid && pid > 0 && ::kill(pid, SIGSTOP) == 0)
        m_pid = pid;
}

SchedulerPause::~SchedulerPause()
{
    resume();
}

void SchedulerPause::resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
    // Makes a second call do nothing, so the destructor sends no signal after an explicit
    // resume().
    m_pid = -1;
}

std::map<int, int> jobStates()
{
    std::map<int, int> states;
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char *const attrs[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  attrs);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response)
        return states;
    int id = 0, state = 0;
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        // The attributes come as one flat list with a nameless separator between groups. For
        // job-id 12, job-state 9, separator, the entry 12 -> 9 is stored and both values start
        // again at 0. The leading operation group has no job-id, so id is still 0 and nothing is
        // stored for it.
        if (!ippGetName(a)) { // a job's group ends
            if (id > 0)
                states[id] = state;
            id = state = 0;
            continue;
        }
        const std::string name = ippGetName(a);
        if (name == "job-id")
            id = ippGetInteger(a, 0);
        else if (name == "job-state")
            state = ippGetInteger(a, 0);
    }
    // No separator need follow the last job, so it is stored here.
    if (id > 0)
        states[id] = state;
    ippDelete(response);
    return states;
}

int lastJobId()
{
    const std::map<int, int> states = jobStates();
    // The map is ordered by id, so its last key is the highest. 0 stands for no jobs as well as
    // for no answer.
    return states.empty() ? 0 : states.rbegin()->first;
}

std::string jobDocumentFormat(int jobId)
{
    char uri[64];
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "document-format");
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    ipp_attribute_t *format = response ? ippFindAttribute(response, "document-format", IPP_TAG_MIMETYPE) : nullptr;
    const std::string text = format ? ippGetString(format, 0, nullptr) : "";
    ippDelete(response);
    return text;
}

std::string spoolFile(const std::string &cupsDir, int jobId)
{
    char name[32];
    // Pads the id to at least five digits: job 42 gives cupsDir/spool/d00042-001. The name is that
    // of the job's first document.
    std::snprintf(name, sizeof name, "/spool/d%05d-001", jobId);
    return cupsDir + name;
}

namespace {

constexpr int ConnectTimeoutMs = 30000;
constexpr char Title[] = "vbench";

http_t *connectScheduler()
{
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                        ConnectTimeoutMs, nullptr);
}

// Create-Job, Send-Document, one write, finish.
void submitOn(http_t *http, cups_dest_t *dest, cups_dinfo_t *info, const char *data,
              std::size_t size, DirectTimes *t, std::atomic<std::int64_t> *writeBegun = nullptr)
{
    // Each early return leaves t->ok false and the later times at 0, so the times show how far the
    // job got.
    if (cupsCreateDestJob(http, dest, info, &t->jobId, Title, 0, nullptr)
            > IPP_STATUS_OK_EVENTS_COMPLETE
        || t->jobId <= 0)
        return;
    if (cupsStartDestDocument(http, dest, info, t->jobId, Title, CUPS_FORMAT_RAW, 0, nullptr, 1)
        != HTTP_STATUS_CONTINUE)
        return;
    t->createdNs = nowNs();
    if (writeBegun)
        *writeBegun = t->createdNs;
    // An empty job skips the write but still finishes the document.
    if (size > 0 && cupsWriteRequestData(http, data, size) != HTTP_STATUS_CONTINUE)
        return;
    t->writtenNs = nowNs();
    if (cupsFinishDestDocument(http, dest, info) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return;
    t->finishedNs = nowNs();
    t->ok = true;
}

} // namespace

DirectTimes submitDirect(const std::string &printer, const char *data, std::size_t size,
                         std::atomic<std::int64_t> *writeBegun)
{
    DirectTimes t;
    t.startNs = nowNs();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
    if (!dest)
        return t;
    http_t *http = connectScheduler();
    cups_dinfo_t *info = http ? cupsCopyDestInfo(http, dest) : nullptr;
    if (info) {
        t.openedNs = nowNs();
        submitOn(http, dest, info, data, size, &t, writeBegun);
    }
    cupsFreeDestInfo(info);
    httpClose(http);
    cupsFreeDests(1, dest);
    return t;
}

CupsSession::CupsSession(const std::string &printer)
{
    m_dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
    if (!m_dest)
        return;
    m_http = connectScheduler();
    if (m_http)
        m_info = cupsCopyDestInfo(m_http, m_dest);
}

CupsSession::~CupsSession()
{
    cupsFreeDestInfo(m_info);
    httpClose(m_http);
    if (m_dest)
        cupsFreeDests(1, m_dest);
}

DirectTimes CupsSession::submit(const char *data, std::size_t size)
{
    DirectTimes t;
    // Nothing is opened per job here, so both times are the same and the opening stage counts as
    // 0.
    t.startNs = t.openedNs = nowNs();
    // m_info is the last handle the constructor obtains, so when it is set the destination and the
    // connection are there too.
    if (isOpen())
        submitOn(m_http, m_dest, m_info, data, size, &t);
    return t;
}

} // namespace bench
