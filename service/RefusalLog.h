#pragma once
// The error log's lines for refused clients: one an address at most once a
// minute, then with the count refused since, so a scan cannot fill the log.
// Used on the event loop only.

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdint>
#include <map>

class RefusalLog
{
public:
    static constexpr qint64 QuietMs = 60 * 1000;
    // Addresses remembered at most. Beyond them (a scan from very many
    // addresses within a minute) the others share one line a minute.
    static constexpr std::size_t MaxAddresses = 4096;

    void refused(const QByteArray &client, std::int64_t port);

private:
    struct Quiet
    {
        QElapsedTimer sinceLine;
        std::int64_t refusedSince = 0;
    };
    bool hasRoom();
    void refusedUnlisted(std::int64_t port);

    std::map<QByteArray, Quiet> m_byAddress;
    Quiet m_unlisted;
};
