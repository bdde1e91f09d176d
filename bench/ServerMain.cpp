// The server child: the real print service on its own event loop, in its own
// process, driven by the bench over stdin and reporting over stdout.
//
//   stdin   start ENTRY...   replace the table with the entries, StartService
//           stop             StopService
//           quit             end (so does the end of stdin)
//   stdout  started T0 T1 ACTIVE     StartService ran from T0 to T1 (ns)
//           stopped T0 T1
//           write T                  a job's first write to the spooler begins
//           job SEQ RESULT OPEN OPENED CREATED WBEGIN WEND ENDED CLOSED DONE
//
// A job line is written when the service reports a completed job; its times
// (CLOCK_MONOTONIC ns, 0 when the step did not run) come from a spooler that
// wraps the CUPS one and notes when each step starts and ends. A write line
// is written at once, from whichever thread calls the spooler, so that the
// bench can act while the job is being handed over.

#include "ServerMain.h"

#include "BenchUtil.h"

#include "spool/CupsSpooler.h"
#include "net/DescriptorBudget.h"
#include "PrintService.h"
#include "table/PrinterPortTable.h"
#include "net/ServerSocket.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/prctl.h>

namespace {

using bench::nowNs;

// One line to the bench; whole lines even when the spooler is called from
// several threads.
void say(const std::string &line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct JobTimes
{
    std::int64_t open = 0;    // openPrinter called: the job was received whole
    std::int64_t opened = 0;  // openPrinter returned
    std::int64_t created = 0; // startDocument returned (Create-Job, Send-Document)
    std::int64_t writeBegin = 0;
    std::int64_t writeEnd = 0;
    std::int64_t ended = 0;   // endDocument returned: the job is queued
    std::int64_t closed = 0;  // the printer released
};

class TimingSpooler;

// The times of one job; handed back to the spooler when the printer is
// released, so that jobs handed over one after another (or side by side,
// should the service do that) each keep their own.
class TimingPrinter : public SpoolerPrinter
{
public:
    TimingPrinter(std::unique_ptr<SpoolerPrinter> inner, const JobTimes &times,
                  TimingSpooler &spooler)
        : m_inner(std::move(inner)), m_times(times), m_spooler(spooler)
    {
    }
    ~TimingPrinter() override;
    bool startDocument(const DocumentInfo &info) override
    {
        const bool ok = m_inner->startDocument(info);
        m_times.created = nowNs();
        return ok;
    }
    bool startPage() override { return m_inner->startPage(); }
    bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
    {
        const std::int64_t begin = nowNs();
        if (m_times.writeBegin == 0) {
            m_times.writeBegin = begin;
            say("write " + std::to_string(begin));
        }
        const bool ok = m_inner->writeData(data, count, written);
        m_times.writeEnd = nowNs();
        return ok;
    }
    bool endPage() override { return m_inner->endPage(); }
    bool endDocument() override
    {
        const bool ok = m_inner->endDocument();
        m_times.ended = nowNs();
        return ok;
    }

private:
    std::unique_ptr<SpoolerPrinter> m_inner;
    JobTimes m_times;
    TimingSpooler &m_spooler;
};

// Everything but the printing goes to the CUPS spooler as it is: without
// it the service would know no printer's capabilities (its IPP printers
// would offer raw bytes only) and its follow-up of states and jobs would
// never ask the scheduler.
class TimingSpooler : public PrintSpooler
{
public:
    QList<QByteArray> installedPrinters() override { return m_cups.installedPrinters(); }
    PrinterFacts printerFacts(QByteArrayView name) override { return m_cups.printerFacts(name); }
    PrinterCapabilities printerCapabilities(QByteArrayView name) override
    {
        return m_cups.printerCapabilities(name);
    }
    void letGo(QByteArrayView name) override { m_cups.letGo(name); }
    PrinterState printerState(QByteArrayView name) override { return m_cups.printerState(name); }
    std::vector<SpoolerJobState> jobStates(QByteArrayView printer, const std::vector<int> &ids) override
    {
        return m_cups.jobStates(printer, ids);
    }
    bool cancelSpooledJob(QByteArrayView printer, int spoolerJobId) override
    {
        return m_cups.cancelSpooledJob(printer, spoolerJobId);
    }
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name,
                                                const JobCancel &cancel) override
    {
        JobTimes times;
        times.open = nowNs();
        std::unique_ptr<SpoolerPrinter> printer = m_cups.openPrinter(name, cancel);
        times.opened = nowNs();
        if (!printer) {
            finished(times);
            return nullptr;
        }
        return std::make_unique<TimingPrinter>(std::move(printer), times, *this);
    }

    void finished(const JobTimes &times)
    {
        std::lock_guard lock(m_mutex);
        m_finished.push_back(times);
    }
    // The times of the job released first and not reported yet (zeros when
    // the service completed a job without opening a printer).
    JobTimes takeFinished()
    {
        std::lock_guard lock(m_mutex);
        if (m_finished.empty())
            return {};
        const JobTimes times = m_finished.front();
        m_finished.pop_front();
        return times;
    }

private:
    CupsSpooler m_cups;
    std::mutex m_mutex;
    std::deque<JobTimes> m_finished;
};

TimingPrinter::~TimingPrinter()
{
    m_inner.reset();
    m_times.closed = nowNs();
    m_spooler.finished(m_times);
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t j = line.find(' ', i);
        const std::size_t end = j == std::string::npos ? line.size() : j;
        if (end > i)
            out.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

} // namespace

int serverMain(int argc, char **argv)
{
    prctl(PR_SET_NAME, "vbench-serve", 0, 0, 0);
    QCoreApplication app(argc, argv);
    DescriptorBudget::raiseLimit();

    TimingSpooler spooler;
    PrinterPortTable table;
    PrintService service(spooler);
    long long sequence = 0;
    QObject::connect(&service, &PrintService::jobCompleted, &app, [&](bool printed) {
        const std::int64_t done = nowNs();
        const JobTimes t = spooler.takeFinished();
        char line[512];
        std::snprintf(line, sizeof line, "job %lld %d %lld %lld %lld %lld %lld %lld %lld %lld",
                      ++sequence, printed ? 1 : 0, static_cast<long long>(t.open),
                      static_cast<long long>(t.opened), static_cast<long long>(t.created),
                      static_cast<long long>(t.writeBegin), static_cast<long long>(t.writeEnd),
                      static_cast<long long>(t.ended), static_cast<long long>(t.closed),
                      static_cast<long long>(done));
        say(line);
    });

    auto handle = [&](const std::string &line) {
        const std::vector<std::string> w = words(line);
        if (w.empty())
            return;
        if (w[0] == "start") {
            QList<QByteArray> entries;
            for (std::size_t i = 1; i < w.size(); ++i)
                entries << QByteArray::fromStdString(w[i]);
            table.replaceEntries(entries);
            const std::int64_t t0 = nowNs();
            service.StartService(table);
            const std::int64_t t1 = nowNs();
            int active = 0;
            for (const auto &srv : service.serverList())
                active += srv->socket->isActive() ? 1 : 0;
            say("started " + std::to_string(t0) + ' ' + std::to_string(t1) + ' '
                + std::to_string(active));
        } else if (w[0] == "stop") {
            const std::int64_t t0 = nowNs();
            service.StopService();
            const std::int64_t t1 = nowNs();
            say("stopped " + std::to_string(t0) + ' ' + std::to_string(t1));
        } else if (w[0] == "follow" && w.size() == 2) {
            // Whether the printers' states and the jobs' outcomes are followed.
            service.setFollowing(w[1] == "1");
            say("following " + w[1]);
        } else if (w[0] == "quit") {
            QCoreApplication::quit();
        }
    };

    std::thread input([&] {
        bench::nameThisThread("vbench-stdin");
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(&app, [&handle, line] { handle(line); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    say("ready");
    const int rc = QCoreApplication::exec();
    service.StopService();
    // The input thread ends with stdin, which the bench closes before it
    // waits for this process.
    input.detach();
    return rc;
}
