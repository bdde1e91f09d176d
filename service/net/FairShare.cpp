#include "net/FairShare.h"

#include "net/ClientConnection.h"

#include <algorithm>

FairShare &FairShare::instance()
{
    static FairShare share;
    return share;
}

void FairShare::add(ClientConnection *connection)
{
    m_byAddress[connection->peerAddress()].push_back(connection);
}

void FairShare::remove(ClientConnection *connection)
{
    const auto it = m_byAddress.find(connection->peerAddress());
    if (it == m_byAddress.end())
        return;
    std::vector<ClientConnection *> &held = it->second;
    held.erase(std::remove(held.begin(), held.end(), connection), held.end());
    if (held.empty())
        m_byAddress.erase(it);
}

ClientConnection *FairShare::victimAt(const std::vector<ClientConnection *> &held)
{
    const auto silent = std::find_if(held.begin(), held.end(), [](const ClientConnection *c) {
        return c->hasSentNothingFor(SilentGraceMs);
    });
    return silent != held.end() ? *silent : nullptr;
}

bool FairShare::canMakeRoom() const
{
    return std::any_of(m_byAddress.begin(), m_byAddress.end(),
                       [](const auto &entry) { return victimAt(entry.second) != nullptr; });
}

bool FairShare::admit(ClientConnection *newcomer)
{
    // From the address that holds the most connections and has one to spare.
    const std::vector<ClientConnection *> *from = nullptr;
    ClientConnection *victim = nullptr;
    for (const auto &[address, held] : m_byAddress) {
        if (from && held.size() <= from->size())
            continue;
        if (ClientConnection *candidate = victimAt(held)) {
            from = &held;
            victim = candidate;
        }
    }
    if (!victim) {
        newcomer->reset();
        return false;
    }
    victim->evict();
    return true;
}
