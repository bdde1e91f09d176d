#include "spool/SpoolerWatch.h"

#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "log/ProcessEnd.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

// What the event loop and the thread share, under mutex; the thread holds
// it too, so a thread left running at the end never reaches a freed watch.
struct SpoolerWatch::Shared
{
    struct Followed
    {
        FollowedJob job;
        Clock::time_point since;
        SpoolerJobState last; // as last posted
    };
    struct JobChange
    {
        FollowedJob job;
        SpoolerJobState state;
        bool givenUp = false;
    };

    std::mutex mutex;
    std::condition_variable wake; // printers changed, a job to follow, the end
    std::condition_variable ended;
    std::atomic<bool> quit = false;
    bool done = false;
    bool idle = false; // waiting for something to follow, not for a round
    QList<QByteArray> printers;
    bool printersChanged = false;
    std::vector<Followed> jobs; // added by the event loop, removed by the thread
    std::vector<std::pair<QByteArray, int>> cancels; // the same
    std::chrono::milliseconds followLimit = FollowLimit;
    std::vector<std::pair<QByteArray, PrinterState>> printerChanges; // posted
    std::vector<JobChange> jobChanges;                                // posted
    std::vector<std::pair<QByteArray, PrinterCapabilities>> capabilityChanges; // posted
    SpoolerWatch *owner = nullptr; // null once it is gone
};

SpoolerWatch::SpoolerWatch(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    connect(this, &SpoolerWatch::changesPosted, this, &SpoolerWatch::deliver, Qt::QueuedConnection);
}

SpoolerWatch::~SpoolerWatch()
{
    stop();
    bool done = true;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->owner = nullptr;
        if (m_thread.joinable())
            done = m_shared->ended.wait_for(lock, ProcessEnd::WatchWait, [this] { return m_shared->done; });
    }
    if (!m_thread.joinable())
        return;
    if (done) {
        m_thread.join(); // returning already
    } else {
        // It holds the shared part and the spooler, not this object.
        m_thread.detach();
        ProcessEnd::threadLeftRunning();
    }
}

void SpoolerWatch::stop()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->wake.notify_all();
}

void SpoolerWatch::watchPrinters(const QList<QByteArray> &printers)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->printers = printers;
        m_shared->printersChanged = true;
        m_shared->wake.notify_all();
    }
    // Those no longer followed are Unknown from now on; the new ones until
    // the thread has heard of them.
    for (auto it = m_states.begin(); it != m_states.end();) {
        if (printers.contains(it->first)) {
            ++it;
            continue;
        }
        const QByteArray printer = it->first;
        const bool wasKnown = it->second.activity != PrinterState::Activity::Unknown;
        it = m_states.erase(it);
        m_capabilities.erase(printer);
        if (wasKnown)
            emit printerStateChanged(printer, PrinterState{});
    }
    for (const QByteArray &printer : printers)
        m_states.try_emplace(printer);
    if (!printers.isEmpty())
        startThread();
}

void SpoolerWatch::follow(const FollowedJob &job)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back({job, Clock::now(), {}});
        // A thread between rounds takes the job at the next one: waking it
        // for every job would cost the jobs' own pace.
        if (m_shared->idle)
            m_shared->wake.notify_all();
    }
    startThread();
}

void SpoolerWatch::cancel(const QByteArray &printer, int spoolerJobId)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->cancels.emplace_back(printer, spoolerJobId);
        m_shared->wake.notify_all();
    }
    startThread();
}

PrinterState SpoolerWatch::state(const QByteArray &printer) const
{
    const auto it = m_states.find(printer);
    return it == m_states.end() ? PrinterState{} : it->second;
}

PrinterCapabilities SpoolerWatch::capabilities(const QByteArray &printer) const
{
    const auto it = m_capabilities.find(printer);
    return it == m_capabilities.end() ? PrinterCapabilities{} : it->second;
}

int SpoolerWatch::followedJobs() const
{
    const std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->jobs.size());
}

void SpoolerWatch::setFollowLimitForTests(std::chrono::milliseconds limit)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->followLimit = limit;
}

void SpoolerWatch::startThread()
{
    if (m_thread.joinable() || m_shared->quit)
        return;
    m_descriptor = DescriptorBudget::Token(1);
    PrintSpooler &spooler = m_spooler;
    m_thread = std::thread([shared = m_shared, &spooler] {
        watchRounds(shared, spooler);
        const std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->ended.notify_all();
    });
}

void SpoolerWatch::deliver()
{
    std::vector<std::pair<QByteArray, PrinterState>> printerChanges;
    std::vector<Shared::JobChange> jobChanges;
    std::vector<std::pair<QByteArray, PrinterCapabilities>> capabilityChanges;
    {
        const std::lock_guard lock(m_shared->mutex);
        printerChanges.swap(m_shared->printerChanges);
        jobChanges.swap(m_shared->jobChanges);
        capabilityChanges.swap(m_shared->capabilityChanges);
    }
    for (const auto &[printer, capabilities] : capabilityChanges) {
        if (!m_states.count(printer))
            continue;
        PrinterCapabilities &kept = m_capabilities[printer];
        if (kept == capabilities)
            continue;
        kept = capabilities;
        emit capabilitiesChanged(printer, capabilities);
    }
    for (const auto &[printer, state] : printerChanges) {
        // A printer dropped meanwhile stays dropped.
        const auto it = m_states.find(printer);
        if (it == m_states.end() || it->second == state)
            continue;
        it->second = state;
        emit printerStateChanged(printer, state);
    }
    for (const Shared::JobChange &change : jobChanges)
        emit jobStateChanged(change.job, change.state, change.givenUp);
}

// The thread's rounds, and the waits between them.
void SpoolerWatch::watchRounds(const std::shared_ptr<Shared> &s, PrintSpooler &spooler)
{
    std::map<QByteArray, PrinterState> told; // as last posted
    std::map<QByteArray, Clock::time_point> capabilitiesAsked;
    std::unique_lock lock(s->mutex);
    while (!s->quit) {
        const Clock::time_point roundStart = Clock::now();
        if (s->printersChanged) {
            told.clear(); // each followed printer is told anew
            capabilitiesAsked.clear();
            s->printersChanged = false;
        }
        const QList<QByteArray> printers = s->printers;
        // Jobs followed too long are given up; the others are asked about
        // by printer, the oldest first.
        std::map<QByteArray, std::vector<int>> asks;
        for (auto it = s->jobs.begin(); it != s->jobs.end();) {
            if (roundStart - it->since >= s->followLimit) {
                s->jobChanges.push_back({it->job, it->last, true});
                it = s->jobs.erase(it);
                continue;
            }
            std::vector<int> &ids = asks[it->job.printer];
            if (ids.size() < SpoolerWatch::JobsPerRound)
                ids.push_back(it->job.spoolerJobId);
            ++it;
        }
        std::vector<std::pair<QByteArray, int>> cancels;
        cancels.swap(s->cancels);
        lock.unlock();

        // Cancels first: someone waits for them to show.
        for (const auto &cancel : cancels) {
            bool cancelled = false;
            Guarded([&] { cancelled = spooler.cancelSpooledJob(cancel.first, cancel.second); });
            if (!cancelled)
                WriteLog(Msg::cancelRefused(cancel.first, cancel.second), LogFile::Error);
        }

        std::vector<std::pair<QByteArray, PrinterState>> printerChanges;
        for (const QByteArray &printer : printers) {
            if (s->quit)
                break;
            PrinterState state;
            Guarded([&] { state = spooler.printerState(printer); });
            const auto it = told.find(printer);
            if (it == told.end() || it->second != state) {
                told[printer] = state;
                printerChanges.emplace_back(printer, state);
            }
        }
        // What a printer can do changes seldom: asked at the first round
        // and then now and again; one that did not answer, at the next.
        std::vector<std::pair<QByteArray, PrinterCapabilities>> capabilityChanges;
        for (const QByteArray &printer : printers) {
            if (s->quit)
                break;
            const auto asked = capabilitiesAsked.find(printer);
            if (asked != capabilitiesAsked.end() && roundStart - asked->second < SpoolerWatch::CapabilitiesPeriod)
                continue;
            PrinterCapabilities capabilities;
            Guarded([&] { capabilities = spooler.printerCapabilities(printer); });
            if (capabilities.known)
                capabilitiesAsked[printer] = roundStart;
            capabilityChanges.emplace_back(printer, std::move(capabilities));
        }
        std::map<int, SpoolerJobState> heard;
        for (const auto &ask : asks) {
            if (s->quit)
                break;
            const std::vector<int> &ids = ask.second;
            std::vector<SpoolerJobState> states;
            Guarded([&] { states = spooler.jobStates(ask.first, ids); });
            for (std::size_t i = 0; i < ids.size() && i < states.size(); ++i)
                heard[ids[i]] = states[i];
        }

        lock.lock();
        for (auto it = s->jobs.begin(); it != s->jobs.end();) {
            const auto state = heard.find(it->job.spoolerJobId);
            // Not asked this round, or no answer: as it was.
            if (state == heard.end() || state->second.stage == SpoolerJobState::Stage::Unknown
                || state->second == it->last) {
                ++it;
                continue;
            }
            it->last = state->second;
            s->jobChanges.push_back({it->job, it->last, false});
            it = it->last.ended() ? s->jobs.erase(it) : it + 1;
        }
        for (auto &change : printerChanges)
            s->printerChanges.push_back(std::move(change));
        for (auto &change : capabilityChanges)
            s->capabilityChanges.push_back(std::move(change));
        if ((!s->printerChanges.empty() || !s->jobChanges.empty() || !s->capabilityChanges.empty()) && s->owner)
            emit s->owner->changesPosted();
        // The next round a period after this one began; with nothing to
        // follow, when there is something again.
        const auto woken = [&s] { return s->quit || s->printersChanged || !s->cancels.empty(); };
        if (s->printers.isEmpty() && s->jobs.empty()) {
            s->idle = true;
            s->wake.wait(lock, [&] { return woken() || !s->printers.isEmpty() || !s->jobs.empty(); });
            s->idle = false;
        } else
            s->wake.wait_until(lock, roundStart + SpoolerWatch::Period, woken);
    }
}
