/*
 * Tells whether an address lies in a subnet of an interface that is up, from a list rebuilt on
 * demand.
 */
#include "net/InterfaceSubnets.h"

#include "net/PlainAddress.h"

#include <QNetworkInterface>

#include <algorithm>

bool InterfaceSubnets::contains(const QHostAddress &address)
{
    // The first call finds the timer not started and looks up; later calls reuse the list, so a
    // changed interface can go unnoticed for up to 5 seconds.
    if (!m_lastLook.isValid() || m_lastLook.hasExpired(FreshForMs))
        lookUp();
    return std::any_of(m_subnets.begin(), m_subnets.end(), [&address](const auto &subnet) {
        return address.isInSubnet(subnet.first, subnet.second);
    });
}

void InterfaceSubnets::lookUp()
{
    m_subnets.clear();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = plainAddress(entry.ip());
            const int prefix = entry.prefixLength();
            // A negative prefix length means it is unknown, so there is no subnet to compare with.
            if (ip.isNull() || prefix < 0)
                continue;
            m_subnets.emplace_back(ip, prefix);
        }
    }
    m_lastLook.start();
}
