#pragma once
// The error log's lines for refused clients, so that a scan cannot fill the
// log (and rotate away the lines the jobs window reads back): within a
// minute at most Budget lines for all clients together, one a client group
// (net/PeerGroup), then one line with the count of refusals not logged, at
// the minute's end. Constant work a refusal: nothing grows with the number
// of clients. Used on the event loop only.

#include <QByteArray>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class RefusalLog
{
public:
    static constexpr int Budget = 10;
    static constexpr std::int64_t MinuteMs = 60 * 1000;
    // Milliseconds of a steady clock; a test brings its own.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t steadyNow();

    explicit RefusalLog(Clock now = &steadyNow);

    void refused(const QByteArray &client, std::int64_t port);

private:
    // Ends the minute if it is over: the count line, if any was not logged.
    void endMinuteIfOver();

    Clock m_now;
    bool m_inMinute = false;
    std::int64_t m_minuteEnds = 0;
    // The groups that had their line this minute: Budget at most.
    std::vector<QByteArray> m_logged;
    std::int64_t m_notLogged = 0;
    // While a count waits, the minute's end is looked for every second, so
    // the count is written even when no refusal follows.
    QTimer m_countDue;
};
