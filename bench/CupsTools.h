#pragma once
// The private CUPS scheduler as the bench sees it: job states, waiting for a
// printer to finish, the job files it keeps, and direct submissions through
// libcups that serve as references.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <cups/cups.h>

namespace bench {

// Jobs of the printer that are not finished (pending, held, processing,
// stopped), or -1 when the scheduler does not answer.
int activeJobs(const std::string &printer);

// Polls every pollUs until the printer has no unfinished job. *idleNs is the
// time of the first poll that found none.
bool waitIdle(const std::string &printer, int timeoutMs, std::int64_t *idleNs, int pollUs = 5000);

// Whether the scheduler has a printer of that name.
bool printerExists(const std::string &printer);

// The private scheduler stopped (SIGSTOP) as a hung one would be, from
// construction until resume() or the end of this object (SIGCONT), so that
// no way out of a part leaves it stopped.
class SchedulerPause
{
public:
    // cupsDir holds cupsd.pid (scripts/private-cups.sh).
    explicit SchedulerPause(const std::string &cupsDir);
    ~SchedulerPause();
    SchedulerPause(const SchedulerPause &) = delete;
    SchedulerPause &operator=(const SchedulerPause &) = delete;
    bool paused() const { return m_pid > 0; }
    void resume();

private:
    int m_pid = -1;
};

// Every job the scheduler knows, id to job-state (IPP_JSTATE_*).
std::map<int, int> jobStates();
int lastJobId();

// The document-format the scheduler gave a job's document (what it detected
// for application/octet-stream); empty when it does not say.
std::string jobDocumentFormat(int jobId);

// The data file of a job kept by "PreserveJobFiles Yes".
std::string spoolFile(const std::string &cupsDir, int jobId);

// Times of one direct submission (CLOCK_MONOTONIC ns).
struct DirectTimes
{
    bool ok = false;
    int jobId = 0;
    std::int64_t startNs = 0;
    std::int64_t openedNs = 0;  // destination, connection and its info ready
    std::int64_t createdNs = 0; // Create-Job and Send-Document started
    std::int64_t writtenNs = 0; // the data written
    std::int64_t finishedNs = 0; // Send-Document answered: the job is queued
};

// One job the way the service's spooler does it: a destination lookup, a
// connection of its own to cupsServer()/ippPort() and the destination's
// info, then Create-Job, Send-Document, one write of the whole block.
// writeBegun, when given, is set to createdNs as the write begins, for
// another thread that waits for the hand-over to be under way.
DirectTimes submitDirect(const std::string &printer, const char *data, std::size_t size,
                         std::atomic<std::int64_t> *writeBegun = nullptr);

// Many jobs over one connection, with the destination looked up once: the
// least a libcups client has to do per job.
class CupsSession
{
public:
    explicit CupsSession(const std::string &printer);
    ~CupsSession();
    CupsSession(const CupsSession &) = delete;
    CupsSession &operator=(const CupsSession &) = delete;
    bool isOpen() const { return m_info != nullptr; }
    DirectTimes submit(const char *data, std::size_t size);

private:
    http_t *m_http = nullptr;
    cups_dest_t *m_dest = nullptr;
    cups_dinfo_t *m_info = nullptr;
};

} // namespace bench
