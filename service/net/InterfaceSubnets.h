#pragma once
// The subnets of the machine's own interfaces, looked up again when asked
// for after the last look has grown old: interfaces come and go (a cable, a
// VPN, a Wi-Fi network), and the lookup is cheap and never waits outside the
// process.

#include <QElapsedTimer>
#include <QHostAddress>

#include <utility>
#include <vector>

class InterfaceSubnets
{
public:
    static constexpr int FreshForMs = 5000;

    bool contains(const QHostAddress &address);

private:
    void lookUp();

    std::vector<std::pair<QHostAddress, int>> m_subnets;
    QElapsedTimer m_lastLook;
};
