#pragma once
// Who holds the connections, by client address, so that no address starves
// the others when the descriptor budget is short.
//
// Short of descriptors, a listener still takes the next waiting connection
// when room can be made for it: a connection that has sent nothing for a
// moment, taken from the address that holds the most such, goes (closing it
// loses nothing). So connections that only sit there cannot lock others
// out, and accepting never stops for everyone because of one address. A
// connection that is sending is never cut for room; the idle limit ends
// those that stall. Used on the event loop only.

#include <QByteArray>

#include <map>
#include <vector>

class ClientConnection;

class FairShare
{
public:
    static FairShare &instance();

    void add(ClientConnection *connection);
    void remove(ClientConnection *connection);

    // A connection silent this long since its accept may be let go.
    static constexpr int SilentGraceMs = 1000;

    // Whether a connection accepted beyond the budget could be given room.
    bool canMakeRoom() const;
    // The newcomer was accepted beyond the budget: makes room for it, or
    // (should the room be gone meanwhile) turns it away. Gives whether it
    // stays.
    bool admit(ClientConnection *newcomer);

private:
    FairShare() = default;
    // The connection to let go at that address, or null.
    static ClientConnection *victimAt(const std::vector<ClientConnection *> &held);

    std::map<QByteArray, std::vector<ClientConnection *>> m_byAddress; // oldest first
};
