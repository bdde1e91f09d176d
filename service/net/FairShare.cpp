#include "net/FairShare.h"

#include "net/ClientConnection.h"
#include "net/DescriptorBudget.h"

#include <algorithm>

FairShare &FairShare::instance()
{
    static FairShare share;
    return share;
}

void FairShare::add(ClientConnection *connection)
{
    Address &address = m_byAddress[connection->peerAddress()];
    if (!address.sinceJob.isValid())
        address.sinceJob.start();
    address.held.push_back(connection);
}

void FairShare::remove(ClientConnection *connection)
{
    const auto it = m_byAddress.find(connection->peerAddress());
    if (it == m_byAddress.end())
        return;
    Held &held = it->second.held;
    held.erase(std::remove(held.begin(), held.end(), connection), held.end());
    if (held.empty())
        m_byAddress.erase(it);
}

void FairShare::jobCame(ClientConnection *connection)
{
    const auto it = m_byAddress.find(connection->peerAddress());
    if (it != m_byAddress.end())
        it->second.sinceJob.start();
}

std::size_t FairShare::shareAmong(std::size_t addresses)
{
    const int connections = DescriptorBudget::instance().capacity() / ClientConnection::DescriptorsEach;
    return std::max<std::size_t>(1, std::size_t(std::max(1, connections)) / std::max<std::size_t>(1, addresses));
}

ClientConnection *FairShare::silentAt(const Held &held)
{
    const auto silent = std::find_if(held.begin(), held.end(), [](const ClientConnection *c) {
        return c->hasSentNothingFor(SilentGraceMs);
    });
    return silent != held.end() ? *silent : nullptr;
}

ClientConnection *FairShare::cheapestSenderAt(const Held &held)
{
    ClientConnection *cheapest = nullptr;
    for (ClientConnection *c : held) {
        if (c->isReceiving() && (!cheapest || c->receivedSize() < cheapest->receivedSize()))
            cheapest = c;
    }
    return cheapest;
}

bool FairShare::isStuck(const Address &address, std::size_t share) const
{
    return address.held.size() > share && address.sinceJob.hasExpired(StuckAfterMs);
}

bool FairShare::canMakeRoom() const
{
    // A newcomer may come from an address not seen yet.
    const std::size_t share = shareAmong(m_byAddress.size() + 1);
    return std::any_of(m_byAddress.begin(), m_byAddress.end(), [this, share](const auto &entry) {
        return silentAt(entry.second.held) || (isStuck(entry.second, share) && cheapestSenderAt(entry.second.held));
    });
}

bool FairShare::admit(ClientConnection *newcomer)
{
    const QByteArray &newcomersAddress = newcomer->peerAddress();
    const std::size_t share = shareAmong(m_byAddress.size());

    // The addresses by what they hold, the most first; the newcomer is not
    // counted in its own.
    struct Holding
    {
        std::size_t count;
        const Address *address;
        bool newcomers;
    };
    std::vector<Holding> byHolding;
    std::size_t ownHeld = 0;
    for (const auto &[name, address] : m_byAddress) {
        const bool newcomers = name == newcomersAddress;
        const std::size_t count = newcomers ? address.held.size() - 1 : address.held.size();
        if (newcomers)
            ownHeld = count;
        byHolding.push_back({count, &address, newcomers});
    }
    std::stable_sort(byHolding.begin(), byHolding.end(),
                     [](const Holding &a, const Holding &b) { return a.count > b.count; });
    const bool newcomerWithinShare = ownHeld < share;

    // First a connection that has sent nothing: letting it go loses nothing.
    // At its share, a newcomer only takes its own address's place.
    for (const Holding &h : byHolding) {
        if (!newcomerWithinShare && !h.newcomers)
            continue;
        ClientConnection *silent = silentAt(h.address->held);
        if (silent && silent != newcomer) {
            silent->evict();
            return true;
        }
    }
    // Then, for a newcomer within its share, the cheapest sender of a stuck
    // address.
    if (newcomerWithinShare) {
        for (const Holding &h : byHolding) {
            if (h.newcomers || h.count <= share || !h.address->sinceJob.hasExpired(StuckAfterMs))
                continue;
            if (ClientConnection *sender = cheapestSenderAt(h.address->held)) {
                sender->cutForRoom();
                return true;
            }
        }
    }
    newcomer->reset();
    return false;
}
