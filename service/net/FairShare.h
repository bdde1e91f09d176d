#pragma once
// Who holds the connections, by client group (PeerGroup: an IPv4 address,
// an IPv6 /64), so that no group starves the others when the descriptor
// budget is short. The one place that decides; listeners and connections
// tell it what happens and ask it.
//
// While the budget is short, listeners go on taking connections from the
// kernel's queue as fast as they come, so that nobody waits behind a crowd:
// - a newcomer from a group that holds its share or more is reset at once,
//   before a byte is read (its client may come again);
// - a newcomer within its group's share is given room: first a connection
//   that has sent nothing for a moment (closing it loses nothing), from the
//   group that holds the most; else the receiving connection that has sent
//   the least, and has been open a while, of a group beyond its share
//   (that job is dropped), groups without a job handed to the spooler
//   lately first;
// - a newcomer within its share for whom no room can be made yet stays, on
//   the budget's overdraft, rather than being reset.
// Only the overdraft running out stops the listeners, until connections end.
// The share is the budget's connections divided among the groups holding
// connections. Used on the event loop only.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>

#include <cstddef>
#include <vector>

class ClientConnection;

class FairShare
{
public:
    static FairShare &instance();

    // Every connection from its accept until it is gone.
    void add(ClientConnection *connection);
    void remove(ClientConnection *connection);
    // The connection's job went to the spooler: its group makes progress.
    void jobHandedOver(ClientConnection *connection);

    // A connection silent this long since its accept may be let go.
    static constexpr int SilentGraceMs = 1000;
    // A sender open this long may be cut for a newcomer; a group without a
    // job handed over for this long yields first.
    static constexpr int StuckAfterMs = 5000;

    // The connections one group may hold while the budget is short.
    std::size_t share() const;
    // The newcomer (already added) was accepted while the budget was short:
    // makes room for it, lets it stay on the overdraft, or resets it. Gives
    // whether it stays.
    bool admit(ClientConnection *newcomer);

    // For tests: the groups holding connections.
    int groupCount() const { return static_cast<int>(m_groups.size()); }

private:
    FairShare() = default;
    using Held = std::vector<ClientConnection *>; // oldest first
    struct Group
    {
        Held held;
        QElapsedTimer sinceHandOver; // since its last job handed over, or its first connection
    };
    static ClientConnection *silentAt(const Held &held, const ClientConnection *besides);
    // The receiving connection open for StuckAfterMs that has sent the
    // least, or null.
    static ClientConnection *cheapestSenderAt(const Held &held, const ClientConnection *besides);
    // Groups other than the newcomer's, by how they yield: the most first.
    std::vector<const Group *> groupsByHolding(const QByteArray &besides) const;

    QHash<QByteArray, Group> m_groups;
};
