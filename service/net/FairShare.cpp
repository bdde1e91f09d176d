/*
 * Tracks connections by peer group and picks which one yields when the budget is short. add() and
 * remove() keep the groups and jobHandedOver() restarts a group's progress clock; the share and
 * the order of yielding are worked out afresh from these. admit() needs the newcomer added first,
 * ends at most one connection per call, and tries the smallest loss first: a silent connection,
 * then a job under way in a group beyond its share.
 */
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
    Group &group = m_groups[connection->peerGroup()];
    // The clock runs from the first connection, so a new group has StuckAfterMs to hand over a job
    // before it counts as stuck.
    if (!group.sinceHandOver.isValid())
        group.sinceHandOver.start();
    group.held.push_back(connection);
}

void FairShare::remove(ClientConnection *connection)
{
    const auto it = m_groups.find(connection->peerGroup());
    if (it == m_groups.end())
        return;
    Held &held = it->held;
    held.erase(std::remove(held.begin(), held.end(), connection), held.end());
    // An empty group left here would still count in share() and shrink the part of the others.
    if (held.empty())
        m_groups.erase(it);
}

void FairShare::jobHandedOver(ClientConnection *connection)
{
    const auto it = m_groups.find(connection->peerGroup());
    if (it != m_groups.end())
        it->sinceHandOver.start();
}

std::size_t FairShare::share() const
{
    const int connections = DescriptorBudget::instance().capacity() / ClientConnection::DescriptorsEach;
    const auto groups = std::max<std::size_t>(1, static_cast<std::size_t>(m_groups.size()));
    // A capacity of 930 makes 465 connections, so with 4 groups each may hold 116. The result
    // stays at least 1, even when the capacity is negative or there are more groups than
    // connections.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::max(1, connections)) / groups);
}

ClientConnection *FairShare::silentAt(const Held &held, const ClientConnection *besides)
{
    // The list is oldest first, so this finds the silent connection that has waited longest.
    const auto silent = std::find_if(held.begin(), held.end(), [besides](const ClientConnection *c) {
        return c != besides && c->hasSentNothingFor(SilentGraceMs);
    });
    return silent != held.end() ? *silent : nullptr;
}

ClientConnection *FairShare::cheapestSenderAt(const Held &held, const ClientConnection *besides)
{
    ClientConnection *cheapest = nullptr;
    for (ClientConnection *c : held) {
        // The strict comparison keeps the older connection when two have sent equally little.
        if (c != besides && c->isReceiving() && c->openFor(StuckAfterMs)
            && (!cheapest || c->receivedSize() < cheapest->receivedSize()))
            cheapest = c;
    }
    return cheapest;
}

std::vector<const FairShare::Group *> FairShare::groupsByHolding(const QByteArray &besides) const
{
    std::vector<const Group *> groups;
    groups.reserve(static_cast<std::size_t>(m_groups.size()));
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it) {
        if (it.key() != besides)
            groups.push_back(&it.value());
    }
    // Groups without progress lately first, then the most held.
    std::stable_sort(groups.begin(), groups.end(), [](const Group *a, const Group *b) {
        const bool aStuck = a->sinceHandOver.hasExpired(StuckAfterMs);
        const bool bStuck = b->sinceHandOver.hasExpired(StuckAfterMs);
        // A stuck group holding 3 connections comes before a progressing one holding 50; size
        // decides only between groups alike in this.
        if (aStuck != bStuck)
            return aStuck;
        return a->held.size() > b->held.size();
    });
    return groups;
}

bool FairShare::admit(ClientConnection *newcomer)
{
    const QByteArray own = newcomer->peerGroup();
    const auto ownGroup = m_groups.constFind(own);
    // The newcomer is counted in its group already.
    const std::size_t ownHeld = ownGroup != m_groups.cend() ? ownGroup->held.size() - 1 : 0;
    const std::size_t fair = share();
    // With a share of 116, a group that already holds 116 besides the newcomer has the newcomer
    // reset.
    if (ownHeld >= fair) {
        newcomer->reset();
        return false;
    }
    // Its own group's silent connections first, then everyone's.
    if (ownGroup != m_groups.cend()) {
        if (ClientConnection *silent = silentAt(ownGroup->held, newcomer)) {
            silent->evict();
            return true;
        }
    }
    const std::vector<const Group *> others = groupsByHolding(own);
    for (const Group *group : others) {
        if (ClientConnection *silent = silentAt(group->held, newcomer)) {
            silent->evict();
            return true;
        }
    }
    for (const Group *group : others) {
        // A group at or below its share can lose a silent connection above, but not a job under
        // way.
        if (group->held.size() <= fair)
            continue;
        if (ClientConnection *sender = cheapestSenderAt(group->held, newcomer)) {
            sender->cutForRoom();
            return true;
        }
    }
    // No room yet: it stays on the overdraft.
    return true;
}
