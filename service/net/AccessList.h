#pragma once
// Who may connect to the ports: address ranges, the local networks, or
// everyone. Checked at the accept, before a connection gets anything.
//
// The local networks are loopback, link-local, the private and shared
// ranges, and the subnets of the machine's own interfaces (looked up again
// when the last look is a few seconds old, so an interface that came or went
// is seen). The allow file's text gives a list: one entry a line (an
// address, an address/prefix, "@LOCAL" for the local networks, "*" for
// everyone), "#" starting a comment. A line that cannot be read is ignored
// and handed back; it never widens the list.

#include "net/InterfaceSubnets.h"

#include <QByteArray>
#include <QHostAddress>

#include <memory>
#include <utility>
#include <vector>

class AccessList
{
public:
    // The default: the local networks only.
    AccessList();

    static AccessList everyone();

    struct BadLine
    {
        int number; // from 1
        QByteArray text;
    };
    static AccessList parse(QByteArrayView fileText, std::vector<BadLine> *badLines);

    bool admits(const QHostAddress &peer);

    bool admitsEveryone() const { return m_everyone; }
    bool admitsLocalNetworks() const { return m_localNetworks; }
    // The ranges listed beside "@LOCAL" and "*".
    std::size_t rangeCount() const { return m_ranges.size(); }

private:
    using Range = std::pair<QHostAddress, int>;
    static bool inFixedLocalRange(const QHostAddress &peer);
    static bool parseEntry(QByteArrayView entry, Range *range);

    bool m_everyone = false;
    bool m_localNetworks = false;
    std::vector<Range> m_ranges;
    std::shared_ptr<InterfaceSubnets> m_ownSubnets;
};
