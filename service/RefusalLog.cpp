#include "RefusalLog.h"

#include "log/Log.h"
#include "log/Messages.h"

void RefusalLog::refused(const QByteArray &client, std::int64_t port)
{
    auto it = m_byAddress.find(client);
    if (it == m_byAddress.end()) {
        if (!hasRoom()) {
            refusedUnlisted(port);
            return;
        }
        it = m_byAddress.emplace(client, Quiet()).first;
    } else if (!it->second.sinceLine.hasExpired(QuietMs)) {
        ++it->second.refusedSince;
        return;
    }
    WriteLog(Msg::refused(client, port, it->second.refusedSince), LogFile::Error);
    it->second.sinceLine.start();
    it->second.refusedSince = 0;
}

bool RefusalLog::hasRoom()
{
    if (m_byAddress.size() < MaxAddresses)
        return true;
    // Those whose minute is over lose nothing but a count not yet written.
    std::erase_if(m_byAddress, [](const auto &entry) { return entry.second.sinceLine.hasExpired(QuietMs); });
    return m_byAddress.size() < MaxAddresses;
}

void RefusalLog::refusedUnlisted(std::int64_t port)
{
    if (m_unlisted.sinceLine.isValid() && !m_unlisted.sinceLine.hasExpired(QuietMs)) {
        ++m_unlisted.refusedSince;
        return;
    }
    WriteLog(Msg::refusedFromMany(port, m_unlisted.refusedSince + 1), LogFile::Error);
    m_unlisted.sinceLine.start();
    m_unlisted.refusedSince = 0;
}
