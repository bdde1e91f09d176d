#pragma once
// Who holds the connections, by client address, so that no address starves
// the others when the descriptor budget is short.
//
// Short of descriptors, a listener still takes the next waiting connection
// when room can be made for it. First choice is a connection that has sent
// nothing for a moment, from the address that holds the most (closing it
// loses nothing). Second, an address that holds more than its fair share
// (the budget divided among the addresses holding connections) and has not
// completed a job for a while is stuck: its connections are not ending, and
// others could wait behind it for good. Then a newcomer within its own
// address's share takes the place of the stuck address's receiving
// connection that has sent the least (that job is dropped), and a newcomer
// from the stuck address itself is turned away (reset before a byte is
// read, so its client may come again). An address whose connections keep
// completing is never cut: its newcomers wait in the kernel's queue as
// everyone's do. So neither silent connections nor one address's many
// never-ending senders lock others out, and accepting never stops for
// everyone because of one address. Used on the event loop only.

#include <QByteArray>
#include <QElapsedTimer>

#include <map>
#include <vector>

class ClientConnection;

class FairShare
{
public:
    static FairShare &instance();

    void add(ClientConnection *connection);
    void remove(ClientConnection *connection);
    // The connection's client ended its job: its address makes progress.
    void jobCame(ClientConnection *connection);

    // A connection silent this long since its accept may be let go.
    static constexpr int SilentGraceMs = 1000;
    // An address beyond its share that completed no job for this long is
    // stuck.
    static constexpr int StuckAfterMs = 5000;

    // Whether a connection accepted beyond the budget could be given room.
    bool canMakeRoom() const;
    // The newcomer was accepted beyond the budget: makes room for it, or
    // turns it away. Gives whether it stays.
    bool admit(ClientConnection *newcomer);

private:
    FairShare() = default;
    using Held = std::vector<ClientConnection *>; // oldest first
    struct Address
    {
        Held held;
        QElapsedTimer sinceJob; // since its last completed job, or its first connection
    };
    // The budget's connections divided among that many addresses.
    static std::size_t shareAmong(std::size_t addresses);
    static ClientConnection *silentAt(const Held &held);
    // The receiving connection that has sent the least, or null.
    static ClientConnection *cheapestSenderAt(const Held &held);

    bool isStuck(const Address &address, std::size_t share) const;

    std::map<QByteArray, Address> m_byAddress;
};
